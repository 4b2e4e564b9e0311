/*
 * Checks ListViewModel, a Qt item model of keyed rows whose sub-items are texts or numbers,
 * through both its own methods and the QAbstractItemModel interface. The fixture gives each test a
 * new model with six columns and a German locale; SignalLog writes the model's signals down as
 * strings, so a test can compare their exact order. Outside a batch a change is told at once;
 * inside a BatchUpdate, Clear followed by the rows again is a rebuild, and the signals come when
 * the outermost batch ends. That is why rebuilds stand in their own braces and are checked after
 * the closing one. Later tests run tables of rebuilds and compare the result with a list built
 * without a batch.
 */
#include "common/Error.h"
#include "support/ErrorNumber.h"
#include "toolkit/ListViewModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <algorithm>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace app {
namespace {

// The fixture's locale, so 2.5 is expected as "2,5" throughout; the comma shows that a cell was
// formatted from a number by the model.
const QLocale kGerman(QLocale::German, QLocale::Germany);
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// Column 0 shows the row's own text and columns 1 to 5 show sub-items 1 to 5, so the quantity is
// sub-item 4 under "Menge". The second value is the width in twips. Many expected signals name
// these column numbers, so a new column in the middle would shift them.
std::vector<ListColumn> PositionColumns() {
    return {{"RecordID", 900}, {"Bezeichnung", 3000}, {"Teilenummer", 1500},
            {"Einheit", 800}, {"Menge", 900}, {"Einzelpreis", 1200}};
}

using test::ErrorNumberOf;

// The model's signals in the order they came.
struct SignalLog {
    // The lambdas hold this and the connections have no context object, so they last as long as
    // the model. A log must therefore stay where it was built (no copy, no move) and must be there
    // whenever the model sends a signal.
    explicit SignalLog(ListViewModel& m) {
        QObject::connect(&m, &QAbstractItemModel::modelAboutToBeReset, [this] { log.push_back("aboutToReset"); });
        QObject::connect(&m, &QAbstractItemModel::modelReset, [this] { log.push_back("reset"); });
        // Rows are written as first-last: one row added to an empty list gives "inserted 0-0".
        QObject::connect(&m, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
            log.push_back("inserted " + std::to_string(first) + "-" + std::to_string(last));
        });
        // Written as the top left and bottom right cell, row before column: "changed 1,1-3,4" is
        // the block of rows 1 to 3 and columns 1 to 4.
        QObject::connect(&m, &QAbstractItemModel::dataChanged, [this](const QModelIndex& a, const QModelIndex& b) {
            log.push_back("changed " + std::to_string(a.row()) + "," + std::to_string(a.column()) + "-" +
                          std::to_string(b.row()) + "," + std::to_string(b.column()));
        });
        QObject::connect(&m, &ListViewModel::selectionChangedByModel,
                         [this](int row) { log.push_back("selected " + std::to_string(row)); });
    }
    // Open to the tests, which empty it between cases so that building the starting list does not
    // count.
    std::vector<std::string> log;
};

class ListViewModelTest : public ::testing::Test {
protected:
    // Columns and locale are set before any row exists and before a test attaches its log or spy,
    // so neither shows up among the signals expected.
    void SetUp() override {
        model.SetColumns(PositionColumns());
        model.SetLocale(kGerman);
    }
    // A row as Form3 builds it.
    int AddPosition(const QString& key, int recordId, double quantity) {
        // Add may throw for a repeated key. Nothing is appended then, so a failed call leaves no
        // half-built row behind.
        const int row = model.Add(key, QString::number(recordId));
        model.AddSubItem(row, QStringLiteral("Schraube"));
        model.AddSubItem(row, QStringLiteral("T-1"));
        model.AddSubItem(row, QStringLiteral("Stk"));
        // AddSubItem appends, so the order of these calls decides the cell: the three texts are
        // sub-items 1 to 3, the quantity is 4 and the fixed 0.5 is 5.
        model.AddSubItem(row, quantity);
        model.AddSubItem(row, 0.5);
        return row;
    }
    // GoogleTest builds a new fixture object for each test, so no rows, tags or selection pass
    // from one test to the next.
    ListViewModel model;
};

TEST_F(ListViewModelTest, RowsOutsideABatchAreInsertedAndChangedCellByCell) {
    SignalLog signals_(model);
    const int row = model.Add("k1", "27");
    model.AddSubItem(row, QStringLiteral("Schraube"));
    // A number lands in sub-item 2 although the other rows of these tests have a text there: the
    // kind belongs to the cell, not to the column.
    model.AddSubItem(row, 2.5);
    model.SetSubItem(row, 1, QStringLiteral("Mutter"));
    // The row's text is column 0, hence the last expected signal "changed 0,0-0,0".
    model.SetText(row, "28");
    EXPECT_EQ(signals_.log, (std::vector<std::string>{"inserted 0-0", "changed 0,1-0,1", "changed 0,2-0,2",
                                                      "changed 0,1-0,1", "changed 0,0-0,0"}));
    EXPECT_EQ(model.Count(), 1);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.columnCount(), 6);
    EXPECT_EQ(model.Key(0), "k1");
    EXPECT_EQ(model.Text(0), "28");
    EXPECT_EQ(model.SubItem(0, 1), "Mutter");
    EXPECT_EQ(model.SubItem(0, 2), "2,5");
    EXPECT_EQ(model.SubItem(0, 3), "");          // not added yet
}

TEST_F(ListViewModelTest, DuplicateKeyIsAnErrorAndLeavesTheListAsItWas) {
    AddPosition("k1", 1, 1);
    AddPosition("k2", 2, 2);
    // Attached after the two good rows, so it counts nothing but what the refused Add might send.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    try {
        model.Add("k1", "3");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), ErrorNo::DuplicateKey);
        EXPECT_EQ(e.Description(), QStringLiteral("Schlüssel ist nicht eindeutig in Auflistung"));
    }
    EXPECT_EQ(inserted.count(), 0);
    ASSERT_EQ(model.Count(), 2);
    EXPECT_EQ(model.Text(1), "2");
    // The last row still has its quantity, so the refused Add has not touched the cells next to
    // the place where its own would have gone.
    EXPECT_EQ(model.SubItem(1, 4), "2");

    // After Clear the key is free again; empty keys are never compared.
    model.Clear();
    EXPECT_NO_THROW(model.Add("k1", "1"));
    EXPECT_NO_THROW(model.Add("", "2"));
    EXPECT_NO_THROW(model.Add("", "3"));
    EXPECT_EQ(model.Count(), 3);
}

