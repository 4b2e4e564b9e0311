// Two editors of one order, each with its own connection: when one saves, the other learns of it
// before its clerk types on: on PostgreSQL by the save's notice, on SQLite and behind a
// transaction-pooling PgBouncer by comparing the stored version. Its own save never counts, and
// taking the stored state keeps the clerk's unsaved work.
#include "PositionsFixture.h"

#include "common/Error.h"
#include "components/db/QtDb.h"
#include "components/positions/SaveNotices.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <random>

namespace app::test {
namespace {

// Handles events until pred holds or nothing came for a long while; never a fixed sleep.
bool WaitFor(const std::function<bool()>& pred) {
    QDeadlineTimer deadline(20000);
    while (!pred() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return pred();
}

// Runs the event loop until a notice sent after everything before it has come back: every notice
// of an earlier commit is handled by then (the server delivers them in commit order).
void HandleNoticesSoFar(const QSqlDatabase& via) {
    QSqlDatabase db = via;
    const QString mark = QStringLiteral("mark_%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    bool seen = false;
    QObject context;
    QObject::connect(db.driver(), &QSqlDriver::notification, &context,
                     [&](const QString& name, QSqlDriver::NotificationSource, const QVariant&) { seen |= name == mark; });
    ASSERT_TRUE(db.driver()->subscribeToNotification(mark));
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QStringLiteral("NOTIFY %1").arg(mark)));
    EXPECT_TRUE(WaitFor([&] { return seen; }));
    QCoreApplication::sendPostedEvents();   // what the notices before it queued
    db.driver()->unsubscribeFromNotification(mark);
}

PositionPtr AddNew(AdditionalPositions& set, const QString& description) {
    PositionPtr p = set.Positions().Add(QStringLiteral("Pos%1").arg(set.Positions().Count() + 1));
    p->SetDescription(description);
    p->SetUnit(QStringLiteral("Stk"));
    p->SetQuantity(1);
    p->SetTypeId(10);
    p->SetProductClass(1);
    return p;
}

QStringList Descriptions(AdditionalPositions& set) {
    QStringList out;
    for (const PositionPtr& p : set.Positions().Items()) out << p->Description();
    return out;
}

class SaveNoticesTest : public PositionsTest {};

TEST_P(SaveNoticesTest, TheOtherEditorLearnsOfASaveAndTakesItWithItsOwnWork) {
    const bool pg = GetParam() == Dbms::PostgreSQL;
    QSqlDatabase connectionA = db_->openAnother();
    AdditionalPositionsPtr a = on(connectionA), b = loaded(), elsewhere = loaded(kCompany, 816);
    ASSERT_EQ(a->LoadPositions(), 0);
    int seenA = 0, seenB = 0;
    a->WatchOtherSaves([&] { ++seenA; });
    b->WatchOtherSaves([&] { ++seenB; });
    EXPECT_FALSE(a->OtherSaveStored());

    // A save of another order is none of theirs.
    AddNew(*elsewhere, QStringLiteral("Anderswo"));
    ASSERT_EQ(elsewhere->SavePositions(), 0);
    AddNew(*b, QStringLiteral("Von B"));
    ASSERT_EQ(b->SavePositions(), 0);
    if (pg) {
        ASSERT_TRUE(WaitFor([&] { return seenA > 0; })) << "no notice of B's save";
        HandleNoticesSoFar(db_->db());
    }
    EXPECT_EQ(seenA, pg ? 1 : 0);
    EXPECT_EQ(seenB, 0) << "its own save";
    EXPECT_TRUE(a->OtherSaveStored());
    EXPECT_FALSE(b->OtherSaveStored()) << "its own save";

    // A's clerk typed meanwhile; taking the stored state keeps it, and the save then goes through.
    AddNew(*a, QStringLiteral("Von A"));
    ASSERT_EQ(a->ReloadAndReapply(), 0);
    EXPECT_EQ(Descriptions(*a), (QStringList{QStringLiteral("Von B"), QStringLiteral("Von A")}));
    EXPECT_FALSE(a->OtherSaveStored());
    ASSERT_EQ(a->SavePositions(), 0);
    if (pg) {
        ASSERT_TRUE(WaitFor([&] { return seenB > 0; })) << "no notice of A's save";
        HandleNoticesSoFar(db_->db());
    }
    EXPECT_TRUE(b->OtherSaveStored());
    EXPECT_FALSE(a->OtherSaveStored());
    EXPECT_EQ(seenA, pg ? 1 : 0) << "A's own save";
}

INSTANTIATE_TEST_SUITE_P(Db, SaveNoticesTest, ::testing::Values(Dbms::SQLite, Dbms::PostgreSQL),
                         [](const auto& p) { return std::string(p.param == Dbms::SQLite ? "SQLite" : "PostgreSQL"); });

// Long random sequences on PostgreSQL, with A's session ended by the server now and then (its LISTEN
// goes with it): once A's next command has opened the connection again, A knows after every step
// whether the stored version is another than its own, as the model of who saved says, also for
// saves made while no session of A listened.
TEST(SaveNoticesModel, AfterEveryStepTheEditorKnowsWhetherAnotherClerkSaved) {
    struct Db : PositionsBase {
        using PositionsBase::close;
        using PositionsBase::db_;
        using PositionsBase::on;
        using PositionsBase::open;
        using PositionsBase::loaded;
    } f;
    f.open(Dbms::PostgreSQL);
    QtConnectionFactory factory;
    std::shared_ptr<QtDbConnection> connection = factory.Open(f.db_->connectString());
    AdditionalPositionsPtr a = f.on(connection->Database()), b = f.loaded();
    ASSERT_EQ(a->LoadPositions(), 0);
    a->WatchOtherSaves([] {});
    qint64 stored = 0, heldA = 0;   // the model: versions as the saves made them
    bool sessionEnded = false;      // A has not used the connection since the server ended it
    std::mt19937 random(qEnvironmentVariableIsSet("APP7316_MODEL_SEED") ? qEnvironmentVariableIntValue("APP7316_MODEL_SEED") : 7316);
    const int steps = qEnvironmentVariableIsSet("APP7316_MODEL_STEPS") ? qEnvironmentVariableIntValue("APP7316_MODEL_STEPS") : 120;
    const auto bSaves = [&](int step) {
        ASSERT_EQ(b->LoadPositions(), 0);
        AddNew(*b, QStringLiteral("B%1").arg(step));
        ASSERT_EQ(b->SavePositions(), 0);
        ++stored;
    };
    for (int step = 0; step < steps; ++step) {
        const int action = std::uniform_int_distribution<int>(0, 9)(random);
        SCOPED_TRACE(testing::Message() << "step " << step << ", action " << action);
        if (action < 4) {
            bSaves(step);
        } else if (action < 7) {   // A saves; refused when it holds an older version, then takes the stored one
            EXPECT_FALSE(sessionEnded && a->OtherSaveStored()) << "told before the connection is open again";
            AddNew(*a, QStringLiteral("A%1").arg(step));
            // A write that meets the broken connection stores nothing and says so (its error), and
            // the next one goes through on the connection opened again.
            const auto save = [&]() -> int32_t {
                try {
                    return a->SavePositions();
                } catch (const Error&) {
                    return -1;
                }
            };
            int32_t code = save();
            if (sessionEnded && code == -1) code = save();
            ASSERT_NE(code, -1);
            sessionEnded = false;
            if (heldA == stored) {
                ASSERT_EQ(code, 0) << a->ErrorText(code).toStdString();
                heldA = ++stored;
            } else {
                ASSERT_TRUE(a->IsChangedByOther(code)) << a->ErrorText(code).toStdString();
                ASSERT_EQ(a->ReloadAndReapply(), 0);
                heldA = stored;
            }
        } else if (action < 9) {   // the server ends A's session; B may save while A does not listen
            QSqlQuery pid(connection->Database());
            if (!sessionEnded) {
                ASSERT_TRUE(pid.exec(QStringLiteral("SELECT pg_backend_pid()")) && pid.next());
                f.db_->exec(QStringLiteral("SELECT pg_terminate_backend(%1, 10000)").arg(pid.value(0).toInt()));
                pid.finish();
                sessionEnded = true;
            }
            if (action == 8) bSaves(step);
        } else {   // A takes the stored state (a read: opens the connection again)
            ASSERT_EQ(a->ReloadAndReapply(), 0);
            heldA = stored;
            sessionEnded = false;
        }
        if (sessionEnded) continue;
        HandleNoticesSoFar(connection->Database());
        EXPECT_EQ(a->OtherSaveStored(), stored != heldA);
    }
    a.reset();
    connection->Close();
    f.close();
}

TEST(SaveNoticeText, OnlyOurOwnNumbersAreANotice) {
    const OrderRef o{12, 815};
    const auto parsed = ParseSaveNotice(SaveNoticePayload(o, 7));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->first.company, 12);
    EXPECT_EQ(parsed->first.order, 815);
    EXPECT_EQ(parsed->second, 7);
    for (const char* other : {"", "12:815", "12:815:0", "12:815:x", "4294967296:815:1", "12:815:1:9", "a:b:c"})
        EXPECT_FALSE(ParseSaveNotice(QString::fromLatin1(other))) << other;
}

// Behind PgBouncer in transaction pooling no session keeps a LISTEN: the editors, told so, compare
// the stored version instead, and that works through the pooler.
class PooledSaveNoticesTest : public PositionsBase, public ::testing::Test {
protected:
    void SetUp() override { open(Dbms::PostgreSQL); }
    void TearDown() override {
        close();
        for (const QString& n : names_) QSqlDatabase::removeDatabase(n);
    }
    AdditionalPositionsPtr throughPooler() {
        const int port = qEnvironmentVariableIntValue("APP7316_TEST_PGBOUNCER_PORT");
        EXPECT_GT(port, 0) << "no PgBouncer: start it with scripts/pgbouncer-test.sh (scripts/test.sh does)";
        const QString name = QStringLiteral("pooled_%1").arg(names_.size());
        names_ << name;
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        const PgServerAddress server = TestPgServer();
        d.setHostName(server.host);
        d.setPort(port);
        d.setDatabaseName(QRegularExpression(QStringLiteral("Database=([^;]+)")).match(db_->connectString()).captured(1));
        d.setUserName(server.user);
        d.setPassword(server.password);
        EXPECT_TRUE(d.open()) << d.lastError().text().toStdString();
        auto set = CreateDbAdditionalPositions(name, Dbms::PostgreSQL, false);
        set->SetApplicationNumber(7316);
        set->SetCompanyId(kCompany);
        set->SetOrderId(kOrder);
        sets_.push_back(set);
        EXPECT_EQ(set->LoadPositions(), 0);
        return set;
    }
    QStringList names_;
};

TEST_F(PooledSaveNoticesTest, TheVersionIsComparedThroughTheTransactionPooler) {
    ASSERT_EQ(qEnvironmentVariable("APP7316_TEST_PGBOUNCER_MODE"), QStringLiteral("transaction"));
    AdditionalPositionsPtr a = throughPooler(), b = throughPooler();
    ASSERT_TRUE(a && b);
    int seen = 0;
    a->WatchOtherSaves([&] { ++seen; });
    b->WatchOtherSaves([&] { ++seen; });
    EXPECT_FALSE(a->OtherSaveStored());
    AddNew(*b, QStringLiteral("Von B"));
    ASSERT_EQ(b->SavePositions(), 0);
    EXPECT_TRUE(a->OtherSaveStored());
    EXPECT_FALSE(b->OtherSaveStored());
    AddNew(*a, QStringLiteral("Von A"));
    ASSERT_EQ(a->ReloadAndReapply(), 0);
    EXPECT_EQ(Descriptions(*a), (QStringList{QStringLiteral("Von B"), QStringLiteral("Von A")}));
    ASSERT_EQ(a->SavePositions(), 0);
    EXPECT_TRUE(b->OtherSaveStored());
    EXPECT_FALSE(a->OtherSaveStored());
    // No LISTEN was sent through the pooler: nothing is told by notice.
    QSqlDatabase pooled = QSqlDatabase::database(names_.front(), false);
    EXPECT_TRUE(pooled.driver()->subscribedToNotifications().isEmpty());
    EXPECT_EQ(seen, 0);
}

}  // namespace
}  // namespace app::test
