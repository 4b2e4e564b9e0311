#pragma once
// ADO-style connect strings: Key=Value;... (keys case-insensitive, values quoted with " or ',
// the enclosing quote doubled inside, "==" a literal '=' in a key; duplicates: last wins except Provider).
// ODBC-style braced values {...} are taken literally ("}}" inside is one '}').
#include <QMap>
#include <QString>
#include <QStringList>

namespace app {

struct ConnectString {
    // Keys lower-cased; values as given (unquoted).
    QMap<QString, QString> values;
    QString Get(const QString& key) const { return values.value(key.toLower()); }
    bool Has(const QString& key) const { return values.contains(key.toLower()); }
    // The keys as first written, in order of first appearance (for re-joining, e.g. for ODBC).
    QStringList keys;
};

// Error(ConnectStringMalformed) with a German description naming the character position
// (never the text of the string) when malformed.
ConnectString ParseConnectString(const QString& text);

enum class ConnectKind { SQLite, PostgreSQL, Odbc };
// Provider SQLite / PostgreSQL / MSDASQL, or no Provider but Driver= or DSN= (ODBC).
// Error(ProviderUnknown) for an unknown provider or when nothing names a database.
ConnectKind KindOf(const ConnectString& cs);

// The ODBC connect string for QODBC: pairs except Provider re-joined, values with ;{}= or blanks braced.
QString OdbcConnectString(const ConnectString& cs);
// The text with the password value replaced by "***" (for show-connection and messages).
// From a malformed part on, everything is replaced, since it cannot be told apart.
QString MaskPassword(const QString& connectString);
// Any "Password=..." or "Pwd=..." inside a text (a driver message, a value that swallowed the next
// pair because a ';' was missing) with its value replaced by "***".
QString HidePasswordsIn(const QString& text);

}  // namespace app
