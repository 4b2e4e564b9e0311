// Load: clerks in processes of their own, each with its own connection to the PostgreSQL test
// server, for a bounded time; 80% save on an order of their own, 20% fight over one shared order.
// Checks: no other failure than a conflict; on every order exactly the saves reported done are
// stored, none twice, none of a refused save; the shared order's version counts exactly its
// saves, so each conflict had exactly one winner. Prints saves/s, median and 99th percentile of
// the save time and the conflicts. APP7316_LOAD_CLERKS (default 8), APP7316_LOAD_SECONDS (10).
#include "ReliabilityDb.h"
#include "support/TestDb.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

namespace app::test {
namespace {

int EnvInt(const char* name, int fallback) {
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariableIntValue(name) : fallback;
}

// The clerks' connect string: the test database, through the pooler on port when given.
QString ClerkConnectString(const TestDb& db, int poolerPort) {
    QString cs = db.connectString();
    if (poolerPort > 0) cs.replace(QRegularExpression(QStringLiteral("Port=\\d+")), QStringLiteral("Port=%1").arg(poolerPort));
    return cs;
}

// route: how the figures name the way the clerks reach the server.
void RunClerks(int clerks, int seconds, int poolerPort, const char* route) {
    const int shared = std::max(2, clerks / 5);
    constexpr int32_t kShared = 999;
    constexpr int32_t kFirstOwn = 1000;

    auto db = MakePgDb();
    SeedOrders(db->db(), kFirstOwn, clerks);
    db->exec(QStringLiteral("INSERT INTO Auftrag (AufCompanyId, AufProcessId, AufDescription) VALUES (12, 999, 'Geteilt')"));

    std::vector<std::unique_ptr<QProcess>> procs;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APP7316_LOAD_CS"), ClerkConnectString(*db, poolerPort));
    // Behind a transaction pooler no session keeps a LISTEN (it would stay on a shared server
    // connection): the clerks compare the version, as the administrator is told to set it.
    if (poolerPort > 0) env.insert(QStringLiteral("APP7316_LOAD_SAVE_NOTICES"), QStringLiteral("Version"));
    for (int i = 0; i < clerks; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        const int32_t order = i < shared ? kShared : kFirstOwn + i;
        p->start(QStringLiteral(LOAD_CLERK), {QString::number(i), QString::number(order), QString::number(seconds)});
        procs.push_back(std::move(p));
    }

    std::map<int32_t, QStringList> saved;   // per order, the descriptions reported saved
    QSet<QString> refused;
    std::vector<qint64> micros;
    int conflicts = 0;
    for (auto& p : procs) {
        ASSERT_TRUE(p->waitForFinished((seconds + 120) * 1000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        for (const QByteArray& raw : p->readAllStandardOutput().split('\n')) {
            const QStringList f = QString::fromUtf8(raw).split(u' ');
            if (f.size() < 4) continue;
            if (f[0] == u"E") ADD_FAILURE() << raw.toStdString();
            if (f[0] == u"S") saved[f[1].toInt()] << f[2];
            if (f[0] == u"X") {
                ++conflicts;
                refused.insert(f[2]);
            }
            if (f[0] == u"S" || f[0] == u"X") micros.push_back(f[3].toLongLong());
        }
    }

    for (int i = 0; i < clerks; ++i) {
        const int32_t order = i < shared ? kShared : kFirstOwn + i;
        if (i > 0 && order == kShared) continue;
        SCOPED_TRACE(order);
        QStringList expected = saved[order];
        expected.sort();
        QStringList stored;
        for (const QString& s : OrderState(db->db(), order)) {
            stored << s.section(u':', 0, 0);
            EXPECT_FALSE(refused.contains(stored.back())) << "a refused save is stored";
        }
        stored.sort();
        EXPECT_EQ(stored, expected) << "lost or duplicated saves";
        EXPECT_EQ(OrderVersion(db->db(), order).value_or(0), expected.size()) << "one winner per version";
    }
    EXPECT_FALSE(micros.empty());
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros.empty() ? 0 : micros[static_cast<size_t>(q * (micros.size() - 1))]; };
    qsizetype saves = 0;
    for (const auto& [order, list] : saved) saves += list.size();
    std::printf("[ figures ] %s: %d clerks (%d on the shared order), %d s: %lld saves, %.1f saves/s, "
                "save time median %.1f ms, p99 %.1f ms, %d conflicts (shared order: %lld saves)\n",
                route, clerks, shared, seconds, static_cast<long long>(saves), double(saves) / seconds, at(0.5) / 1000.0,
                at(0.99) / 1000.0, conflicts, static_cast<long long>(saved[kShared].size()));
}

TEST(LoadTest, ClerksOnOneServerLoseNothing) {
    RunClerks(EnvInt("APP7316_LOAD_CLERKS", 8), EnvInt("APP7316_LOAD_SECONDS", 10), 0, "direct");
}

// Through the PgBouncer the test command starts (scripts/pgbouncer-test.sh: transaction pooling,
// a pool of 5): every clerk's transaction may run on another server connection. Not skipped
// without the pooler: the test command always starts it.
TEST(LoadTest, ClerksThroughTransactionPoolingLoseNothing) {
    const int port = EnvInt("APP7316_TEST_PGBOUNCER_PORT", 0);
    ASSERT_GT(port, 0) << "no PgBouncer: start it with scripts/pgbouncer-test.sh (scripts/test.sh does)";
    ASSERT_EQ(qEnvironmentVariable("APP7316_TEST_PGBOUNCER_MODE"), QStringLiteral("transaction"));
    RunClerks(EnvInt("APP7316_POOLED_CLERKS", 20), EnvInt("APP7316_LOAD_SECONDS", 10), port, "PgBouncer transaction pooling");
}

}  // namespace
}  // namespace app::test
