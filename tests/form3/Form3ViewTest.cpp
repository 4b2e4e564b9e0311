// The position editor with real widgets (offscreen), on a real SQLite file with the real component.
#include "support/Form3Support.h"

#include "forms/Form3/Form3View.h"
#include "forms/Form3/Form3Window.h"
#include "forms/shared/FormDialog.h"
#include "toolkit/Twips.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <gtest/gtest.h>

namespace app::test {
namespace {

// Drives the position editor's real dialog with synthetic clicks, keys, pastes and activation
// changes, and checks both what the widgets show and what reaches the SQLite file. SetUp stores
// two positions through a separate harness, and a test then normally calls Open, which connects,
// loads and shows the window. Input goes to widgets found by object name; results are read from
// the widgets, from window->Logic() or with SQL on db. Message boxes are collected in boxes, where
// an answer is queued before the action that asks, so an empty list means that the clerk was asked
// and told nothing. TearDown unloads the window before the connection closes.
class Form3ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = MakeSqliteDb();
        SeedReferenceRows(*db);
        // Two stored positions to start from.
        Form3Harness h(*db, Form3Harness::Component::Real);
        h->Form_Load();
        // The order and the quantity are relied on by the tests below: row 0 is "Dübel", row 1 is
        // "Kleber", both with quantity 2. A third entry here would shift their row counts and
        // stored counts.
        for (const char* d : {"Dübel", "Kleber"}) {
            h->Text2.SetText(QString::fromUtf8(d), true);
            h->Text5.SetText("2", true);
            h->Command2_Click();
        }
        h->Command3_Click();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // half-filled table. TearDown still runs then, which is one reason for its null checks.
        ASSERT_TRUE(h.boxes.boxes.empty());
    }

    // Opens a window as the chain does, shown without its own event loop so the test can drive it.
    void Open() {
        // The window gets a connection of its own to the file that SetUp filled, so it starts from
        // stored rows and not from anything the harness held in memory.
        connection = QtConnectionFactory().Open(db->connectString());
        state.Connection = connection;
        state.SelectedCompanyId = kCompany;
        state.SelectedOrderId = kOrder;
        // The lambda captures the fixture and reads connection when it is called, not now. The
        // connection must therefore be open whenever the window asks for its positions.
        services.createAdditionalPositions = [this] {
            return CreateDbAdditionalPositions(connection->ConnectionName(), connection->GetDbms());
        };
        window = std::make_unique<Form3Window>(state, services, nullptr);
        window->Load();
        dlg = window->Dialog();
        dlg->show();
        // Focus and key handling depend on an active window: QApplication::focusWidget() is null
        // while no window of the application is active, and FocusName would then give an empty
        // string.
        QApplication::setActiveWindow(dlg);
        // ASSERT leaves this helper, not the test that called it; the test goes on with the
        // failure recorded. It stands last so that window and dlg are already set by then.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
    }
    // The order matters: the window is unloaded and destroyed while its connection is still open,
    // then the shared state lets go of the connection, and it is closed last. Window or connection
    // may be null, as in the modal test, which never fills the window member, or after a failed
    // SetUp.
    void TearDown() override {
        if (window) window->Unload();
        window.reset();
        state.Connection.reset();
        if (connection) connection->Close();
    }

    // Looks a widget up by object name and class together, so a widget of the right name but
    // another class is not found either. ASSERT needs a void function, hence EXPECT here: a miss
    // is recorded with the name and null is returned, which callers can ASSERT on.
    template <class W>
    W* Find(const char* name) {
        W* w = dlg->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // visualRect gives viewport coordinates, so the click has to go to the viewport and not to the
    // tree itself. Column 1 holds the description; the centre of its cell lies well inside the
    // row.
    void ClickRow(int row) {
        auto* tree = Find<QTreeView>("ListView1");
        const QRect r = tree->visualRect(tree->model()->index(row, 1));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r.center());
    }
    // Gives an empty string when nothing has the focus, so a comparison fails with a readable
    // message instead of dereferencing null.
    QString FocusName() const { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }
    // Counts rows in the table, not positions in the window. After taking another clerk's save
    // with one unsaved addition, the list shows 4 rows while this gives 3.
    int StoredCount() const {
        return db->scalar("SELECT COUNT(*) FROM App7316Position WHERE PosCompanyId = 12 AND PosOrderId = 815").toInt();
    }

    std::unique_ptr<TestDb> db;
    Module1 state;
    ScriptedMessageBoxes boxes;
    ScriptedWaitCursor wait;
    // Built from boxes and wait, so it must stay declared after them: members are initialised in
    // the order of their declaration.
    FormServices services{boxes, wait};
    std::shared_ptr<QtDbConnection> connection;
    std::unique_ptr<Form3Window> window;
    // Borrowed from window and fetched anew by each Open; widgets found through an earlier dialog
    // must not be used after the window has been replaced.
    QDialog* dlg = nullptr;
};

