// The editor changes stored data only where the clerk changed it: after a reload the fields edit
// the same position (never another clerk's row found by key or values), two clerks' identical
// additions are two rows, a lost COMMIT answer is found out and never stored twice, a box left
// without typing writes nothing, and a row the program cannot address safely keeps the order closed.
#include "support/Form3Support.h"
#include "form3/ClerkSteps.h"

#include "components/db/WriteTransaction.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <utility>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace app::test {
namespace {

class Form3StoredData : public ::testing::TestWithParam<Dbms> {
protected:
    void SetUp() override {
        db = GetParam() == Dbms::SQLite ? MakeSqliteDb() : MakePgDb();
        SeedReferenceRows(*db);
    }
    std::unique_ptr<Form3Harness> open() {
        auto h = std::make_unique<Form3Harness>(*db, Form3Harness::Component::Real);
        (*h)->Form_Load();
        return h;
    }
    // Every column of every position as the database holds it, numbers exactly.
    QStringList exact() {
        QSqlQuery q(db->openAnother());
        const QString sql =
            GetParam() == Dbms::SQLite
                ? QStringLiteral("SELECT PosRecordId, PosKey, PosKeyKind, PosTypeId, hex(PosPartNumber), "
                                 "quote(PosUnitPrice), quote(PosQuantity), typeof(PosQuantity), PosUnit, "
                                 "PosProductClass, hex(PosDescription) FROM App7316Position ORDER BY PosRecordId")
                : QStringLiteral("SELECT PosRecordId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, "
                                 "PosUnitPrice::text, PosQuantity::text, '', PosUnit, PosProductClass, PosDescription "
                                 "FROM App7316Position ORDER BY PosRecordId");
        if (!q.exec(sql)) throw std::runtime_error(q.lastError().text().toStdString());
        QStringList out;
        while (q.next()) {
            QStringList row;
            for (int c = 0; c < 11; ++c) row << q.value(c).toString();
            out << row.join(u'|');
        }
        return out;
    }
    std::unique_ptr<TestDb> db;
};

QString SelectedDescription(Form3Logic& f) {
    const int row = f.ListView1.SelectedRow();
    return row < 0 ? QStringLiteral("(keine)") : f.ListView1.SubItem(row, 1);
}

// Leaving every field without typing, as a keyboard clerk tabs through them.
void TabThrough(Form3Logic& f) {
    f.Text3_LostFocus();
    f.Combo2_LostFocus();
    f.Text2_LostFocus();
    f.Text4_LostFocus();
    f.Text5_LostFocus();
    f.Text6_LostFocus();
    f.Combo1_LostFocus();
}

void Select(Form3Logic& f, int row) {
    f.ListView1.SetSelected(row);
    f.ListView1_ItemClick();
}

// After the conflict and "Ja", the fields edit the position they edited before, as it is now
// stored, or nothing; tabbing through them and saving writes no other clerk's row.
TEST_P(Form3StoredData, AfterTheReloadTheFieldsEditTheSamePositionOrNothing) {
    struct Case {
        const char* name;
        std::function<void(Form3Harness&)> other;   // saves first
        std::function<void(Form3Harness&)> mine;    // unsaved, ends with a row selected
        QString selected;                           // the row selected after the reload
        QString quantityBox;
        QStringList stored;                         // after this clerk tabs through and saves
    };
    const Case cases[] = {
        {"both add with the same key, mine selected",
         [](Form3Harness& o) { AddPosition(*o, "Dübel", "4"); },
         [](Form3Harness& m) {
             AddPosition(*m, "Kleber", "3");
             Select(*m, 1);
         },
         "Kleber", "3", {"Schraube|S-1|1", "Dübel||4", "Kleber||3"}},
        {"the other changed the row I look at",
         [](Form3Harness& o) { EditRow(*o, 0, Field::Quantity, "5"); },
         [](Form3Harness& m) {
             AddPosition(*m, "Kleber", "3");
             Select(*m, 0);
         },
         "Schraube", "5", {"Schraube|S-1|5", "Kleber||3"}},
        {"the other deleted the row I look at",
         [](Form3Harness& o) { DeleteRow(o, 0); },
         [](Form3Harness& m) {
             AddPosition(*m, "Kleber", "3");
             Select(*m, 0);
         },
         "(keine)", "", {"Kleber||3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db->exec("DELETE FROM App7316Position");
        db->exec("DELETE FROM App7316PositionVersion");
        StorePosition(*db, "Schraube", "S-1", 1);
        auto me = open();
        auto other = open();
        c.mine(*me);
        c.other(*other);
        other->boxes.boxes.clear();
        (*other)->Command3_Click();

        me->boxes.Answer(MsgResult::Yes);
        (**me).Command3_Click();
        EXPECT_EQ(Titles(me->boxes), QStringList({"Info", Form3Logic::kReapplyTitle}));
        EXPECT_EQ(SelectedDescription(**me), c.selected);
        EXPECT_EQ((**me).Text2.Text(), c.selected == "(keine)" ? QString() : c.selected);
        EXPECT_EQ((**me).Text5.Text(), c.quantityBox);
        EXPECT_EQ((**me).FieldsTarget.Text().startsWith("Keine Position"), c.selected == "(keine)");
        me->boxes.boxes.clear();
        TabThrough(**me);
        (**me).Command3_Click();
        EXPECT_EQ(Titles(me->boxes), QStringList());
        EXPECT_EQ(Stored(*db), c.stored);
    }
}

// Two clerks who key the very same position each get it stored.
TEST_P(Form3StoredData, IdenticalAdditionsOfTwoClerksAreTwoRows) {
    auto me = open();
    auto other = open();
    AddPosition(**other, "Schraube", "2");
    AddPosition(**me, "Schraube", "2");
    (*other)->Command3_Click();
    me->boxes.Answer(MsgResult::Yes);
    (**me).Command3_Click();
    EXPECT_EQ(Shown(**me), QStringList({"alt|Schraube||2", "neu|Schraube||2"}));
    (**me).Command3_Click();
    EXPECT_EQ(Stored(*db), QStringList({"Schraube||2", "Schraube||2"}));
}

bool loseNext = false;
bool LoseNext() { return std::exchange(loseNext, false); }

// The answer to the save's COMMIT is lost: the clerk hears that the outcome is not known (no
// other clerk is blamed), and the next "Speichern" finds it stored and stores nothing twice.
TEST_P(Form3StoredData, ALostCommitAnswerIsToldAsUnknownAndFoundStoredByTheNextSave) {
    SetCommitAnswerLostForTests(&LoseNext);
    StorePosition(*db, "Schraube", "S-1", 1);
    auto me = open();
    EditRow(**me, 0, Field::Quantity, "6");
    AddPosition(**me, "Kleber", "3");
    loseNext = true;
    (**me).Command3_Click();
    const auto boxes = me->TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].second.contains("nicht bekannt")) << boxes[0].second.toStdString();
    EXPECT_FALSE(boxes[0].second.contains("anderen Benutzer"));
    EXPECT_EQ(Shown(**me), QStringList({"alt|Schraube|S-1|6", "neu|Kleber||3"}));

    (**me).Command3_Click();
    const auto again = me->TakeBoxes();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(again[0].second.contains("doch gelungen")) << again[0].second.toStdString();
    EXPECT_EQ(Shown(**me), QStringList({"alt|Schraube|S-1|6", "alt|Kleber||3"}));
    EXPECT_EQ(Stored(*db), QStringList({"Schraube|S-1|6", "Kleber||3"}));
    EXPECT_FALSE((**me).Form_QueryUnload());
    EXPECT_TRUE(me->boxes.boxes.empty());
    SetCommitAnswerLostForTests(nullptr);
}

// Numbers with 17 digits, the largest double, a quantity stored as a text and a description in
// Latin-1 bytes by another program: looking at them and tabbing through changes nothing, and a
// save of another field writes that field only.
TEST_P(Form3StoredData, TabbingThroughWritesNothingAndASaveWritesOnlyTheChangedField) {
    const bool sqlite = GetParam() == Dbms::SQLite;
    const QString insert = QStringLiteral(
        "INSERT INTO App7316Position (PosCompanyId, PosOrderId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, "
        "PosUnitPrice, PosQuantity, PosUnit, PosProductClass, PosDescription) VALUES (12, 815, %1)");
    db->exec(insert.arg("'K1', 'EigenerKey', 7, 'A', 1234567.8912345678, 0.30000000000000004, 'Stk', 100, 'Eins'"));
    db->exec(insert.arg(QStringLiteral("'K2', '', 3, 'B', %1, -%1, 'm', 104, 'Zwei'").arg(DBL_MAX, 0, 'g', 17)));
    if (sqlite) {
        db->exec(insert.arg("'K3', '', 9, 'C', 1, '12,5', 'Stk', 101, CAST(X'47726FDF65' AS TEXT)"));
        db->exec(insert.arg("'K4', '', 9, 'D', 1, 2, 'Stk', 101, 'Vier'"));
    }
    const QStringList before = exact();
    auto me = open();
    for (int row = 0; row < (**me).ListView1.Count(); ++row) {
        Select(**me, row);
        TabThrough(**me);
    }
    EXPECT_TRUE(me->boxes.boxes.empty()) << me->boxes.boxes.front().text.toStdString();
    EXPECT_FALSE((**me).PositionSet->HasUnsavedChanges());
    EXPECT_FALSE((**me).Form_QueryUnload()) << "nothing was typed: no question";
    EXPECT_TRUE(me->boxes.boxes.empty());
    (**me).Command3_Click();
    EXPECT_EQ(exact(), before);

    // A typed description is written, and nothing else of its row.
    const int row = sqlite ? 2 : 1;
    EditRow(**me, row, Field::Description, "Neu");
    Select(**me, 0);
    TabThrough(**me);
    (**me).Command3_Click();
    EXPECT_TRUE(me->boxes.boxes.empty());
    QStringList expected = before;
    QStringList cols = expected[row].split(u'|');
    cols[10] = sqlite ? QStringLiteral("4E6575") : QStringLiteral("Neu");
    expected[row] = cols.join(u'|');
    EXPECT_EQ(exact(), expected);
}

// A record id beyond 32 bits would be cut to another row's id: the order is not opened for
// editing, nothing can be added or saved, and once the row is mended "Hinzufügen" loads first
// and keeps what was typed.
TEST_P(Form3StoredData, ARecordIdBeyond32BitsKeepsTheOrderClosedUntilItLoads) {
    if (GetParam() == Dbms::PostgreSQL)
        db->exec("ALTER TABLE App7316Position ALTER COLUMN PosRecordId TYPE BIGINT");   // another program's schema
    StorePosition(*db, "Schraube", "S-1", 1);
    db->exec("INSERT INTO App7316Position (PosRecordId, PosCompanyId, PosOrderId, PosKey, PosKeyKind, PosTypeId, "
             "PosPartNumber, PosUnitPrice, PosQuantity, PosUnit, PosProductClass, PosDescription) "
             "VALUES (4294967297, 12, 815, 'K9', '', 7, 'X', 1, 1, 'Stk', 100, 'Fremd')");
    const QStringList before = exact();
    auto me = open();
    auto boxes = me->TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].second.startsWith("Positionen nicht geladen! Fehlertext: ")) << boxes[0].second.toStdString();
    EXPECT_TRUE(boxes[0].second.contains("4294967297")) << boxes[0].second.toStdString();
    EXPECT_TRUE(boxes[0].second.contains("Auftrag 815")) << boxes[0].second.toStdString();
    EXPECT_TRUE(boxes[0].second.contains(Form3Logic::kNotLoadedHint));
    EXPECT_EQ((**me).ListView1.Count(), 0);

    AddPosition(**me, "Kleber", "3");
    (**me).Command3_Click();
    boxes = me->TakeBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[1].second.contains("4294967297"));
    EXPECT_EQ((**me).ListView1.Count(), 0);
    EXPECT_EQ((**me).Text2.Text(), "Kleber") << "what was typed stays in the fields";
    EXPECT_FALSE((**me).Form_QueryUnload());
    EXPECT_EQ(exact(), before);

    db->exec("DELETE FROM App7316Position WHERE PosKey = 'K9'");
    (**me).Command2_Click();
    EXPECT_TRUE(me->boxes.boxes.empty()) << me->boxes.boxes.front().text.toStdString();
    EXPECT_EQ(Shown(**me).join(u' ').toStdString(), "alt|Schraube|S-1|1 neu|Kleber||3");
    if (GetParam() == Dbms::SQLite) {
        // The table's id sequence went past 32 bits with that row: a new row is refused, not cut.
        (**me).Command3_Click();
        boxes = me->TakeBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].second.contains("keine gültige RecordID")) << boxes[0].second.toStdString();
        EXPECT_EQ(Stored(*db), QStringList({"Schraube|S-1|1"}));
        db->exec("UPDATE sqlite_sequence SET seq = 1 WHERE name = 'App7316Position'");
    }
    (**me).Command3_Click();
    EXPECT_TRUE(me->boxes.boxes.empty());
    EXPECT_EQ(Stored(*db), QStringList({"Schraube|S-1|1", "Kleber||3"}));
}

