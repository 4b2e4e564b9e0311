// PgBouncer in transaction pooling with one server connection, in front of the test server
// (scripts/pg-test-server.sh pooler): the program connects through it, leaves no setting on the
// shared server connection for the next client, and a wait for that connection past PgBouncer's
// query_wait_timeout is named in German.
#include "components/db/QtDb.h"
#include "components/db/WriteTransaction.h"
#include "support/TestDb.h"

#include "common/Error.h"

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stdexcept>

namespace app::test {
namespace {

class Pooler {
public:
    Pooler() : dir_(QStringLiteral("/tmp/app7316-pooler.XXXXXX")) {
        if (!dir_.isValid()) throw std::runtime_error("no temporary folder for the pooler");
        QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
        const QString out = Script(QStringLiteral("pooler"));
        port_ = out.section(QStringLiteral("APP7316_TEST_POOLER_PORT="), 1).trimmed().toInt();
        if (port_ <= 0) throw std::runtime_error(("no pooler port: " + out).toStdString());
    }
    ~Pooler() {
        try {
            Script(QStringLiteral("stop-pooler"));
        } catch (...) {
        }
    }
    Pooler(const Pooler&) = delete;
    Pooler& operator=(const Pooler&) = delete;
    // The fixture's database through the pooler.
    QString ConnectString(const TestDb& db) const {
        const PgServerAddress s = TestPgServer();
        QString cs = db.connectString();
        return cs.replace(QStringLiteral("Port=%1").arg(s.port), QStringLiteral("Port=%1").arg(port_));
    }
    int Port() const { return port_; }

private:
    QString Script(const QString& command) {
        QProcess p;
        p.start(QStringLiteral("bash"), {QStringLiteral(APP7316_SOURCE_DIR "/scripts/pg-test-server.sh"), command, dir_.path()});
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            throw std::runtime_error(("pg-test-server.sh " + command + " failed: " +
                                      QString::fromUtf8(p.readAllStandardError()))
                                         .toStdString());
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QTemporaryDir dir_;
    int port_ = 0;
};

// Another client of the pool: a plain connection without options of ours.
QSqlDatabase PlainClient(const QString& name, const TestDb& db, int port) {
    const PgServerAddress s = TestPgServer();
    QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    d.setHostName(s.host);
    d.setPort(port);
    d.setUserName(s.user);
    d.setPassword(s.password);
    d.setDatabaseName(db.connectString().section(QStringLiteral("Database="), 1).section(u';', 0, 0));
    return d;
}

QString Value(QSqlDatabase db, const QString& sql) {
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next()) throw std::runtime_error(q.lastError().text().toStdString());
    return q.value(0).toString();
}

TEST(Pooler, TransactionPoolingGetsNoSettingOfOursAndAFullPoolIsNamedInGerman) {
    auto pg = MakePgDb(false);
    pg->exec(QStringLiteral("CREATE TABLE Probe (Id INTEGER NOT NULL PRIMARY KEY)"));
    Pooler pooler;
    QtConnectionFactory factory;
    factory.timeouts.statementMs = 4321;
    const auto clerk = factory.Open(pooler.ConnectString(*pg));   // PgBouncer refuses the start-up option
    const QString name = clerk->ConnectionName();
    {
        WriteTransaction tx(QSqlDatabase::database(name, false), Dbms::PostgreSQL, nullptr);
        EXPECT_EQ(Value(QSqlDatabase::database(name, false), QStringLiteral("SHOW statement_timeout")), "4321ms");
        tx.exec(QStringLiteral("INSERT INTO Probe (Id) VALUES (1)"));
        tx.commit();
    }
    const QString otherName = UniqueConnectionName(QStringLiteral("pool_other"));
    {
        QSqlDatabase other = PlainClient(otherName, *pg, pooler.Port());
        ASSERT_TRUE(other.open()) << other.lastError().text().toStdString();
        // The one server connection of the pool, as the clerk left it.
        EXPECT_EQ(Value(other, QStringLiteral("SHOW statement_timeout")), "0");
        EXPECT_EQ(Value(other, QStringLiteral("SELECT COUNT(*) FROM Probe")), "1");

        // The other client keeps the server connection in a transaction: the clerk's next save waits
        // for it, and PgBouncer gives up after its query_wait_timeout.
        QSqlQuery hold(other);
        ASSERT_TRUE(hold.exec(QStringLiteral("BEGIN")));
        ASSERT_TRUE(hold.exec(QStringLiteral("SELECT 1")));
        DbFailure seen;
        try {
            WriteTransaction tx(QSqlDatabase::database(name, false), Dbms::PostgreSQL,
                                [&](const QSqlError& e) { seen = ClassifyFailure(name, e); });
            ADD_FAILURE() << "began without a server connection";
        } catch (const Error&) {
        }
        EXPECT_TRUE(seen.note.startsWith(u"Der Verbindungs-Pooler hatte in der erlaubten Wartezeit (query_wait_timeout)"))
            << seen.note.toStdString();
        EXPECT_TRUE(seen.noteSuffices) << "the clerk reads the pooler's refusal in German only";
        // A new program meets the same at its start.
        try {
            factory.Open(pooler.ConnectString(*pg));
            ADD_FAILURE() << "opened without a server connection";
        } catch (const Error& e) {
            EXPECT_TRUE(e.Description().contains(u"Verbindungs-Pooler")) << e.Description().toStdString();
            EXPECT_FALSE(e.Description().contains(TestPgServer().password));
        }
        ASSERT_TRUE(hold.exec(QStringLiteral("ROLLBACK")));
        hold.finish();
        other.close();
    }
    QSqlDatabase::removeDatabase(otherName);
    // The pool is free again: the clerk's next save reconnects and stores.
    ReopenIfBroken(name);
    {
        WriteTransaction tx(QSqlDatabase::database(name, false), Dbms::PostgreSQL, nullptr);
        tx.exec(QStringLiteral("INSERT INTO Probe (Id) VALUES (2)"));
        tx.commit();
    }
    EXPECT_EQ(pg->scalar(QStringLiteral("SELECT COUNT(*) FROM Probe")).toInt(), 2);
    clerk->Close();
}

// PgBouncer gives all of its refusals one SQLSTATE (08P01); the text tells them apart. PostgreSQL's
// own refusals are no pooler's.
TEST(Pooler, EachRefusalOfAPoolerIsNamedAndNoServerTextIsTakenForOne) {
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("FATAL:  no more connections allowed (max_client_conn)"),
         QStringLiteral("Der Verbindungs-Pooler nimmt keine weiteren Verbindungen an (max_client_conn erreicht).")},
        {QStringLiteral("ERROR:  query_wait_timeout"), QStringLiteral("Der Verbindungs-Pooler hatte in der erlaubten "
                                                                     "Wartezeit (query_wait_timeout) keine freie "
                                                                     "Verbindung zum Datenbankserver.")},
        {QStringLiteral("ERROR:  pgbouncer cannot connect to server"),
         QStringLiteral("Der Verbindungs-Pooler erreicht den Datenbankserver nicht.")},
        {QStringLiteral("FATAL:  no such database: auftraege"),
         QStringLiteral("Der Verbindungs-Pooler kennt die angegebene Datenbank nicht (Abschnitt [databases] seiner "
                        "Konfiguration).")},
        {QStringLiteral("FATAL:  database \"auftraege\" does not exist"), QString()},
        {QStringLiteral("FATAL:  sorry, too many clients already"), QString()},
        {QStringLiteral("ERROR:  canceling statement due to statement timeout"), QString()},
    };
    for (const auto& [text, note] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(PoolerRefusal(text).toStdString(), note.toStdString());
    }
}

}  // namespace
}  // namespace app::test