TEST_F(Form3ViewTest, ControlsStandWhereTheLayoutPutsThem) {
    Open();
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Zusätzliche Positionen für Auftrag: 815"));
    // A twip is 1/1440 inch, so at 96 dpi 15 twips make a pixel and 11250 x 5985 would be 750 x
    // 399 pixels. The helper is given dlg and computes the expected size for it, so no pixel
    // numbers are fixed here.
    EXPECT_EQ(dlg->size(), TwipsSize(11250, 5985, dlg));
    // Equal minimum and maximum sizes are what keeps the window from being resized; the check on
    // the flags below rules out the minimise and maximise buttons as well.
    EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize());
    EXPECT_FALSE(dlg->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    struct Place { const char* name; const char* accessible; int l, t, w, h; };
    // Positions and sizes are in twips. For an input field the second text is that of its label,
    // since a box has no caption of its own to be announced by; for a button it is its caption.
    const Place places[] = {
        {"ListView1", "Positionen", 60, 60, 11115, 3075},
        {"Text3", "Teile-Nr.:", 1680, 3420, 2775, 285},
        {"Combo2", "Typ:", 5700, 3420, 2355, 315},
        {"Text2", "Bezeichnung:", 1680, 3720, 6375, 285},
        {"Text4", "Einheit:", 1680, 4020, 1935, 285},
        {"Text5", "Menge:", 4560, 4020, 1095, 285},
        {"Text6", "Einzelpreis:", 6960, 4020, 1095, 285},
        {"Combo1", "Produktklasse:", 1680, 4320, 2775, 315},
        {"Command2", "Hinzufügen", 8760, 3420, 1575, 375},
        {"Command3", "Speichern", 8760, 3840, 1575, 375},
        {"Command1", "Position löschen", 8760, 4260, 1575, 375},
        {"Command4", "Alles löschen", 8760, 4680, 1575, 375},
    };
    for (const Place& p : places) {
        QWidget* w = Find<QWidget>(p.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), TwipsRect(p.l, p.t, p.w, p.h, dlg)) << p.name;
        EXPECT_EQ(w->accessibleName(), QString::fromUtf8(p.accessible)) << p.name;
    }
    // Just the left edge of these rectangles is compared below, along with the text; top, width
    // and height do not enter the check.
    const Place labels[] = {
        {"Label3_0", "Teile-Nr.:", 120, 3480, 1035, 195}, {"Label3_1", "Typ:", 4680, 3480, 795, 255},
        {"Label4", "Bezeichnung:", 120, 3780, 1335, 195}, {"Label3_3", "Einheit:", 120, 4080, 1275, 195},
        {"Label3_4", "Menge:", 3840, 4080, 1275, 195},    {"Label3_5", "Einzelpreis:", 5940, 4080, 1275, 195},
        {"Label3_2", "Produktklasse:", 120, 4380, 1275, 195},
    };
    for (const Place& p : labels) {
        auto* l = Find<QLabel>(p.name);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->text(), QString::fromUtf8(p.accessible));
        // At its place, unless its text needs the room before its field; its size follows its
        // text (the fit is checked at every scale below).
        const int place = TwipsRect(p.l, p.t, p.w, p.h, dlg).x();
        // Either the label stands at its layout position, or it was moved left to end just before
        // its field. QRect::right() is the last pixel inside: a label ending at pixel 99 needs its
        // field at 103, which leaves pixels 100 to 102 free.
        EXPECT_TRUE(l->x() == place || (l->x() < place && l->geometry().right() + 4 == l->buddy()->x()))
            << p.name << " at " << l->x();
        EXPECT_EQ(l->focusPolicy(), Qt::NoFocus);
    }
    // Qt makes push buttons in a dialog auto-default, and Enter in a text box would then press one
    // of them. With both properties off, Enter while typing cannot add, save or delete a position.
    for (QPushButton* b : dlg->findChildren<QPushButton*>()) {
        EXPECT_FALSE(b->autoDefault()) << b->objectName().toStdString();
        EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
    }
    for (const char* c : {"Combo1", "Combo2"}) EXPECT_FALSE(Find<QComboBox>(c)->isEditable());
    auto* tree = Find<QTreeView>("ListView1");
    ASSERT_EQ(tree->model()->columnCount(), 6);
    EXPECT_EQ(tree->model()->headerData(0, Qt::Horizontal).toString(), "RecordID");
    EXPECT_EQ(tree->model()->headerData(5, Qt::Horizontal).toString(), "Einzelpreis");
    EXPECT_EQ(tree->model()->rowCount(), 2);
}

