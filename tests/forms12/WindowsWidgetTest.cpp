// The two selection windows as real Qt widgets (offscreen), wired by the program's composition
// root on a small SQLite database, and the whole chain driven by mouse and keyboard.
#include "ModalDriver.h"
#include "app/Composition.h"
#include "components/db/QtDb.h"
#include "forms/Form1/Form1View.h"
#include "forms/Form2/Form2View.h"
#include "support/TestDb.h"
#include "forms/shared/FormDialog.h"
#include "support/ScriptedServices.h"
#include <QAccessible>
#include "toolkit/Twips.h"
#include <QAbstractItemModel>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

namespace app::test {
namespace {

// VisibleWindow compares these as prefixes, so a window is still found if its title goes on after
// the colon.
const QString kForm2Title = QStringLiteral("Auswahl - Auftragsliste");
const QString kForm3Title = QStringLiteral("Zusätzliche Positionen für Auftrag:");

// Reads the first column from the view's model, so the rows count even when they are scrolled out
// of sight.
QStringList RowTexts(const QTreeView* v) {
    QStringList r;
    for (int i = 0; i < v->model()->rowCount(); ++i) r << v->model()->index(i, 0).data().toString();
    return r;
}

// visualRect() answers in viewport coordinates, hence the click goes to the viewport and not to
// the view. If the double-click opens modal windows, the call returns only after they have closed,
// so a ModalDriver must be set up before.
void DoubleClickRow(QTreeView* v, int row) {
    const QRect r = v->visualRect(v->model()->index(row, 0));
    ASSERT_TRUE(r.isValid()) << "row " << row << " not shown";
    QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, r.center());
}

// Gives null if the window has no list of that name; the object name is therefore part of what
// these tests rely on.
QTreeView* ListOf(QWidget* w) { return w->findChild<QTreeView*>(QStringLiteral("ListView1")); }

// The program's wiring on a SQLite file with companies 3 and 12 and a few orders.
class Windows : public ::testing::Test {
protected:
    // Goes through the program's own start: the connection string is written to the settings, the
    // services are wired and Form1 is loaded from them. The configuration folder has to be
    // redirected before WriteSetting, or the entry would land in the real user's settings.
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        db = MakeSqliteDb(true);
        db->exec(QStringLiteral("INSERT INTO Company (CompCompId, CompDescription1) VALUES (12, 'Nord')"));
        db->exec(QStringLiteral("INSERT INTO Company (CompCompId, CompDescription1) VALUES (3, 'Ost')"));
        // Order 815 has a date and 816 has none, so the order list shows both a filled and an
        // empty date cell.
        db->exec(QStringLiteral("INSERT INTO Auftrag (AufCompanyId, AufProcessId, AufDescription, AufPrintDate) "
                                "VALUES (12, 815, 'Umbau', '2024-03-05 00:00:00')"));
        db->exec(QStringLiteral("INSERT INTO Auftrag (AufCompanyId, AufProcessId, AufDescription) VALUES (12, 816, 'Neubau')"));
        db->exec(QStringLiteral("INSERT INTO Auftrag (AufCompanyId, AufProcessId, AufDescription) VALUES (3, 100, 'Ost 1')"));
        WriteSetting(QStringLiteral("Borvane"), QStringLiteral("App7316"), QStringLiteral("ConnectStringADO"),
                     db->connectString());
        InstallAccessibility();   // as RunApplication does before the first window
        // The lambda is asked for the window later on, because form1 does not exist yet at this
        // point and is replaced in one of the tests.
        WireFormServices(services, state, [this]() -> QWidget* { return form1.get(); });
        form1 = std::make_unique<Form1View>(state, services);
        form1->Load();
        ASSERT_TRUE(form1->logic().Loaded());
        form1->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form1.get()));
        // The focus and key tests want an active window, but the result of the wait is dropped, so
        // a platform that never reports activation does not fail the set-up.
        form1->activateWindow();
        (void)QTest::qWaitForWindowActive(form1.get());
    }
    void TearDown() override {
        // The view is destroyed before the state it works on is reset; resetting the state then
        // lets go of the connection while db is still there.
        form1.reset();
        state = Module1{};
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }

    QTemporaryDir config;
    QByteArray oldConfig;
    std::unique_ptr<TestDb> db;
    Module1 state;
    ScriptedMessageBoxes boxes;
    ScriptedWaitCursor cursor;
    FormServices services{boxes, cursor};
    std::unique_ptr<Form1View> form1;
};

