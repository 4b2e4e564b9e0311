// The editor's keys and the list's context menu with real widgets (offscreen), on a real SQLite
// file with the real component.
#include "support/Form3Support.h"

#include "forms/Form3/Form3Window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

namespace app::test {
namespace {

// Drives the real dialog with synthetic keys and clicks, then checks the result in three places:
// the logic's list, the widgets and the rows in the SQLite file. Each test starts from two stored
// positions, Dübel in row 0 and Kleber in row 1, which a separate harness saves before the window
// opens its own connection and loads them. Message boxes are scripted, so an answer has to be
// queued before the key that raises the question. Key tests depend on the dialog being active and
// the target widget having focus.
class Form3KeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = MakeSqliteDb();
        SeedReferenceRows(*db);
        Form3Harness h(*db, Form3Harness::Component::Real);
        h->Form_Load();
        for (const char* d : {"Dübel", "Kleber"}) {
            // The part number is the first character after decoding, so Kleber gets "K", which the
            // clipboard test expects in its copied row.
            h->Text3.SetText(QString::fromUtf8(d).left(1), true);
            h->Text2.SetText(QString::fromUtf8(d), true);
            h->Text5.SetText("2", true);
            h->Text6.SetText("1.5", true);
            h->Command2_Click();
        }
        h->Command3_Click();
        ASSERT_TRUE(h.boxes.boxes.empty());