// After "Hinzufügen" no row is selected, so the next position typed goes into no stored row; the
// line under the fields says which position they edit.
TEST_P(Form3StoredData, AfterAnAddNoRowIsSelectedAndTheLineSaysWhatTheFieldsEdit) {
    StorePosition(*db, "Schraube", "S-1", 1);
    auto me = open();
    EXPECT_EQ((**me).FieldsTarget.Text(), Form3Logic::kFieldsForNew);
    Select(**me, 0);
    const QString id = (**me).ListView1.Text(0);
    EXPECT_EQ((**me).FieldsTarget.Text(), Form3Logic::FieldsForRow(0, id.toInt()));
    (**me).Text3.SetText("DI-500", true);   // the next position's part number, with row 1 selected
    (**me).Command2_Click();
    EXPECT_EQ((**me).ListView1.SelectedRow(), -1);
    EXPECT_EQ((**me).FieldsTarget.Text(), Form3Logic::kFieldsForNew);
    (**me).Text3.SetText("HS-3200", true);
    (**me).Text3_LostFocus();
    (**me).Command3_Click();
    EXPECT_EQ(Stored(*db), QStringList({"Schraube|S-1|1", "Schraube|DI-500|1"}));
}

// Another clerk saves: the line says so before this clerk's next command (PostgreSQL: by the
// save's notice in the event loop; SQLite: the version compared before the command), without a
// box; "Jetzt übernehmen" shows the stored state with this clerk's edit and new position on top,
// and stores nothing until "Speichern".
TEST_P(Form3StoredData, AnotherClerksSaveIsToldAndTakingItKeepsTheUnsavedWork) {
    const bool pg = GetParam() == Dbms::PostgreSQL;
    StorePosition(*db, QStringLiteral("Schraube"), QStringLiteral("S-1"), 1);
    auto me = open();
    auto other = open();
    const auto waitForLine = [](Form3Harness& h) {
        QDeadlineTimer deadline(20000);   // the notice's arrival, not a fixed sleep
        while ((*h).OtherSave.Text().isEmpty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    };
    EditRow(**me, 0, Field::Quantity, QStringLiteral("7"));
    EditRow(**other, 0, Field::PartNumber, QStringLiteral("S-2"));
    (*other)->Command3_Click();
    ASSERT_TRUE(other->boxes.boxes.empty());
    if (pg) waitForLine(*me);
    AddPosition(**me, QStringLiteral("Kleber"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Ein anderer Benutzer hat diesen Auftrag um \\d\\d:\\d\\d gespeichert\\.$"))
                    .match((*me)->OtherSave.Text())
                    .hasMatch())
        << (*me)->OtherSave.Text().toStdString();
    EXPECT_TRUE((*other)->OtherSave.Text().isEmpty()) << "its own save";
    EXPECT_TRUE(me->boxes.boxes.empty());

    (*me)->OtherSave_Click();
    EXPECT_TRUE(me->boxes.boxes.empty());
    EXPECT_TRUE((*me)->OtherSave.Text().isEmpty());
    EXPECT_EQ(Shown(**me), QStringList({"alt|Schraube|S-2|7", "neu|Kleber||1"}));
    EXPECT_EQ(Stored(*db), QStringList({"Schraube|S-2|1"})) << "taking the stored state writes nothing";
    (*me)->Command3_Click();
    EXPECT_TRUE(me->boxes.boxes.empty());
    EXPECT_EQ(Stored(*db), QStringList({"Schraube|S-2|7", "Kleber||1"}));
    EXPECT_TRUE((*me)->OtherSave.Text().isEmpty()) << "its own save";

    if (pg) waitForLine(*other);
    else (*other)->Form_Activate();
    EXPECT_FALSE((*other)->OtherSave.Text().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Databases, Form3StoredData, ::testing::Values(Dbms::SQLite, Dbms::PostgreSQL),
                         [](const auto& p) { return DbmsName(p.param).toStdString(); });

}  // namespace
}  // namespace app::test