// Expected sizes are given in twips and converted for the form itself, so the comparison follows
// the resolution and font in use instead of fixed pixels.
TEST_F(Windows, Form1Layout) {
    Form1View& f = *form1;
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Auswahl - Mandant"));
    EXPECT_EQ(f.size(), TwipsSize(4890, 4065, &f));
    // Equal minimum and maximum sizes are how a Qt window is kept from being resized.
    EXPECT_EQ(f.minimumSize(), f.maximumSize()) << "fixed border";
    const Qt::WindowFlags flags = f.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    const QPoint centre = f.screen()->availableGeometry().center();
    // The tolerance of 40 is the sum of the horizontal and vertical distance in pixels, which
    // leaves room for the window frame and rounding.
    EXPECT_LE((f.geometry().center() - centre).manhattanLength(), 40) << "centred on the screen";

    EXPECT_EQ(f.frame4()->title(), QStringLiteral("Mandantenauswahl"));
    EXPECT_EQ(f.frame4()->geometry(), TwipsRect(120, 120, 4635, 3315, &f));
    EXPECT_EQ(f.listView1()->parentWidget(), f.frame4());
    EXPECT_EQ(f.listView1()->geometry(), TwipsRect(180, 300, 4275, 2835, &f));
    EXPECT_EQ(f.cmdCancel()->text(), QStringLiteral("&Abbruch"));
    EXPECT_EQ(f.cmdCancel()->geometry(), TwipsRect(3180, 3540, 1575, 375, &f));
    // In a QDialog a default or auto-default button would be pressed by Enter in the list. Both
    // are off so that Enter there does not cancel the window.
    EXPECT_FALSE(f.cmdCancel()->isDefault());
    EXPECT_FALSE(f.cmdCancel()->autoDefault());
    EXPECT_EQ(f.frame4()->accessibleName(), QStringLiteral("Mandantenauswahl"));
    EXPECT_EQ(f.listView1()->accessibleName(), QStringLiteral("Mandantenauswahl"));
    // The ampersand marks the access key in the caption and must not be read out, so the
    // accessible name is without it.
    EXPECT_EQ(f.cmdCancel()->accessibleName(), QStringLiteral("Abbruch"));

    QAbstractItemModel* m = f.listView1()->model();
    ASSERT_EQ(m->columnCount(), 2);
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("ID"));
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Mandant"));
    EXPECT_EQ(f.listView1()->header()->sectionSize(0), TwipsToPixelsX(700, &f));
    EXPECT_EQ(f.listView1()->header()->sectionSize(1), TwipsToPixelsX(2800, &f));
    EXPECT_TRUE(f.listView1()->header()->defaultAlignment() & Qt::AlignLeft);
    EXPECT_EQ(RowTexts(f.listView1()), (QStringList{"3", "12"}));
    // Row 0 is company 3: the list is sorted by id, although 12 was inserted first.
    EXPECT_EQ(f.listView1()->currentIndex().row(), 0) << "first company selected";

    // The list has the focus; Tab goes to the button (the frame takes none).
    EXPECT_EQ(QApplication::focusWidget(), f.listView1());
    QTest::keyClick(f.listView1(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), f.cmdCancel());
    EXPECT_TRUE(boxes.boxes.empty());
}

