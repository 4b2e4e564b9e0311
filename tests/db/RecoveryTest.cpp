// The bounds of every wait reach the connections the factory opens, and the administrator's
// environment override (APP7316_DB_TIMEOUT_MS) reaches them too; a connection whose session the
// server ended, or whose backend stopped answering, is opened again for the next read, on each
// server route.
#include "components/db/QtDb.h"
#include "components/db/WriteTransaction.h"
#include "support/Frozen.h"
#include "support/TestDb.h"

#include <QSqlQuery>

#include <QElapsedTimer>
#include <QScopeGuard>
#include <gtest/gtest.h>

namespace app::test {
namespace {

QString FirstValue(DbConnection& c, const QString& sql) {
    auto rs = c.OpenRecordset(sql, 4, 0, 3);
    const QString v = rs->Fields()->Item(Value::Text(QStringLiteral("v")))->GetValue().ToText();
    rs->Close();
    return v;
}

TEST(Timeouts, EveryRouteGetsItsBoundAndTheEnvironmentOverridesThem) {
    auto sqlite = MakeSqliteDb();
    auto pg = MakePgDb();
    struct Case {
        const char* override;   // APP7316_DB_TIMEOUT_MS, nullptr: unset
        const char* sqliteBusy;
        const char* pgStatement;
    };
    const Case cases[] = {
        {nullptr, "5000", "15s"},
        {"700", "700", "700ms"},
        {"60000", "5000", "1min"},   // the busy timeout is never raised above 5 s
        {"kaputt", "5000", "15s"},   // not a number: the defaults
    };
    const QByteArray saved = qgetenv("APP7316_DB_TIMEOUT_MS");
    const bool wasSet = qEnvironmentVariableIsSet("APP7316_DB_TIMEOUT_MS");
    const auto restore = qScopeGuard([&] {
        if (wasSet) qputenv("APP7316_DB_TIMEOUT_MS", saved);
        else qunsetenv("APP7316_DB_TIMEOUT_MS");
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.override ? c.override : "unset");
        if (c.override) qputenv("APP7316_DB_TIMEOUT_MS", c.override);
        else qunsetenv("APP7316_DB_TIMEOUT_MS");
        const auto s = QtConnectionFactory().Open(sqlite->connectString());
        EXPECT_EQ(FirstValue(*s, QStringLiteral("SELECT timeout AS v FROM pragma_busy_timeout")), c.sqliteBusy);
        s->Close();
        // On PostgreSQL from the start-up packet, and within each write transaction also where a
        // pooler drops that.
        const auto p = QtConnectionFactory().Open(pg->connectString());
        const QString setting = QStringLiteral("SELECT current_setting('statement_timeout') AS v");
        EXPECT_EQ(FirstValue(*p, setting), c.pgStatement);
        {
            WriteTransaction tx(QSqlDatabase::database(p->ConnectionName(), false), Dbms::PostgreSQL, nullptr);
            EXPECT_EQ(FirstValue(*p, setting), c.pgStatement);
            tx.commit();
        }
        EXPECT_EQ(FirstValue(*p, QStringLiteral("SELECT source AS v FROM pg_settings WHERE name = 'statement_timeout'")),
                  "client")
            << "from the start-up packet, never a SET of the session";
        p->Close();
    }
}

// Statement after statement answering in time, across many of the silent-server watch's deadlines:
// its thread wakes at the deadline of a watch that ended long before (under the sanitizers, a read
// of a watch already gone fails here), and the connection reads on. A statement that a starved
// machine made late is given up and read again on a new connection, so no duration decides.
TEST(Recovery, StatementsAnsweredInTimeAcrossManyWatchDeadlinesAllRead) {
    auto pg = MakePgDb();
    QtConnectionFactory factory;
    factory.timeouts.noAnswerMs = 100;
    const auto c = factory.Open(pg->connectString());
    QElapsedTimer clock;
    clock.start();
    int statements = 0;
    while (clock.elapsed() < 10 * factory.timeouts.noAnswerMs || statements < 50) {
        ASSERT_EQ(FirstValue(*c, QStringLiteral("SELECT %1 AS v").arg(statements)), QString::number(statements));
        ++statements;
    }
    c->Close();
}

TEST(Recovery, ASessionEndedByTheServerIsOpenedAgainForTheNextReadOnEachServerRoute) {
    auto pg = MakePgDb();
    for (const bool odbc : {false, true}) {
        SCOPED_TRACE(odbc ? "ODBC" : "QPSQL");
        const auto c = QtConnectionFactory().Open(odbc ? OdbcConnectStringFor(*pg) : pg->connectString());
        const QString pid = FirstValue(*c, QStringLiteral("SELECT CAST(pg_backend_pid() AS VARCHAR(20)) AS v"));
        QSqlQuery end(pg->db());
        ASSERT_TRUE(end.exec(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid)));
        // The session is gone; the next read finds it out, opens the connection again and reads.
        EXPECT_EQ(FirstValue(*c, QStringLiteral("SELECT 'wieder da' AS v")), "wieder da");
        EXPECT_EQ(ReopenCount(c->ConnectionName()), 1);
        EXPECT_NE(FirstValue(*c, QStringLiteral("SELECT CAST(pg_backend_pid() AS VARCHAR(20)) AS v")), pid);
        c->Close();
        EXPECT_FALSE(IsRegistered(c->ConnectionName())) << "closed on purpose: never opened again";
    }
}

// The watch gives up on the connection whose server stopped answering and on no other: two
// connections to the one server, the backend of the first stopped.
TEST(Recovery, AStoppedBackendEndsTheReadOfItsOwnConnectionOnlyOnEachServerRoute) {
    auto pg = MakePgDb();
    QtConnectionFactory quick;
    quick.timeouts.connectSeconds = 2;
    quick.timeouts.statementMs = 500;
    quick.timeouts.noAnswerMs = 1500;
    const QString pidOf = QStringLiteral("SELECT CAST(pg_backend_pid() AS VARCHAR(20)) AS v");
    for (const bool odbc : {false, true}) {
        SCOPED_TRACE(odbc ? "ODBC" : "QPSQL");
        const QString cs = odbc ? OdbcConnectStringFor(*pg) : pg->connectString();
        const auto stopped = quick.Open(cs);
        const auto other = quick.Open(cs);
        const QString pid = FirstValue(*stopped, pidOf), otherPid = FirstValue(*other, pidOf);
        {
            Frozen frozen(pid.toInt());
            // Given up after the bound, the read runs once more on a connection opened again.
            EXPECT_EQ(FirstValue(*stopped, QStringLiteral("SELECT 'wieder da' AS v")), "wieder da");
            EXPECT_EQ(ReopenCount(stopped->ConnectionName()), 1);
            EXPECT_EQ(FirstValue(*other, pidOf), otherPid);
        }
        EXPECT_NE(FirstValue(*stopped, pidOf), pid);
        EXPECT_EQ(ReopenCount(other->ConnectionName()), 0);
        stopped->Close();
        other->Close();
    }
}

}  // namespace
}  // namespace app::test