TEST_F(ListViewModelTest, BadRowsAndCellsAreErrors) {
    AddPosition("k1", 1, 1);
    // The list has one row, so row 1 is already one past the end. Sub-items count from 1, which
    // makes SubItem(0, 0) an error, and -1 is a legal selection meaning no row, which is why -2
    // stands for the bad one.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"Text(-1)", [&] { model.Text(-1); }},
        {"Text(Count)", [&] { model.Text(1); }},
        {"Key(5)", [&] { model.Key(5); }},
        {"SetText(1)", [&] { model.SetText(1, "x"); }},
        {"AddSubItem(1)", [&] { model.AddSubItem(1, "x"); }},
        {"AddSubItem number(-1)", [&] { model.AddSubItem(-1, 1.0); }},
        {"SubItem(0, 0)", [&] { model.SubItem(0, 0); }},
        {"SetSubItem(0, 0)", [&] { model.SetSubItem(0, 0, "x"); }},
        {"Tag(1)", [&] { model.Tag(1); }},
        {"SetTag(-1)", [&] { model.SetTag(-1, 1); }},
        {"SetSelected(1)", [&] { model.SetSelected(1); }},
        {"SetSelected(-2)", [&] { model.SetSelected(-2); }},
    };
    // ErrorNumberOf runs the call and gives back the number of the error it threw, or 0 if it
    // threw none, so a call that wrongly succeeds fails here under its own name.
    for (const auto& [what, f] : cases) EXPECT_EQ(ErrorNumberOf(f), ErrorNo::IndexOutOfBounds) << what;
    // The refused calls changed nothing: no row became selected and the row's text is the one it
    // was built with.
    EXPECT_EQ(model.SelectedRow(), -1);
    EXPECT_EQ(model.Text(0), "1");
}

TEST_F(ListViewModelTest, NumberCellsFollowTheModelsLocale) {
    const int row = AddPosition("k1", 27, 2.5);
    model.AddSubItem(row, 1234567.25);   // a seventh cell beyond the columns is kept but not shown
    EXPECT_EQ(model.data(model.index(row, 0)).toString(), "27");
    EXPECT_EQ(model.data(model.index(row, 4)).toString(), "2,5");
    EXPECT_EQ(model.data(model.index(row, 5)).toString(), "0,5");
    EXPECT_EQ(model.data(model.index(row, 4), Qt::AccessibleTextRole).toString(), "2,5");
    // SubItem reaches cells beyond the columns, while data does not. The number is written without
    // group separators: 1234567,25 and not 1.234.567,25.
    EXPECT_EQ(model.SubItem(row, 6), "1234567,25");
    EXPECT_FALSE(model.data(model.index(row, 6)).isValid());
    // The cell has a value for display and for accessibility, but gives none for editing.
    EXPECT_FALSE(model.data(model.index(row, 4), Qt::EditRole).isValid());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.SetLocale(kEnglish);
    // One signal covers the whole list, however many number cells the row has.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model.data(model.index(row, 4)).toString(), "2.5");

    // A cell written as text keeps the text exactly.
    model.SetSubItem(row, 4, QStringLiteral("12,5"));
    EXPECT_EQ(model.SubItem(row, 4), "12,5");
}

// Texts and numbers are kept apart; whatever order cells come in, to whichever row, and whatever
// a text later replaces, each row reads back its own cells in their order.
TEST_F(ListViewModelTest, CellsOfBothKindsReadBackInTheirOrder) {
    using Step = std::function<void(ListViewModel&)>;
    struct Case {
        const char* what;
        Step steps;
        std::vector<std::vector<QString>> rows;   // SubItem(row, 1..) afterwards
    };
    // The helpers return steps that capture by value, because the steps run long after the
    // helper's arguments are gone. A step does not name a model, so the same one can run on the
    // fresh list and again in the rebuild.
    auto text = [](int row, const char* t) { return [=](ListViewModel& m) { m.AddSubItem(row, QString::fromUtf8(t)); }; };
    auto number = [](int row, double n) { return [=](ListViewModel& m) { m.AddSubItem(row, n); }; };
    auto set = [](int row, int n, const char* t) { return [=](ListViewModel& m) { m.SetSubItem(row, n, QString::fromUtf8(t)); }; };
    // Joins steps into one. The vector is copied into the closure, which lets a case own its whole
    // script.
    auto all = [](std::vector<Step> steps) {
        return [=](ListViewModel& m) {
            for (const Step& s : steps) s(m);
        };
    };
    // Each case works on two rows that have no sub-items yet. In "to an earlier row again" row 0
    // gets cells after row 1 has begun and must still read 1, a, 4. In "cells set past the end"
    // row 0 is empty when its cell 3 is set, so cells 1 and 2 come into being as empty texts.
    const std::vector<Case> cases = {
        {"row after row", all({text(0, "a"), number(0, 1.5), text(1, "b"), number(1, 2), number(1, 3)}),
         {{"a", "1,5"}, {"b", "2", "3"}}},
        {"to an earlier row again", all({number(0, 1), text(1, "b"), text(0, "a"), number(1, 2), number(0, 4)}),
         {{"1", "a", "4"}, {"b", "2"}}},
        {"a number replaced by a text", all({number(0, 1), text(0, "a"), number(0, 2), text(1, "b"), set(0, 1, "x")}),
         {{"x", "a", "2"}, {"b"}}},
        {"a text replaced by a text", all({text(0, "a"), number(0, 2), text(1, "b"), set(0, 1, "y")}),
         {{"y", "2"}, {"b"}}},
        {"cells set past the end", all({number(1, 5), set(0, 3, "z")}), {{"", "", "z"}, {"5"}}},
        {"a number after 32 texts", all([&] {
             // The number becomes cell 33, behind 32 texts, and row 1 gets its text afterwards, so
             // both the long row and the row behind it are read back.
             std::vector<Step> steps;
             for (int i = 0; i < 32; ++i) steps.push_back(text(0, "t"));
             steps.push_back(number(0, 0.25));
             steps.push_back(text(1, "b"));
             return steps;
         }()),
         {[] {
              std::vector<QString> cells(32, "t");
              cells.push_back("0,25");
              return cells;
          }(),
          {"b"}}},
    };
    for (const Case& c : cases) {
        // Outside a batch this empties the list at once, and both rows are added before the steps
        // because a step may address row 1 first.
        model.Clear();
        model.Add("k0", "0");
        model.Add("k1", "1");
        c.steps(model);
        for (size_t row = 0; row < c.rows.size(); ++row) {
            const std::vector<QString>& cells = c.rows[row];
            for (size_t n = 0; n < cells.size(); ++n)
                EXPECT_EQ(model.SubItem(static_cast<int>(row), static_cast<int>(n) + 1), cells[n])
                    << c.what << " row " << row << " cell " << n + 1;
            // One cell past the expected ones must read empty, which shows that a row has not
            // taken in a cell of its neighbour.
            EXPECT_EQ(model.SubItem(static_cast<int>(row), static_cast<int>(cells.size()) + 1), "") << c.what;
        }
        // A rebuild of the same rows gives the same cells again.
        {
            // The batch has to end before the cells are read again, hence the braces. The rebuild
            // writes the same cells over the old ones, so a place worked out wrongly would show as
            // a cell of another row.
            ListViewModel::BatchUpdate batch(model);
            model.Clear();
            model.Add("k0", "0");
            model.Add("k1", "1");
            c.steps(model);
        }
        for (size_t row = 0; row < c.rows.size(); ++row)
            for (size_t n = 0; n < c.rows[row].size(); ++n)
                EXPECT_EQ(model.SubItem(static_cast<int>(row), static_cast<int>(n) + 1), c.rows[row][n])
                    << c.what << ", rebuilt, row " << row << " cell " << n + 1;
    }
}

