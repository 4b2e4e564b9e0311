#pragma once
// Test databases: a fresh SQLite file, or a fresh database on the PostgreSQL server that the
// test command started (APP7316_TEST_PG_* variables). A missing server is a failure, not a skip.
#include "components/db/QtDb.h"
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace app::test {

class TestDb {
public:
    virtual ~TestDb();
    Dbms dbms() const { return dbms_; }
    // ADO connect string of this database (for QtConnectionFactory / the settings).
    const QString& connectString() const { return connectString_; }
    // An open connection of the fixture's own (unique name) for arranging and checking rows.
    QSqlDatabase db() const;
    // A further independent connection (another clerk); closed with the fixture.
    QSqlDatabase openAnother();
    // Runs statements on db(); throws std::runtime_error with the database message on failure.
    void exec(const QString& sql) const;
    // Single value of a query (first column of the first row); invalid QVariant when no row.
    QVariant scalar(const QString& sql) const;

protected:
    TestDb() = default;
    Dbms dbms_ = Dbms::SQLite;
    QString connectString_;
    QString name_;
    QStringList others_;
    QString driver_;
    std::function<void(QSqlDatabase&)> configure_;
};

// Where a PostgreSQL server listens, and the database to create test databases from.
struct PgServerAddress {
    QString host;
    int port = 0;
    QString user, password, database;
};
// The server that the test command started (APP7316_TEST_PG_*).
PgServerAddress TestPgServer();

// withSchema: creates the tables of sql/<dbms>/schema.sql and positions.sql.
std::unique_ptr<TestDb> MakeSqliteDb(bool withSchema = true);
std::unique_ptr<TestDb> MakePgDb(bool withSchema = true);
// The same in a database of another encoding (PostgreSQL's name, e.g. "WIN1252"), with the C locale.
std::unique_ptr<TestDb> MakePgDbWithEncoding(const QString& encoding, bool withSchema = true);
// A fresh database on another server (one a test started for itself).
std::unique_ptr<TestDb> MakePgDbOn(const PgServerAddress& server, bool withSchema = true);
// Connect string for the ODBC route (psqlODBC) to the same database as a MakePgDb fixture.
QString OdbcConnectStringFor(const TestDb& pg);
// Connect string for the ODBC route (SQLite3 ODBC driver) to the file of a MakeSqliteDb fixture.
QString OdbcSqliteConnectStringFor(const TestDb& sqlite);

// Unique connection names for the tests.
QString UniqueConnectionName(const QString& prefix);

}  // namespace app::test
