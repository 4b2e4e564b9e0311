#pragma once
// ADO-style connect strings: Key=Value;... (keys case-insensitive, values quoted with " or ',
// the enclosing quote doubled inside, "==" a literal '=' in a key; duplicates: last wins except Provider).
#include <QMap>
#include <QString>

namespace app {

struct ConnectString {
    // Keys lower-cased; values as given (unquoted).
    QMap<QString, QString> values;
    QString Get(const QString& key) const { return values.value(key.toLower()); }
    bool Has(const QString& key) const { return values.contains(key.toLower()); }
};

// Error(ConnectStringMalformed) with a German description (never the password) when malformed.
ConnectString ParseConnectString(const QString& text);

enum class ConnectKind { SQLite, PostgreSQL, Odbc };
ConnectKind KindOf(const ConnectString& cs);   // Error(ProviderUnknown) for an unknown provider

// The ODBC connect string for QODBC: pairs re-joined, values with ;{}= or blanks braced.
QString OdbcConnectString(const ConnectString& cs);
// The text with the password value replaced by "***" (for show-connection and messages).
QString MaskPassword(const QString& connectString);

}  // namespace app
