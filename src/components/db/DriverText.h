#pragma once
// Qt's text of a failure, without blanks at its ends (QSqlError::text joins two parts).
#include <QSqlError>
#include <QString>

namespace app {

inline QString DriverText(const QSqlError& e) {
    QString t = e.text().trimmed();
    return t.isEmpty() ? QStringLiteral("unbekannter Fehler") : t;
}

// The same without the row a refused statement would have written: PostgreSQL adds
// "DETAIL:  Failing row contains (...)" with the row's values, and no message shows those.
inline QString DriverTextWithoutRow(const QSqlError& e) {
    QString db = e.databaseText();
    const qsizetype row = db.indexOf(QLatin1String("Failing row contains"));
    if (row < 0) return DriverText(e);
    const qsizetype detail = db.lastIndexOf(QLatin1String("DETAIL:"), row);
    db.truncate(detail >= 0 ? detail : row);
    const QString t = (db.trimmed() + u' ' + e.driverText().trimmed()).trimmed();
    return t.isEmpty() ? QStringLiteral("unbekannter Fehler") : t;
}

}  // namespace app
