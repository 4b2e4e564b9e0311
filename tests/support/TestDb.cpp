/*
 * Builds throwaway databases for tests and takes their Qt connections down again. The factory
 * functions hand out a SqliteDb or PgDb as a TestDb. Its constructor opens one named connection,
 * which db(), exec() and scalar() look up by that name. Connections from openAnother() are noted
 * in others_ for the destructors to close. A failed set-up or statement is thrown as
 * std::runtime_error, so the test stops there.
 */
#include "TestDb.h"

#include "tools/schema/Schema.h"
#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <stdexcept>

namespace app::test {

// Joins prefix, process id and a counter, as in other_4711_0. Qt replaces a connection when its
// name is added again, so a repeated name would pull the connection from under a living fixture.
// The counter is atomic, which keeps names apart between threads too.
QString UniqueConnectionName(const QString& prefix) {
    static QAtomicInt counter;
    return QStringLiteral("%1_%2_%3").arg(prefix).arg(QCoreApplication::applicationPid()).arg(counter.fetchAndAddRelaxed(1));
}

static std::string envOrFail(const char* name) {
    const QByteArray v = qgetenv(name);
    // A variable that is set but empty counts as missing.
    if (v.isEmpty())
        throw std::runtime_error(std::string(name) +
                                 " is not set: run the tests through scripts/test.sh, which starts PostgreSQL");
    return v.toStdString();
}

// Each QSqlDatabase copy sits in a block of its own, because removeDatabase warns "still in use"
// while a copy lives, and TestMain.cpp turns that warning into a test failure. The argument false
// keeps database() from opening a closed connection just to close it.
TestDb::~TestDb() {
    for (const QString& n : others_) {
        { QSqlDatabase d = QSqlDatabase::database(n, false); d.close(); }
        QSqlDatabase::removeDatabase(n);
    }
    if (!name_.isEmpty()) {
        { QSqlDatabase d = QSqlDatabase::database(name_, false); d.close(); }
        QSqlDatabase::removeDatabase(name_);
    }
}

QSqlDatabase TestDb::db() const { return QSqlDatabase::database(name_, false); }

// The clone takes over driver and settings but starts closed, hence the open(). Callers must let
// go of their copy and its queries before the fixture is destroyed, or removeDatabase warns.
QSqlDatabase TestDb::openAnother() {
    const QString n = UniqueConnectionName(QStringLiteral("other"));
    QSqlDatabase d = QSqlDatabase::cloneDatabase(name_, n);
    if (!d.open()) throw std::runtime_error(("cannot open another connection: " + d.lastError().text()).toStdString());
    others_ << n;
    return d;
}

void TestDb::exec(const QString& sql) const {
    QSqlQuery q(db());
    if (!q.exec(sql)) throw std::runtime_error((sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
}

QVariant TestDb::scalar(const QString& sql) const {
    QSqlQuery q(db());
    if (!q.exec(sql)) throw std::runtime_error((sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
    return q.next() ? q.value(0) : QVariant();
}

namespace {

class SqliteDb : public TestDb {
public:
    explicit SqliteDb(bool withSchema) {
        if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
        dbms_ = Dbms::SQLite;
        const QString file = dir_.filePath(QStringLiteral("test.sqlite"));
        connectString_ = QStringLiteral("Provider=SQLite;Data Source=%1").arg(file);
        name_ = UniqueConnectionName(QStringLiteral("sqlite_fixture"));
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        d.setDatabaseName(file);
        // A connection that finds the file locked by another one waits up to 5000 ms before it
        // reports an error. Clones from openAnother() inherit this.
        d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!d.open()) throw std::runtime_error(d.lastError().text().toStdString());
        if (withSchema) CreateSchema(d, Dbms::SQLite);
    }
private:
    QTemporaryDir dir_;
};

// Creates a database under a random name on a running server and drops it in the destructor, so
// tests can share the server without seeing each other's rows.
class PgDb : public TestDb {
public:
    PgDb(bool withSchema, const PgServerAddress& server, const QString& encoding = QStringLiteral("UTF8")) {
        dbms_ = Dbms::PostgreSQL;
        host_ = server.host;
        port_ = server.port;
        user_ = server.user;
        password_ = server.password;
        main_ = server.database;
        const QString main = main_;
        // Id128 gives 32 lower-case hex digits without braces or hyphens; the first 20 after "t_"
        // make a name that needs no quotes in SQL.
        dbName_ = QStringLiteral("t_%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(20));
        {
            // The new database can't be connected to before it exists, so a short-lived connection
            // to the main database creates it. The inner block ends the query and the handle
            // before removeDatabase.
            const QString admin = UniqueConnectionName(QStringLiteral("pg_admin"));
            {
                QSqlDatabase a = open(admin, main);
                QSqlQuery q(a);
                // The cluster's own locale is UTF-8: another encoding needs the C locale.
                const QString locale =
                    encoding == u"UTF8" ? QString() : QStringLiteral(" LC_COLLATE 'C' LC_CTYPE 'C'");
                // PostgreSQL accepts an encoding or locale that differs from the template's only
                // with template0. For WIN1252 the statement ends in ENCODING 'WIN1252' LC_COLLATE
                // 'C' LC_CTYPE 'C'; for UTF8 the locale part is empty.
                if (!q.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING '%2'%3")
                                .arg(dbName_, encoding, locale)))
                    throw std::runtime_error(q.lastError().text().toStdString());
                a.close();
            }
            QSqlDatabase::removeDatabase(admin);
        }
        name_ = UniqueConnectionName(QStringLiteral("pg_fixture"));
        QSqlDatabase d = open(name_, dbName_);
        // The last three values go in through one arg() call, which replaces them in a single
        // pass, so a "%1" within a password stays as it is.
        connectString_ = QStringLiteral("Provider=PostgreSQL;Host=%1;Port=%2;Database=%3;User ID=%4;Password=%5")
                             .arg(host_).arg(port_).arg(dbName_, user_, password_);
        odbc_ = QStringLiteral("Driver={PostgreSQL Unicode};Server=%1;Port=%2;Database=%3;Uid=%4;Pwd=%5")
                    .arg(host_).arg(port_).arg(dbName_, user_, password_);
        if (withSchema) CreateSchema(d, Dbms::PostgreSQL);
    }
    ~PgDb() override {
        // Close our connections first, then drop the database (FORCE ends sessions left by the test).
        for (const QString& n : others_) {
            { QSqlDatabase d = QSqlDatabase::database(n, false); d.close(); }
            QSqlDatabase::removeDatabase(n);
        }
        others_.clear();
        { QSqlDatabase d = QSqlDatabase::database(name_, false); d.close(); }
        QSqlDatabase::removeDatabase(name_);
        // With the name and the list emptied, ~TestDb, which runs after this body, finds nothing
        // left to close.
        name_.clear();
        const QString admin = UniqueConnectionName(QStringLiteral("pg_drop"));
        {
            // Doesn't use open(), because that throws, and an exception leaving a destructor ends
            // the program. A server that is already gone is passed over.
            QSqlDatabase a = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), admin);
            a.setHostName(host_); a.setPort(port_); a.setUserName(user_); a.setPassword(password_);
            a.setDatabaseName(main_);
            if (a.open()) {
                QSqlQuery q(a);
                q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(dbName_));
            }
            a.close();
        }
        QSqlDatabase::removeDatabase(admin);
    }
    QString odbc_;

private:
    QSqlDatabase open(const QString& name, const QString& database) {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        d.setHostName(host_); d.setPort(port_); d.setUserName(user_); d.setPassword(password_);
        d.setDatabaseName(database);
        if (!d.open()) throw std::runtime_error(("cannot reach the PostgreSQL test server: " + d.lastError().text()).toStdString());
        return d;
    }
    QString host_, user_, password_, dbName_, main_;
    int port_ = 0;
};

}  // namespace

std::unique_ptr<TestDb> MakeSqliteDb(bool withSchema) { return std::make_unique<SqliteDb>(withSchema); }
PgServerAddress TestPgServer() {
    PgServerAddress a;
    a.host = QString::fromStdString(envOrFail("APP7316_TEST_PG_HOST"));
    a.port = QString::fromStdString(envOrFail("APP7316_TEST_PG_PORT")).toInt();
    a.user = QString::fromStdString(envOrFail("APP7316_TEST_PG_USER"));
    a.password = QString::fromStdString(envOrFail("APP7316_TEST_PG_PASSWORD"));
    a.database = QString::fromStdString(envOrFail("APP7316_TEST_PG_DB"));
    return a;
}

std::unique_ptr<TestDb> MakePgDb(bool withSchema) { return std::make_unique<PgDb>(withSchema, TestPgServer()); }
std::unique_ptr<TestDb> MakePgDbWithEncoding(const QString& encoding, bool withSchema) {
    return std::make_unique<PgDb>(withSchema, TestPgServer(), encoding);
}
// Reads no environment variables, unlike the two functions above it.
std::unique_ptr<TestDb> MakePgDbOn(const PgServerAddress& server, bool withSchema) {
    return std::make_unique<PgDb>(withSchema, server);
}

QString OdbcConnectStringFor(const TestDb& pg) {
    auto p = dynamic_cast<const PgDb*>(&pg);
    if (!p) throw std::runtime_error("OdbcConnectStringFor needs a PostgreSQL fixture");
    return p->odbc_;
}

QString OdbcSqliteConnectStringFor(const TestDb& sqlite) {
    const QString prefix = QStringLiteral("Provider=SQLite;Data Source=");
    if (sqlite.dbms() != Dbms::SQLite || !sqlite.connectString().startsWith(prefix))
        throw std::runtime_error("OdbcSqliteConnectStringFor needs a SQLite fixture");
    // Keeps what follows the prefix: "Provider=SQLite;Data Source=/tmp/x/test.sqlite" becomes
    // "Driver={SQLite3};Database=/tmp/x/test.sqlite".
    return QStringLiteral("Driver={SQLite3};Database=") + sqlite.connectString().mid(prefix.size());
}

}  // namespace app::test
