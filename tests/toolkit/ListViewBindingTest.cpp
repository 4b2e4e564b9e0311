/*
 * Checks BindListView, which joins a QTreeView to a ListViewModel: look and column widths,
 * selection in both directions, rebuilds, tooltips and alignment. The fixture binds a model that
 * already holds two columns and five rows, and its batches, like those in the tests, end with the
 * scope of their BatchUpdate object. Tests with clicks, keys, scrolling or tooltips first show the
 * window, since these need a laid-out view. viewRows() reads the view's own selection, to be
 * compared with SelectedRow() of the model.
 */
#include "toolkit/ListViewModel.h"
#include "toolkit/QtBindings.h"
#include "toolkit/Twips.h"
#include "WidgetWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QScrollBar>
#include <QHeaderView>
#include <QHelpEvent>
#include <QToolTip>
#include <QSignalSpy>
#include <QTreeView>
#include <gtest/gtest.h>

namespace app {
namespace {

class ListViewBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        view = window.add(new QTreeView);
        view->setObjectName("ListView1");
        // The view is the model's parent and deletes it, so the fixture holds plain pointers.
        model = new ListViewModel(view);
        // Widths are in twips, 1440 to the inch: one inch for the first column and two for the
        // second.
        model->SetColumns({{"Kennung", 1440}, {"Name", 2880}});
        fill(5);
        BindListView(view, model);
    }
    // Replaces all rows in one batch. Row 0 gets key "k0", text "1" and sub-item "Mandant 1".
    void fill(int rows) {
        ListViewModel::BatchUpdate batch(*model);
        model->Clear();
        for (int i = 0; i < rows; ++i) {
            const int row = model->Add(QStringLiteral("k%1").arg(i), QString::number(i + 1));
            model->AddSubItem(row, QStringLiteral("Mandant %1").arg(i + 1));
        }
    }
    QList<int> viewRows() const {
        QList<int> rows;
        for (const QModelIndex& i : view->selectionModel()->selectedRows()) rows.push_back(i.row());
        return rows;
    }
    test::WidgetWindow window;
    QTreeView* view = nullptr;
    ListViewModel* model = nullptr;
};

TEST_F(ListViewBindingTest, ReportModeSettingsAndColumnWidths) {
    EXPECT_EQ(view->model(), model);
    EXPECT_FALSE(view->rootIsDecorated());
    EXPECT_TRUE(view->uniformRowHeights());
    EXPECT_EQ(view->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(view->allColumnsShowFocus());
    EXPECT_FALSE(view->isSortingEnabled());
    EXPECT_EQ(view->header()->sectionResizeMode(0), QHeaderView::Interactive);
    // One inch in pixels: at 96 dpi this column is 96 wide and the next one 192.
    EXPECT_EQ(view->header()->sectionSize(0), view->logicalDpiX());
    EXPECT_EQ(view->header()->sectionSize(1), 2 * view->logicalDpiX());
    EXPECT_EQ(view->accessibleName(), "ListView1");

    // The fixture's view had no accessible name and got its object name. A name given beforehand
    // must stay.
    QTreeView named;
    named.setAccessibleName("Mandanten");
    ListViewModel other;
    BindListView(&named, &other);
    EXPECT_EQ(named.accessibleName(), "Mandanten");
}

TEST_F(ListViewBindingTest, UserSelectionReachesTheModel) {
    ASSERT_TRUE(window.showActive());
    QSignalSpy told(model, &ListViewModel::selectionChangedByModel);
    // Aims at the second column, so the test also shows that a click beside the first column
    // selects the row.
    const QRect third = view->visualRect(model->index(2, 1));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, third.center());
    EXPECT_EQ(model->SelectedRow(), 2);

    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(model->SelectedRow(), 3);
    EXPECT_EQ(viewRows(), QList<int>{3});
    // The click on row 2 and the key to row 3 make two changes.
    EXPECT_EQ(told.count(), 2);   // once per change: no echo back from the view
}