TEST_F(ListViewModelTest, HeadersComeFromTheColumns) {
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "RecordID");
    EXPECT_EQ(model.headerData(5, Qt::Horizontal).toString(), "Einzelpreis");
    EXPECT_EQ(model.headerData(4, Qt::Horizontal, Qt::AccessibleTextRole).toString(), "Menge");
    // Column 6 is one past the last, and rows have no headers; both give an invalid QVariant, not
    // an error.
    EXPECT_FALSE(model.headerData(6, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    EXPECT_EQ(model.Columns()[1].widthTwips, 3000);
}

TEST_F(ListViewModelTest, TagHoldsTheVeryObject) {
    auto position = std::make_shared<int>(5);
    const int row = AddPosition("k1", 1, 1);
    // Tag returns a std::any that is empty until something is set.
    EXPECT_FALSE(model.Tag(row).has_value());
    model.SetTag(row, position);
    *std::any_cast<std::shared_ptr<int>>(model.Tag(row)) = 7;
    // any_cast copies the shared_ptr, not the int it points to, so writing through the copy
    // changes the object held here.
    EXPECT_EQ(*position, 7);
    model.Clear();
    EXPECT_EQ(position.use_count(), 1);   // the list let go of it
}

// A row rebuilt over the old row of its number keeps the old tag only for the very same object of
// the same type; else the row takes the tag it is given, and an old tag no row kept is let go.
TEST_F(ListViewModelTest, RebuildKeepsATagOnlyForTheVeryObject) {
    auto first = std::make_shared<int>(1), second = std::make_shared<int>(2), other = std::make_shared<int>(3);
    // Makes the old list whose tags the rebuilds below try to keep. Row 0 holds first and row 1
    // holds second, each counted twice: here and in the list.
    auto build = [&] {
        model.Add("k0", "0");
        model.Add("k1", "1");
        model.SetTag(0, first);
        model.SetTag(1, second);
    };
    build();
    // There is no old row to take a tag from when no batch with a Clear is running, so the answer
    // is false even for the object that is the tag right now.
    EXPECT_FALSE(model.KeepTag(0, first.get())) << "outside a rebuild";
    {
        ListViewModel::BatchUpdate batch(model);
        model.Clear();
        model.Add("k0", "0");
        // A refused KeepTag does not use the old tag up: after two refusals the third call, with
        // the right object and type, still gets it.
        EXPECT_FALSE(model.KeepTag(0, second.get())) << "another object";
        // The address is the same and only the pointer type differs, so this fails if the model
        // compares nothing but addresses.
        EXPECT_FALSE(model.KeepTag(0, reinterpret_cast<const double*>(first.get()))) << "another type";
        EXPECT_TRUE(model.KeepTag(0, first.get()));
        model.Add("k1", "1");   // its old tag neither kept nor set
    }
    EXPECT_EQ(first.use_count(), 2);    // here and in the list, once
    EXPECT_EQ(second.use_count(), 1);   // let go
    EXPECT_EQ(std::any_cast<std::shared_ptr<int>>(model.Tag(0)), first);
    EXPECT_FALSE(model.Tag(1).has_value());
    {
        ListViewModel::BatchUpdate batch(model);
        model.Clear();
        model.Add("k0", "0");
        // The way a caller rebuilds a row: keep the old tag if it is the same object, else set the
        // new one. Here the old tag is first, so other is set and first drops back to one owner.
        if (!model.KeepTag(0, other.get())) model.SetTag(0, other);
        model.Add("k1", "1");
        EXPECT_FALSE(model.KeepTag(1, first.get())) << "row 1 had no tag";
    }
    EXPECT_EQ(std::any_cast<std::shared_ptr<int>>(model.Tag(0)), other);
    EXPECT_EQ(first.use_count(), 1);
    // A tag given as a ready std::any. It also replaces other, which therefore has a single owner
    // at the end.
    model.SetTag(0, std::any(7));
    {
        ListViewModel::BatchUpdate batch(model);
        model.Clear();
        model.Add("k0", "0");
        EXPECT_FALSE(model.KeepTag(0, other.get())) << "an std::any tag";
    }
    EXPECT_EQ(other.use_count(), 1);
}

// A rebuild inside a batch writes over the old cells: each row shows what it was given (the same
// text, another, a number where a text was), and the batch's end lets go of the cells left over.
TEST_F(ListViewModelTest, RebuildShowsItsOwnCellsAndLetsGoOfTheOldOnes) {
    // fromLatin1 makes counted heap data, so isDetached can tell whether the list still shares it.
    // A QStringLiteral has static data and would not serve here.
    const QString kept = QString::fromLatin1("Mutter");
    const QString dropped = QString::fromLatin1("Bolzen");
    for (const QString& key : {QStringLiteral("k1"), QStringLiteral("k2"), QStringLiteral("k3")}) {
        const int row = model.Add(key, key);
        model.AddSubItem(row, key == QStringLiteral("k3") ? dropped : kept);
        model.AddSubItem(row, 2.5);
    }
    {
        ListViewModel::BatchUpdate batch(model);
        model.Clear();
        int row = model.Add(QStringLiteral("k1"), QStringLiteral("k1"));
        model.AddSubItem(row, kept);
        model.AddSubItem(row, 7.0);
        row = model.Add(QStringLiteral("k2"), QStringLiteral("k2"));
        // Row 1 turns the kinds round: a number where the old row had its text and a text where it
        // had its number.
        model.AddSubItem(row, 3.0);
        model.AddSubItem(row, QStringLiteral("Stk"));
    }
    ASSERT_EQ(model.Count(), 2);
    EXPECT_EQ(model.SubItem(0, 1), "Mutter");
    EXPECT_EQ(model.SubItem(0, 2), "7");
    EXPECT_EQ(model.SubItem(1, 1), "3");
    EXPECT_EQ(model.SubItem(1, 2), "Stk");
    EXPECT_EQ(model.SubItem(1, 3), "");
    EXPECT_TRUE(dropped.isDetached());   // the third row's cell is gone with its row
    // Row 0 still shares this text, so the data has a second owner. Without this line the check
    // above would not show that isDetached can tell the two states apart.
    EXPECT_FALSE(kept.isDetached());
}

TEST_F(ListViewModelTest, SelectionIsCheckedAndTold) {
    AddPosition("k1", 1, 1);
    AddPosition("k2", 2, 2);
    SignalLog signals_(model);
    model.SetSelected(1);
    EXPECT_EQ(model.SelectedRow(), 1);
    model.SetSelected(-1);
    EXPECT_EQ(model.SelectedRow(), -1);
    model.SetSelected(0);
    // Clear drops the selection: outside a batch the view is told of the reset first and then of
    // "selected -1", so it does not get a selection for rows it is about to lose.
    model.Clear();
    EXPECT_EQ(model.SelectedRow(), -1);
    EXPECT_EQ(signals_.log, (std::vector<std::string>{"selected 1", "selected -1", "selected 0", "aboutToReset",
                                                      "reset", "selected -1"}));
}

TEST_F(ListViewModelTest, BatchGivesOneResetAndTellsTheSelectionAfterIt) {
    AddPosition("old", 1, 1);
    // Selected before the log is attached. The batch must drop this selection in Clear, yet tell
    // only the last one set, so no "selected -1" is expected.
    model.SetSelected(0);
    SignalLog signals_(model);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    {
        ListViewModel::BatchUpdate batch(model);
        model.Clear();
        {
            ListViewModel::BatchUpdate inner(model);   // nested batches end with the outermost
            for (int i = 0; i < 10000; ++i) {
                // The quantity is i + 0.5, so each row has its own value to find again: row 1234
                // shows "1234,5".
                const int row = AddPosition(QStringLiteral("k%1").arg(i), i, i + 0.5);
                model.SetTag(row, i);
            }
        }
        // The inner batch has ended here and the outer one has not, so no reset may have been
        // sent.
        EXPECT_EQ(reset.count(), 0);
        // Rows added in the batch can be selected at once, though the view does not know them yet.
        // The signal waits until after the reset, when row 9999 exists for the view as well.
        model.SetSelected(9999);
    }
    EXPECT_EQ(signals_.log, (std::vector<std::string>{"aboutToReset", "reset", "selected 9999"}));
    EXPECT_EQ(inserted.count(), 0);
    ASSERT_EQ(model.Count(), 10000);
    EXPECT_EQ(model.rowCount(), 10000);
    EXPECT_EQ(model.Text(9999), "9999");
    EXPECT_EQ(model.data(model.index(1234, 4)).toString(), "1234,5");
    EXPECT_EQ(std::any_cast<int>(model.Tag(4321)), 4321);
    EXPECT_EQ(model.SelectedRow(), 9999);
}

// A rebuild inside a batch (Clear, then the rows again) must refuse a repeated key and keep every
// key findable afterwards, whatever it adds back: the same keys, fewer, more, others, a repeat.
TEST_F(ListViewModelTest, RebuildKeepsKeysUniqueAndFindable) {
    struct Case {
        const char* what;
        std::vector<QString> keys;   // added after the Clear; the list held k0..k9 before
        int rowsBuilt;               // rows left when the rebuild ends (an error stops it)
    };
    std::vector<QString> before;
    for (int i = 0; i < 10; ++i) before.push_back(QStringLiteral("k%1").arg(i));
    const std::vector<Case> cases = {
        {"the same keys", before, 10},
        {"one left out", {"k0", "k1", "k2", "k4", "k5", "k6", "k7", "k8", "k9"}, 9},
        {"the last ones left out", {"k0", "k1", "k2"}, 3},
        {"one more at the end", {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10"}, 11},
        {"other keys", {"a", "b", "k3", "c"}, 4},
        {"swapped", {"k1", "k0", "k2"}, 3},
        {"with empty keys", {"k0", "", "", "k2"}, 4},
        {"a key again after a left-out one", {"k0", "k2", "k0", "k3"}, 2},
        {"an earlier key again", {"k0", "k1", "k2", "k1"}, 3},
        {"none", {}, 0},
    };
    for (const Case& c : cases) {
        model.Clear();
        // Built outside a batch, so each case starts its rebuild from the same ten keys, whatever
        // the case before added to the list.
        for (const QString& k : before) AddPosition(k, 1, 1);
        int32_t error = 0;
        {
            ListViewModel::BatchUpdate batch(model);
            model.Clear();
            // The error is caught inside the batch, so the batch ends in the normal way with the
            // rows added up to then.
            error = ErrorNumberOf([&] {
                for (const QString& k : c.keys) AddPosition(k, 2, 2);
            });
        }
        // Fewer rows than keys means that the rebuild stopped at a repeat: for k0, k2, k0, k3 the
        // third key fails and 2 of 4 rows stay.
        const bool repeated = static_cast<int>(c.keys.size()) != c.rowsBuilt;
        EXPECT_EQ(error, repeated ? ErrorNo::DuplicateKey : 0) << c.what;
        ASSERT_EQ(model.Count(), c.rowsBuilt) << c.what;
        for (int row = 0; row < c.rowsBuilt; ++row) {
            const QString& k = c.keys[static_cast<size_t>(row)];
            EXPECT_EQ(model.Key(row), k) << c.what;
            if (!k.isEmpty()) {
                // Trying to add the key again shows that it is still known. The call must fail, so
                // it leaves the row count as it was while the loop runs.
                EXPECT_EQ(ErrorNumberOf([&] { model.Add(k, "x"); }), ErrorNo::DuplicateKey) << c.what;
            }
        }
        // A key the list does not hold now is free, also one it held before the rebuild.
        EXPECT_EQ(ErrorNumberOf([&] { model.Add("new", "x"); }), 0) << c.what;
        // Looks only at the keys that became rows, since keys after the failing one were not
        // added. If k9 is not among them it must be free, though the list held it before the
        // rebuild.
        const bool k9Listed = std::find(c.keys.begin(), c.keys.begin() + c.rowsBuilt, "k9") != c.keys.begin() + c.rowsBuilt;
        if (!k9Listed) {
            EXPECT_EQ(ErrorNumberOf([&] { model.Add("k9", "x"); }), 0) << c.what;
        }
    }
}

// A rebuild tells the view only what changed when the same keys come back in the same order, and
// is one reset otherwise. Qt's model tester checks every signal; afterwards the list shows what a
// list built outside a batch from the same rows shows.
TEST_F(ListViewModelTest, RebuildTellsTheViewWhatChanged) {
    struct Line {
        QString key;
        int recordId;
        QString description;   // the very text object of the list before, unless a case replaces it
        double quantity;
        // How many sub-items the row gets, counted from the front: 4 leaves out the last number, 0
        // leaves just the row's text.
        int cells = 5;
    };
    std::vector<Line> before;
    for (int i = 0; i < 5; ++i)
        before.push_back({QStringLiteral("k%1").arg(i), i + 1, QStringLiteral("Schraube %1").arg(i), i + 0.5});
    auto build = [](ListViewModel& m, const std::vector<Line>& lines) {
        for (const Line& l : lines) {
            const int row = m.AddWithNumberText(l.key, l.recordId);
            if (l.cells > 0) m.AddSubItem(row, l.description);
            if (l.cells > 1) m.AddSubItem(row, QStringLiteral("T-1"));
            if (l.cells > 2) m.AddSubItem(row, QStringLiteral("Stk"));
            if (l.cells > 3) m.AddSubItem(row, l.quantity);
            if (l.cells > 4) m.AddSubItem(row, 2.0);
        }
    };
    using Edit = std::function<void(std::vector<Line>&)>;
    // Takes count lines out from first on: erase(1, 3) leaves the first and the last of five.
    auto erase = [](size_t first, size_t count) -> Edit {
        return [=](std::vector<Line>& l) { l.erase(l.begin() + first, l.begin() + first + count); };
    };
    const std::vector<std::string> reset{"aboutToReset", "reset"};
    struct Case {
        const char* what;
        Edit edit;
        std::vector<std::string> told;   // before the selection
    };
    // Several changes are told as one block around them: cells 1,1 and 3,4 give "changed 1,1-3,4",
    // row 2 included. Texts count as equal when they share their data, so a deep copy with the
    // same characters is told as changed. As soon as the sequence of keys differs, the rebuild is
    // a reset.
    const std::vector<Case> cases = {
        {"the same rows", [](auto&) {}, {}},
        {"one quantity", [](auto& l) { l[2].quantity = 7; }, {"changed 2,4-2,4"}},
        {"a record id", [](auto& l) { l[4].recordId = 99; }, {"changed 4,0-4,0"}},
        {"cells of two rows", [](auto& l) { l[1].description = "Mutter"; l[3].quantity = 0; }, {"changed 1,1-3,4"}},
        {"an equal text in another object", [](auto& l) { l[0].description = QString(l[0].description.data()); },
         {"changed 0,1-0,1"}},
        // The rows after one of fewer cells have their numbers elsewhere now: those count as changed.
        {"a cell fewer", [](auto& l) { l[3].cells = 4; }, {"changed 3,4-4,5"}},
        {"a cell fewer in the last row", [](auto& l) { l[4].cells = 4; }, {"changed 4,5-4,5"}},
        {"no cells", [](auto& l) { l[0].cells = 0; }, {"changed 0,1-4,5"}},
        {"the first left out", erase(0, 1), reset},
        {"one in the middle left out", erase(2, 1), reset},
        {"the last left out", erase(4, 1), reset},
        {"several left out", erase(1, 3), reset},
        {"one more", [](auto& l) { l.push_back({"k9", 10, "Bolzen", 1}); }, reset},
        {"other keys", [](auto& l) { l[1].key = "a"; }, reset},
        {"swapped", [](auto& l) { std::swap(l[0], l[1]); }, reset},
        {"none", [](auto& l) { l.clear(); }, reset},
        {"a key repeated", [](auto& l) { l[2].key = "k1"; }, reset},
    };
    // Stays attached through all cases and stops the program at the first signal that does not fit
    // the model's rows, such as a reset begun but not ended.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    SignalLog told(model);
    for (const Case& c : cases) {
        model.Clear();
        build(model, before);
        std::vector<Line> after = before;
        c.edit(after);
        const bool repeated = c.what == std::string("a key repeated");
        // Building the starting list sent its own signals; the expected ones begin with the
        // rebuild.
        told.log.clear();
        int32_t error = 0;
        {
            ListViewModel::BatchUpdate batch(model);
            model.Clear();
            error = ErrorNumberOf([&] { build(model, after); });
            EXPECT_EQ(model.rowCount(), 5) << c.what << ": the view's rows until the batch ends";
            // Row 0 must exist to be selected. Without a selection the end of the batch tells
            // "selected -1", which the expected list below takes into account.
            if (!after.empty() && !repeated) model.SetSelected(0);
        }
        EXPECT_EQ(error, repeated ? ErrorNo::DuplicateKey : 0) << c.what;
        // The repeated key is that of the third line, so k0 and k1 are the rows that remain.
        if (repeated) after.resize(2);   // the rows before the error stay
        std::vector<std::string> expected = c.told;
        expected.push_back(!after.empty() && !repeated ? "selected 0" : "selected -1");
        EXPECT_EQ(told.log, expected) << c.what;

        // The yardstick: the same lines in a model that has had no batch and no Clear, so nothing
        // in it can come from earlier rows.
        ListViewModel fresh;
        fresh.SetColumns(PositionColumns());
        fresh.SetLocale(kGerman);
        build(fresh, after);
        ASSERT_EQ(model.rowCount(), fresh.rowCount()) << c.what;
        for (int row = 0; row < fresh.rowCount(); ++row) {
            EXPECT_EQ(model.Key(row), fresh.Key(row)) << c.what;
            for (int column = 0; column < fresh.columnCount(); ++column)
                EXPECT_EQ(model.data(model.index(row, column)), fresh.data(fresh.index(row, column)))
                    << c.what << " row " << row << " column " << column;
        }
        // The distance from the start of the vector is the line's index, which must be the row its
        // key is found in.
        for (const Line& l : after) EXPECT_EQ(model.FindKey(l.key), &l - after.data()) << c.what;
    }
}

// A row taken as it is (AddUnchanged) is the row building it from its object again gives: a table of
// rebuilds, each from a list of five rows built from objects at their stamps. After each: what the
// view was told, how many rows were taken, every cell against a list built from scratch, and the
// same after a rebuild that takes every row it can, and after one that builds every row.
TEST_F(ListViewModelTest, UnchangedRowsAreTheRowsBuildingThemGives) {
    struct Item {
        QString key;
        int recordId;
        QString description;
        double quantity;
        int cells = 5;
        bool extra = false;   // one text cell more, after the shown ones
    };
    // The object and its stamp together decide whether a row may be taken as it is. Stamp 0 means
    // no stamp: such a row is built each time.
    struct Line {
        std::shared_ptr<Item> item;
        uint64_t stamp;
    };
    auto buildRow = [](ListViewModel& m, const Line& l) {
        const Item& it = *l.item;
        const int row = m.AddWithNumberText(it.key, it.recordId);
        if (it.cells > 0) m.AddSubItem(row, it.description);
        if (it.cells > 1) m.AddSubItem(row, QStringLiteral("T-1"));
        if (it.cells > 2) m.AddSubItem(row, QStringLiteral("Stk"));
        if (it.cells > 3) m.AddSubItem(row, it.quantity);
        if (it.cells > 4) m.AddSubItem(row, 2.0);
        if (it.extra) m.AddSubItem(row, QStringLiteral("Zusatz"));
        // The tag is the shared_ptr itself, since AddUnchanged recognises the row by the object it
        // points to and by its type.
        m.SetTag(row, l.item);
        // The stamp comes after the cells, because a cell added or set later makes the row one
        // that is not taken any more.
        m.SetStamp(row, l.stamp);
    };
    // Returns the rows taken.
    auto rebuild = [&](ListViewModel& m, const std::vector<Line>& lines, bool take) {
        int taken = 0;
        // Lives until the lambda returns, so the caller sees the signals and the finished rows as
        // soon as it has the count.
        ListViewModel::BatchUpdate batch(m);
        m.Clear();
        for (const Line& l : lines) {
            // AddUnchanged returns the new row, or -1 without adding anything; the row is then
            // built in the usual way at the same place.
            if (take && m.AddUnchanged(l.item.get(), l.stamp) >= 0) {
                ++taken;
                continue;
            }
            buildRow(m, l);
        }
        return taken;
    };
    // Writes the cells out by itself, without buildRow, tags or stamps, and outside a batch, so it
    // shares no path with the rebuild it judges. The lambda returns nothing, as ASSERT_EQ
    // requires; a failed one leaves the lambda and not the test.
    auto expectRowsOf = [](ListViewModel& m, const std::vector<Line>& lines, const std::string& what) {
        ListViewModel fresh;
        fresh.SetColumns(PositionColumns());
        fresh.SetLocale(kGerman);
        for (const Line& l : lines) {
            const Item& it = *l.item;
            const int row = fresh.AddWithNumberText(it.key, it.recordId);
            for (int c = 0; c < it.cells; ++c) {
                if (c == 0) fresh.AddSubItem(row, it.description);
                else if (c < 3) fresh.AddSubItem(row, c == 1 ? QStringLiteral("T-1") : QStringLiteral("Stk"));
                else fresh.AddSubItem(row, c == 3 ? it.quantity : 2.0);
            }
            if (it.extra) fresh.AddSubItem(row, QStringLiteral("Zusatz"));
        }
        ASSERT_EQ(m.Count(), fresh.Count()) << what;
        ASSERT_EQ(m.rowCount(), fresh.rowCount()) << what;
        for (int row = 0; row < fresh.Count(); ++row) {
            EXPECT_EQ(m.Key(row), fresh.Key(row)) << what << " row " << row;
            EXPECT_EQ(m.Text(row), fresh.Text(row)) << what << " row " << row;
            // Goes past the columns on purpose: sub-item 6 is the extra cell, which data cannot
            // show, and 7 must be empty in both lists.
            for (int n = 1; n <= 7; ++n) EXPECT_EQ(m.SubItem(row, n), fresh.SubItem(row, n)) << what << " row " << row << " cell " << n;
            for (int column = 0; column < fresh.columnCount(); ++column)
                EXPECT_EQ(m.data(m.index(row, column)), fresh.data(fresh.index(row, column))) << what << " row " << row;
            EXPECT_EQ(std::any_cast<std::shared_ptr<Item>>(m.Tag(row)), lines[size_t(row)].item) << what << " row " << row;
            EXPECT_EQ(m.FindKey(lines[size_t(row)].item->key), row) << what;
        }
    };
    using Edit = std::function<void(std::vector<Line>&)>;
    // Swaps in a changed copy with the next stamp, so the line differs from the old row in object
    // and stamp. The old object keeps its values and can be checked for being let go.
    auto changed = [](size_t i, std::function<void(Item&)> change) -> Edit {
        return [=](std::vector<Line>& l) {
            l[i].item = std::make_shared<Item>(*l[i].item);   // the objects of before stay as they were
            change(*l[i].item);
            ++l[i].stamp;
        };
    };
    auto erase = [](std::vector<size_t> rows) -> Edit {
        return [=](std::vector<Line>& l) {
            for (auto it = rows.rbegin(); it != rows.rend(); ++it) l.erase(l.begin() + std::ptrdiff_t(*it));
        };
    };
    const std::vector<std::string> reset{"aboutToReset", "reset"};
    struct Case {
        const char* what;
        Edit edit;
        std::function<void(ListViewModel&)> touch;   // on the list before the rebuild
        // How many rows AddUnchanged must accept. It tells a rebuild that takes rows from one that
        // merely builds equal ones, which the cells alone could not show.
        int taken;
        std::vector<std::string> told;
    };
    // A row left out does not stop the taking: erase({1, 3}) still takes the three rows that
    // remain, but two left out together, erase({1, 2}), let just one of three be taken. A row with
    // a cell fewer lets the rows after it be taken, one with a cell more does not. Changes to
    // text, cells, tag or stamp after building cost the changed row alone.
    const std::vector<Case> cases = {
        {"the same rows", {}, {}, 5, {}},
        {"a quantity and its stamp", changed(2, [](Item& it) { it.quantity = 7; }), {}, 4, {"changed 2,4-2,4"}},
        {"a record id and its stamp", changed(4, [](Item& it) { it.recordId = 99; }), {}, 4, {"changed 4,0-4,0"}},
        {"a stamp, the values not", [](auto& l) { ++l[1].stamp; }, {}, 4, {}},
        {"no stamps", [](auto& l) { for (Line& x : l) x.stamp = 0; }, {}, 0, {}},
        {"an object of the same values at the same stamp",
         [](auto& l) { l[3].item = std::make_shared<Item>(*l[3].item); }, {}, 4, {}},
        {"a cell set after the row was built", {}, [](ListViewModel& m) { m.SetSubItem(1, 1, "Mutter"); }, 4,
         {"changed 1,1-1,1"}},
        // A row whose cells moved elsewhere is compared cell by cell no more: all its cells count.
        {"a number cell set as a text", {}, [](ListViewModel& m) { m.SetSubItem(1, 4, "viel"); }, 4,
         {"changed 1,1-1,5"}},
        {"the text set", {}, [](ListViewModel& m) { m.SetText(3, "x"); }, 4, {"changed 3,0-3,0"}},
        // The rows after a left-out one move up by one, with the texts kept beside the rows.
        {"the text set, a row before it left out", erase({1}), [](ListViewModel& m) { m.SetText(3, "x"); }, 3, reset},
        {"a cell added", {}, [](ListViewModel& m) { m.AddSubItem(0, "Zusatz"); }, 4, {"changed 0,1-0,5"}},
        {"another tag", {}, [](ListViewModel& m) { m.SetTag(2, std::any(5)); }, 4, {}},
        {"a stamp of another row", {}, [](ListViewModel& m) { m.SetStamp(0, 2); }, 4, {}},
        // Rows after one of fewer cells take their cells up to where they belong now.
        {"a cell fewer", changed(1, [](Item& it) { it.cells = 4; }), {}, 4, {"changed 1,5-1,5"}},
        {"no cells", changed(0, [](Item& it) { it.cells = 0; }), {}, 4, {"changed 0,1-0,5"}},
        // One cell more: the next rows' cells were written over, so they are built again.
        {"a cell more", changed(1, [](Item& it) { it.extra = true; }), {}, 1, {"changed 1,1-4,5"}},
        {"the first left out", erase({0}), {}, 4, reset},
        {"one in the middle left out", erase({2}), {}, 4, reset},
        {"the last left out", erase({4}), {}, 4, reset},
        {"two apart left out", erase({1, 3}), {}, 3, reset},
        {"two together left out", erase({1, 2}), {}, 1, reset},
        {"left out, then one changed", [&](auto& l) { erase({1})(l); changed(2, [](Item& it) { it.quantity = 3; })(l); },
         {}, 3, reset},
        {"left out after a row of fewer cells",
         [&](auto& l) { changed(0, [](Item& it) { it.cells = 3; })(l); erase({1})(l); }, {}, 3, reset},
        {"swapped", [](auto& l) { std::swap(l[0], l[1]); }, {}, 1, reset},
        {"one more at the end", [](auto& l) { l.push_back({std::make_shared<Item>(Item{"k9", 10, "Bolzen", 1}), 1}); },
         {}, 5, reset},
        {"one more in the middle",
         [](auto& l) { l.insert(l.begin() + 2, Line{std::make_shared<Item>(Item{"k9", 10, "Bolzen", 1}), 1}); }, {},
         2, reset},
        {"none", [](auto& l) { l.clear(); }, {}, 0, reset},
    };
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    SignalLog told(model);
    for (const Case& c : cases) {
        // New objects for each case, as the use counts are checked below. The stamps run from 1 to
        // 5, so no two rows share one and giving row 0 the stamp 2 makes it differ from its line.
        std::vector<Line> before;
        for (int i = 0; i < 5; ++i)
            before.push_back({std::make_shared<Item>(Item{QStringLiteral("k%1").arg(i), i + 1,
                                                          QStringLiteral("Schraube %1").arg(i), i + 0.5}),
                              uint64_t(i + 1)});
        model.Clear();
        for (const Line& l : before) buildRow(model, l);
        // Changes the old list behind its stamps, so a row whose object and stamp still match must
        // be refused all the same.
        if (c.touch) c.touch(model);
        std::vector<Line> after = before;
        if (c.edit) c.edit(after);
        told.log.clear();
        EXPECT_EQ(rebuild(model, after, true), c.taken) << c.what;
        std::vector<std::string> expected = c.told;
        // Clear drops the selection and the rebuild sets none, so the batch ends by telling -1,
        // also where no cell changed.
        expected.push_back("selected -1");
        EXPECT_EQ(told.log, expected) << c.what;
        expectRowsOf(model, after, c.what);
        for (const Line& l : before) {
            const bool listed = std::any_of(after.begin(), after.end(), [&](const Line& a) { return a.item == l.item; });
            if (!listed) {
                // The one owner left is the line in before. A higher count would mean that the
                // model still holds the tag of a row it no longer has.
                EXPECT_EQ(l.item.use_count(), 1) << c.what << ": the list let go of " << l.item->key.toStdString();
            }
        }
        told.log.clear();
        // The rebuild before left each row built or taken at its present stamp, so the second one
        // must take every row whose stamp is not 0, even rows that were touched or had moved.
        const auto stamped = std::count_if(after.begin(), after.end(), [](const Line& l) { return l.stamp != 0; });
        EXPECT_EQ(rebuild(model, after, true), int(stamped)) << c.what << ", again";
        if (!after.empty()) {
            EXPECT_EQ(told.log, std::vector<std::string>{"selected -1"}) << c.what << ", again";
        }
        expectRowsOf(model, after, std::string(c.what) + ", again");
        // Builds each row over the ones just taken, which checks that taken rows left the list in
        // a state that can be written over.
        rebuild(model, after, false);
        expectRowsOf(model, after, std::string(c.what) + ", built");
    }
    // Taken only as a tag of the type it was set as, and only inside a rebuild.
    model.Clear();
    auto item = std::make_shared<Item>(Item{"k0", 1, "Schraube", 1});
    buildRow(model, {item, 7});
    EXPECT_EQ(model.AddUnchanged(item.get(), 7), -1) << "outside a rebuild";
    {
        ListViewModel::BatchUpdate batch(model);
        model.Clear();
        EXPECT_EQ(model.AddUnchanged(reinterpret_cast<const int*>(item.get()), 7), -1) << "another type";
        EXPECT_EQ(model.AddUnchanged(item.get(), 8), -1) << "another stamp";
        // The two refusals before did not use the old row up, so the matching call still gets it,
        // as row 0.
        EXPECT_EQ(model.AddUnchanged(item.get(), 7), 0);
    }
    EXPECT_EQ(model.Count(), 1);
    EXPECT_EQ(model.SubItem(0, 1), "Schraube");
}

// Many rebuilds that each leave one key out and add a new one (delete, then add, again and again):
// the keys left out are free, all others findable in their rows.
TEST_F(ListViewModelTest, KeysLeftOutByRebuildsAreFreeAndTheRestFindable) {
    // Mirrors the model: the key at index i belongs in row i, so each change below is made to
    // both.
    std::vector<QString> keys;
    for (int i = 0; i < 40; ++i) keys.push_back(QStringLiteral("k%1").arg(i));
    for (const QString& k : keys) model.Add(k, "x");
    int next = 40;
    for (int round = 0; round < 300; ++round) {
        // The vector holds 40 keys whenever a round begins, and steps of 7 move the gap about:
        // index 0, then 7, and 42 % 40 = 2 in round 6. As 7 and 40 have no common divisor, each
        // position gets its turn.
        keys.erase(keys.begin() + (round * 7) % static_cast<int>(keys.size()));
        {
            ListViewModel::BatchUpdate batch(model);
            model.Clear();
            for (const QString& k : keys) model.Add(k, "x");
        }
        const QString added = QStringLiteral("k%1").arg(next++);
        // Outside the batch, so single adds and rebuilds work on the same store of keys in turn.
        // It brings the list back to 40 rows.
        model.Add(added, "x");
        keys.push_back(added);
    }
    ASSERT_EQ(model.Count(), 40);
    for (int row = 0; row < 40; ++row) EXPECT_EQ(model.FindKey(keys[static_cast<size_t>(row)]), row);
    // After 300 rounds next is 340: 40 of those keys are listed and the other 300 must not be
    // found.
    for (int i = 0; i < next; ++i) {
        const QString k = QStringLiteral("k%1").arg(i);
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) {
            EXPECT_EQ(model.FindKey(k), -1) << i;
        }
    }
}

// A row added with its sub-items in one call is the row of AddWithNumberText and one AddSubItem
// for each, with the same signals, outside a batch and in rebuilds of every kind.
TEST_F(ListViewModelTest, RowInOneCallIsTheRowOfSubItemsOneByOne) {
    // The values below hold pointers to these strings, so they must outlive the table. The last
    // one is a null QString, which is still a text because the pointer to it is not null.
    const QString a = QStringLiteral("Schraube"), b = QStringLiteral("Stk"), other = QStringLiteral("Mutter"), null;
    using V = ListViewModel::SubItemValue;
    // Read as builds[n][i], the values of row i in build n. A null pointer marks a number;
    // otherwise the number beside it is not used. The second build repeats the first one, and the
    // others change values, kinds and lengths over the rows of the build before.
    const std::vector<std::vector<std::vector<V>>> builds = {
        {{{&a, 0}, {nullptr, 1.5}, {&b, 0}}, {{&a, 0}, {nullptr, 2}, {&b, 0}}},        // first, outside a batch
        {{{&a, 0}, {nullptr, 1.5}, {&b, 0}}, {{&a, 0}, {nullptr, 2}, {&b, 0}}},        // the same again
        {{{&a, 0}, {nullptr, 7}, {&b, 0}}, {{&other, 0}, {nullptr, 2}, {&b, 0}}},      // changed values
        {{{&a, 0}, {nullptr, 7}, {&null, 0}}, {{&other, 0}, {nullptr, 2}, {&b, 0}}},   // a null text
        {{{&a, 0}, {&b, 0}, {nullptr, 7}}, {{&other, 0}, {nullptr, 2}}},               // other kinds, fewer
        {{{&a, 0}, {&b, 0}, {nullptr, 7}, {nullptr, 8}}, {{&other, 0}, {nullptr, 2}}}, // one more
    };
    auto add = [](ListViewModel& m, int i, const std::vector<V>& values, bool oneCall) {
        const QString key = QStringLiteral("k%1").arg(i);
        if (oneCall) {
            // A braced list has its length fixed in the source, so each number of values needs a
            // call of its own. The default branch reads four, so a row in the table must have two,
            // three or four values.
            switch (values.size()) {
            case 2: m.AddWithNumberText(key, i, {values[0], values[1]}); return;
            case 3: m.AddWithNumberText(key, i, {values[0], values[1], values[2]}); return;
            default: m.AddWithNumberText(key, i, {values[0], values[1], values[2], values[3]}); return;
            }
        }
        const int row = m.AddWithNumberText(key, i);
        for (const V& v : values) {
            if (v.text) m.AddSubItem(row, *v.text);
            else m.AddSubItem(row, v.number);
        }
    };
    ListViewModel oneByOne, inOneCall;
    for (ListViewModel* m : {&oneByOne, &inOneCall}) {
        m->SetColumns(PositionColumns());
        m->SetLocale(kGerman);
    }
    SignalLog toldOneByOne(oneByOne), toldInOneCall(inOneCall);
    for (size_t n = 0; n < builds.size(); ++n) {
        for (ListViewModel* m : {&oneByOne, &inOneCall}) {
            // Opened from the second build on. It ends with the loop body of its own model, so
            // both models have sent their signals before the logs are compared.
            std::optional<ListViewModel::BatchUpdate> batch;
            if (n > 0) {
                batch.emplace(*m);
                m->Clear();
            }
            for (size_t i = 0; i < builds[n].size(); ++i) add(*m, static_cast<int>(i), builds[n][i], m == &inOneCall);
        }
        // The logs are not emptied between builds, so after a difference the later builds fail
        // too; the first failing number is the one to look at.
        EXPECT_EQ(toldInOneCall.log, toldOneByOne.log) << "build " << n;
        ASSERT_EQ(inOneCall.rowCount(), oneByOne.rowCount());
        for (int row = 0; row < oneByOne.rowCount(); ++row)
            for (int column = 0; column < oneByOne.columnCount(); ++column)
                EXPECT_EQ(inOneCall.data(inOneCall.index(row, column)), oneByOne.data(oneByOne.index(row, column)))
                    << "build " << n << " row " << row << " column " << column;
    }
}

TEST_F(ListViewModelTest, ErrorInsideABatchStillEndsTheReset) {
    QSignalSpy aboutToReset(&model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    try {
        // Stands inside the try block, so unwinding destroys it and ends the batch before the
        // handler runs. Declared outside, it would still be open when the counts below are
        // checked.
        ListViewModel::BatchUpdate batch(model);
        AddPosition("k1", 1, 1);
        AddPosition("k2", 2, 2);
        AddPosition("k1", 3, 3);
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), ErrorNo::DuplicateKey);
    }
    // Both signals must come in a pair: a view that has been told of a coming reset waits for its
    // end before it uses the model again.
    EXPECT_EQ(aboutToReset.count(), 1);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.Count(), 2);   // the rows before the error stay
    // The model is usable outside a batch again.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // With a batch still open this row would be held back for the reset, so one rowsInserted shows
    // that the model is back to telling changes at once.
    AddPosition("k3", 3, 3);
    EXPECT_EQ(inserted.count(), 1);
}

}  // namespace
}  // namespace app