// Every text fits its control and every control its window, at the default font, at 1.5 times it,
// at the font sizes a desktop offers (9 to 16 pt) and (through QT_FONT_DPI, see CMakeLists) at 144
// and 192 dpi: no button caption clipped, no field lower than its text, each label on its field's
// line and left of it, nothing outside the window.
TEST_F(Form3ViewTest, LabelsFitTheirTextAtEveryScale) {
    const QFont standard = QApplication::font();
    // With a standard font of 10 pt the first two entries are 10 and 15 pt; the rest are fixed, so
    // those sizes are covered whatever the desktop's default is.
    for (const double points : {standard.pointSizeF(), standard.pointSizeF() * 1.5, 9.0, 11.0, 14.0, 16.0}) {
        QFont font = standard;
        font.setPointSizeF(points);
        QApplication::setFont(font);
        // The new application font is to be measured in a window laid out with it, so the old
        // window is unloaded and destroyed and Open builds another for each size.
        if (window) window->Unload();
        window.reset();
        Open();
        SCOPED_TRACE(testing::Message() << points << " pt");
        EXPECT_EQ(dlg->size(), TwipsSize(11250, 5985, dlg)) << "the window keeps its proportions in twips";
        for (const char* name : {"Label3_0", "Label3_1", "Label4", "Label3_3", "Label3_4", "Label3_5", "Label3_2"}) {
            auto* l = Find<QLabel>(name);
            ASSERT_NE(l, nullptr);
            const QFontMetrics fm(l->font());
            const QRect text = l->contentsRect();
            EXPECT_LE(fm.horizontalAdvance(l->text()), text.width()) << name;
            EXPECT_LE(fm.height(), text.height()) << name;
            const QRect field = l->buddy()->geometry();
            // One pixel of difference is allowed because integer rectangles round their centre:
            // heights of 20 and 21 pixels cannot always share one exactly.
            EXPECT_LE(std::abs(l->geometry().center().y() - field.center().y()), 1) << name << ": on its field's line";
            EXPECT_LT(l->geometry().right(), field.left()) << name << ": not under its field";
            EXPECT_GE(l->x(), 0) << name;
        }
        for (QPushButton* b : dlg->findChildren<QPushButton*>()) {
            // The button's full width is not available to its caption. The style is asked for the
            // area inside frame and margins, and the text must fit that area in the button's own
            // font.
            QStyleOptionButton option;
            option.initFrom(b);
            option.text = b->text();
            const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
            const QFontMetrics fm(b->font());
            EXPECT_LE(fm.horizontalAdvance(b->text()), room.width()) << b->text().toStdString() << ": caption clipped";
            EXPECT_LE(fm.height(), room.height()) << b->text().toStdString();
        }
        for (QWidget* w : dlg->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            // Direct children that are windows of their own, such as popups, have coordinates
            // unrelated to the dialog. Unnamed ones are not among the form's named controls.
            if (w->isWindow() || w->objectName().isEmpty()) continue;
            EXPECT_TRUE(dlg->rect().contains(w->geometry())) << w->objectName().toStdString() << " outside the window";
        }
        for (QLineEdit* e : dlg->findChildren<QLineEdit*>()) {
            QStyleOptionFrame option;
            option.initFrom(e);
            // initFrom fills in just the general part of a style option, and the line edit's own
            // initStyleOption is protected. The frame width has to be set by hand, or the style
            // would report too much room for the text.
            option.lineWidth = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, e);
            const QRect room = e->style()->subElementRect(QStyle::SE_LineEditContents, &option, e);
            EXPECT_LE(QFontMetrics(e->font()).height(), room.height()) << e->objectName().toStdString() << ": text cut";
        }
        for (QComboBox* c : dlg->findChildren<QComboBox*>()) {
            QStyleOptionComboBox option;
            option.initFrom(c);
            const QRect room = c->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, c);
            EXPECT_LE(QFontMetrics(c->font()).height(), room.height()) << c->objectName().toStdString() << ": text cut";
        }
        auto* target = Find<QLabel>("FieldsTarget");
        ASSERT_NE(target, nullptr);
        // heightForWidth gives the height the text needs when wrapped at the label's present
        // width, so a text that breaks into more lines than the label has room for is caught.
        EXPECT_LE(target->heightForWidth(target->width()), target->height()) << "the line under the fields is cut";
    }
    // The application font outlives the fixture; left at 16 pt, it would change the geometry that
    // later tests in the same process measure.
    QApplication::setFont(standard);
}

// A screen reader announces each drop-down list by its label (the labelled-by relation that Qt
// gives a buddy; the widget's accessible name is the label's text too), with the current entry as
// its value, and lists its entries: Qt's own interface of the list, whose child is the list of
// entries.
TEST_F(Form3ViewTest, DropDownListsAreAnnouncedByTheirLabelAndListTheirEntries) {
    InstallAccessibility();
    Open();
    // Selecting a stored row fills the fields, so both lists have a current entry. Without it the
    // value check could compare two empty strings; the check for a non-empty text guards against
    // that too.
    ClickRow(0);
    struct Case {
        const char* name;
        const char* label;
        QStringList entries;
    };
    for (const Case& c : {Case{"Combo1", "Produktklasse:", kClassTexts}, Case{"Combo2", "Typ:", kTypeTexts}}) {
        SCOPED_TRACE(c.name);
        auto* combo = Find<QComboBox>(c.name);
        EXPECT_EQ(combo->accessibleName(), QString::fromUtf8(c.label));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(combo);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::ComboBox);
        EXPECT_EQ(a->text(QAccessible::Value), combo->currentText());
        EXPECT_FALSE(combo->currentText().isEmpty());
        ASSERT_NE(a->actionInterface(), nullptr);
        EXPECT_TRUE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));

        QStringList labels;
        // The argument filters the relations to those whose other end is a label. Comparing the
        // collected list with a single text also fails when a list has no label or more than one.
        for (const auto& [other, relation] : a->relations(QAccessible::Label)) {
            ASSERT_NE(other, nullptr);
            labels << other->text(QAccessible::Name);
        }
        EXPECT_EQ(labels, QStringList{QString::fromUtf8(c.label)});

        QStringList listed;
        for (int i = 0; i < a->childCount(); ++i) {
            QAccessibleInterface* child = a->child(i);
            ASSERT_NE(child, nullptr);
            // A combo box may expose further children, such as its button; the entries are under
            // the child with the List role.
            if (child->role() != QAccessible::List) continue;
            for (int j = 0; j < child->childCount(); ++j) {
                QAccessibleInterface* entry = child->child(j);
                ASSERT_NE(entry, nullptr);
                EXPECT_EQ(entry->role(), QAccessible::ListItem);
                listed << entry->text(QAccessible::Name);
            }
        }
        EXPECT_EQ(listed, c.entries);
    }
}