        connection = QtConnectionFactory().Open(db->connectString());
        state.Connection = connection;
        state.SelectedCompanyId = kCompany;
        state.SelectedOrderId = kOrder;
        // The lambda reads the connection member when it is called, not when it is created, so
        // that member must stay set while the window can still ask for a component.
        services.createAdditionalPositions = [this] {
            return CreateDbAdditionalPositions(connection->ConnectionName(), connection->GetDbms());
        };
        window = std::make_unique<Form3Window>(state, services, nullptr);
        window->Load();
        dlg = window->Dialog();
        dlg->show();
        // A widget reports focus only in the active window, so without this step the waits in
        // Focus would run out.
        QApplication::setActiveWindow(dlg);
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
        list = dlg->findChild<QTreeView*>("ListView1");
        ASSERT_NE(list, nullptr);
    }
    // Runs even when an ASSERT ended SetUp early, hence the null checks. The window goes first
    // because it works on the state and the connection; the connection is closed last.
    void TearDown() override {
        if (window) window->Unload();
        window.reset();
        state.Connection.reset();
        if (connection) connection->Close();
    }
    QLineEdit* Edit(const char* name) { return dlg->findChild<QLineEdit*>(name); }
    Form3Logic& Logic() { return window->Logic(); }
    int Count() { return Logic().ListView1.Count(); }
    void Focus(QWidget* w) {
        QApplication::setActiveWindow(dlg);
        w->setFocus();
        EXPECT_TRUE(QTest::qWaitFor([w] { return w->hasFocus(); })) << w->objectName().toStdString();
    }
    // visualRect gives viewport coordinates, so the click goes to the viewport and not to the view
    // itself. The row must exist.
    void ClickRow(int row) {
        const QRect r = list->visualRect(list->model()->index(row, 1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }

    std::unique_ptr<TestDb> db;
    Module1 state;
    ScriptedMessageBoxes boxes;
    ScriptedWaitCursor wait;
    // Bound to the two scripted objects above, which must therefore be declared, and so
    // constructed, before it.
    FormServices services{boxes, wait};
    std::shared_ptr<QtDbConnection> connection;
    std::unique_ptr<Form3Window> window;
    // Both pointers are borrowed from the window and dangle once it is reset.
    QDialog* dlg = nullptr;
    QTreeView* list = nullptr;
};

TEST_F(Form3KeysTest, TheButtonsTooltipsNameTheirKeys) {
    const struct { const char* button; const char* key; } cases[] = {
        {"Command2", "Strg+Eingabe"}, {"Command3", "Strg+S"}, {"Command1", "Entf"}};
    for (const auto& c : cases) {
        auto* b = dlg->findChild<QPushButton*>(c.button);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(b->toolTip().contains(QString::fromUtf8(c.key))) << c.button;
    }
    auto* totals = dlg->findChild<QLabel*>("Totals");
    ASSERT_NE(totals, nullptr);
    EXPECT_TRUE(totals->text().startsWith("2 Positionen")) << totals->text().toStdString();
    EXPECT_TRUE(totals->toolTip().contains(QString::fromUtf8("halben Cent")));
}

TEST_F(Form3KeysTest, AClerkKeysARunOfPositionsWithoutTheMouse) {
    // Ctrl+Enter from any field adds and puts the caret back in "Teile-Nr.".
    Focus(Edit("Text2"));
    QTest::keyClicks(Edit("Text2"), "Anker");
    Focus(Edit("Text5"));
    QTest::keyClicks(Edit("Text5"), "3");
    QTest::keyClick(Edit("Text5"), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(Count(), 3);
    EXPECT_EQ(Logic().ListView1.SubItem(2, 1), "Anker");
    EXPECT_TRUE(QTest::qWaitFor([this] { return Edit("Text3")->hasFocus(); }));
    EXPECT_EQ(Edit("Text2")->text(), "");

    // Ctrl+Up/Down from a field run the row's click step.
    QTest::keyClick(Edit("Text3"), Qt::Key_Up, Qt::ControlModifier);
    // The first Ctrl+Up lands on the new last row, 2 (Anker); the second moves up to row 1,
    // Kleber.
    EXPECT_EQ(Logic().ListView1.SelectedRow(), 2);
    EXPECT_EQ(Edit("Text2")->text(), "Anker");
    QTest::keyClick(Edit("Text3"), Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(Edit("Text2")->text(), "Kleber");

    // Ctrl+D duplicates the selected position; Ctrl+Z takes it back once the box has nothing of its own.
    QTest::keyClick(Edit("Text3"), Qt::Key_D, Qt::ControlModifier);
    ASSERT_EQ(Count(), 4);
    // The copy of row 1 is appended as row 3 and becomes the selection.
    EXPECT_EQ(Logic().ListView1.SelectedRow(), 3);
    EXPECT_EQ(Logic().ListView1.SubItem(3, 1), "Kleber");
    Focus(Edit("Text2"));
    QTest::keyClick(Edit("Text2"), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Count(), 3);
    QTest::keyClick(Edit("Text2"), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(Count(), 4);
    EXPECT_EQ(Logic().ListView1.SelectedRow(), 3);   // the copy again, to work on
    // Typing in a box: its own undo comes first.
    QTest::keyClicks(Edit("Text2"), "X");
    EXPECT_EQ(Edit("Text2")->text(), "KleberX");
    QTest::keyClick(Edit("Text2"), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Edit("Text2")->text(), "Kleber");
    // Still four rows: this Ctrl+Z was used up by the box and did not also take back the
    // duplicate.
    EXPECT_EQ(Count(), 4);

    // Ctrl+N: no row, empty fields, caret in "Teile-Nr.".
    QTest::keyClick(Edit("Text2"), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(Logic().ListView1.SelectedRow(), -1);
    EXPECT_EQ(Edit("Text2")->text(), "");
    EXPECT_TRUE(QTest::qWaitFor([this] { return Edit("Text3")->hasFocus(); }));

    // Ctrl+S stores; Delete in the list asks first.
    QTest::keyClick(Edit("Text3"), Qt::Key_S, Qt::ControlModifier);
    // Dübel, Kleber, Anker and the copy of Kleber, counted in the database and not in the list.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM App7316Position").toInt(), 4);
    ClickRow(0);
    Focus(list);
    boxes.Answer(MsgResult::Yes);
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QString::fromUtf8("Position löschen?"));
    // The count drops without another Ctrl+S, because a confirmed delete writes at once.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM App7316Position").toInt(), 3);
}

TEST_F(Form3KeysTest, CopyAndPasteInTheListGoThroughTheClipboard) {
    // Stays in force to the end of the test, so copy and paste both run under German number
    // format: the stored 1.5 is copied as 1,5.
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    ClickRow(1);
    Focus(list);
    // Emptied first, so that text left from earlier cannot pass for the copy.
    QApplication::clipboard()->clear();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QApplication::clipboard()->text();
    EXPECT_EQ(copied, "Teilenummer\tTyp\tBezeichnung\tEinheit\tMenge\tEinzelpreis\tProduktklasse\r\n"
                      "K\tDichtung\tKleber\t\t2\t1,5\tArbeit\r\n");
    QTest::keyClick(list, Qt::Key_V, Qt::ControlModifier);
    // Two lines were copied but only one position is added: the heading line is not pasted as a
    // row.
    ASSERT_EQ(Count(), 3);
    EXPECT_EQ(Logic().ListView1.SubItem(2, 1), "Kleber");
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Form3KeysTest, TheListsContextMenuOffersTheCommandsWithTheirKeys) {
    ClickRow(0);
    // Reads the menu once it is open and closes it.
    QStringList entries;
    QTimer poll;
    // Polling works even if the open menu runs an event loop of its own, since the timer still
    // fires inside it. Ticks before the menu appears return at once.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        // Each entry is text, bar, shortcut; an action without a shortcut ends in the bare bar, as
        // "Alle Positionen kopieren|" does. toString gives the portable form, so Ctrl here and not
        // the Strg of the tooltips.
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) entries << a->text() + "|" + a->shortcut().toString();
        menu->close();
    });
    poll.start(10);
    // Queued, so the request is delivered from the event loop while the wait below is already
    // running.
    QMetaObject::invokeMethod(list, [&] {
        emit list->customContextMenuRequested(list->visualRect(list->model()->index(0, 1)).center());
    }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !entries.isEmpty(); }));
    const QStringList expected{"Position kopieren|Ctrl+C", "Alle Positionen kopieren|", "Einfügen|Ctrl+V",
                               "Hinzufügen|Ctrl+Return", "Neue Position|Ctrl+N", "Duplizieren|Ctrl+D",
                               "Position löschen|Del", "Rückgängig|Ctrl+Z", "Wiederholen|Ctrl+Y",
                               "Speichern|Ctrl+S"};
    EXPECT_EQ(entries, expected);

    // The context-menu key and Shift+F10 open it too.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
                                         std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        // Without clearing, the entries of the previous opening would satisfy the wait
        // immediately. The timer is still running and reads and closes these menus too.
        entries.clear();
        Focus(list);
        QTest::keyClick(list, key, modifiers);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !entries.isEmpty(); })) << key;
    }
}

}  // namespace
}  // namespace app::test