TEST_F(ListViewBindingTest, ModelSelectionReachesTheView) {
    model->SetSelected(1);
    EXPECT_EQ(viewRows(), QList<int>{1});
    EXPECT_EQ(view->currentIndex().row(), 1);
    model->SetSelected(4);
    EXPECT_EQ(viewRows(), QList<int>{4});
    // -1 takes the selection away, in the view as well.
    model->SetSelected(-1);
    EXPECT_TRUE(viewRows().isEmpty());
    EXPECT_EQ(model->SelectedRow(), -1);
}

TEST_F(ListViewBindingTest, ResetsKeepViewAndModelInStep) {
    model->SetSelected(3);
    model->Clear();
    EXPECT_TRUE(viewRows().isEmpty());
    EXPECT_EQ(view->model()->rowCount(), 0);

    // A rebuild that selects a row inside the batch: the view shows it once the reset is done.
    {
        // The batch has its own block because the view is told only when the object is destroyed;
        // the checks come after that.
        ListViewModel::BatchUpdate batch(*model);
        for (int i = 0; i < 1000; ++i) model->Add(QStringLiteral("n%1").arg(i), QString::number(i));
        model->SetSelected(999);
    }
    EXPECT_EQ(viewRows(), QList<int>{999});
    EXPECT_EQ(view->model()->rowCount(), 1000);

    // Resets that leave the model's selection alone (rows appended in a batch, new columns)
    // leave it in the view too.
    model->SetSelected(7);
    {
        ListViewModel::BatchUpdate batch(*model);
        model->Add("more", "1000");
    }
    EXPECT_EQ(viewRows(), QList<int>{7});
    model->SetColumns({{"Kennung", 1440}});
    EXPECT_EQ(viewRows(), QList<int>{7});
    EXPECT_EQ(model->SelectedRow(), 7);
}

// A rebuild of the same rows (as after "Speichern") is told as changed cells, not a reset: the view
// keeps its place, shows the logic's selection as its selected and current row, and shows and
// announces the new texts.
TEST_F(ListViewBindingTest, RebuildOfTheSameRowsKeepsTheViewWhereItWas) {
    // Declared outside the lambda, so that a test step can change one name and rebuild with the
    // rest unchanged.
    std::vector<QString> names;
    for (int i = 0; i < 300; ++i) names.push_back(QStringLiteral("Mandant %1").arg(i + 1));
    auto rebuild = [&](int selected) {
        ListViewModel::BatchUpdate batch(*model);
        model->Clear();
        for (int i = 0; i < 300; ++i) {
            const int row = model->AddWithNumberText(QStringLiteral("k%1").arg(i), i + 1);
            model->AddSubItem(row, names[static_cast<size_t>(i)]);
        }
        model->SetSelected(selected);
    };
    // The fixture filled 5 rows and this makes 300. The spies are created later, so this reset
    // isn't counted.
    rebuild(-1);   // more rows than before: a reset
    ASSERT_TRUE(window.showActive());
    // A width other than the one from SetColumns, to show later that the rebuild leaves it alone.
    view->header()->resizeSection(1, 250);
    model->SetSelected(200);
    view->scrollTo(model->index(200, 0), QAbstractItemView::PositionAtCenter);
    QApplication::processEvents();
    const int scrolled = view->verticalScrollBar()->value();
    // Without a scrolled view, the later check for an unchanged position would prove nothing.
    ASSERT_GT(scrolled, 0);

    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    // The renamed row 210 and the newly selected row 205 differ on purpose: the one dataChanged
    // must name just cell (210, 1), and the selection must move without another.
    names[210] = QStringLiteral("Umbenannt");
    rebuild(205);
    QApplication::processEvents();
    EXPECT_EQ(reset.count(), 0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), model->index(210, 1));
    EXPECT_EQ(changed[0][1].toModelIndex(), model->index(210, 1));
    EXPECT_EQ(view->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(view->header()->sectionSize(1), 250);
    EXPECT_EQ(viewRows(), QList<int>{205});
    EXPECT_EQ(view->currentIndex().row(), 205);
    EXPECT_EQ(view->model()->data(view->model()->index(210, 1)).toString(), "Umbenannt");
    // Asks through the accessibility interface, as a screen reader would, since this may hold
    // other texts than the model.
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view);
    ASSERT_TRUE(table && table->tableInterface());
    QAccessibleInterface* cell = table->tableInterface()->cellAt(210, 1);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->text(QAccessible::Name), "Umbenannt");

    // The same rows with nothing changed: nothing to tell but the selection, which stays.
    rebuild(205);
    EXPECT_EQ(reset.count(), 0);
    // Still the one signal from the renaming, as the second rebuild brings the same texts.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(viewRows(), QList<int>{205});

    // One row left out: a reset, after which the view shows the logic's selection again.
    names.pop_back();
    {
        ListViewModel::BatchUpdate batch(*model);
        model->Clear();
        for (int i = 0; i < 299; ++i) {
            const int row = model->AddWithNumberText(QStringLiteral("k%1").arg(i), i + 1);
            model->AddSubItem(row, names[static_cast<size_t>(i)]);
        }
        model->SetSelected(7);
    }
    // 299 rows against 300 before can't be told as changed cells alone, so this is the first reset
    // since the spies were set up.
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(view->model()->rowCount(), 299);
    EXPECT_EQ(viewRows(), QList<int>{7});
    EXPECT_EQ(view->currentIndex().row(), 7);
}