TEST_F(Form3ViewTest, ClickOnTheLeftOfEveryBoxReachesTheBoxNotItsLabel) {
    // "Menge:" and "Einzelpreis:" reach into their boxes; the boxes must still take the click.
    Open();
    for (const char* name : {"Text2", "Text3", "Text4", "Text5", "Text6"}) {
        auto* box = Find<QLineEdit>(name);
        // Three pixels inside the left edge, at half height, is where an overlapping label would
        // lie on top. childAt expects dialog coordinates, hence the mapping.
        const QPoint left = box->mapTo(dlg, QPoint(3, box->height() / 2));
        QWidget* hit = dlg->childAt(left);
        // childAt returns the innermost widget at the point, so a part inside the box counts as
        // the box. Null, for no widget at all, fails both conditions.
        EXPECT_TRUE(hit == box || box->isAncestorOf(hit)) << name << " is covered by "
                                                          << (hit ? hit->objectName().toStdString() : "nothing");
    }
}

TEST_F(Form3ViewTest, TabAndShiftTabWalkTheControlsInOrder) {
    Open();
    const QStringList order{"ListView1", "Text3", "Combo2", "Text2", "Text4", "Text5",
                            "Text6", "Combo1", "Command2", "Command3", "Command1", "Command4"};
    Find<QTreeView>("ListView1")->setFocus();
    QStringList forward{FocusName()};
    for (int i = 1; i < order.size(); ++i) {
        // The key goes to whichever widget has the focus now, since each Tab moves it on. Sending
        // all keys to the first widget would not walk the chain.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward << FocusName();
    }
    EXPECT_EQ(forward, order);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(FocusName(), "ListView1");   // round again

    QStringList backward;
    for (int i = 0; i < order.size(); ++i) {
        // The focus is back on ListView1, so the first Shift+Tab reaches Command4 and the twelfth
        // ListView1 again. Prepending each name turns the backward walk into the forward order,
        // ready for comparison.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        backward.prepend(FocusName());
    }
    EXPECT_EQ(backward, order);
}

TEST_F(Form3ViewTest, TypedQuantityIsWrittenToTheSelectedPositionOnLeavingTheBox) {
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    Open();
    ClickRow(1);
    auto* qty = Find<QLineEdit>("Text5");
    EXPECT_EQ(qty->text(), "2");   // the click filled the fields
    EXPECT_EQ(Find<QLineEdit>("Text2")->text(), "Kleber");
    qty->setFocus();
    qty->selectAll();
    QTest::keyClick(qty, Qt::Key_Backspace);
    QTest::keyClicks(qty, "1a2,5.");   // the German comma is the point, the letter and a second point go
    EXPECT_EQ(qty->text(), "12.5");
    // Leaving the box is what writes the value. Until then the typed text is in the field, while
    // the position and the list cell checked below are updated by the lost focus.
    QTest::keyClick(qty, Qt::Key_Tab);
    EXPECT_EQ(FocusName(), "Text6");
    Form3Logic& f = window->Logic();
    // The row's tag holds a shared pointer to its position, so the test sees the object the editor
    // writes to. any_cast throws if the tag holds another type or nothing.
    const auto pos = std::any_cast<PositionPtr>(f.ListView1.Tag(1));
    EXPECT_EQ(pos->Quantity(), 12.5);
    auto* tree = Find<QTreeView>("ListView1");
    EXPECT_EQ(tree->model()->index(1, 4).data().toString(), "12.5");
    EXPECT_TRUE(boxes.boxes.empty());
}

