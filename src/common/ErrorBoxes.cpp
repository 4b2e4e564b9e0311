/*
 * Joins an Error's number and description into German message texts; number 6 stands behind two
 * blanks in the standard text, one from the literal and one from StrOfNumber, but directly behind
 * the tab in the detailed one.
 */
#include "common/ErrorBoxes.h"

#include "common/Numbers.h"

namespace app {

QString StandardErrorText(const Error& e) {
    return QStringLiteral("Fehler:\r\nFehlernummer: ") + StrOfNumber(e.Number()) +
           QStringLiteral("\r\nFehlertext: ") + e.Description();
}

QString DetailedErrorText(const QString& module, const QString& procedure, const Error& e) {
    return QStringLiteral("Modulname:\t") + module +
           QStringLiteral("\r\nProzedurname:\t") + procedure +
           QStringLiteral("\r\nFehlertext:\t") + e.Description() +
           QStringLiteral("\r\nFehlernummer:\t") + StrOfNumberTrimmed(e.Number());
}

}  // namespace app
