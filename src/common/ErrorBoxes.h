#pragma once
// Texts of the two error boxes.
#include "Error.h"
#include <QString>

namespace app {

inline const QString kErrorBoxTitle = QStringLiteral("Fehler");

// "Fehler:" CRLF "Fehlernummer: " + StrOfNumber(no) untrimmed CRLF "Fehlertext: " + description
QString StandardErrorText(const Error& e);
// "Modulname:\t<module>" CRLF "Prozedurname:\t<proc>" CRLF "Fehlertext:\t<desc>" CRLF "Fehlernummer:\t" + trimmed number
QString DetailedErrorText(const QString& module, const QString& procedure, const Error& e);

}  // namespace app