// A keyboard clerk tabs through every field of a row: nothing typed, nothing written, no question
// on closing; the line under the fields names the row they edit, and after "Hinzufügen" none.
TEST_F(Form3ViewTest, TabbingThroughARowWritesNothingAndTheLineNamesTheRow) {
    Open();
    auto* line = Find<QLabel>("FieldsTarget");
    EXPECT_EQ(line->text(), Form3Logic::kFieldsForNew);
    ClickRow(1);
    Form3Logic& f = window->Logic();
    EXPECT_EQ(line->text(), Form3Logic::FieldsForRow(1, f.ListView1.Text(1).toInt()));
    auto* part = Find<QLineEdit>("Text3");
    part->setFocus();
    // From Text3, eight Tabs pass Combo2, Text2, Text4, Text5, Text6, Combo1 and Command2 and end
    // on Command3. Every one of the seven fields has then lost the focus once, each a chance to
    // write something by mistake.
    for (int i = 0; i < 8; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_FALSE(f.PositionSet->HasUnsavedChanges());
    EXPECT_TRUE(boxes.boxes.empty());
    Find<QPushButton>("Command2")->click();
    // The selection must be gone in the logic and, as checked below, in the widget. If the two
    // differed, the list would highlight a row that the fields no longer edit.
    EXPECT_EQ(f.ListView1.SelectedRow(), -1);
    EXPECT_EQ(line->text(), Form3Logic::kFieldsForNew);
    EXPECT_TRUE(Find<QTreeView>("ListView1")->selectionModel()->selectedRows().isEmpty());
}

TEST_F(Form3ViewTest, KeyboardMoveOfTheRowFillsTheFields) {
    Open();
    ClickRow(0);
    EXPECT_EQ(Find<QLineEdit>("Text2")->text(), QStringLiteral("Dübel"));
    auto* tree = Find<QTreeView>("ListView1");
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(window->Logic().ListView1.SelectedRow(), 1);
    EXPECT_EQ(Find<QLineEdit>("Text2")->text(), "Kleber");
}

TEST_F(Form3ViewTest, PastedCommaNumberIsRefused) {
    Open();
    ClickRow(0);
    auto* qty = Find<QLineEdit>("Text5");
    qty->setFocus();
    qty->selectAll();
    // Ctrl+V is a control character that the key filter discards; the context menu pastes.
    QApplication::clipboard()->setText("12,5");
    qty->paste();
    // The whole text was selected, so an accepted paste would have replaced it. A refused one must
    // leave the old "2" standing, not an empty box, and widget and logic must agree on it.
    EXPECT_EQ(qty->text(), "2");
    EXPECT_EQ(window->Logic().Text5.Text(), "2");
    QApplication::clipboard()->setText("7.25");
    qty->selectAll();
    qty->paste();
    EXPECT_EQ(qty->text(), "7.25");
    EXPECT_EQ(window->Logic().Text5.Text(), "7.25");
}

// Whatever way a row becomes the selected one, the fields show it before a lost focus can write
// them into its position.
TEST_F(Form3ViewTest, EveryWayOfSelectingARowFillsTheFields) {
    Open();
    auto* tree = Find<QTreeView>("ListView1");
    Form3Logic& f = window->Logic();
    const QStringList names{"Dübel", "Kleber"};
    auto rowCentre = [&](int row) { return tree->visualRect(tree->model()->index(row, 1)).center(); };
    struct Step { const char* name; std::function<void()> act; int row; };
    // Each step starts from the selection the previous one left, so the order cannot be changed
    // freely. The second Ctrl+click, for example, deselects row 1 only because the first selected
    // it, and the final Space then selects it again.
    const Step steps[] = {
        {"Space after the focus arrived", [&] { QTest::keyClick(tree, Qt::Key_Space); }, 0},
        {"End", [&] { QTest::keyClick(tree, Qt::Key_End); }, 1},
        {"Home", [&] { QTest::keyClick(tree, Qt::Key_Home); }, 0},
        {"Page Down", [&] { QTest::keyClick(tree, Qt::Key_PageDown); }, 1},
        {"Up", [&] { QTest::keyClick(tree, Qt::Key_Up); }, 0},
        {"click on the row already selected",
         [&] { QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rowCentre(0)); }, 0},
        {"Ctrl+click on another row",
         [&] { QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(1)); }, 1},
        {"Ctrl+click on the selected row: none selected, the fields stay",
         [&] { QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(1)); }, -1},
        {"Space on the current row", [&] { QTest::keyClick(tree, Qt::Key_Space); }, 1},
    };
    tree->setFocus(Qt::TabFocusReason);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // The "x" is a marker: if a step selects a row without filling the fields, it stays and
        // the comparison fails. Where the step ends with no row selected, it must stay.
        f.Text2.SetText("x");
        s.act();
        // Fatal on purpose, since the row is used as an index into names below.
        ASSERT_EQ(f.ListView1.SelectedRow(), s.row);
        EXPECT_EQ(Find<QLineEdit>("Text2")->text(), s.row < 0 ? QStringLiteral("x") : names[s.row]);
    }
    // Walking on through the fields writes the row's own values back: nothing is wiped.
    for (int i = 0; i < 8; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The eight Tabs from the list have left all seven fields, each with a chance to overwrite the
    // selected row. Both descriptions must still be found after saving; a leftover "x" or an empty
    // text would bring the count below 2.
    window->Logic().Command3_Click();
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM App7316Position WHERE PosDescription IN ('Dübel', 'Kleber')").toInt(), 2);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Form3ViewTest, PastedNumberIsTakenWhenItReadsWholeElseAHintSaysWhy) {
    Open();
    ClickRow(0);
    auto* qty = Find<QLineEdit>("Text5");
    qty->setFocus();
    struct Case { const char* pasted; const char* kept; bool hint; };
    // The refused cases expect "1E3", the text of the last accepted one, so they depend on their
    // place after it.
    const Case cases[] = {{"-5", "-5", false}, {"1E3", "1E3", false}, {"3 Stk", "1E3", true}, {"12,5", "1E3", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pasted);
        // A hint still showing from the previous case would otherwise be taken for this one's.
        QToolTip::hideText();
        QApplication::clipboard()->setText(QString::fromLatin1(c.pasted));
        qty->selectAll();
        qty->paste();
        EXPECT_EQ(qty->text(), c.kept);
        EXPECT_EQ(window->Logic().Text5.Text(), c.kept);
        EXPECT_EQ(QToolTip::isVisible() && QToolTip::text().startsWith("Nur eine Zahl"), c.hint);
    }
    QToolTip::hideText();
    Find<QLineEdit>("Text6")->setFocus();
    // The cell keeps the notation that was pasted, "1E3", rather than showing 1000.
    EXPECT_EQ(window->Logic().ListView1.SubItem(0, 4), "1E3");
}

