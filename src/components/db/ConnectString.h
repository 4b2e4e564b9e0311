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

enum class ConnectKind { SQLite, PostgreSQL, Odbc, SqlServer };
// Provider SQLite / PostgreSQL / MSDASQL, a SQL Server provider (see SqlServerAsOdbc), or no Provider
// but Driver= or DSN= (ODBC). Error(ProviderUnknown) for an unknown provider or when nothing names a
// database; Error(NotSupported) for Access files (Jet/ACE), for what SqlServerAsOdbc refuses and, for
// SQLite and PostgreSQL, for a key that SqliteFileOf or PostgresLoginOf does not read (named, with the
// keys that are read). The keys of an ODBC string belong to its driver and are all passed on.
ConnectKind KindOf(const ConnectString& cs);

// What the keys mean for each route. Failures raise Error(DatabaseOpenFailed), never with a password.

// SQLite: the file from Data Source, DataSource or Database; an error when none is given.
QString SqliteFileOf(const ConnectString& cs);

struct ServerLogin {
    QString host;    // one host, or libpq's comma-separated list
    int port = -1;   // none given, or a list (see libpqOptions): the driver's default
    QString database;
    QString user;
    QString password;
    // libpq's own keys, each "key='value'" quoted for a conninfo string: a port list,
    // target_session_attrs, service, sslmode, sslrootcert.
    QStringList libpqOptions;
};
// PostgreSQL: Host/Server/Data Source (a host or a comma-separated list), Port (1..65535, or a
// list: one port for all hosts or one per host), Database/Initial Catalog, User ID/UID/User,
// Password/Pwd; the first key of each group that is present counts. For a primary with standbys:
// target_session_attrs, Service (a section of pg_service.conf), sslmode and sslrootcert, each
// checked here. Failures: Error(DatabaseOpenFailed) naming the key.
ServerLogin PostgresLoginOf(const ConnectString& cs);

// The ODBC connect string for QODBC: pairs except Provider re-joined, values with ;{}= or blanks braced.
QString OdbcConnectString(const ConnectString& cs);
// What to hand QODBC as its database name so that, after QODBC's own additions, the driver gets our
// ODBC string. Errors for what QODBC cannot carry (".dsn" anywhere) and for no Driver= or DSN=.
QString QodbcDatabaseName(const ConnectString& cs);

// The ADO providers for SQL Server: SQLOLEDB, SQLNCLI, SQLNCLI10, SQLNCLI11, MSOLEDBSQL, MSOLEDBSQL19,
// each also with a version (".1").
bool IsSqlServerProvider(const QString& provider);
// An ADO string for SQL Server as an ODBC string for the named driver, key by key: Data Source
// (host, host\instance or host,port, as SQL Server's ODBC drivers write it too) -> Server, Initial
// Catalog -> Database, User ID -> UID, Password -> PWD, Application Name -> APP, Workstation ID -> WSID;
// ADO's own options (Persist Security Info, Packet Size, ...) mean nothing here and are left out.
// Error(NotSupported), naming what is not supported, for Windows logins (Integrated Security,
// Trusted_Connection), encryption, a network library other than TCP/IP and any other key.
ConnectString SqlServerAsOdbc(const ConnectString& ado, const QString& driver);

// A key names a secret when it contains passw, passphrase, pwd, kennwort or secret, or ends in the
// word pass or pw, in any case (Password, PGPASSWORD, Passwort, Kennwort, Pwd, db_pass, Pass).
bool IsSecretKey(const QString& key);

// The text with the value of every secret key, and the user-info of every URI in a value
// ("postgresql://user:pw@host" -> "postgresql://***@host"), replaced by "***" (for show-connection
// and messages). From a malformed part on, everything is replaced, since it cannot be told apart.
QString MaskPassword(const QString& connectString);
// Inside any text (a driver message, a value that swallowed the next pair because a ';' was
// missing): the value of every pair whose key IsSecretKey would take ("Passwort=...", quoted and
// braced values too) and the user-info of every URI, each replaced by "***".
QString HidePasswordsIn(const QString& text);

// The values of the secret keys, as written and as ODBC braces them, and the password of every URI
// in a value, as written and percent-decoded: what a driver may echo.
QStringList SecretsOf(const ConnectString& cs);
// Same from the text; a malformed text gives none (its parse error never holds the text anyway).
QStringList SecretsOf(const QString& connectString);
// The one scrubber: every secret (the longest first, so one inside another goes too) replaced by
// "***", then HidePasswordsIn.
QString ScrubSecrets(QString text, QStringList secrets);

}  // namespace app
