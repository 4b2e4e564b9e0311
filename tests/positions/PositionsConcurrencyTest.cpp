// Two clerks on one order, and a writer holding the SQLite lock.
#include "PositionsFixture.h"

#include "components/db/WriteTransaction.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <functional>
#include <utility>

namespace app::test {
namespace {

const PosValues kScrew{"EigenerKey", 10, "S-8", 0.25, 100, "Stk", 1, "Schraube M8"};
const PosValues kNut{"EigenerKey", 11, "M-8", 0.1, 50, "Stk", 2, "Mutter M8"};

TEST_P(PositionsTest, SecondClerkIsRefusedAfterTheFirstWrote) {
    const struct {
        const char* name;
        std::function<int32_t(AdditionalPositions&)> firstClerk;
    } writes[] = {
        {"change", [](AdditionalPositions& s) {
             s.Positions().Items()[0]->SetQuantity(1);
             return s.SavePositions();
         }},
        {"add", [](AdditionalPositions& s) {
             Assign(*s.Positions().Add("Pos3"), kNut);
             return s.SavePositions();
         }},
        {"delete one", [](AdditionalPositions& s) { return s.DeletePosition(s.Positions().Items()[1]->RecordId()); }},
        {"delete all", [](AdditionalPositions& s) { return s.DeleteAllPositions(); }},
    };
    int32_t order = 2000;
    for (const auto& w : writes) {
        for (const bool versionRow : {false, true}) {
            SCOPED_TRACE(testing::Message() << w.name << (versionRow ? ", version row at load" : ", no version row"));
            ++order;
            db_->exec(QStringLiteral("INSERT INTO Auftrag (AufCompanyId, AufProcessId) VALUES (12, %1)").arg(order));
            insertRow(order, "Pos1", kScrew);
            insertRow(order, "Pos2", kNut);
            if (versionRow)
                db_->exec(QStringLiteral("INSERT INTO App7316PositionVersion (PvCompanyId, PvOrderId, PvVersion) "
                                         "VALUES (12, %1, 5)")
                              .arg(order));
            auto first = loaded(kCompany, order);
            auto second = loaded(kCompany, order);
            ASSERT_EQ(w.firstClerk(*first), 0);
            const QStringList afterFirst = snapshot();

            const PositionPtr mine = second->Positions().Items()[0];
            mine->SetDescription("Schraube M10");
            EXPECT_EQ(second->SavePositions(), PosCode::ChangedByOther);
            const QString text = second->ErrorText(PosCode::ChangedByOther);
            EXPECT_TRUE(text.contains("anderen Benutzer")) << text.toStdString();
            EXPECT_TRUE(text.contains("erneut")) << text.toStdString();
            EXPECT_EQ(second->DeletePosition(second->Positions().Items()[1]->RecordId()), PosCode::ChangedByOther);
            EXPECT_EQ(second->DeleteAllPositions(), PosCode::ChangedByOther);
            EXPECT_EQ(snapshot(), afterFirst) << "nothing of the second clerk is written";
            EXPECT_EQ(second->Positions().Count(), 2);
            EXPECT_EQ(mine->Description(), "Schraube M10");
            EXPECT_TRUE(second->HasUnsavedChanges());

            // The second clerk, having opened the order again, works normally.
            auto reopened = loaded(kCompany, order);
            Assign(*reopened->Positions().Add("Neu"), kScrew);
            EXPECT_EQ(reopened->SavePositions(), 0);
        }
    }
}

TEST_P(PositionsTest, OwnWritesAreNoConflict) {
    insertRow(kOrder, "Pos1", kScrew);
    insertRow(kOrder, "Pos2", kNut);
    insertRow(kOrder, "Pos3", kNut);
    auto set = loaded();
    const auto items = set->Positions().Items();
    items[0]->SetQuantity(1);
    ASSERT_EQ(set->SavePositions(), 0);
    items[0]->SetQuantity(2);
    ASSERT_EQ(set->SavePositions(), 0);
    ASSERT_EQ(set->SavePositions(), 0) << "nothing changed";
    ASSERT_EQ(set->DeletePosition(items[1]->RecordId()), 0);
    Assign(*set->Positions().Add("Pos9"), kScrew);
    ASSERT_EQ(set->SavePositions(), 0);
    ASSERT_EQ(set->DeletePosition(items[2]->RecordId()), 0);
    ASSERT_EQ(set->DeleteAllPositions(), 0);
    Assign(*set->Positions().Add("Pos1"), kNut);
    ASSERT_EQ(set->SavePositions(), 0);
    EXPECT_EQ(storedValues(), std::vector<PosValues>{kNut});
}

TEST_P(PositionsTest, SaveWithoutChangesStillSeesAnotherClerksWrite) {
    insertRow(kOrder, "Pos1", kScrew);
    auto first = loaded();
    auto second = loaded();
    ASSERT_EQ(second->SavePositions(), 0);
    ASSERT_EQ(first->DeleteAllPositions(), 0);
    // "Saved" would claim the list shows what is stored; it no longer does.
    EXPECT_EQ(second->SavePositions(), PosCode::ChangedByOther);
}

// Another clerk stored exactly what this clerk added: both positions are stored, never taken
// for one another by their values.
TEST_P(PositionsTest, IdenticalAdditionsOfTwoClerksAreBothStored) {
    insertRow(kOrder, "Pos1", kScrew);
    auto mine = loaded();
    auto other = loaded();
    Assign(*mine->Positions().Add("Pos2"), kNut);
    Assign(*other->Positions().Add("Pos2"), kNut);   // the same key and values
    ASSERT_EQ(other->SavePositions(), 0);
    ASSERT_EQ(mine->SavePositions(), PosCode::ChangedByOther);
    ASSERT_EQ(mine->ReloadAndReapply(), 0);
    std::vector<bool> stored;
    for (const PositionPtr& p : mine->Positions().Items()) stored.push_back(p->RecordId() > 0);
    EXPECT_EQ(stored, (std::vector<bool>{true, true, false}));
    ASSERT_EQ(mine->SavePositions(), 0);
    EXPECT_EQ(storedValues(), (std::vector<PosValues>{kScrew, kNut, kNut}));
}

// Until a test sets it, no COMMIT answer is lost.
bool loseAnswers = false;
bool LoseAnswer() { return std::exchange(loseAnswers, false); }

class LostAnswer {
public:
    LostAnswer() { SetCommitAnswerLostForTests(&LoseAnswer); }
    ~LostAnswer() {
        SetCommitAnswerLostForTests(nullptr);
        loseAnswers = false;
    }
    void next() { loseAnswers = true; }
};

// The answer to a COMMIT that went through is lost: the clerk hears that the outcome is unknown,
// and the next save finds its own rows by the ids it wrote (not by values), stores nothing twice,
// says that the earlier save did go through, and stores what was changed since.
TEST_P(PositionsTest, AfterALostCommitAnswerTheNextSaveFindsItsOwnRowsAndStoresNothingTwice) {
    const int32_t screw = insertRow(kOrder, "Pos1", kScrew);
    auto set = loaded();
    LostAnswer lost;
    Assign(*set->Positions().Add("Pos2"), kNut);
    Assign(*set->Positions().Add("Pos3"), kNut);   // the same values twice: two positions
    set->Positions().Items()[0]->SetQuantity(7);
    lost.next();
    ASSERT_EQ(set->SavePositions(), PosCode::OutcomeUnknown);
    EXPECT_TRUE(set->ErrorText(PosCode::OutcomeUnknown).contains("nicht bekannt"));
    EXPECT_FALSE(set->IsChangedByOther(PosCode::OutcomeUnknown));
    EXPECT_TRUE(set->HasUnsavedChanges());
    PosValues screw7 = kScrew;
    screw7.quantity = 7;
    EXPECT_EQ(storedValues(), (std::vector<PosValues>{screw7, kNut, kNut})) << "the commit went through";
    EXPECT_TRUE(set->TakeNotice().isEmpty());

    // Changed meanwhile: stays a change after the earlier save is found stored.
    set->Positions().Items()[1]->SetDescription("Mutter M10");
    ASSERT_EQ(set->SavePositions(), 0);
    EXPECT_TRUE(set->TakeNotice().contains("doch gelungen"));
    PosValues nut10 = kNut;
    nut10.description = "Mutter M10";
    EXPECT_EQ(storedValues(), (std::vector<PosValues>{screw7, nut10, kNut}));
    EXPECT_FALSE(set->HasUnsavedChanges());
    std::vector<int32_t> ids;
    for (const PositionPtr& p : set->Positions().Items()) ids.push_back(p->RecordId());
    EXPECT_EQ(ids[0], screw);
    EXPECT_GT(ids[1], screw);
    EXPECT_GT(ids[2], ids[1]);
    // The set now holds what is stored: a second clerk who saves first is a conflict as ever.
    auto other = loaded();
    other->Positions().Items()[0]->SetUnit("kg");
    ASSERT_EQ(other->SavePositions(), 0);
    set->Positions().Items()[2]->SetUnit("m");
    EXPECT_EQ(set->SavePositions(), PosCode::ChangedByOther);
}

// A lost answer, then another clerk saved on top: the rows this clerk inserted are there by their
// ids, so the reload after the conflict does not add them again.
TEST_P(PositionsTest, ALostAnswerThenAnotherClerksSaveAddsNothingTwice) {
    insertRow(kOrder, "Pos1", kScrew);
    auto set = loaded();
    LostAnswer lost;
    Assign(*set->Positions().Add("Pos2"), kNut);
    lost.next();
    ASSERT_EQ(set->SavePositions(), PosCode::OutcomeUnknown);
    auto other = loaded();
    PosValues washer = kScrew;
    washer.description = "Scheibe";
    Assign(*other->Positions().Add("Pos3"), washer);
    ASSERT_EQ(other->SavePositions(), 0);
    // Found stored by its id; the version has moved on since, so this save is a conflict.
    ASSERT_EQ(set->SavePositions(), PosCode::ChangedByOther);
    EXPECT_TRUE(set->TakeNotice().contains("doch gelungen"));
    ASSERT_EQ(set->ReloadAndReapply(), 0);
    EXPECT_FALSE(set->HasUnsavedChanges());
    EXPECT_EQ(set->SavePositions(), 0);
    EXPECT_EQ(storedValues(), (std::vector<PosValues>{kScrew, kNut, washer}));
}

// A lost answer whose COMMIT did not go through, and another clerk who loaded the same version
// saved meanwhile: the stored version is the one the lost write would have written, yet nothing of
// it is stored. It must not count as stored (that would drop this clerk's work): the next save is a
// conflict, and the reload puts the work back.
TEST_P(PositionsTest, TheVersionAloneDoesNotMakeALostWriteStored) {
    const struct {
        const char* name;
        std::function<void(AdditionalPositions&)> mine;
        std::vector<PosValues> stored;   // after the other clerk's save, the reload and this save
    } cases[] = {
        {"an edit", [](AdditionalPositions& s) { s.Positions().Items()[0]->SetQuantity(7); },
         {{"EigenerKey", 10, "S-8", 0.25, 7, "kg", 1, "Schraube M8"}}},
        {"a new position", [](AdditionalPositions& s) { Assign(*s.Positions().Add("Pos2"), kNut); },
         {{"EigenerKey", 10, "S-8", 0.25, 100, "kg", 1, "Schraube M8"}, kNut}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db_->exec("DELETE FROM App7316Position");
        db_->exec("DELETE FROM App7316PositionVersion");
        insertRow(kOrder, "Pos1", kScrew);
        db_->exec("INSERT INTO App7316PositionVersion (PvCompanyId, PvOrderId, PvVersion) VALUES (12, 815, 3)");
        const QStringList before = snapshot();
        auto mine = loaded();
        auto other = loaded();
        LostAnswer lost;
        c.mine(*mine);
        lost.next();
        ASSERT_EQ(mine->SavePositions(), PosCode::OutcomeUnknown);
        // What a COMMIT that never reached the server leaves: the state before it.
        db_->exec("DELETE FROM App7316Position WHERE PosKey <> 'Pos1'");
        db_->exec("UPDATE App7316Position SET PosQuantity = 100");
        db_->exec("UPDATE App7316PositionVersion SET PvVersion = 3");
        ASSERT_EQ(snapshot(), before);
        // The other clerk's save writes version 4, the one the lost write would have written.
        other->Positions().Items()[0]->SetUnit("kg");
        ASSERT_EQ(other->SavePositions(), 0);

        EXPECT_EQ(mine->SavePositions(), PosCode::ChangedByOther);
        EXPECT_TRUE(mine->TakeNotice().isEmpty()) << "not told that it went through";
        ASSERT_EQ(mine->ReloadAndReapply(), 0);
        ASSERT_EQ(mine->SavePositions(), 0);
        EXPECT_EQ(storedValues(), c.stored);
    }
}

// A delete whose answer was lost: the next command finds it done and removes the position here.
TEST_P(PositionsTest, ALostAnswerToADeleteIsFoundDoneByTheNextCommand) {
    insertRow(kOrder, "Pos1", kScrew);
    insertRow(kOrder, "Pos2", kNut);
    auto set = loaded();
    LostAnswer lost;
    lost.next();
    const PositionPtr nut = set->Positions().Items()[1];
    ASSERT_EQ(set->DeletePosition(nut->RecordId()), PosCode::OutcomeUnknown);
    EXPECT_EQ(set->Positions().Count(), 2);
    // Deleting it again finds the first delete done.
    EXPECT_EQ(set->DeletePosition(nut->RecordId()), 0);
    EXPECT_TRUE(set->TakeNotice().contains("Löschen"));
    EXPECT_EQ(set->Positions().Count(), 1);
    set->Positions().Items()[0]->SetQuantity(3);
    EXPECT_EQ(set->SavePositions(), 0);
    PosValues screw3 = kScrew;
    screw3.quantity = 3;
    EXPECT_EQ(storedValues(), (std::vector<PosValues>{screw3}));
}

class SqlitePositionsTest : public PositionsBase, public ::testing::Test {
protected:
    void SetUp() override { open(Dbms::SQLite); }
    void TearDown() override {
        sets_.clear();
        for (const QString& n : names_) {
            { QSqlDatabase d = QSqlDatabase::database(n, false); d.close(); }
            QSqlDatabase::removeDatabase(n);
        }
        close();
    }
    QSqlDatabase connect(int busyTimeoutMs) {
        const QString name = UniqueConnectionName(QStringLiteral("positions_busy"));
        names_ << name;
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        d.setDatabaseName(db_->db().databaseName());
        d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
        if (!d.open()) throw std::runtime_error(d.lastError().text().toStdString());
        return d;
    }
    QStringList names_;
};

TEST_F(SqlitePositionsTest, LockedDatabaseGivesABoundedWaitAndTheBusyRefusal) {
    const int32_t stored = insertRow(kOrder, "Pos1", kScrew);
    insertRow(kOrder, "Pos2", kNut);
    auto set = on(connect(300));
    ASSERT_EQ(set->LoadPositions(), 0);
    set->Positions().Items()[0]->SetQuantity(5);
    Assign(*set->Positions().Add("Pos3"), kNut);
    const QStringList before = snapshot();

    QSqlDatabase other = connect(0);
    QSqlQuery lock(other);
    ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN IMMEDIATE"))) << lock.lastError().text().toStdString();

    for (const auto& [name, call] : std::vector<std::pair<const char*, std::function<int32_t()>>>{
             {"save", [&] { return set->SavePositions(); }},
             {"delete", [&] { return set->DeletePosition(stored); }},
             {"delete all", [&] { return set->DeleteAllPositions(); }},
         }) {
        SCOPED_TRACE(name);
        QElapsedTimer waited;
        waited.start();
        EXPECT_EQ(call(), PosCode::Busy);
        EXPECT_GE(waited.elapsed(), 250) << "the busy timeout was not waited for";
        EXPECT_TRUE(set->ErrorText(PosCode::Busy).contains("gesperrt"));
    }
    EXPECT_EQ(set->Positions().Count(), 3);
    EXPECT_EQ(set->Positions().Items()[2]->RecordId(), -1);
    EXPECT_TRUE(set->HasUnsavedChanges());

    ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
    lock.finish();
    EXPECT_EQ(snapshot(), before);
    ASSERT_EQ(set->SavePositions(), 0);
    EXPECT_EQ(storedValues().size(), 3u);
    EXPECT_EQ(storedValues()[0].quantity, 5);
}

}  // namespace
}  // namespace app::test
