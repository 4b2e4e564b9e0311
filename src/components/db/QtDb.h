#pragma once
// The database access component on Qt SQL (QSQLITE, QPSQL, QODBC). One file per job: QtSettings.cpp,
// QtRecordset.cpp (connection, recordsets, fields), QtConnectionFactory.cpp (one function per route),
// SqlDialect.cpp, OdbcProbe.cpp; the connect string's keys are known only to ConnectString, the
// platform's choices only to Platform.h.
#include "components/db/DbInterfaces.h"
#include "components/db/Reconnect.h"
#include "components/db/SettingsPlace.h"
#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class QtDbShared;   // the named Qt SQL connection, shared by a connection and its recordsets

// QSettings where the platform keeps them (see Platform.h: INI at $XDG_CONFIG_HOME/<application>.conf,
// the registry on Windows), group <section>. When the user's store holds no value (or an empty one),
// the system-wide stores are read (/etc/xdg/<application>.conf, see SystemSettingsStoresOf).
class QtSettingsReader : public SettingsReader {
public:
    Value ReadSetting(QString& application, QString& section, QString& key, Value& defaultValue) override;
};
// Writes the value and makes the file readable by its owner only.
void WriteSetting(const QString& application, const QString& section, const QString& key, const QString& value);
// Writes the system-wide value into the first system-wide store, then makes the file root's, readable by
// the group (0640). Returns its path. The caller makes sure it runs as root.
QString WriteSystemSetting(const QString& application, const QString& section, const QString& key,
                           const QString& value, unsigned groupId);
// Where the value in force comes from: the user's file or a system-wide one.
struct SettingSource {
    Value value;
    QString path;
    bool systemWide = false;
};
// The value the reader gives, with its file; nothing when no store holds a non-empty value.
std::optional<SettingSource> FindSetting(const QString& application, const QString& section, const QString& key);
// Path of the INI file for an application ("Borvane" -> ~/.config/Borvane.conf; the registry key on Windows).
QString SettingsFilePath(const QString& application);

// Values are read with Value::FromVariant. QSQLITE gives dates as text: on SQLite a text that has
// exactly the form YYYY-MM-DD, YYYY-MM-DD HH:MM[:SS[.fff]] or the same with 'T' before the time
// (and is a real date) is read as a Date. Recordsets keep the connection alive: the named Qt
// connection is removed only after the connection object and its last recordset are gone.
// Recordsets used after Close of the connection raise Error(ObjectClosed).
class QtDbConnection : public DbConnection {
public:
    // Takes over an open QSqlDatabase connection (unique connection name).
    QtDbConnection(const QString& connectionName, Dbms dbms);
    ~QtDbConnection() override;
    std::shared_ptr<DbRecordset> OpenRecordset(const QString& sql, int32_t cursorType, int32_t lockType,
                                               int32_t options) override;
    void Close() override;

    QSqlDatabase Database() const;           // for the order position component
    const QString& ConnectionName() const { return name_; }
    Dbms GetDbms() const { return dbms_; }
    bool IsOpen() const;

    // Every SQL text as the caller passed it, before any dialect rewrite (tests record it).
    std::function<void(const QString& sql)> onQuery;
    // SQLite: reads go through the sqlite3 handle of this very connection where the QSQLITE plugin
    // shares this process's SQLite (the same values and failures, less copying); false keeps every
    // read on Qt SQL (the tests compare the two).
    bool nativeReads = true;

private:
    QString name_;
    Dbms dbms_;
    std::shared_ptr<QtDbShared> shared_;
};

// Opens by the connect string's kind: SQLite (Data Source, WAL, foreign keys, busy timeout),
// PostgreSQL (connect, keepalive and statement timeouts), ODBC (login and connection timeouts) or an
// ADO string for SQL Server, which opens through ODBC with the SQL Server driver below. The
// connection is registered for recovery: found broken, it is opened again before its next use.
// Failure: Error(DatabaseOpenFailed), the password scrubbed from the driver's text. The DBMS is
// asked of the driver (ODBC: SQL_DBMS_NAME).
class QtConnectionFactory : public ConnectionFactory {
public:
    std::shared_ptr<DbConnection> OpenConnection(QString& connectString, int32_t& options, int16_t& mode,
                                                 QString& extra) override;
    // Same, typed.
    std::shared_ptr<QtDbConnection> Open(const QString& connectString);

    // A SQLite file that does not exist is refused (a mistyped name would otherwise become a new,
    // empty database); only the tool that creates the schema lets the file be created.
    bool createMissingSqliteFile = false;
    // The bounds of every wait of the connections it opens.
    DbTimeouts timeouts = DbTimeouts::Defaults();

    // The ODBC driver for ADO strings of SQL Server; empty: the setting below, else FreeTDS (tdsodbc).
    QString sqlServerOdbcDriver;
};

// Where an administrator names another SQL Server ODBC driver (e.g. "ODBC Driver 18 for SQL Server"):
// key SqlServerOdbcDriver in the same group as the connect string.
inline constexpr const char* kSqlServerDriverApplication = kSettingsApplication;
inline constexpr const char* kSqlServerDriverSection = kSettingsSection;
inline constexpr const char* kSqlServerDriverKey = "SqlServerOdbcDriver";
inline constexpr const char* kDefaultSqlServerDriver = "FreeTDS";

// Dialect: "SELECT TOP n ..." -> "SELECT ... LIMIT n" where the DBMS has no TOP.
QString RewriteForDbms(const QString& sql, Dbms dbms);

}  // namespace app
