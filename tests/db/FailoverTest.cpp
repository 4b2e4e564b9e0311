// A primary with standbys as the connections meet them: a host list whose first server is down, a
// server that takes no writes (what a standby, or an old primary back as one, answers), and a
// session lost before a statement of a save was prepared (psqlODBC finds it there).
#include "components/db/QtDb.h"
#include "components/db/WriteTransaction.h"
#include "support/TestDb.h"

#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace app::test {
namespace {

// A loopback port that nobody listens on: bound by us, then given up.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        throw std::runtime_error("no free loopback port");
    ::close(fd);
    return ntohs(a.sin_port);
}

QString FirstValue(DbConnection& c, const QString& sql) {
    auto rs = c.OpenRecordset(sql, 4, 0, 3);
    const QString v = rs->Fields()->Item(Value::Text(QStringLiteral("v")))->GetValue().ToText();
    rs->Close();
    return v;
}

// The fixture's string with the server given as a list: first a port nobody listens on.
QString WithDownServerFirst(const TestDb& pg, const QString& extra) {
    const PgServerAddress s = TestPgServer();
    QString cs = pg.connectString();
    const QString one = QStringLiteral("Host=%1;Port=%2").arg(s.host).arg(s.port);
    if (!cs.contains(one)) throw std::runtime_error("unexpected fixture connect string");
    return cs.replace(one, QStringLiteral("Host=%1,%1;Port=%2,%3").arg(s.host).arg(ClosedPort()).arg(s.port) + extra);
}

struct Refused : std::runtime_error {
    explicit Refused(DbFailure f) : std::runtime_error("refused"), failure(std::move(f)) {}
    DbFailure failure;
};

// One save as the positions store runs it: its failure classified by the store's handler.
void Insert(const QString& name, int id) {
    WriteTransaction tx(QSqlDatabase::database(name, false), Dbms::PostgreSQL,
                        [&name](const QSqlError& e) { throw Refused(ClassifyFailure(name, e)); });
    QSqlQuery q = tx.prepare(QStringLiteral("INSERT INTO Probe (Id) VALUES (?)"), false);
    q.addBindValue(id);
    tx.run(q);
    tx.commit();
}

TEST(Failover, AHostListWhoseFirstServerIsDownOpensTheNextAndSoDoesTheReopen) {
    auto pg = MakePgDb(false);
    const auto c = QtConnectionFactory().Open(WithDownServerFirst(*pg, QStringLiteral(";target_session_attrs=read-write")));
    const QString port = QString::number(TestPgServer().port);
    const QString portOf = QStringLiteral("SELECT CAST(inet_server_port() AS VARCHAR(10)) AS v");
    EXPECT_EQ(FirstValue(*c, portOf), port);
    const QString pid = FirstValue(*c, QStringLiteral("SELECT CAST(pg_backend_pid() AS VARCHAR(20)) AS v"));
    pg->exec(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid));
    EXPECT_EQ(FirstValue(*c, portOf), port);
    EXPECT_EQ(ReopenCount(c->ConnectionName()), 1);
    c->Close();
}

// A server that takes no writes: the save is refused in German, nothing of it stored, and the
// connection opened again before the next one, which stores. Both server routes.
TEST(Failover, AServerThatTakesNoWritesIsLeftForANewConnection) {
    auto pg = MakePgDb(false);
    pg->exec(QStringLiteral("CREATE TABLE Probe (Id INTEGER NOT NULL PRIMARY KEY)"));
    const QString database = pg->scalar(QStringLiteral("SELECT current_database()")).toString();
    const auto writable = qScopeGuard([&] {
        pg->exec(QStringLiteral("ALTER DATABASE \"%1\" SET default_transaction_read_only = off").arg(database));
    });
    for (const bool odbc : {false, true}) {
        SCOPED_TRACE(odbc ? "ODBC" : "QPSQL");
        pg->exec(QStringLiteral("DELETE FROM Probe"));
        // Every new session of the database is read-only, as on a standby.
        pg->exec(QStringLiteral("ALTER DATABASE \"%1\" SET default_transaction_read_only = on").arg(database));
        const auto c = QtConnectionFactory().Open(odbc ? OdbcConnectStringFor(*pg) : pg->connectString());
        const QString name = c->ConnectionName();
        DbFailure f;
        try {
            Insert(name, 1);
            ADD_FAILURE() << "stored on a read-only server";
        } catch (const Refused& r) {
            f = r.failure;
        }
        EXPECT_EQ(f.code, u"25006"_qs);
        EXPECT_EQ(f.kind, FailureKind::Broken);
        EXPECT_TRUE(f.note.startsWith(u"Der Datenbankserver nimmt gerade keine Änderungen an")) << f.note.toStdString();
        EXPECT_TRUE(IsMarkedBroken(name)) << "the save that found it read-only marks the connection";
        EXPECT_EQ(pg->scalar(QStringLiteral("SELECT COUNT(*) FROM Probe")).toInt(), 0);

        // The primary is back (here: the same server, writable again): the next save stores.
        pg->exec(QStringLiteral("ALTER DATABASE \"%1\" SET default_transaction_read_only = off").arg(database));
        EXPECT_TRUE(ReopenIfBroken(name));
        Insert(name, 2);
        EXPECT_EQ(pg->scalar(QStringLiteral("SELECT COUNT(*) FROM Probe")).toInt(), 1);
        c->Close();
    }
}

// The session ends while the editor holds its changes; the next save's first statement finds it
// out, on ODBC at prepare: the connection is marked and opened again for the save after.
TEST(Failover, ASessionLostBeforeASaveIsOpenedAgainForTheNextOnEachServerRoute) {
    auto pg = MakePgDb(false);
    pg->exec(QStringLiteral("CREATE TABLE Probe (Id INTEGER NOT NULL PRIMARY KEY)"));
    for (const bool odbc : {false, true}) {
        SCOPED_TRACE(odbc ? "ODBC" : "QPSQL");
        pg->exec(QStringLiteral("DELETE FROM Probe"));
        const auto c = QtConnectionFactory().Open(odbc ? OdbcConnectStringFor(*pg) : pg->connectString());
        const QString name = c->ConnectionName();
        Insert(name, 1);
        const QString pid = FirstValue(*c, QStringLiteral("SELECT CAST(pg_backend_pid() AS VARCHAR(20)) AS v"));
        pg->exec(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid));
        if (odbc) {
            // psqlODBC learns of the loss at a statement of its own: the save's first prepare then
            // fails without a word to the server.
            QSqlQuery q(QSqlDatabase::database(name, false));
            EXPECT_FALSE(q.exec(QStringLiteral("SELECT 1")));
        }
        try {
            Insert(name, 2);
            ADD_FAILURE() << "stored on a session that was ended";
        } catch (const Refused& r) {
            EXPECT_EQ(r.failure.kind, FailureKind::Broken) << r.failure.code.toStdString();
            // By the SQLSTATE (ODBC's too), not only where the connection's socket is known.
            EXPECT_TRUE(r.failure.code.startsWith(u"08") || r.failure.code == u"57P01") << r.failure.code.toStdString();
        }
        EXPECT_TRUE(IsMarkedBroken(name));
        EXPECT_TRUE(ReopenIfBroken(name));
        Insert(name, 3);
        EXPECT_EQ(pg->scalar(QStringLiteral("SELECT COUNT(*) FROM Probe")).toInt(), 2);
        c->Close();
    }
}

}  // namespace
}  // namespace app::test
