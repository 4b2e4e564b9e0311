#pragma once
// The lead-in that every failed open of a database shares.
#include "common/Error.h"
#include <QString>

namespace app {

inline Error OpenFailed(const QString& why) {
    return Error(ErrorNo::DatabaseOpenFailed,
                 QStringLiteral("Die Verbindung zur Datenbank konnte nicht hergestellt werden: ") + why);
}

}  // namespace app
