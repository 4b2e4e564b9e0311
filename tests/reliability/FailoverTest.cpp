// A failover under clerks whose editors hold unsaved positions: a primary with a streaming standby,
// the primary crashes, saves meet the gap (no server takes writes), the standby takes over, the old
// primary comes back as a standby and stays first in every clerk's host list. Each editor saves on
// until all it holds is stored; then every position is stored once. Acknowledged saves lost are
// a failure with a synchronous standby and a figure without one (its standby falls behind before
// the crash, as under load). Clerk 0 lists the hosts without
// target_session_attrs, so its reconnects in the gap reach the standby and its save meets a
// read-only server. APP7316_FAILOVER_ROUNDS sets the rounds (default 1, each swaps the roles).
#include "HeadlessEditor.h"
#include "support/OwnPgPair.h"
#include "support/TestDb.h"

#include <QSqlDatabase>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace app::test {
namespace {

constexpr int32_t kFirstOrder = 815;

struct Clerk {
    std::unique_ptr<HeadlessEditor> editor;
    std::unique_ptr<Form3Logic> logic;
    int32_t order = 0;
    QStringList held;       // added, not yet acknowledged
    QStringList acked;      // acknowledged by a save without a box
    int added = 0;
};

struct Figures {
    int acknowledged = 0, failedSaves = 0, readOnlyBoxes = 0, englishOnlyBoxes = 0;
};

QString HaString(const OwnPgPair& pair, const QString& database, bool readWrite) {
    const PgServerAddress a = pair.First(), b = pair.Second();
    return QStringLiteral("Provider=PostgreSQL;Host=%1,%2;Port=%3,%4;Database=%5;User ID=%6;Password=%7")
               .arg(a.host, b.host)
               .arg(a.port)
               .arg(b.port)
               .arg(database, a.user, a.password) +
           (readWrite ? QStringLiteral(";target_session_attrs=read-write") : QString());
}

void Add(Clerk& c, int clerk) {
    const QString description = QStringLiteral("K%1-%2").arg(clerk).arg(++c.added);
    c.logic->Text2.SetText(description, true);
    c.logic->Text3.SetText(QStringLiteral("T-%1").arg(c.added), true);
    c.logic->Text5.SetText(QStringLiteral("1"), true);
    c.logic->Text6.SetText(QStringLiteral("2,5"), true);
    c.logic->Command2_Click();
    ASSERT_TRUE(c.editor->boxes.boxes.empty()) << c.editor->boxes.boxes.front().text.toStdString();
    c.held << description;
}

// "Speichern"; true when it went through without a box.
bool Save(Clerk& c, Figures& f) {
    c.logic->Command3_Click();
    auto& boxes = c.editor->boxes.boxes;
    if (boxes.empty()) {
        f.acknowledged += int(c.held.size());
        c.acked << c.held;
        c.held.clear();
        return true;
    }
    ++f.failedSaves;
    for (const RecordedBox& b : boxes) {
        if (b.text.contains(u"nimmt gerade keine Änderungen an")) ++f.readOnlyBoxes;
        // Every box leads with German words of ours, never with a driver's text alone.
        if (!b.text.contains(u"Datenbank") && !b.text.contains(u"Verbindung") && !b.text.contains(u"gespeichert"))
            ++f.englishOnlyBoxes;
    }
    boxes.clear();
    return false;
}

void SaveUntilStored(std::vector<Clerk>& clerks, Figures& f) {
    for (size_t i = 0; i < clerks.size(); ++i) {
        bool stored = false;
        for (int attempt = 0; attempt < 4 && !stored; ++attempt) stored = Save(clerks[i], f);
        EXPECT_TRUE(stored) << "clerk " << i << " could not store after the failover";
    }
}

void RunFailover(bool synchronous) {
    const int rounds = std::max(1, qEnvironmentVariableIntValue("APP7316_FAILOVER_ROUNDS"));
    const int clerkCount = 4;
    OwnPgPair pair(synchronous);
    auto db = MakePgDbOn(pair.First());
    SeedOrders(db->db(), kFirstOrder, clerkCount);
    const QString database = db->connectString().section(QStringLiteral("Database="), 1).section(u';', 0, 0);

    std::vector<Clerk> clerks(clerkCount);
    for (int i = 0; i < clerkCount; ++i) {
        Clerk& c = clerks[i];
        c.order = kFirstOrder + i;
        c.editor = std::make_unique<HeadlessEditor>(QtConnectionFactory().Open(HaString(pair, database, i != 0)));
        c.editor->state.SelectedOrderId = c.order;
        // Saves an asynchronous standby lost leave the editor a version ahead of the stored one:
        // the clerk takes the stored positions and re-applies the unsaved ones.
        c.editor->boxes.respond = [](const RecordedBox&) { return MsgResult::Yes; };
        c.logic = std::make_unique<Form3Logic>(c.editor->state, c.editor->services, c.editor->window);
        c.logic->Form_Load();
        ASSERT_TRUE(c.editor->boxes.boxes.empty()) << c.editor->boxes.boxes.front().text.toStdString();
    }
    Figures f;
    for (int round = 0; round < rounds; ++round) {
        for (int step = 0; step < 3; ++step)
            for (int i = 0; i < clerkCount; ++i) {
                Add(clerks[i], i);
                Save(clerks[i], f);
            }
        // An asynchronous standby that fell behind: what the primary acknowledges now is not on it.
        if (!synchronous) {
            pair.Stall();
            for (int i = 0; i < clerkCount; ++i) {
                Add(clerks[i], i);
                Save(clerks[i], f);
            }
        }
        for (int i = 0; i < clerkCount; ++i) Add(clerks[i], i);   // unsaved when the primary goes
        pair.Crash();
        // The gap: no server takes writes; every save fails with a box and keeps what it holds.
        for (int attempt = 0; attempt < 2; ++attempt)
            for (int i = 0; i < clerkCount; ++i) EXPECT_FALSE(Save(clerks[i], f)) << "stored without a primary";
        pair.Promote();
        SaveUntilStored(clerks, f);
        // The old primary is a standby now and first in every host list.
        pair.Rejoin();
        for (int i = 0; i < clerkCount; ++i) Add(clerks[i], i);
        SaveUntilStored(clerks, f);
    }

    int lost = 0, doubled = 0;
    const auto check = QtConnectionFactory().Open(HaString(pair, database, true));
    for (int i = 0; i < clerkCount; ++i) {
        Clerk& c = clerks[i];
        EXPECT_TRUE(c.held.isEmpty());
        std::map<QString, int> stored;
        for (const QString& row : OrderState(QSqlDatabase::database(check->ConnectionName(), false), c.order))
            ++stored[row.section(u':', 0, 0)];
        for (const QString& d : c.acked)
            if (!stored.count(d)) ++lost;
        for (const auto& [d, n] : stored) doubled += n - 1;
        if (synchronous) {
            EXPECT_EQ(int(stored.size()), int(c.acked.size())) << "clerk " << i;
        }
        c.logic->Form_Unload();
        c.logic.reset();
        c.editor->state.Connection.reset();
        c.editor->connection->Close();
    }
    check->Close();
    std::printf("[ figures ] failover, %s standby, %d rounds, %d clerks: %d acknowledged positions, %d lost, "
                "%d doubled; %d saves refused in the gap, %d of them as read-only\n",
                synchronous ? "synchronous" : "asynchronous", rounds, clerkCount, f.acknowledged, lost, doubled,
                f.failedSaves, f.readOnlyBoxes);
    EXPECT_EQ(doubled, 0);
    if (synchronous) {
        EXPECT_EQ(lost, 0);
    }
    EXPECT_EQ(f.englishOnlyBoxes, 0);
    EXPECT_GT(f.readOnlyBoxes, 0) << "clerk 0 met no read-only server";
}

TEST(Failover, SynchronousStandbyLosesNoAcknowledgedSaveAndDoublesNone) { RunFailover(true); }
TEST(Failover, AsynchronousStandbyDoublesNone) { RunFailover(false); }

}  // namespace
}  // namespace app::test
