// Kill points: a child process saves, deletes one and deletes all through the position component
// and is ended with SIGKILL, at random moments and at each write step in turn. After every kill:
// the SQLite file passes integrity_check; each order holds exactly its positions from before or
// from after the write in flight; every write the child reported as done is there; the version row
// counts exactly the writes that are there; and a new save works.
// APP7316_KILL_RUNS sets the random kills per route (default 12).
#include "ReliabilityDb.h"
#include "support/TestDb.h"

#include <QProcess>
#include <QSqlQuery>
#include <QThread>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>

namespace app::test {
namespace {

enum class Route { SQLite, PostgreSQL, OdbcPostgreSQL };

std::string RouteName(const ::testing::TestParamInfo<Route>& info) {
    switch (info.param) {
    case Route::SQLite: return "SQLite";
    case Route::PostgreSQL: return "PostgreSQL";
    default: return "ODBC";
    }
}

constexpr int32_t kFirstOrder = 815;
constexpr int kOrders = 3;

struct OrderModel {
    QStringList acked;                    // as of the last write reported done
    qint64 version = 0;                   // 0: no version row yet
    std::optional<QStringList> pending;   // the write begun and not reported done
};

class KillPointTest : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override {
        db_ = GetParam() == Route::SQLite ? MakeSqliteDb() : MakePgDb();
        SeedOrders(db_->db(), kFirstOrder, kOrders);
        childCs_ = GetParam() == Route::OdbcPostgreSQL ? OdbcConnectStringFor(*db_) : db_->connectString();
        for (int32_t o = kFirstOrder; o < kFirstOrder + kOrders; ++o) model_[o] = {};
    }

    // Runs the child until it ends by itself or is killed; returns whether it was killed.
    bool runChild(unsigned seed, int operations, int killAtStep, int killAfterMs) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("APP7316_KILL_CS"), childCs_);
        if (killAtStep > 0) env.insert(QStringLiteral("APP7316_KILL_AT_STEP"), QString::number(killAtStep));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QStringLiteral(KILL_CHILD), {QString::number(seed), QString::number(operations)});
        EXPECT_TRUE(child.waitForStarted(10000));
        if (killAfterMs >= 0) {
            // The moment counts from the connection on, not from the process start.
            while (!child.canReadLine() && child.state() == QProcess::Running) child.waitForReadyRead(100);
            QThread::usleep(static_cast<unsigned long>(killAfterMs) * 1000);
            child.kill();
        }
        EXPECT_TRUE(child.waitForFinished(60000));
        const bool killed = child.exitStatus() == QProcess::CrashExit;
        if (!killed) {
            EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        }
        apply(child.readAllStandardOutput());
        return killed;
    }

    // What the child said, in order.
    void apply(const QByteArray& out) {
        for (const QByteArray& raw : out.split('\n')) {
            const QString line = QString::fromUtf8(raw);
            if (line.isEmpty() || line == u"READY") continue;
            const QStringList parts = line.split(u' ');
            ASSERT_GE(parts.size(), 2) << line.toStdString();
            OrderModel& m = model_.at(parts[1].toInt());
            if (parts[0] == u"W") {
                const QString state = line.section(u'=', 1);
                m.pending = state.isEmpty() ? QStringList() : state.split(u',');
            } else if (parts[0] == u"C") {
                ASSERT_TRUE(m.pending.has_value()) << line.toStdString();
                m.acked = *m.pending;
                m.pending.reset();
                ++m.version;
                ++writesDone_;
            } else if (parts[0] == u"R") {
                m.pending.reset();
            }
        }
    }

    // The checks after a kill; the model then takes what the database holds.
    void checkAfterKill() {
        QSqlDatabase db = db_->db();
        if (GetParam() == Route::SQLite) {
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
            EXPECT_EQ(q.value(0).toString(), QStringLiteral("ok"));
        }
        for (auto& [order, m] : model_) {
            SCOPED_TRACE(order);
            const QStringList stored = OrderState(db, order);
            const qint64 version = OrderVersion(db, order).value_or(0);
            if (!m.pending) {
                EXPECT_EQ(stored, m.acked) << "a write reported done is missing or half there";
                EXPECT_EQ(version, m.version);
                continue;
            }
            const bool before = stored == m.acked, after = stored == *m.pending;
            EXPECT_TRUE(before || after) << "neither before nor after: " << stored.join(u',').toStdString();
            if (after && !before) {
                EXPECT_EQ(version, m.version + 1);
            } else if (before && !after) {
                EXPECT_EQ(version, m.version);
            } else if (before && after) {
                EXPECT_TRUE(version == m.version || version == m.version + 1);
            }
            if (after && version == m.version + 1) ++writesUnreported_;
            m.acked = stored;
            m.version = version;
            m.pending.reset();
        }
        newSaveWorks(kFirstOrder + static_cast<int32_t>(rng_() % kOrders));
    }

    void newSaveWorks(int32_t order) {
        int32_t code = 0;
        auto set = OpenSet(db_->db().connectionName(), db_->dbms(), order, &code);
        ASSERT_EQ(code, 0) << set->ErrorText(code).toStdString();
        FillNew(*set->Positions().Add(QStringLiteral("Neu")), QStringLiteral("parent-%1").arg(++parentSaves_), 1);
        code = set->ValidatePositions();
        if (code == 0) code = set->SavePositions();
        ASSERT_EQ(code, 0) << "a new save after the kill: " << set->ErrorText(code).toStdString();
        OrderModel& m = model_.at(order);
        m.acked = SetState(*set);
        ++m.version;
        EXPECT_EQ(OrderState(db_->db(), order), m.acked);
    }

    std::unique_ptr<TestDb> db_;
    QString childCs_;
    std::map<int32_t, OrderModel> model_;
    std::mt19937 rng_{7316};
    int parentSaves_ = 0;
    int writesDone_ = 0;
    int writesUnreported_ = 0;
};