// The company window is a dialog to the accessibility bus, as the other two windows are.
TEST_F(Windows, CompanyWindowIsADialogToScreenReaders) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(form1.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Dialog);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Auswahl - Mandant"));
    QDialog dialog;
    // A bare QDialog serves as the measure: the company window must have the same role as Qt gives
    // to a dialog.
    QAccessibleInterface* other = QAccessible::queryAccessibleInterface(&dialog);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->role(), QAccessible::Dialog);
}

// A screen reader's user opens a company and an order through a row's press action, as a
// double-click would.
TEST_F(Windows, ARowsPressActionOpensItAsADoubleClickWould) {
    // Asks for the cell in the second column, so the action must work on the whole row and not
    // just on the id. The ASSERTs end this lambda alone; the test then fails on the steps that
    // never come.
    auto press = [](QTreeView* list, int row) {
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
        ASSERT_NE(table, nullptr);
        ASSERT_NE(table->tableInterface(), nullptr);
        QAccessibleInterface* cell = table->tableInterface()->cellAt(row, 1);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->role(), QAccessible::Cell);
        ASSERT_NE(cell->actionInterface(), nullptr);
        EXPECT_TRUE(cell->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        cell->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };
    QTreeView* companies = form1->listView1();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(companies);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->tableInterface()->rowCount(), 2);
    EXPECT_EQ(table->tableInterface()->cellAt(1, 1)->text(QAccessible::Name), QStringLiteral("Nord"));
    // Headers count as children before the cells. With two columns, child 0 is "ID" and child 1 is
    // "Mandant".
    EXPECT_EQ(table->child(1)->text(QAccessible::Name), QStringLiteral("Mandant")) << "the header row first";

    std::vector<std::string> seen;
    // Set up before the press, because its timer has to be running when the nested event loops
    // start. The lambdas refer to seen and state, which both outlive the driver.
    ModalDriver driver({
        {"orders of company 12", [] { return VisibleWindow(kForm2Title); },
         [&](QWidget* w) {
             seen.push_back("Form2");
             EXPECT_EQ(state.SelectedCompanyId, 12);
             // Orders are listed highest first, so 816 is row 0 and 815 is row 1.
             press(ListOf(w), 1);   // order 815
         }},
        {"the editor for order 815", [] { return VisibleWindow(kForm3Title); },
         [&](QWidget* w) {
             seen.push_back("Form3");
             EXPECT_EQ(state.SelectedOrderId, 815);
             w->close();
         }},
    });
    press(companies, 1);   // company 12; runs from the event loop
    // The action is carried out later from the event loop, so the test has to keep events running.
    // Waiting for Form1 as well covers the time between the editor's closing and the return to the
    // company list.
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.Done() && form1->isVisible(); }));
    EXPECT_EQ(seen, (std::vector<std::string>{"Form2", "Form3"}));
    EXPECT_EQ(form1->logic().ListView1().SelectedRow(), 1);
    EXPECT_TRUE(boxes.boxes.empty());
}

