// Two clerks on one order, and a writer holding the SQLite lock.
#include "PositionsFixture.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <functional>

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

// A save whose commit went through while its answer was lost looks like another clerk's save at
// the next attempt; the reload then finds the new positions stored already and adds them only once.
TEST_P(PositionsTest, ReloadAfterALostAnswerDoesNotAddTheStoredPositionsAgain) {
    insertRow(kOrder, "Pos1", kScrew);
    auto set = loaded();
    Assign(*set->Positions().Add("Pos2"), kNut);
    Assign(*set->Positions().Add("Pos3"), kNut);   // the same values twice: two positions
    PosValues other = kScrew;
    other.description = "Scheibe";
    Assign(*set->Positions().Add("Pos4"), other);
    // What the lost commit stored: the first two new positions, and the moved version.
    insertRow(kOrder, "Pos2", kNut);
    insertRow(kOrder, "Pos3", kNut);
    db_->exec("INSERT INTO App7316PositionVersion (PvCompanyId, PvOrderId, PvVersion) VALUES (12, 815, 1)");

    ASSERT_EQ(set->SavePositions(), PosCode::ChangedByOther);
    ASSERT_TRUE(set->IsChangedByOther(PosCode::ChangedByOther));
    ASSERT_EQ(set->ReloadAndReapply(), 0);
    std::vector<PosValues> values;
    std::vector<bool> stored;
    for (const PositionPtr& p : set->Positions().Items()) {
        values.push_back(ValuesOf(*p));
        stored.push_back(p->RecordId() > 0);
    }
    EXPECT_EQ(values, (std::vector<PosValues>{kScrew, kNut, kNut, other}));
    EXPECT_EQ(stored, (std::vector<bool>{true, true, true, false}));
    ASSERT_EQ(set->SavePositions(), 0);
    EXPECT_EQ(storedValues(), (std::vector<PosValues>{kScrew, kNut, kNut, other}));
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