TEST_P(KillPointTest, RandomMomentsLeaveEveryOrderBeforeOrAfter) {
    const int runs = qEnvironmentVariableIsSet("APP7316_KILL_RUNS") ? qEnvironmentVariableIntValue("APP7316_KILL_RUNS")
                                                                     : 12;
    int kills = 0;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(run);
        const int delay = static_cast<int>(rng_() % 250);
        if (runChild(1000 + static_cast<unsigned>(run), 1000000, 0, delay)) ++kills;
        checkAfterKill();
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(kills, runs);
    EXPECT_GT(writesDone_, 0);
    std::printf("[ figures ] %d kills, %d writes reported done, %d committed writes not yet reported\n", kills,
                writesDone_, writesUnreported_);
}

TEST_P(KillPointTest, EachWriteStepInTurn) {
    // The same four operations each time; the child is killed at step 1, 2, ... of its writes
    // until it gets through them all.
    int kills = 0;
    for (int step = 1; step < 400; ++step) {
        SCOPED_TRACE(step);
        // From the same empty start each time, so step k is the k-th step of the same writes.
        db_->exec(QStringLiteral("DELETE FROM App7316Position"));
        db_->exec(QStringLiteral("DELETE FROM App7316PositionVersion"));
        for (auto& [order, m] : model_) m = {};
        const bool killed = runChild(42, 4, step, -1);
        checkAfterKill();
        if (HasFatalFailure()) return;
        if (!killed) break;
        ++kills;
    }
    EXPECT_GT(kills, 8);
    std::printf("[ figures ] killed at each of %d write steps, %d of them after a commit not yet reported\n", kills,
                writesUnreported_);
}

INSTANTIATE_TEST_SUITE_P(Routes, KillPointTest,
                         ::testing::Values(Route::SQLite, Route::PostgreSQL, Route::OdbcPostgreSQL), RouteName);

}  // namespace
}  // namespace app::test