// A clerk without a mouse: End moves to the last row, and Ctrl+Enter or the context-menu key
// (Shift+F10 where a keyboard has none) opens it as a double-click would, in both windows.
TEST_F(Windows, KeyboardOpensTheCurrentCompanyAndOrder) {
    struct Way {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // Return and the keypad's Enter are different keys in Qt, and the keypad key also carries its
    // own modifier, so both are tried.
    const Way ways[] = {
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier},
        {"Ctrl+Enter on the keypad", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier},
        {"context-menu key", Qt::Key_Menu, Qt::NoModifier},
        {"Shift+F10", Qt::Key_F10, Qt::ShiftModifier},
    };
    QTreeView* companies = form1->listView1();
    // Each way runs the complete chain with a new driver and an empty list of seen windows, so one
    // way cannot pass on what another has done.
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        std::vector<std::string> seen;
        ModalDriver driver({
            {"orders of company 12", [] { return VisibleWindow(kForm2Title); },
             [&](QWidget* w) {
                 seen.push_back("Form2");
                 EXPECT_EQ(state.SelectedCompanyId, 12);
                 QTreeView* orders = ListOf(w);
                 EXPECT_TRUE(orders->toolTip().contains("Strg+Eingabe")) << orders->toolTip().toStdString();
                 // End moves nothing while the view has not laid out its rows yet (a loaded
                 // machine): pressed again until it is on the last row, order 815.
                 ASSERT_TRUE(QTest::qWaitFor([&] {
                     if (orders->currentIndex().row() != 1) QTest::keyClick(orders, Qt::Key_End);
                     return orders->currentIndex().row() == 1;
                 }));
                 // The same key is used here as in the company list, so both windows are checked
                 // for each way.
                 QTest::keyClick(orders, way.key, way.modifiers);
             }},
            {"the editor for order 815", [] { return VisibleWindow(kForm3Title); },
             [&](QWidget* w) {
                 seen.push_back("Form3");
                 EXPECT_EQ(state.SelectedOrderId, 815);
                 w->close();
             }},
        });
        companies->setFocus();
        // After the first round company 12 is still current. Going back to the top makes End move
        // the selection again in the later rounds.
        QTest::keyClick(companies, Qt::Key_Home);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            if (companies->currentIndex().row() != 1) QTest::keyClick(companies, Qt::Key_End);   // company 12
            return companies->currentIndex().row() == 1;
        }));
        QTest::keyClick(companies, way.key, way.modifiers);
        EXPECT_TRUE(QTest::qWaitFor([&] { return driver.Done() && form1->isVisible(); }));
        EXPECT_EQ(seen, (std::vector<std::string>{"Form2", "Form3"}));
        EXPECT_EQ(form1->logic().ListView1().SelectedRow(), 1);
    }
    EXPECT_TRUE(companies->toolTip().contains("Kontextmenü-Taste (Umschalt+F10)"));
    EXPECT_TRUE(boxes.boxes.empty());
}

// The context-menu event that the platform sends beside the key press opens nothing by itself:
// acting on both would open the chain again once it returned.
TEST_F(Windows, KeyboardContextMenuEventAloneOpensNothing) {
    // This step is expected not to run. If a window does open, it closes it, so the test fails on
    // its checks instead of staying inside a modal loop.
    ModalDriver watch({{"a window opened on the event", [] { return VisibleWindow(kForm2Title); },
                        [](QWidget* w) { static_cast<QDialog*>(w)->reject(); }}});
    QTreeView* companies = form1->listView1();
    // Makes company 12 current, so there is a row the event could have opened.
    QTest::keyClick(companies, Qt::Key_End);
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(5, 5), companies->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(companies, &menu);
    // Accepted means the list has dealt with the event, so it is not passed on to the parent
    // widget.
    EXPECT_TRUE(menu.isAccepted());
    bool ran = false, opened = false;
    // Queued behind whatever the event may have posted, so by the time it runs a window opened
    // that way would be visible. This avoids waiting for a fixed time.
    QMetaObject::invokeMethod(
        qApp, [&] { ran = true; opened = VisibleWindow(kForm2Title) != nullptr; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }));
    EXPECT_FALSE(opened);
    EXPECT_FALSE(watch.Done());
    // Zero is the state's value before a choice; it shows that no company was taken over either.
    EXPECT_EQ(state.SelectedCompanyId, 0);
}

TEST_F(Windows, EnterOnACompanyDoesNothing) {
    // A window the keys opened is closed again here, from its own event loop if it is modal.
    ModalDriver watch({{"a window opened on Enter", [] { return VisibleWindow(kForm2Title); },
                        [](QWidget* w) { static_cast<QDialog*>(w)->reject(); }}});
    QTest::keyClick(form1->listView1(), Qt::Key_Return);
    // The keypad's Enter has its own key code and could be handled separately, so it is checked
    // too.
    QTest::keyClick(form1->listView1(), Qt::Key_Enter);
    // Whatever the keys started, at once or queued, has run when a call queued after them runs.
    bool ran = false, opened = false;
    QMetaObject::invokeMethod(
        qApp, [&] { ran = true; opened = VisibleWindow(kForm2Title) != nullptr; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }));
    EXPECT_FALSE(opened);
    // The driver would count as done if its step had closed a window, even one that is gone by
    // now.
    EXPECT_FALSE(watch.Done());
    EXPECT_TRUE(form1->isVisible());
    EXPECT_FALSE(form1->IsUnloaded());
    EXPECT_EQ(state.SelectedCompanyId, 0);
    EXPECT_TRUE(boxes.boxes.empty());
}

