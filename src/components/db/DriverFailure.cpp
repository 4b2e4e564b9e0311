/*
 * Copies a Qt SQL error into a DriverFailure and joins such a value into one readable text.
 */
#include "components/db/DriverFailure.h"

#include <QSqlError>

namespace app {

DriverFailure FailureOf(const QSqlError& e) {
    return {e.nativeErrorCode(), e.databaseText(), e.driverText(), false, false};
}

QString FailureText(const DriverFailure& f) {
    QString db = f.message;
    const qsizetype row = db.indexOf(QLatin1String("Failing row contains"));
    if (row >= 0) {
        // The last "DETAIL:" before the row is the cut, so "x DETAIL:  Failing row contains (1)"
        // leaves "x".
        const qsizetype detail = db.lastIndexOf(QLatin1String("DETAIL:"), row);
        db.truncate(detail >= 0 ? detail : row);
    }
    const QString t = (db.trimmed() + u' ' + f.context.trimmed()).trimmed();
    return t.isEmpty() ? QStringLiteral("unbekannter Fehler") : t;
}

}  // namespace app
