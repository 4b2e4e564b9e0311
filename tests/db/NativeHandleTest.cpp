// The driver's own handles: given for the connection of that driver only, and the very
// connection Qt SQL uses (what one writes, the other reads).
#include "components/db/NativeHandle.h"
#include "support/TestDb.h"
#include <QSqlQuery>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

namespace app {
namespace {

// Writes through the raw handle and reads through Qt, or compares the server process id seen from
// both sides, to show that the handle taken from a QSqlDatabase belongs to the same session and
// not to a second one. Each accessor must also give null for the other driver's connection.
TEST(NativeHandleTest, SqliteHandleIsTheConnectionQtUses) {
    auto db = test::MakeSqliteDb(false);
    QSqlDatabase conn = db->openAnother();
    ASSERT_TRUE(SqliteHandleUsable()) << "Debian's QSQLITE links the system libsqlite3";
    sqlite3* s = SqliteHandleOf(conn);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(sqlite3_exec(s, "CREATE TABLE T (V TEXT); INSERT INTO T VALUES ('ä𝄞')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    QSqlQuery q(conn);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT V FROM T")) && q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("ä𝄞"));
    EXPECT_EQ(PgConnOf(conn), nullptr) << "not a PostgreSQL connection";
    conn.close();
    // The QSqlDatabase object outlives close(), but the sqlite3 connection behind it does not, so
    // the accessor has to notice the closed state instead of handing out the former pointer.
    EXPECT_EQ(SqliteHandleOf(conn), nullptr) << "closed";
    EXPECT_EQ(SqliteHandleOf(QSqlDatabase()), nullptr);
}

TEST(NativeHandleTest, PgConnIsTheConnectionQtUses) {
    auto db = test::MakePgDb(false);
    QSqlDatabase conn = db->openAnother();
    PGconn* pg = PgConnOf(conn);
    ASSERT_NE(pg, nullptr);
    EXPECT_EQ(PQstatus(pg), CONNECTION_OK);
    QSqlQuery q(conn);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT pg_backend_pid()")) && q.next());
    EXPECT_EQ(q.value(0).toInt(), PQbackendPID(pg));
    EXPECT_EQ(SqliteHandleOf(conn), nullptr) << "not a SQLite connection";
}

}  // namespace
}  // namespace app