// Escape, the cancel button (by click, Enter or its access key) and the close box all unload Form1.
class Form1Ends : public Windows, public ::testing::WithParamInterface<std::pair<const char*, void (*)(Form1View&)>> {};

TEST_P(Form1Ends, UnloadsAndReleasesTheConnection) {
    // Connected before the action, since the signal may come while the action is still running.
    QSignalSpy unloaded(form1.get(), &Form1View::unloaded);
    GetParam().second(*form1);
    EXPECT_EQ(unloaded.count(), 1);
    EXPECT_TRUE(form1->IsUnloaded());
    EXPECT_FALSE(form1->logic().Loaded());
    EXPECT_FALSE(form1->isVisible());
    // All three objects must be released on unloading, while the form object itself still exists.
    EXPECT_FALSE(state.Connection);
    EXPECT_FALSE(state.ConnectionFactory);
    EXPECT_FALSE(state.SettingsReader);
    EXPECT_TRUE(boxes.boxes.empty());
    form1->close();   // the program closing it again changes nothing
    // Still 1: a second close must not announce the end again.
    EXPECT_EQ(unloaded.count(), 1);
}

// The plus sign turns each lambda into a plain function pointer. Without it every lambda would
// have a type of its own, and the pairs could differ in more than their values.
INSTANTIATE_TEST_SUITE_P(
    Ways, Form1Ends,
    ::testing::Values(std::make_pair("Escape", +[](Form1View& f) { QTest::keyClick(f.listView1(), Qt::Key_Escape); }),
                      std::make_pair("EscapeOnButton", +[](Form1View& f) {
                          // The key is sent with the focus on the button, so Escape has to work
                          // from there as well as from the list.
                          f.cmdCancel()->setFocus();
                          QTest::keyClick(f.cmdCancel(), Qt::Key_Escape);
                      }),
                      std::make_pair("EnterOnButton", +[](Form1View& f) {
                          f.cmdCancel()->setFocus();
                          QTest::keyClick(f.cmdCancel(), Qt::Key_Return);
                      }),
                      std::make_pair("Click", +[](Form1View& f) { QTest::mouseClick(f.cmdCancel(), Qt::LeftButton); }),
                      std::make_pair("AccessKey", +[](Form1View& f) {
                          QTest::keyClick(f.listView1(), Qt::Key_A, Qt::AltModifier);
                          (void)QTest::qWaitFor([&f] { return f.IsUnloaded(); });   // the button clicks animated
                      }),
                      std::make_pair("CloseBox", +[](Form1View& f) { f.close(); })),
    [](const auto& p) { return std::string(p.param.first); });

