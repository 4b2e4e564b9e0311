// The editor for a clerk who keys positions all day, headless: totals, undo and redo, duplicate,
// a new position, stepping through rows, spreadsheet copy and paste, filling from a part number.
#include "support/Form3Support.h"

#include "forms/Form3/OrderTotals.h"

#include "common/Numbers.h"

#include <QFile>
#include <gtest/gtest.h>
#include <random>

namespace app::test {
namespace {

using Component = Form3Harness::Component;

// The fields a clerk can key, without key, record id or stored state, so a copy counts as equal to
// its source. The defaulted comparison takes the doubles exactly, so a price rounded on its way
// through a text box shows up as a difference.
struct Values {
    QString part, description, unit;
    double quantity, price;
    int32_t type, cls;
    bool operator==(const Values&) const = default;
};
// Found by GoogleTest when a comparison of Values fails. Numbers print with the stream's default
// six digits, so two prices that differ only far behind the point look alike in the message
// although they compare unequal.
std::ostream& operator<<(std::ostream& os, const Values& v) {
    return os << v.part.toStdString() << "|" << v.description.toStdString() << "|" << v.unit.toStdString() << "|"
              << v.quantity << "|" << v.price << "|" << v.type << "|" << v.cls;
}
Values Of(const Position& p) {
    return {p.PartNumber(), p.Description(), p.Unit(), p.Quantity(), p.UnitPrice(), p.TypeId(), p.ProductClass()};
}
}  // namespace
}  // namespace app::test
// GoogleTest finds PrintTo by argument-dependent lookup, so the overload has to stand in the
// namespace of QString itself. These macros open that namespace where Qt is built with one and do
// nothing otherwise.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE
namespace app::test {
namespace {
// Copies the values in list order, so comparing two results checks the order of the rows as well.
// The copy stays as it is when the form changes the positions afterwards, which lets a test keep a
// "before" list.
std::vector<Values> All(const PositionCollection& c) {
    std::vector<Values> out;
    for (const PositionPtr& p : c.Items()) out.push_back(Of(*p));
    return out;
}

// A row as the clerk keys it into the fields with no row selected, then "Hinzufügen".
void Key(Form3Logic& f, const Values& v) {
    // With a row selected, a change in the fields belongs to that row. Clearing the selection
    // first keeps the texts in the fields until the add at the end.
    f.ListView1.SetSelected(-1);
    f.Text3.SetText(v.part, true);
    f.Text2.SetText(v.description, true);
    f.Text4.SetText(v.unit, true);
    // 17 significant digits bring every double back unchanged when the text is read again: 0.1
    // goes in as 0.10000000000000001 and comes out as 0.1. The tests rely on this when they
    // compare values exactly.
    f.Text5.SetText(QString::number(v.quantity, 'g', 17), true);
    f.Text6.SetText(QString::number(v.price, 'g', 17), true);
    // The entry is looked up by its item data, the id, not by its text or place. If no entry has
    // the id, the box keeps the choice it had.
    for (int i = 0; i < f.Combo2.ListCount(); ++i)
        if (f.Combo2.ItemData(i) == v.type) f.Combo2.SetListIndex(i, true);
    for (int i = 0; i < f.Combo1.ListCount(); ++i)
        if (f.Combo1.ItemData(i) == v.cls) f.Combo1.SetListIndex(i, true);
    f.Command2_Click();
}

// Select a row by the user's click and change one box, leaving it.
void EditRow(Form3Logic& f, int row, TextBoxState& box, const QString& text) {
    // Selecting and the click handler are two steps here, as in a real click; the handler is what
    // shows the row in the fields.
    f.ListView1.SetSelected(row);
    f.ListView1_ItemClick();
    // The text has to be in the box before the box is left, because leaving it is the step that
    // takes the change over into the selected row.
    box.SetText(text, true);
    box.LostFocus();
}

class Form3EditingTest : public ::testing::Test {
protected:
    // Each test gets a new database, so no test sees positions stored by another. The harnesses
    // are locals of the tests and are gone before this member is.
    void SetUp() override {
        db = MakeSqliteDb();
        SeedReferenceRows(*db);
    }
    // Stored positions of company 12: order 815 gets two, 816 one (in that record id order).
    void StoreTwoAndOne() {
        // Each order gets its own form, loaded, filled and saved before the next one opens. The
        // order of the list matters: the D-8 of order 816 is stored last, and the fill from a part
        // number expects exactly that one.
        for (int32_t order : {815, 816}) {
            Form3Harness h(*db, Component::Real, kCompany, order);
            h->Form_Load();
            if (order == 815) {
                Key(*h, {"D-8", "Dübel alt", "Stk", 1, 0.2, 3, 100});
                Key(*h, {"K-1", "Kleber", "Tube", 2, 4.5, 7, 102});
            } else {
                Key(*h, {"D-8", "Dübel 8 mm", "Pack", 3, 0.35, 9, 101});
            }
            h->Command3_Click();
            // A failed ASSERT leaves only this helper; the calling test still goes on after it.
            ASSERT_TRUE(h.boxes.boxes.empty());
        }
    }
    std::unique_ptr<TestDb> db;
};

// ---------------------------------------------------------------------------------------------
// What the order comes to

TEST(OrderTotals, EachLineIsRoundedHalfAwayFromZeroInExactDecimals) {
    // The expected amount is in cents; an empty optional means that no amount may be given at all.
    struct Case { double q, p; std::optional<long long> cents; };
    // Worked in cents: 1 x 1.005 is 100.5 and goes up to 101, its negative goes to -101, 2.5 x
    // 0.125 is 31.25 and goes down to 31, and 0.49 x 0.01 is 0.49 and becomes 0.
    const Case cases[] = {
        {3, 0.1, 30},           // binary 0.1 * 3 is 0.30000000000000004; decimal is exact
        {1, 1.005, 101},        // binary 1.005 lies below; as typed it is a half cent
        {-1, 1.005, -101},      // away from zero on both sides
        {2.5, 0.125, 31},       // 0.3125
        {0.5, 0.01, 1},         // exactly half a cent
        {0.49, 0.01, 0},
        {1e-300, 1e-300, 0},
        {12345678901234567.0, 1, 1234567890123456800LL},   // the double is ...568,
        {0, std::nan(""), std::nullopt},
        {1, std::numeric_limits<double>::infinity(), std::nullopt},
        {1e300, 1, std::nullopt},   // beyond the bound: no amount, never a wrong one
    };
    for (const Case& c : cases) {
        const std::optional<Cents> got = LineCents(c.q, c.p);
        // This must stop the test on a difference, since the comparison below reads both optionals
        // once the first is known to hold a value.
        ASSERT_EQ(got.has_value(), c.cents.has_value()) << c.q << " x " << c.p;
        if (got) {
            EXPECT_EQ(static_cast<long long>(*got), *c.cents) << c.q << " x " << c.p;
        }
    }
}

// Compares LineCents with LineCentsByDigits, which serves as the reference, over many random
// pairs. Both must agree on the amount and also on whether there is one.
TEST(OrderTotals, TheShortcutForThreeDecimalsAgreesWithTheDigits) {
    // The fixed seed gives the same pairs on each run, so a failing pair can be found again.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int64_t> thousandths(-9000000000000LL, 9000000000000LL);
    std::uniform_int_distribution<int> scale(0, 4);
    const double scales[] = {1, 10, 100, 1000, 10000};
    // The shifts spread the sizes: 9000000000000 shifted by 39 leaves only 16, by 0 the full
    // number. As 40 and 33 have no common factor, all 1320 pairs of shifts come up in turn, so
    // large quantities meet small prices and the other way round.
    for (int i = 0; i < 200000; ++i) {
        // Numbers as typed: up to four decimals, near and beyond the shortcut's bounds.
        const double q = double(thousandths(rng) >> (i % 40)) / scales[scale(rng)];
        const double p = double(thousandths(rng) >> (i % 33)) / scales[scale(rng)];
        const std::optional<Cents> fast = LineCents(q, p), exact = LineCentsByDigits(q, p);
        ASSERT_EQ(fast.has_value(), exact.has_value()) << q << " x " << p;
        if (fast) {
            ASSERT_TRUE(*fast == *exact) << q << " x " << p;
        }
    }
}

TEST(OrderTotals, TextInTheLocale) {
    // The locales are handed over explicitly, so the result does not depend on the default locale
    // of the machine.
    const QLocale de(QLocale::German, QLocale::Germany), en(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(CentsText(123450, de), "1.234,50");
    EXPECT_EQ(CentsText(-1, de), "-0,01");
    EXPECT_EQ(CentsText(100000000, en), "1,000,000.00");
    // One position takes the singular, other counts the plural. The flag adds the note on unsaved
    // changes, and a missing sum is put in words instead of a number.
    EXPECT_EQ(OrderTotalText({1, Cents(5)}, false, de), "1 Position, Summe: 0,05");
    EXPECT_EQ(OrderTotalText({3, Cents(0)}, true, de), "3 Positionen, Summe: 0,00, nicht gespeichert");
    EXPECT_EQ(OrderTotalText({2, std::nullopt}, false, de), "2 Positionen, Summe: nicht berechenbar");
}

TEST_F(Form3EditingTest, TheTotalsLineFollowsEveryChange) {
    // Set before the form is built, because the texts expected below have the German decimal
    // comma.
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    Form3Harness h(*db, Component::Real);
    h->Form_Load();
    EXPECT_EQ(h->Totals.Text(), "0 Positionen, Summe: 0,00");
    Key(*h, {"A", "Anker", "Stk", 3, 0.1, 3, 100});
    EXPECT_EQ(h->Totals.Text(), "1 Position, Summe: 0,30, nicht gespeichert");
    h->Command3_Click();
    EXPECT_EQ(h->Totals.Text(), "1 Position, Summe: 0,30");
    // 1000 x 0.1 gives 100,00 in place of the 0,30 saved before. The duplicate then adds the same
    // line again, which makes 200,00.
    EditRow(*h, 0, h->Text5, "1000");
    EXPECT_EQ(h->Totals.Text(), "1 Position, Summe: 100,00, nicht gespeichert");
    h->Duplicate_Click();
    EXPECT_EQ(h->Totals.Text(), "2 Positionen, Summe: 200,00, nicht gespeichert");
    h->Undo_Click();
    EXPECT_EQ(h->Totals.Text(), "1 Position, Summe: 100,00, nicht gespeichert");
    h->Undo_Click();   // the edit: as stored again, so nothing is unsaved
    EXPECT_EQ(h->Totals.Text(), "1 Position, Summe: 0,30");
    h->ListView1.SetSelected(0);
    // The answer has to be queued before the click, as the question comes up and is answered
    // inside the click handler. Afterwards the line carries no note on unsaved changes, because a
    // delete is stored at once.
    h.boxes.answers.push_back(MsgResult::Yes);
    h->Command1_Click();
    EXPECT_EQ(h->Totals.Text(), "0 Positionen, Summe: 0,00");
}

// ---------------------------------------------------------------------------------------------
// Undo and redo

TEST_F(Form3EditingTest, AnUndoneEditIsAsLoadedAndNothingIsWritten) {
    StoreTwoAndOne();
    // A price with 17 significant digits: a box shows it with 15, so a write would round it.
    db->exec("UPDATE App7316Position SET PosUnitPrice = 0.12345678901234566 WHERE PosPartNumber = 'K-1'");
    Form3Harness h(*db, Component::Real);
    h->Form_Load();
    // Taken before the first edit; the list after the two undos must equal it to the last bit of
    // the price.
    const std::vector<Values> loaded = All(h->PositionSet->Positions());
    // Two edits in different boxes of the same row make two steps, so it takes two undos to get
    // back.
    EditRow(*h, 1, h->Text6, "7");
    EditRow(*h, 1, h->Text2, "Kleber neu");
    ASSERT_TRUE(h->PositionSet->HasUnsavedChanges());
    h->Undo_Click();
    h->Undo_Click();
    EXPECT_EQ(All(h->PositionSet->Positions()), loaded);
    EXPECT_FALSE(h->PositionSet->HasUnsavedChanges());
    // The fields show the row as loaded again; leaving them writes nothing.
    EXPECT_EQ(h->Text2.Text(), "Kleber");
    // The price box was edited and now shows a shortened price. Leaving it must not take that text
    // for a new value, or the row would count as changed and the next save would store the rounded
    // number.
    h->Text6.LostFocus();
    EXPECT_FALSE(h->PositionSet->HasUnsavedChanges());
    // Only the older of the two undone edits comes back: the price is 7 again, while the
    // description waits for a second redo.
    h->Redo_Click();
    EXPECT_EQ(Of(*h->PositionSet->Positions().Items()[1]).price, 7);
    h->Undo_Click();
    // Saving after everything is undone must leave the stored row alone. Had the text of the box
    // been written, the price would now be 0.123456789012346.
    h->Command3_Click();
    EXPECT_EQ(db->scalar("SELECT PosUnitPrice FROM App7316Position WHERE PosPartNumber = 'K-1'").toDouble(),
              0.12345678901234566);
    EXPECT_EQ(db->scalar("SELECT PosDescription FROM App7316Position WHERE PosPartNumber = 'K-1'").toString(), "Kleber");
    EXPECT_TRUE(h.boxes.boxes.empty());
}

// The first half checks that a save empties both histories; the second half that a delete adds no
// step of its own, yet leaves the steps before it usable.
TEST_F(Form3EditingTest, SaveStartsTheHistoryAnewAndADeleteIsNotUndone) {
    Form3Harness h(*db, Component::Real);
    h->Form_Load();
    Key(*h, {"A", "Anker", "Stk", 1, 2, 3, 100});
    Key(*h, {"B", "Bolzen", "Stk", 1, 2, 3, 100});
    EXPECT_TRUE(h->CanUndo());
    h->Command3_Click();
    EXPECT_FALSE(h->CanUndo());
    EXPECT_FALSE(h->CanRedo());
    // An undo with nothing to undo is allowed and leaves both rows in place.
    h->Undo_Click();
    EXPECT_EQ(h->PositionSet->Positions().Count(), 2);

    // The three changes touch three different rows, so the two undos must find their own rows
    // again after the row between them is gone: the edit is on row 0, the delete on row 1 and the
    // added one was row 2.
    Key(*h, {"C", "Clip", "Stk", 1, 2, 3, 100});
    EditRow(*h, 0, h->Text2, "Anker lang");
    h->ListView1.SetSelected(1);
    h.boxes.answers.push_back(MsgResult::Yes);
    h->Command1_Click();   // "Bolzen": gone for good
    h->Undo_Click();       // the edit of "Anker"
    h->Undo_Click();       // the add of "Clip"
    EXPECT_FALSE(h->CanUndo());
    EXPECT_EQ(All(h->PositionSet->Positions()), (std::vector<Values>{{"A", "Anker", "Stk", 1, 2, 3, 100}}));
}

// A plain model of what the clerk sees: the list of values, and the lists before each change.
struct ClerkModel {
    // The model keeps whole lists instead of single steps. That is slow but leaves little to get
    // wrong, which makes it fit to judge the form.
    std::vector<Values> now;
    std::vector<std::vector<Values>> undo, redo;
    // A new change drops what could have been redone, since those lists no longer follow from the
    // current one.
    void change(std::vector<Values> next) {
        undo.push_back(now);
        redo.clear();
        now = std::move(next);
    }
};

// Each step does the same action on the form and on the model and then compares everything the
// clerk can see, so a difference is reported at the step where it first appears.
TEST_F(Form3EditingTest, LongRandomRunsOfEditsAddsUndoRedoAndSavesAgreeWithAPlainModel) {
    Form3Harness h(*db, Component::Real);
    h->Form_Load();
    ClerkModel model;
    std::mt19937 rng(20);
    // Gives a number from 0 to n - 1. It needs n of at least 1, which is why an empty list leads
    // to an add below, before any row is picked.
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const QString words[] = {"Anker", "Bolzen", "Clip", ""};
    for (int step = 0; step < 600; ++step) {
        const int n = static_cast<int>(model.now.size());
        const int what = pick(8);
        std::vector<Values> next = model.now;
        if (what == 0 || n == 0) {
            // The part number comes from the first three words and is never empty, while the
            // description may be. A braced list is evaluated from left to right, so the random
            // numbers are drawn in a fixed order.
            const Values v{words[pick(3)], words[pick(4)], "Stk", double(pick(5)), pick(3) * 0.1, kTypeIds[size_t(pick(3))],
                           kClassIds[size_t(pick(3))]};
            Key(*h, v);
            next.push_back(v);
            model.change(next);
        } else if (what == 1) {
            const int row = pick(n);
            h->ListView1.SetSelected(row);
            h->Duplicate_Click();
            // The copy goes to the end of the list, not behind its source.
            next.push_back(next[size_t(row)]);
            model.change(next);
        } else if (what == 2 || what == 3) {
            const int row = pick(n);
            const QString text = words[pick(4)] + QString::number(pick(3));
            EditRow(*h, row, h->Text2, text);
            next[size_t(row)].description = text;
            // Keying the text a row already has must leave no step to undo, so the model records a
            // change only if the list really differs.
            if (next != model.now) model.change(next);
        } else if (what == 4) {
            const int row = pick(n);
            EditRow(*h, row, h->Text5, QString::number(pick(4)));
            // The quantity is read back from the box, so the model holds what the box shows after
            // it was left.
            next[size_t(row)].quantity = ValOfText(h->Text5.Text());
            if (next != model.now) model.change(next);
        } else if (what == 5 && !model.undo.empty()) {
            // If there is nothing to undo, or nothing to redo in the next branch, the step does
            // nothing and only the comparisons run.
            h->Undo_Click();
            model.redo.push_back(model.now);
            model.now = model.undo.back();
            model.undo.pop_back();
        } else if (what == 6 && !model.redo.empty()) {
            h->Redo_Click();
            model.undo.push_back(model.now);
            model.now = model.redo.back();
            model.redo.pop_back();
        } else if (what == 7 && pick(4) == 0) {
            // The second draw makes saves rare, about one step in 32, so that longer histories can
            // build up between them.
            h->Command3_Click();
            model.undo.clear();
            model.redo.clear();
            // What is stored is what the model holds.
            Form3Harness other(*db, Component::Real);
            // A second form on the same database loads only what was stored, independent of what
            // the first one holds in memory.
            other->Form_Load();
            ASSERT_EQ(All(other->PositionSet->Positions()), model.now) << "step " << step;
        }
        ASSERT_EQ(All(h->PositionSet->Positions()), model.now) << "step " << step << " action " << what;
        ASSERT_EQ(h->ListView1.Count(), static_cast<int>(model.now.size())) << "step " << step;
        // The totals line, kept line by line, as a pass over all positions gives it.
        ASSERT_EQ(h->Totals.Text(), OrderTotalText(TotalOf(h->PositionSet->Positions()), h->PositionSet->HasUnsavedChanges()))
            << "step " << step;
        // The histories are compared by whether they are empty. A step too many or too few in the
        // form shows here or in the lists after a later undo.
        ASSERT_EQ(h->CanUndo(), !model.undo.empty()) << "step " << step;
        ASSERT_EQ(h->CanRedo(), !model.redo.empty()) << "step " << step;
        // The streamed text is evaluated only when the check fails, and then there is a first box
        // to read.
        ASSERT_TRUE(h.boxes.boxes.empty()) << "step " << step << " " << h.boxes.boxes[0].text.toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// Duplicate, a new position, the next and previous row

TEST_F(Form3EditingTest, DuplicateAddsAnUnsavedCopyAtTheEndSelectedAndShown) {
    StoreTwoAndOne();
    Form3Harness h(*db, Component::Real);
    h->Form_Load();
    h->ListView1.SetSelected(0);
    h->ListView1_ItemClick();
    h->Duplicate_Click();
    // Items are shared pointers, so the identity of the row's position can be checked below, not
    // just its values.
    const std::vector<PositionPtr> items = h->PositionSet->Positions().Items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(Of(*items[2]), Of(*items[0]));
    // The values are the same, but key and record id must be its own, or the copy and its source
    // would be one and the same to a save.
    EXPECT_NE(items[2]->Key(), items[0]->Key());
    EXPECT_NE(items[2]->RecordId(), items[0]->RecordId());
    EXPECT_FALSE(items[2]->IsStored());
    EXPECT_EQ(items[2]->KeyKind(), "EigenerKey");
    EXPECT_EQ(h->ListView1.SelectedRow(), 2);
    // The list row has to carry the very object in the collection; an equal copy in the tag would
    // not do.
    EXPECT_EQ(std::any_cast<PositionPtr>(h->ListView1.Tag(2)), items[2]);
    EXPECT_EQ(h->Text2.Text(), "Dübel alt");
    EXPECT_EQ(h->Text6.Text(), ".2");
    // Without a selected row there is nothing to duplicate.
    h->ListView1.SetSelected(-1);
    h->Duplicate_Click();
    EXPECT_EQ(h->PositionSet->Positions().Count(), 3);
    EXPECT_TRUE(h.boxes.boxes.empty());
}

TEST_F(Form3EditingTest, NewPositionAndSteppingThroughTheRows) {
    StoreTwoAndOne();
    Form3Harness h(*db, Component::Real);
    std::vector<TextBoxState*> carets;
    // Records each box the form wants the caret in. It is set before the load, so no move can be
    // missed.
    h->moveCaret = [&](TextBoxState& b) { carets.push_back(&b); };
    h->Form_Load();
    struct Case { int from, delta, to; const char* description; };
    // From no selection, a step forward goes to the first row and a step back to the last. At
    // either end the selection stays put and does not wrap round.
    const Case cases[] = {{-1, +1, 0, "Dübel alt"}, {0, +1, 1, "Kleber"}, {1, +1, 1, "Kleber"},
                          {1, -1, 0, "Dübel alt"}, {-1, -1, 1, "Kleber"}};
    for (const Case& c : cases) {
        h->ListView1.SetSelected(c.from);
        // A marker text: if it is still there after the step, the fields were not filled again.
        h->Text2.SetText("vorher");
        h->StepSelection_Click(c.delta);
        EXPECT_EQ(h->ListView1.SelectedRow(), c.to) << c.from << " " << c.delta;
        // The row's click step filled the fields, except where there was no row to go to.
        EXPECT_EQ(h->Text2.Text(), c.from == c.to ? "vorher" : QString::fromUtf8(c.description)) << c.from;
    }
    h->NewPosition_Click();
    EXPECT_EQ(h->ListView1.SelectedRow(), -1);
    for (TextBoxState* b : {&h->Text2, &h->Text3, &h->Text4, &h->Text5, &h->Text6}) EXPECT_EQ(b->Text(), "");
    EXPECT_EQ(h->FieldsTarget.Text(), Form3Logic::kFieldsForNew);
    // The list covers the whole test, so this also shows that stepping through the rows never
    // moved the caret.
    EXPECT_EQ(carets, std::vector<TextBoxState*>{&h->Text3});
}

// ---------------------------------------------------------------------------------------------
// Copy and paste with a spreadsheet

TEST_F(Form3EditingTest, CopyGivesTabSeparatedRowsInTheLocaleAndPasteTakesThemBack) {
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    Form3Harness h(*db, Component::Real);
    h->Form_Load();
    // The tab within the description would split the cell in two, so the copy has to quote it. The
    // next row has quotes of its own, which are doubled inside the quoted cell.
    Key(*h, {"D-8", "Dübel\t8 mm", "Stk", 2.5, 1234.5, 3, 102});
    Key(*h, {"K-1", "Kleber \"stark\"", "Tube", 12345678901234567.0, 0.1, 9, 100});
    const QString header = "Teilenummer\tTyp\tBezeichnung\tEinheit\tMenge\tEinzelpreis\tProduktklasse\r\n";
    EXPECT_EQ(h->CopyRows(false), "");   // nothing selected
    h->ListView1.SetSelected(0);
    // Type and class go out as names, here Mutter for 3 and Zement for 102. Numbers have the
    // decimal comma but no group marks, so 1234.5 becomes 1234,5.
    EXPECT_EQ(h->CopyRows(false), header + "D-8\tMutter\t\"Dübel\t8 mm\"\tStk\t2,5\t1234,5\tZement\r\n");
    // Copies all rows regardless of the selection. The large quantity must appear with all its
    // digits and no exponent, or the paste below could not give back the same double.
    const QString all = h->CopyRows(true);
    EXPECT_EQ(all.toStdString(), QString(header + "D-8\tMutter\t\"Dübel\t8 mm\"\tStk\t2,5\t1234,5\tZement\r\n"
                            "K-1\tDichtung\t\"Kleber \"\"stark\"\"\"\tTube\t12345678901234568\t0,1\tBeton\r\n").toStdString());
    const std::vector<Values> before = All(h->PositionSet->Positions());
    h->PasteRows(all);
    std::vector<Values> twice = before;
    // Pasted rows go behind those already there, in the order of the text.
    twice.insert(twice.end(), before.begin(), before.end());
    EXPECT_EQ(All(h->PositionSet->Positions()), twice);
    EXPECT_EQ(h->ListView1.Count(), 4);
    // One step to undo, and the same rows without the header line.
    h->Undo_Click();
    EXPECT_EQ(All(h->PositionSet->Positions()), before);
    // Cuts off exactly the header line; the paste must then take the first line as a row.
    h->PasteRows(all.mid(header.size()));
    EXPECT_EQ(All(h->PositionSet->Positions()), twice);
    EXPECT_TRUE(h.boxes.boxes.empty());
}

TEST_F(Form3EditingTest, TextThatLibreOfficeCalcPutOutBecomesPositions) {
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    QFile f(QStringLiteral(APP7316_FORM3_DATA "/positions-calc.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The bytes are decoded as UTF-8 whatever the locale, as the expected values contain umlauts.
    const QString text = QString::fromUtf8(f.readAll());
    Form3Harness h(*db, Component::Real);
    h->Form_Load();
    h->PasteRows(text);
    EXPECT_TRUE(h.boxes.boxes.empty()) << (h.boxes.boxes.empty() ? "" : h.boxes.boxes[0].text.toStdString());
    // The quantity of -1 and the price of 0 are accepted like any other number.
    EXPECT_EQ(All(h->PositionSet->Positions()),
              (std::vector<Values>{{"D-8", "Dübel 8 mm", "Stk", 2.5, 1234.5, 3, 102},
                                   {"K-1", "Kleberstark", "Tube", 12, 0.35, 9, 100},
                                   {"S-3", "Schraube \"M3\"", "Pack", -1, 0, 7, 101}}));
}

TEST_F(Form3EditingTest, ABadRowRefusesThePasteWithOneBoxNamingEveryProblem) {
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    Form3Harness h(*db, Component::Real);
    h->Form_Load();
    Key(*h, {"A", "Anker", "Stk", 1, 2, 3, 100});
    // Saved first, so that a single row taken over, or a mark left by the refused paste, would
    // show in the checks at the end.
    h->Command3_Click();
    // X-1 is faultless and must still not be added: the paste takes all rows or none. 1.250 could
    // be 1250 with a group mark or one and a quarter with a decimal point, so it is refused
    // instead of guessed.
    const QString text = "Teilenummer\tTyp\tBezeichnung\tEinheit\tMenge\tEinzelpreis\tProduktklasse\n"
                         "X-1\tMutter\tgut\tStk\t1\t2\tBeton\n"
                         "X-2\tMutter\tmehrdeutig\tStk\t1.250\t2\tBeton\n"
                         "X-3\tNagel\tkein Typ\tStk\t1\tzwei\tBeton\n"
                         "X-4\tMutter\tzu kurz\n";
    h->PasteRows(text);
    ASSERT_EQ(h.boxes.boxes.size(), 1u);
    EXPECT_EQ(h.boxes.boxes[0].title, "Einfügen nicht möglich");
    EXPECT_EQ(h.boxes.boxes[0].icon, MsgIcon::Information);
    const QStringList lines = h.boxes.boxes[0].text.split("\r\n");
    ASSERT_EQ(lines.size(), 5) << h.boxes.boxes[0].text.toStdString();
    EXPECT_TRUE(lines[1].startsWith(QString::fromUtf8("Zeile 3, Spalte „Menge“: mehrdeutig"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QString::fromUtf8("Zeile 4, Spalte „Einzelpreis“: "))) << lines[2].toStdString();
    EXPECT_EQ(lines[3], QString::fromUtf8("Zeile 4, Spalte „Typ“: „Nagel“ steht nicht in der Liste"));
    EXPECT_EQ(lines[4], "Zeile 5: 3 Spalten statt 7");
    EXPECT_EQ(h->PositionSet->Positions().Count(), 1);
    EXPECT_FALSE(h->PositionSet->HasUnsavedChanges());
    EXPECT_FALSE(h->CanUndo());
}

// ---------------------------------------------------------------------------------------------
// Filling a new position from its part number

class FillFromPartNumber : public Form3EditingTest, public ::testing::WithParamInterface<Dbms> {
protected:
    // Replaces the base SetUp without calling it, since the database depends on the parameter.
    void SetUp() override {
        db = GetParam() == Dbms::SQLite ? MakeSqliteDb() : MakePgDb();
        SeedReferenceRows(*db);
    }
};

TEST_P(FillFromPartNumber, TheCompanysLastStoredPositionWithThatNumberFillsTheEmptyFields) {
    StoreTwoAndOne();
    // Another company's later position with the same number is not this company's.
    db->exec("INSERT INTO App7316Position (PosCompanyId, PosOrderId, PosKey, PosPartNumber, "
                                   "PosDescription, PosUnit) VALUES (13, 900, 'X', 'D-8', 'Fremd', 'kg')");
    Form3Harness h(*db, Component::Real);
    std::vector<TextBoxState*> carets;
    // Shows where the form sends the clerk after a fill: to the quantity, the one field that is
    // not taken from the earlier position.
    h->moveCaret = [&](TextBoxState& b) { carets.push_back(&b); };
    h->Form_Load();

    h->Text3.SetText("D-8", true);
    h->Text3_LostFocus();
    EXPECT_EQ(h->Text2.Text(), "Dübel 8 mm");   // order 816's, the most recent
    EXPECT_EQ(h->Text4.Text(), "Pack");
    EXPECT_EQ(h->Text6.Text(), ".35");
    EXPECT_EQ(h->Text5.Text(), "");
    EXPECT_EQ(h->Combo2.ItemData(h->Combo2.ListIndex()), 9);
    EXPECT_EQ(h->Combo1.ItemData(h->Combo1.ListIndex()), 101);
    EXPECT_EQ(carets, std::vector<TextBoxState*>{&h->Text5});
    EXPECT_FALSE(h->PositionSet->HasUnsavedChanges());   // the fields only; nothing added yet

    // A number no position has, or a field already typed: nothing is filled.
    h->NewPosition_Click();
    carets.clear();
    // The first round fails for lack of a match. The second has a match, but the unit is typed
    // beforehand, and one typed field is enough to stop the fill.
    for (const char* part : {"nie", "D-8"}) {
        if (QString::fromUtf8(part) == "D-8") h->Text4.SetText("m", true);
        h->Text3.SetText(QString::fromUtf8(part), true);
        h->Text3_LostFocus();
        EXPECT_EQ(h->Text2.Text(), "") << part;
    }
    EXPECT_TRUE(carets.empty());

    // A stored position is never refilled; a new one selected takes the values into itself.
    h->ListView1.SetSelected(0);
    h->ListView1_ItemClick();
    // With the fields emptied, only the fact that the row is stored can keep the fill from
    // happening.
    for (TextBoxState* b : {&h->Text2, &h->Text4, &h->Text5, &h->Text6}) b->SetText("", true);
    h->Text3.SetText("K-1", true);
    h->Text3_LostFocus();
    EXPECT_EQ(h->Text2.Text(), "");
    h->Undo_Click();   // the part number written into the stored row
    h->NewPosition_Click();
    h->Command2_Click();   // an empty new position, selected next
    const int last = h->ListView1.Count() - 1;
    h->ListView1.SetSelected(last);
    h->ListView1_ItemClick();
    // Quantity and price are emptied by hand, so that all fields count as empty when the part
    // number is left.
    h->Text5.SetText("", true);
    h->Text6.SetText("", true);
    h->Text3.SetText("K-1", true);
    h->Text3_LostFocus();
    // The pointer is kept over the undo, so both checks below look at the same object.
    const PositionPtr p = h->PositionSet->Positions().Items().back();
    // The values are those of order 815's Kleber. The quantity stays 0, as it is not part of the
    // fill.
    EXPECT_EQ(Of(*p), (Values{"K-1", "Kleber", "Tube", 0, 4.5, 7, 102}));
    EXPECT_EQ(h->ListView1.SubItem(last, 1), "Kleber");
    h->Undo_Click();   // the fill is one step
    // The part number remains, because it was a step of its own before the fill; type and class go
    // back to what the empty position had.
    EXPECT_EQ(Of(*p), (Values{"K-1", "", "", 0, 0, 3, 100}));
    EXPECT_TRUE(h.boxes.boxes.empty()) << (h.boxes.boxes.empty() ? "" : h.boxes.boxes[0].text.toStdString());
}

// The generated names become part of the test names, where GoogleTest allows only letters, digits
// and, with care, underscores.
INSTANTIATE_TEST_SUITE_P(Databases, FillFromPartNumber, ::testing::Values(Dbms::SQLite, Dbms::PostgreSQL),
                         [](const auto& param) { return param.param == Dbms::SQLite ? "SQLite" : "PostgreSQL"; });

}  // namespace
}  // namespace app::test
