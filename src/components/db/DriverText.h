#pragma once
// Qt's text of a failure, without blanks at its ends (QSqlError::text joins two parts).
#include <QSqlError>
#include <QString>

namespace app {

inline QString DriverText(const QSqlError& e) {
    QString t = e.text().trimmed();
    return t.isEmpty() ? QStringLiteral("unbekannter Fehler") : t;
}

}  // namespace app