// A double-click on company 12 opens its orders; a double-click on order 815 opens the editor;
// closing it brings Form1 back with company 12 still selected, and the chain runs again.
TEST_F(Windows, ChainFromCompanyToEditorAndBack) {
    QTreeView* companies = form1->listView1();
    std::vector<std::string> seen;
    // Kept because Form1 is hidden and shown again during the chain and must come back in the same
    // place and size.
    QRect form1Geometry = form1->geometry();

    ModalDriver driver({
        {"orders of company 12", [] { return VisibleWindow(kForm2Title); },
         [&](QWidget* w) {
             seen.push_back("Form2");
             EXPECT_FALSE(form1->isVisible()) << "Form1 hidden during the chain";
             EXPECT_EQ(state.SelectedCompanyId, 12);
             QTreeView* orders = ListOf(w);
             ASSERT_TRUE(orders);
             EXPECT_EQ(RowTexts(orders), (QStringList{"816", "815"}));
             EXPECT_EQ(orders->model()->index(1, 1).data().toString(), QStringLiteral("Umbau"));
             // Row 1 is order 815, stored with a date; row 0 is 816, stored without one, so its
             // cell must be empty.
             EXPECT_FALSE(orders->model()->index(1, 2).data().toString().isEmpty());
             EXPECT_TRUE(orders->model()->index(0, 2).data().toString().isEmpty());
             // Opens the next window. The driver has already moved on to its second step before
             // running this one, so it can act on the editor even if this call has not returned.
             DoubleClickRow(orders, 1);
         }},
        {"the editor for order 815", [] { return VisibleWindow(kForm3Title); },
         [&](QWidget* w) {
             seen.push_back("Form3");
             EXPECT_EQ(state.SelectedOrderId, 815);
             EXPECT_EQ(VisibleWindow(kForm2Title), nullptr) << "Form2 closed after the choice";
             w->close();
         }},
    });
    // The double-click runs the whole chain in nested event loops and returns when the editor has
    // closed, which is why the next line needs no waiting.
    DoubleClickRow(companies, 1);
    EXPECT_TRUE(driver.Done()) << driver.Pending();
    EXPECT_EQ(seen, (std::vector<std::string>{"Form2", "Form3"}));
    EXPECT_TRUE(form1->isVisible());
    EXPECT_EQ(form1->geometry(), form1Geometry);
    EXPECT_EQ(form1->logic().ListView1().SelectedRow(), 1);
    EXPECT_EQ(companies->currentIndex().row(), 1);
    // The order's choice is cleared after the chain, while the company's row stays selected.
    EXPECT_EQ(state.SelectedOrderId, 0);
    EXPECT_TRUE(state.Connection);

    // Again, this time Form2 is closed by its close box: no editor.
    ModalDriver again({
        {"orders of company 12 again", [] { return VisibleWindow(kForm2Title); },
         [&](QWidget* w) {
             seen.push_back("Form2");
             EXPECT_EQ(RowTexts(ListOf(w)), (QStringList{"816", "815"}));
             w->close();
         }},
        {"no editor", [] { return VisibleWindow(kForm3Title); }, [&](QWidget* w) {
             // Runs only if an editor opens against expectation; the entry in seen then makes the
             // comparison below fail, and closing the window lets the test end.
             seen.push_back("Form3");
             w->close();
         }},
    }, 500);
    DoubleClickRow(companies, 1);
    // The second step must still be waiting. No event loop runs between the return of the
    // double-click and this check, so the driver's time-out cannot turn the missing window into a
    // failure.
    EXPECT_EQ(again.Pending(), "no editor");
    EXPECT_EQ(seen, (std::vector<std::string>{"Form2", "Form3", "Form2"}));
    EXPECT_TRUE(form1->isVisible());
    EXPECT_EQ(form1->logic().ListView1().SelectedRow(), 1);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Windows, DoubleClickOnAnEmptyListSaysNoCompany) {
    // Empties the list through the logic's model while the form stays open, as if no company had
    // been found.
    form1->logic().ListView1().Clear();
    QTest::mouseDClick(form1->listView1()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Kein Mandant ausgewählt!"));
    EXPECT_EQ(boxes.boxes[0].icon, MsgIcon::Information);
    EXPECT_TRUE(form1->isVisible());
}

// The header of every column is as wide as its caption.
void ExpectHeadersFit(const QTreeView* list) {
    // Measured with the header's own font, which need not be the font of the list.
    const QFontMetrics fm(list->header()->font());
    for (int c = 0; c < list->model()->columnCount(); ++c) {
        const QString caption = list->model()->headerData(c, Qt::Horizontal).toString();
        EXPECT_LE(fm.horizontalAdvance(caption), list->header()->sectionSize(c)) << caption.toStdString();
    }
}

// Both selection windows fit their texts at the font sizes a desktop offers (9 to 16 pt), keeping
// their proportions in twips: the button caption is not clipped, the list stands under the
// frame's title, every control inside its window.
TEST_F(Windows, TextsFitAtEveryFontSize) {
    // The font is set for the whole application, so it is saved here and put back at the end for
    // the tests that follow.
    const QFont standard = QApplication::font();
    for (const double points : {9.0, 11.0, 14.0, 16.0}) {
        SCOPED_TRACE(testing::Message() << points << " pt");
        QFont font = standard;
        font.setPointSizeF(points);
        QApplication::setFont(font);
        // The form is built anew for each size, so that its layout is computed from the new font.
        // The old one goes before its state is reset, as in TearDown.
        form1.reset();
        state = Module1{};
        form1 = std::make_unique<Form1View>(state, services);
        form1->Load();
        ASSERT_TRUE(form1->logic().Loaded());
        Form1View& f = *form1;
        EXPECT_EQ(f.size(), TwipsSize(4890, 4065, &f));

        QStyleOptionButton button;
        // initFrom() takes over state, font and rectangle of the widget but not its text, so the
        // caption is set separately.
        button.initFrom(f.cmdCancel());
        button.text = f.cmdCancel()->text();
        const QRect room = f.cmdCancel()->style()->subElementRect(QStyle::SE_PushButtonContents, &button, f.cmdCancel());
        const QFontMetrics fm(f.cmdCancel()->font());
        // Measured without the ampersand, because that character is not drawn.
        EXPECT_LE(fm.horizontalAdvance(QStringLiteral("Abbruch")), room.width()) << "caption clipped";
        EXPECT_LE(fm.height(), room.height());

        QStyleOptionGroupBox frame;
        frame.initFrom(f.frame4());
        frame.text = f.frame4()->title();
        // The style needs to be told that the group box has a label and a frame before it can
        // place the label's rectangle.
        frame.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect title = f.frame4()->style()->subControlRect(QStyle::CC_GroupBox, &frame, QStyle::SC_GroupBoxLabel, f.frame4());
        // Both values are in the frame's coordinates, as the list is a child of the frame, so they
        // can be compared directly.
        EXPECT_GE(f.listView1()->y(), title.bottom()) << "the list covers the frame's title";
        EXPECT_TRUE(f.frame4()->rect().contains(f.listView1()->geometry()));
        for (QWidget* w : {static_cast<QWidget*>(f.frame4()), static_cast<QWidget*>(f.cmdCancel())})
            EXPECT_TRUE(f.rect().contains(w->geometry())) << w->objectName().toStdString();
        EXPECT_FALSE(f.frame4()->geometry().intersects(f.cmdCancel()->geometry()));
        ExpectHeadersFit(f.listView1());

        // Form2 is opened here without a double-click in Form1, so the choice has to be set by
        // hand before Load.
        state.SelectedCompanyId = 12;
        std::unique_ptr<ModalWindow> form2 = MakeForm2Window(state, services, form1.get());
        form2->Load();
        ModalDriver driver({{"Form2", [] { return VisibleWindow(kForm2Title); }, [&](QWidget* w) {
            EXPECT_EQ(w->size(), TwipsSize(8820, 5880, w));
            QTreeView* list = ListOf(w);
            ASSERT_TRUE(list);
            EXPECT_TRUE(w->rect().contains(list->geometry()));
            ExpectHeadersFit(list);
            w->close();
        }}});
        // Returns after the driver's step has closed the window; the checks in that step run
        // inside this call.
        form2->ShowModal();
        form2->Unload();
        EXPECT_TRUE(driver.Done());
    }
    QApplication::setFont(standard);
}

// Form2 on its own: layout, Escape, and the list following the window's size.
TEST_F(Windows, Form2LayoutResizeAndEscape) {
    QWidget owner;
    owner.setGeometry(200, 150, 500, 400);
    state.SelectedCompanyId = 12;
    std::unique_ptr<ModalWindow> form2 = MakeForm2Window(state, services, &owner);
    // Loading Form1 in SetUp may already have used the wait cursor, so the difference is tested
    // and not the total.
    const int begins = cursor.begins;
    form2->Load();
    EXPECT_EQ(cursor.depth, 0);
    EXPECT_EQ(cursor.begins, begins + 1) << "the load runs under the wait cursor";

    // Tells whether the step really ran: after a time-out the driver also reports Done, so Done
    // alone would not show it.
    bool checked = false;
    ModalDriver driver({{"Form2", [] { return VisibleWindow(kForm2Title); }, [&](QWidget* w) {
        checked = true;
        EXPECT_EQ(w->size(), TwipsSize(8820, 5880, w));
        // One pixel of difference is allowed, as halving odd sizes rounds.
        EXPECT_LE((w->geometry().center() - owner.geometry().center()).manhattanLength(), 1) << "centred on its owner";
        const Qt::WindowFlags flags = w->windowFlags();
        EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
        EXPECT_TRUE(flags & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        QTreeView* list = ListOf(w);
        ASSERT_TRUE(list);
        EXPECT_FALSE(list->accessibleName().isEmpty());
        QAbstractItemModel* m = list->model();
        ASSERT_EQ(m->columnCount(), 3);
        EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("ID"));
        EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Auftragsbezeichnung"));
        EXPECT_EQ(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Datum"));
        EXPECT_EQ(list->header()->sectionSize(0), TwipsToPixelsX(700, w));
        EXPECT_EQ(list->header()->sectionSize(1), TwipsToPixelsX(3000, w));
        EXPECT_EQ(list->header()->sectionSize(2), TwipsToPixelsX(1440, w));
        // The list keeps a margin of 60 twips on each side: 8820 - 120 = 8700 wide and 5880 - 120
        // = 5760 high.
        EXPECT_EQ(list->geometry(), TwipsRect(60, 60, 8700, 5760, w));

        // Too small inside: the list keeps its bounds; larger again: it fills the window.
        const QRect before = list->geometry();
        // 100 twips of height are less than the 120 the two margins take, so the list's height
        // would come out as -20. In that case the old bounds must stay.
        w->resize(300, TwipsToPixelsY(100, w));
        QApplication::processEvents();
        EXPECT_EQ(list->geometry(), before);
        // The expected size below comes from converting 700 by 500 pixels to twips and taking off
        // the 120 twips of margin before converting back, in the same order of rounding as the
        // layout.
        w->resize(700, 500);
        QApplication::processEvents();
        EXPECT_EQ(list->geometry(),
                  TwipsRect(60, 60, PixelsToTwipsX(700, w) - 120, PixelsToTwipsY(500, w) - 120, w));
        // What the list gained went to the description column; the others keep their widths.
        EXPECT_EQ(list->header()->sectionSize(1),
                  TwipsToPixelsX(3000, w) + list->width() - TwipsToPixelsX(8700, w));
        EXPECT_EQ(list->header()->sectionSize(0), TwipsToPixelsX(700, w));
        EXPECT_EQ(list->header()->sectionSize(2), TwipsToPixelsX(1440, w));
        // Numbers and dates read like numbers: right-aligned.
        EXPECT_EQ(m->headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));

        // Sent to the list and to the window itself, because a QDialog normally closes on Escape
        // and the key could arrive by either way.
        QTest::keyClick(list, Qt::Key_Escape);
        QTest::keyClick(w, Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_TRUE(w->isVisible()) << "Escape does nothing in Form2";
        w->close();
    }}});
    form2->ShowModal();
    form2->Unload();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(driver.Done());
    // The close box must not leave an order chosen, since a chosen order is what leads on to the
    // editor.
    EXPECT_EQ(state.SelectedOrderId, 0) << "closed without a choice";
}

}  // namespace
}  // namespace app::test
