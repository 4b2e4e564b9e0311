#pragma once
// The lead-in that every failed open of a database shares, and the refusal of a missing SQLite file.
#include "common/Error.h"
#include <QString>

namespace app {

// A SQLite file is never created by opening it: the program refuses a path that names none, at
// start-up and when it opens a connection again.
inline QString SqliteFileMissing(const QString& path) {
    return QStringLiteral("Die Datenbankdatei existiert nicht: ") + path;
}

inline Error OpenFailed(const QString& why) {
    return Error(ErrorNo::DatabaseOpenFailed,
                 QStringLiteral("Die Verbindung zur Datenbank konnte nicht hergestellt werden: ") + why);
}

}  // namespace app