// A German clerk keys "2,5" on the numpad or the main keyboard, or pastes "1.234,5" with Ctrl+V:
// the box shows the point form and the position gets the number typed; "1.250" is refused with
// both readings named. The editing shortcuts work in the number boxes as in every other box.
TEST_F(Form3ViewTest, GermanClerkKeysAndPastesNumbersAsTyped) {
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    Open();
    ClickRow(1);
    auto* qty = Find<QLineEdit>("Text5");
    auto* price = Find<QLineEdit>("Text6");
    // Fetched once before any typing: the same position object is written on each lost focus, so
    // its values can be read after every case.
    const auto pos = std::any_cast<PositionPtr>(window->Logic().ListView1.Tag(1));
    struct Case {
        const char* name;
        std::function<void(QLineEdit*)> keys;
        const char* shown;
        double value;
    };
    // The keypad modifier is what tells the decimal key of the numpad from the comma or point of
    // the main keyboard. Layouts differ in which of the two that key sends, so both are tried.
    const auto numpad = [](QLineEdit* e, Qt::Key decimalKey) {
        for (const Qt::Key k : {Qt::Key_2, decimalKey, Qt::Key_5}) QTest::keyClick(e, k, Qt::KeypadModifier);
    };
    // Returns a function that fills the clipboard only when it is run. The cases are built before
    // the loop, and setting the clipboard at that moment would leave the last text for all of
    // them.
    const auto paste = [](const char* text) {
        return [text](QLineEdit* e) {
            QApplication::clipboard()->setText(QString::fromUtf8(text));
            QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
        };
    };
    // In "1.234,5" the comma is the decimal separator and the point groups thousands, which gives
    // 1234.5. In "2.5" one digit follows the point, so it cannot be a group of three and is read
    // as a decimal point. The newline in "0,1\n" is what a copied spreadsheet cell carries at its
    // end.
    const Case cases[] = {
        {"numpad, German layout", [&](QLineEdit* e) { numpad(e, Qt::Key_Comma); }, "2.5", 2.5},
        {"numpad, US layout", [&](QLineEdit* e) { numpad(e, Qt::Key_Period); }, "2.5", 2.5},
        {"main keyboard comma", [](QLineEdit* e) { QTest::keyClicks(e, "2,5"); }, "2.5", 2.5},
        {"second comma refused", [](QLineEdit* e) { QTest::keyClicks(e, "2,5,1"); }, "2.51", 2.51},
        {"Ctrl+V grouped", paste("1.234,5"), "1234.5", 1234.5},
        {"Ctrl+V a spreadsheet cell", paste("0,1\n"), "0.1", 0.1},
        {"Ctrl+V the point form", paste("2.5"), "2.5", 2.5},
    };
    for (QLineEdit* box : {qty, price}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + box->objectName().toStdString());
            box->setFocus();
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(box, Qt::Key_Backspace);
            c.keys(box);
            EXPECT_EQ(box->text(), c.shown);
            QTest::keyClick(box, Qt::Key_Tab);
            // The exact comparison is intended: the text must become the very double that the
            // literal stands for, also for 0.1, which has no exact binary form.
            EXPECT_EQ(box == qty ? pos->Quantity() : pos->UnitPrice(), c.value);
        }
    }
    EXPECT_EQ(window->Logic().ListView1.SubItem(1, 5), "2.5");

    // "1.250" reads two ways: nothing changes, the hint names both.
    qty->setFocus();
    QToolTip::hideText();
    // Three digits follow the point, so it can be a German thousands mark (1250) or a decimal
    // point (1,250). A wrong guess would be off by a factor of 1000, hence no change to the box.
    paste("1.250")(qty);
    EXPECT_EQ(qty->text(), "2.5");
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().contains("mehrdeutig: 1250 oder 1,250")) << QToolTip::text().toStdString();
    QToolTip::hideText();

    // Ctrl+A, Ctrl+C, Ctrl+X, Ctrl+Z as in every box.
    QTest::keyClick(qty, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(qty, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "2.5");
    QTest::keyClick(qty, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(qty->text(), "");
    QTest::keyClick(qty, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(qty->text(), "2.5");
    QTest::keyClick(qty, Qt::Key_Tab);
    EXPECT_EQ(pos->Quantity(), 2.5);
    EXPECT_TRUE(boxes.boxes.empty());
}

// Where the point is the decimal separator, the numpad's decimal key still types the point, also
// where the keyboard layout gives it ','; the main keyboard's comma (a grouping mark) is discarded.
TEST_F(Form3ViewTest, NumpadDecimalKeyTypesThePointUnderEveryLocale) {
    LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    Open();
    auto* qty = Find<QLineEdit>("Text5");
    qty->setFocus();
    for (const Qt::Key k : {Qt::Key_2, Qt::Key_Comma, Qt::Key_5}) QTest::keyClick(qty, k, Qt::KeypadModifier);
    EXPECT_EQ(qty->text(), "2.5");
    QTest::keyClick(qty, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(qty, "2,5");
    // The comma is dropped, not turned into a point as under the German locale, so the same three
    // keys give 25 here and 2.5 there.
    EXPECT_EQ(qty->text(), "25");
}

TEST_F(Form3ViewTest, EnterPressesTheFocusedButtonAndNothingInATextBox) {
    Open();
    auto* tree = Find<QTreeView>("ListView1");
    auto* desc = Find<QLineEdit>("Text2");
    desc->setFocus();
    QTest::keyClicks(desc, "Mit Enter");
    QTest::keyClick(desc, Qt::Key_Return);
    // Return and the numpad's Enter are different key codes in Qt, so both are tried, each in
    // another box. Neither may add a row.
    QTest::keyClick(Find<QLineEdit>("Text5"), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(tree->model()->rowCount(), 2);
    EXPECT_EQ(desc->text(), "Mit Enter");
    auto* add = Find<QPushButton>("Command2");
    add->setFocus();
    // The same key that did nothing in the boxes has to work on the focused button, and it adds
    // the description typed before.
    QTest::keyClick(add, Qt::Key_Return);
    ASSERT_EQ(tree->model()->rowCount(), 3);
    EXPECT_EQ(tree->model()->index(2, 1).data().toString(), "Mit Enter");
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Form3ViewTest, AddByMouseAndSpaceThenSaveStores) {
    Open();
    auto* tree = Find<QTreeView>("ListView1");
    auto* desc = Find<QLineEdit>("Text2");
    desc->setFocus();
    QTest::keyClicks(desc, "Schlauch");
    QTest::mouseClick(Find<QPushButton>("Command2"), Qt::LeftButton);
    EXPECT_EQ(tree->model()->rowCount(), 3);
    EXPECT_EQ(tree->model()->index(2, 1).data().toString(), "Schlauch");
    // The add empties the description, so the next position starts from a blank box and "Band" is
    // not appended to "Schlauch".
    EXPECT_EQ(desc->text(), "");

    desc->setFocus();
    QTest::keyClicks(desc, "Band");
    auto* add = Find<QPushButton>("Command2");
    add->setFocus();
    QTest::keyClick(add, Qt::Key_Space);
    EXPECT_EQ(tree->model()->rowCount(), 4);

    QTest::mouseClick(Find<QPushButton>("Command3"), Qt::LeftButton);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
    EXPECT_EQ(StoredCount(), 4);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM App7316Position WHERE PosDescription = 'Band'").toInt(), 1);
    // Still four rows after the save: the added rows become stored ones in place and are not
    // listed a second time.
    EXPECT_EQ(tree->model()->rowCount(), 4);
}

TEST_F(Form3ViewTest, EscapeLeavesTheWindowOpen) {
    Open();
    // QDialog closes itself on Escape by default, which would end the editing by a single stray
    // key. It is tried from a text box and from the list because an unhandled key travels from the
    // focused widget up to the dialog.
    QTest::keyClick(Find<QLineEdit>("Text2"), Qt::Key_Escape);
    EXPECT_TRUE(dlg->isVisible());
    QTest::keyClick(Find<QTreeView>("ListView1"), Qt::Key_Escape);
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(Form3ViewTest, CloseBoxAsksAfterWritingTheValueJustTyped) {
    Open();
    ClickRow(0);
    auto* desc = Find<QLineEdit>("Text2");
    desc->setFocus();
    desc->selectAll();
    QTest::keyClicks(desc, "Neu");
    // The answer is queued before close(), because the question is asked inside that call.
    boxes.Answer(MsgResult::Cancel);
    dlg->close();
    EXPECT_TRUE(dlg->isVisible());
    ASSERT_GE(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Positionen speichern?");
    // The focus never left the box, so closing itself has to write the typed text first. Otherwise
    // the question would be decided without the last change, and answering Yes would lose it.
    EXPECT_EQ(window->Logic().ListView1.SubItem(0, 1), "Neu");

    boxes.boxes.clear();
    boxes.Answer(MsgResult::Yes);
    dlg->close();
    EXPECT_FALSE(dlg->isVisible());
    // Clearing the record above lets this count the second attempt alone: one question, answered
    // Yes, then stored and closed without a further box.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM App7316Position WHERE PosDescription = 'Neu'").toInt(), 1);
}

// Another clerk saves while this window is in the background: when it is active again, a line
// (no box) says so, and "Jetzt übernehmen" (Alt+J) shows the stored positions with the
// position this clerk added and has not saved yet.
TEST_F(Form3ViewTest, AnotherClerksSaveIsShownOnActivationAndTakenWithTheUnsavedWork) {
    Open();
    auto* line = Find<QWidget>("OtherSave");
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->isVisible()) << "nobody else saved";
    Find<QLineEdit>("Text2")->setFocus();
    QTest::keyClicks(Find<QLineEdit>("Text2"), QStringLiteral("Von A"));
    QTest::keyClicks(Find<QLineEdit>("Text5"), QStringLiteral("1"));
    QTest::mouseClick(Find<QPushButton>("Command2"), Qt::LeftButton);
    ASSERT_EQ(dlg->findChild<QTreeView*>("ListView1")->model()->rowCount(), 3);

    // Takes the activation away from the editor, so that the later return to it is a real change
    // of the active window.
    QWidget elsewhere;
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    {
        // The second clerk works in a harness on the same file, with message boxes of its own. The
        // block ends it before the editor is activated again.
        Form3Harness other(*db, Form3Harness::Component::Real);
        other->Form_Load();
        other->Text2.SetText(QStringLiteral("Von B"), true);
        other->Text5.SetText(QStringLiteral("2"), true);
        other->Command2_Click();
        other->Command3_Click();
        ASSERT_TRUE(other.boxes.boxes.empty());
    }
    EXPECT_FALSE(line->isVisible()) << "told when the clerk comes back, not before";
    QApplication::setActiveWindow(dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
    // The line appears through events that follow the activation, so the test processes events
    // until it is visible or the wait times out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return line->isVisible(); }));
    const QString text = Find<QLabel>("OtherSaveText")->text();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Ein anderer Benutzer hat diesen Auftrag um \\d\\d:\\d\\d gespeichert\\.$"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    EXPECT_TRUE(boxes.boxes.empty()) << "no modal box";

    auto* apply = Find<QPushButton>("OtherSaveApply");
    EXPECT_EQ(apply->shortcut(), QKeySequence(Qt::ALT | Qt::Key_J)) << "keyboard access";
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_FALSE(line->isVisible());
    EXPECT_TRUE(boxes.boxes.empty());
    QStringList shown;
    const QAbstractItemModel* model = Find<QTreeView>("ListView1")->model();
    for (int r = 0; r < model->rowCount(); ++r) shown << model->index(r, 1).data().toString();
    // Stored positions come first, including the other clerk's, and the unsaved addition follows
    // them, although "Von A" was added before "Von B" was saved.
    EXPECT_EQ(shown, QStringList({"Dübel", "Kleber", "Von B", "Von A"}));
    EXPECT_EQ(StoredCount(), 3) << "taking the stored state writes nothing";
    QTest::mouseClick(Find<QPushButton>("Command3"), Qt::LeftButton);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(StoredCount(), 4);
}

TEST_F(Form3ViewTest, ModalShowingEndsWithTheCloseBoxAndUnloadClearsTheOrder) {
    // Open is not used here, since it shows the window without blocking and has no owner. The
    // window under test is a local one, and TearDown has just the connection to close.
    connection = QtConnectionFactory().Open(db->connectString());
    state.Connection = connection;
    state.SelectedCompanyId = kCompany;
    state.SelectedOrderId = kOrder;
    services.createAdditionalPositions = [this] {
        return CreateDbAdditionalPositions(connection->ConnectionName(), connection->GetDbms());
    };
    // Declared before w, so it is destroyed after the window that is shown over it.
    QWidget owner;
    owner.setGeometry(20, 20, 780, 560);   // within the offscreen screen, which Qt keeps dialogs on
    owner.show();
    std::unique_ptr<ModalWindow> w = MakeForm3Window(state, services, &owner);
    w->Load();
    bool wasModal = false;
    QPoint centreOffset;
    // ShowModal blocks until the window closes, so the check has to be queued beforehand. A zero
    // timer fires once the event loop started by ShowModal runs, when the dialog is already the
    // active modal widget.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        wasModal = true;
        centreOffset = modal->frameGeometry().center() - owner.frameGeometry().center();
        modal->close();   // nothing changed: closes at once
    });
    w->ShowModal();
    EXPECT_TRUE(wasModal);
    // Some pixels are allowed because the centres of two integer rectangles are rounded; an offset
    // of 2 across and 2 down would still pass.
    EXPECT_LE(centreOffset.manhattanLength(), 4);
    EXPECT_TRUE(boxes.boxes.empty());
    w->Unload();
    // The second call is part of the test: unloading a window that is already unloaded must do no
    // harm.
    w->Unload();
    EXPECT_EQ(state.SelectedOrderId, 0);
}

}  // namespace
}  // namespace app::test