TEST_F(ListViewBindingTest, WidthsTheUserSetSurviveARebuild) {
    view->header()->resizeSection(1, 333);
    // Goes from five rows to three, so the row count changes while the columns stay as they were.
    // That must not bring back the two-inch width.
    fill(3);
    EXPECT_EQ(view->header()->sectionSize(1), 333);

    // New columns, in contrast, bring their own widths: 2880 twips are two inches and 720 half an
    // inch, which is 48 pixels at 96 dpi.
    model->SetColumns({{"A", 720}, {"B", 720}, {"C", 2880}});
    EXPECT_EQ(view->header()->sectionSize(2), 2 * view->logicalDpiX());
    EXPECT_EQ(view->header()->sectionSize(0), TwipsToPixelsX(720, view));
}

TEST_F(ListViewBindingTest, ACutCellShowsItsWholeTextAsATooltip) {
    ASSERT_TRUE(window.showActive());
    model->SetSubItem(0, 1, QStringLiteral("Ein sehr langer Mandantenname, den die Spalte abschneidet"));
    // 40 pixels are far too few for the long name, while the "1" in the first column still fits.
    view->header()->resizeSection(1, 40);
    // Sends the tooltip event straight to the viewport, so no mouse has to rest there, and gives
    // an empty string when no tip is showing.
    auto tipAt = [&](int row, int column) {
        const QRect cell = view->visualRect(model->index(row, column));
        QHelpEvent help(QEvent::ToolTip, cell.center(), view->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(view->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // The cell that fits first: a tip once shown goes only after a delay.
    EXPECT_EQ(tipAt(0, 0), QString()) << "a cell that fits has none";
    EXPECT_EQ(tipAt(0, 1), model->SubItem(0, 1));
    // Hides the tip at once, so the next check can't read this one.
    QToolTip::hideText();

    // A list with a tooltip of its own (the keys that open a row) shows it where no cell is cut.
    view->setToolTip(QStringLiteral("Strg+Eingabe öffnet die Zeile"));
    EXPECT_EQ(tipAt(0, 0), view->toolTip());
    // For a cut cell, its full text goes before the list's own tooltip.
    EXPECT_EQ(tipAt(0, 1), model->SubItem(0, 1));
    QToolTip::hideText();
}

TEST_F(ListViewBindingTest, ColumnsAlignTheirCellsAndHeaders) {
    // The first column names no alignment: its cells report left, while its header reports
    // nothing.
    model->SetColumns({{"Name", 2000}, {"Menge", 1000, Qt::AlignRight | Qt::AlignVCenter}});
    model->AddSubItem(0, 2.5);
    EXPECT_EQ(model->data(model->index(0, 1), Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(model->data(model->index(0, 0), Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_FALSE(model->headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).isValid()) << "the header's own default";
}

}  // namespace
}  // namespace app
