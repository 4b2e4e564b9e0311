#pragma once
// The database access component on Qt SQL (QSQLITE, QPSQL, QODBC).
#include "components/db/DbInterfaces.h"
#include <QSqlDatabase>
#include <QString>
#include <functional>

namespace app {

enum class Dbms { SQLite, PostgreSQL, SqlServer, Other };
QString DbmsName(Dbms d);

// QSettings (INI) at $XDG_CONFIG_HOME/<application>.conf, group <section>.
class QtSettingsReader : public SettingsReader {
public:
    Value ReadSetting(QString& application, QString& section, QString& key, Value& defaultValue) override;
};
// Writes the value and makes the file readable by its owner only.
void WriteSetting(const QString& application, const QString& section, const QString& key, const QString& value);
// Path of the INI file for an application ("Borvane" -> ~/.config/Borvane.conf).
QString SettingsFilePath(const QString& application);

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

private:
    QString name_;
    Dbms dbms_;
    bool closed_ = false;
};

class QtConnectionFactory : public ConnectionFactory {
public:
    std::shared_ptr<DbConnection> OpenConnection(QString& connectString, int32_t& options, int16_t& mode,
                                                 QString& extra) override;
    // Same, typed.
    std::shared_ptr<QtDbConnection> Open(const QString& connectString);
};

// Dialect: "SELECT TOP n ..." -> "SELECT ... LIMIT n" where the DBMS has no TOP.
QString RewriteForDbms(const QString& sql, Dbms dbms);

}  // namespace app
