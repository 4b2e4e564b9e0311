// The write transaction on every route: what it stores, what it rolls back, and when.
#include "common/Error.h"
#include "components/db/WriteTransaction.h"
#include "support/TestDb.h"
#include <QSqlError>
#include <gtest/gtest.h>
#include <stdexcept>

namespace app {
namespace {

// The two flags are independent: sqlite picks the database and odbc the driver used to reach it,
// which gives the four routes below.
struct Route {
    const char* name;
    bool sqlite;
    bool odbc;
};
const Route kSqlite{"SQLite", true, false}, kPostgreSql{"PostgreSQL", false, false}, kOdbc{"Odbc", false, true},
    kOdbcSqlite{"OdbcSqlite", true, true};
// Becomes the last part of the test's name. GoogleTest accepts only letters, digits and
// underscores there and wants no duplicates, so a new route's name must keep to that.
std::string NameOf(const testing::TestParamInfo<Route>& info) { return info.param.name; }

// A type of its own, so that catching it shows the exception came from a test's handler.
struct Handled : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Works with two connections to one database: conn_ carries the transaction, while db_->db() looks
// on from outside and so counts only what was committed.
class WriteTransactionTest : public testing::TestWithParam<Route> {
protected:
    static bool OnSqlite() { return GetParam().sqlite; }
    void SetUp() override {
        db_ = OnSqlite() ? test::MakeSqliteDb(false) : test::MakePgDb(false);
        db_->exec(QStringLiteral("CREATE TABLE Probe (Id INTEGER NOT NULL PRIMARY KEY)"));
        if (GetParam().odbc) {
            const QString name = test::UniqueConnectionName(QStringLiteral("tx_odbc"));
            // Noted before the connection is opened, so that TearDown removes it even when the
            // open fails and ends SetUp.
            names_ << name;
            QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
            d.setDatabaseName(OnSqlite() ? test::OdbcSqliteConnectStringFor(*db_) : test::OdbcConnectStringFor(*db_));
            ASSERT_TRUE(d.open()) << d.lastError().text().toStdString();
            conn_ = d;
        } else {
            conn_ = db_->openAnother();
        }
    }
    void TearDown() override {
        // The order matters: Qt wants no handle left in use when a connection is removed, so conn_
        // lets go first. db_ goes last, since the connections lead to its database.
        conn_ = QSqlDatabase();
        for (const QString& n : names_) {
            QSqlDatabase::database(n, false).close();
            QSqlDatabase::removeDatabase(n);
        }
        db_.reset();
    }
    WriteTransaction::FailureHandler handler() {
        return [](const QSqlError& e) { throw Handled(e.text().toStdString()); };
    }
    // Gives -1 when the query fails, which keeps a failure apart from an empty table.
    int count(QSqlDatabase db) const {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM Probe")) || !q.next()) return -1;
        return q.value(0).toInt();
    }
    Dbms dbms() const { return OnSqlite() ? Dbms::SQLite : Dbms::PostgreSQL; }

    std::unique_ptr<test::TestDb> db_;
    QSqlDatabase conn_;
    QStringList names_;
};

TEST_P(WriteTransactionTest, OnlyAnExplicitCommitStores) {
    {
        WriteTransaction tx(conn_, dbms(), handler());
        tx.exec(QStringLiteral("INSERT INTO Probe (Id) VALUES (1)"));
    }
    EXPECT_EQ(count(db_->db()), 0) << "left without commit";
    {
        WriteTransaction tx(conn_, dbms(), handler());
        QSqlQuery q = tx.prepare(QStringLiteral("INSERT INTO Probe (Id) VALUES (?)"), false);
        for (int id : {2, 3}) {
            q.addBindValue(id);
            tx.run(q);
        }
        tx.commit();
    }
    // Ids 2 and 3; id 1 went with the transaction that was left without a commit.
    EXPECT_EQ(count(db_->db()), 2);
}

// psqlODBC rolls back only the failed statement; a commit after it would keep the rest.
TEST_P(WriteTransactionTest, TheFirstFailureRollsBackBeforeTheHandlerRuns) {
    // Neither a count nor the -1 of a failed query, so it would show that the handler never ran.
    int seenByHandler = -2;
    {
        WriteTransaction tx(conn_, dbms(), [&](const QSqlError&) {
            // Asked on the transaction's own connection, which would still see row 1 if the
            // rollback had not happened yet.
            seenByHandler = count(conn_);
            throw Handled("handled");
        });
        tx.exec(QStringLiteral("INSERT INTO Probe (Id) VALUES (1)"));
        EXPECT_THROW(tx.exec(QStringLiteral("INSERT INTO Probe (Id) VALUES (1)")), Handled);
    }
    EXPECT_EQ(seenByHandler, 0) << "the handler saw the transaction still open";
    QSqlQuery q(conn_);
    ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO Probe (Id) VALUES (2)"))) << q.lastError().text().toStdString();
    q.finish();
    // Seen from the other connection: id 2 was stored without a commit, and the first id 1 is
    // gone. The same id 2 then serves as the duplicate below.
    EXPECT_EQ(count(db_->db()), 1) << "the connection is back in autocommit after the rollback";

    WriteTransaction tx(conn_, dbms(), nullptr);
    try {
        tx.exec(QStringLiteral("INSERT INTO Probe (Id) VALUES (2)"));
        FAIL() << "a duplicate key was stored";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), ErrorNo::QueryFailed) << "without a handler";
    }
}

// A deferred BEGIN would take the lock only at the first write, after our reads.
using SqliteWriteTransactionTest = WriteTransactionTest;

TEST_P(SqliteWriteTransactionTest, TheWriteLockIsTakenAtBegin) {
    const QString name = test::UniqueConnectionName(QStringLiteral("tx_other"));
    names_ << name;
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    // Takes everything after the second '=': "Provider=SQLite;Data Source=/t/a.db" gives
    // "/t/a.db".
    other.setDatabaseName(db_->connectString().section(QLatin1Char('='), 2));
    // Without waiting, a held lock makes the attempt below fail at once.
    other.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    ASSERT_TRUE(other.open());

    // Nothing is written in this transaction, so a lock that keeps the other connection out can
    // only come from its beginning.
    WriteTransaction tx(conn_, dbms(), handler());
    QSqlQuery q(other);
    EXPECT_FALSE(q.exec(QStringLiteral("BEGIN IMMEDIATE"))) << "another writer got the lock";
    q.finish();
    tx.commit();
    EXPECT_TRUE(q.exec(QStringLiteral("BEGIN IMMEDIATE"))) << q.lastError().text().toStdString();
    // Ends the transaction just begun, so the lock is not carried into TearDown.
    q.exec(QStringLiteral("ROLLBACK"));
}

INSTANTIATE_TEST_SUITE_P(Routes, WriteTransactionTest, testing::Values(kSqlite, kPostgreSql, kOdbc, kOdbcSqlite), NameOf);
// BEGIN IMMEDIATE is SQLite's own statement, so the PostgreSQL routes stay out of this suite.
INSTANTIATE_TEST_SUITE_P(Routes, SqliteWriteTransactionTest, testing::Values(kSqlite, kOdbcSqlite), NameOf);

}  // namespace
}  // namespace app
