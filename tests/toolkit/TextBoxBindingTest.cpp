/*
 * Checks the binding between a QLineEdit and a TextBoxState in both directions. Typed characters
 * pass through onKeyPress, which may change or drop them, and what the box then holds is stored in
 * the state. Pasted and dropped text goes through convertsInsertedText where one is set, and
 * changes made without typing are offered to acceptsUntypedText. All but the dialog test share a
 * fixture with two boxes in one window; those that move real focus call showActive first.
 */
#include "toolkit/QtBindings.h"
#include "toolkit/TextBoxState.h"
#include "WidgetWindow.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QToolTip>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace app {
namespace {

// The quantity box of the position editor: digits, backspace and '.' only.
void NumberFilter(int& key) {
    // Writing 0 to key discards the character. 8 is the backspace character, which has to pass or
    // the key would stop deleting.
    if (!(key >= '0' && key <= '9') && key != 8 && key != '.') key = 0;
}

class TextBoxBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        edit = window.add(new QLineEdit);
        other = window.add(new QLineEdit);
        // Bound before the handlers are set, so the binding has to look them up in the state when
        // a key arrives; tests replace them later in the same way.
        BindTextBox(edit, &state);
        state.onKeyPress = [this](int& key) {
            keys.push_back(key);
            NumberFilter(key);
        };
        state.onLostFocus = [this] { ++lostFocus; };
    }
    void sendCtrlV() {
        // 22 is the control character of Ctrl+V, V being the 22nd letter. The event carries it as
        // its text, so a binding that took it for a typed character would pass it to the filter.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QString(QChar(22)));
        QApplication::sendEvent(edit, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier, QString(QChar(22)));
        QApplication::sendEvent(edit, &release);
    }
    test::WidgetWindow window;
    QLineEdit* edit = nullptr;
    QLineEdit* other = nullptr;
    TextBoxState state;
    std::vector<int> keys;
    int lostFocus = 0;
};

TEST_F(TextBoxBindingTest, TypedCharactersGoThroughTheFilterIntoTheState) {
    QTest::keyClicks(edit, "1a2, .5x");
    EXPECT_EQ(keys, (std::vector<int>{'1', 'a', '2', ',', ' ', '.', '5', 'x'}));
    EXPECT_EQ(edit->text(), "12.5");
    EXPECT_EQ(state.Text(), "12.5");

    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(keys.back(), 8);
    EXPECT_EQ(edit->text(), "12.");
    EXPECT_EQ(state.Text(), "12.");
}

TEST_F(TextBoxBindingTest, KeysWithoutACharacterAreNotFiltered) {
    QTest::keyClicks(edit, "123");
    keys.clear();
    // Left and Home bring the cursor before the 1, Delete removes it, and End and F2 leave the
    // text alone.
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Home, Qt::Key_Delete, Qt::Key_End, Qt::Key_F2})
        QTest::keyClick(edit, key);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(edit->text(), "23");      // Delete at the start took the 1
    EXPECT_EQ(state.Text(), "23");
}

TEST_F(TextBoxBindingTest, HandlerMayReplaceTheCharacter) {
    state.onKeyPress = [](int& key) {
        // Lower case letters lie 32 above the capitals, so 'a' (97) becomes 'A' (65); the 1 is
        // outside the range and passes unchanged.
        if (key >= 'a' && key <= 'z') key -= 32;
    };
    QTest::keyClicks(edit, "ab1");
    EXPECT_EQ(edit->text(), "AB1");
    EXPECT_EQ(state.Text(), "AB1");
}

// The platform's editing shortcuts edit a filtered box as any other; the filter never sees them.
TEST_F(TextBoxBindingTest, EditingShortcutsWorkAndNeverReachTheFilter) {
    std::vector<QString> offered;
    state.acceptsUntypedText = [&](const QString& t) { offered.push_back(t); return true; };
    QTest::keyClicks(edit, "12");
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(edit->selectedText(), "12");
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "12");
    QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), "");
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), "12");
    // Undo may leave the restored text selected; End clears that, so the paste is added after 12
    // instead of replacing it.
    QTest::keyClick(edit, Qt::Key_End);
    QGuiApplication::clipboard()->setText("99");
    sendCtrlV();   // without a conversion Qt pastes, and what it pastes counts as untyped text
    EXPECT_EQ(edit->text(), "1299");
    EXPECT_EQ(state.Text(), "1299");
    EXPECT_EQ(keys, (std::vector<int>{'1', '2'}));
    // Cut, undo and paste are each offered with the whole text they lead to. Select all and copy
    // change nothing and so offer nothing, and the typed 1 and 2 are not offered either.
    EXPECT_EQ(offered, (std::vector<QString>{"", "12", "1299"}));

    // Other control characters still go to the filter, which discards them.
    QTest::keyClick(edit, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_EQ(edit->text(), "1299");
}

// Every way a text is pasted or dropped goes through the state's conversion before the box takes it.
TEST_F(TextBoxBindingTest, PastedAndDroppedTextGoesThroughTheConversion) {
    std::vector<QString> asked;
    // The callback edits the text in place and returns true to let it in; false refuses it, and
    // the hint is shown as a tooltip.
    state.convertsInsertedText = [&](QString& text, QString& hint) {
        asked.push_back(text);
        if (text == "1.250") {
            hint = "mehrdeutig";
            return false;
        }
        text.replace(u',', u'.');
        return true;
    };
    const auto contextMenuPaste = [&] {
        QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(2, 2), edit->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(edit, &menuEvent);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        QAction* paste = nullptr;
        // An entry's text may carry its shortcut after a tab, so only the part before it is
        // compared with Qt's translated name.
        for (QAction* a : menu->actions())
            if (a->text().section(u'\t', 0, 0) == QCoreApplication::translate("QLineEdit", "&Paste")) paste = a;
        ASSERT_TRUE(paste);
        menu->close();   // as a click on an entry closes the menu before the entry runs
        paste->trigger();
    };
    const auto drop = [&] {
        QMimeData mime;
        mime.setText(QGuiApplication::clipboard()->text());
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &enter);
        QDropEvent event(QPointF(1, 1), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &event);
        EXPECT_TRUE(event.isAccepted());
    };
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"Ctrl+V", [&] { sendCtrlV(); }},
        {"Shift+Insert", [&] { QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier); }},
        {"context menu", contextMenuPaste},
        {"drop", drop},
    };
    ASSERT_TRUE(window.showActive());
    edit->setFocus();
    // Each way runs twice: 12,5 is converted and taken as 12.5, then 1.250 is refused and the 7
    // stays. The list of asked texts also shows that SetText does not go through the conversion.
    for (const auto& [name, paste] : ways) {
        SCOPED_TRACE(name);
        asked.clear();
        state.SetText("");
        QGuiApplication::clipboard()->setText("12,5");
        paste();
        EXPECT_EQ(edit->text(), "12.5");
        EXPECT_EQ(state.Text(), "12.5");

        // A tooltip left from the previous way would satisfy the visibility check below, so it is
        // hidden first.
        QToolTip::hideText();
        state.SetText("7");
        QGuiApplication::clipboard()->setText("1.250");
        paste();
        EXPECT_EQ(edit->text(), "7");
        EXPECT_EQ(state.Text(), "7");
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), "mehrdeutig");
        EXPECT_EQ(asked, (std::vector<QString>{"12,5", "1.250"}));
    }
    QToolTip::hideText();
    EXPECT_TRUE(keys.empty());
}

// The keypad's decimal key types the point where the box asks for it, whichever character the
// keyboard layout gives it (German: ','); the main keyboard's comma stays a comma.
TEST_F(TextBoxBindingTest, KeypadDecimalKeyTypesThePointWhereTheBoxAsksForIt) {
    struct Case {
        bool pointWanted;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int filtered;        // what the filter is given
        const char* text;    // the box's text after "1" and the key
    };
    // The filter drops a comma, so the text stays "1" when one gets through. With the point
    // wanted, the keypad comma reaches the filter as '.' and gives "1."; the same key without the
    // keypad modifier stays ','.
    const Case cases[] = {
        {true, Qt::Key_Comma, Qt::KeypadModifier, '.', "1."},
        {true, Qt::Key_Period, Qt::KeypadModifier, '.', "1."},
        {true, Qt::Key_Comma, Qt::NoModifier, ',', "1"},
        {false, Qt::Key_Comma, Qt::KeypadModifier, ',', "1"},
        {false, Qt::Key_Period, Qt::KeypadModifier, '.', "1."},
    };
    for (const Case& c : cases) {
        state.SetText("1");
        edit->setCursorPosition(1);
        state.keypadDecimalTypesPoint = c.pointWanted;
        QTest::keyClick(edit, c.key, c.modifiers);
        // The list of keys grows from case to case, so its last entry is the key just pressed.
        EXPECT_EQ(keys.back(), c.filtered) << c.pointWanted << " " << c.key;
        EXPECT_EQ(edit->text(), c.text) << c.pointWanted << " " << c.key;
        EXPECT_EQ(state.Text(), c.text);
    }
}

TEST_F(TextBoxBindingTest, RefusedUntypedTextIsPutBack) {
    QTest::keyClicks(edit, "12");
    // The check gets the whole resulting text, not the pasted piece: pasting ,5 after 12 offers
    // 12,5, which is refused, and the box goes back to 12.
    state.acceptsUntypedText = [](const QString& t) { return !t.contains(u','); };

    QGuiApplication::clipboard()->setText(",5");
    edit->paste();
    EXPECT_EQ(edit->text(), "12");
    EXPECT_EQ(state.Text(), "12");

    QGuiApplication::clipboard()->setText("34");
    edit->paste();
    EXPECT_EQ(edit->text(), "1234");
    EXPECT_EQ(state.Text(), "1234");

    // Undo is no typing either: taking back the paste is offered and accepted.
    edit->undo();
    EXPECT_EQ(edit->text(), "12");
    EXPECT_EQ(state.Text(), "12");
}

TEST_F(TextBoxBindingTest, PastedTextIsStoredUnfilteredWithoutAnUntypedCheck) {
    // Neither callback is set here, so the comma is stored although the key filter would drop it
    // when typed.
    QGuiApplication::clipboard()->setText("12,5");
    edit->paste();
    EXPECT_EQ(state.Text(), "12,5");
    EXPECT_TRUE(keys.empty());
}

TEST_F(TextBoxBindingTest, TextSetByTheLogicIsShownAndNotTakenAsAnEdit) {
    int offered = 0;
    // Returning false makes a wrong call show twice: in the count and in a text that is put back.
    state.acceptsUntypedText = [&](const QString&) { ++offered; return false; };
    state.SetText("2.5");
    EXPECT_EQ(edit->text(), "2.5");
    EXPECT_EQ(state.Text(), "2.5");
    EXPECT_EQ(offered, 0);

    // A binding made later shows what the state already holds.
    QLineEdit late;
    BindTextBox(&late, &state);
    EXPECT_EQ(late.text(), "2.5");
}

TEST_F(TextBoxBindingTest, LostFocusWhenFocusMovesOn) {
    ASSERT_TRUE(window.showActive());
    edit->setFocus();
    ASSERT_TRUE(edit->hasFocus());
    other->setFocus();
    EXPECT_EQ(lostFocus, 1);

    // Tab is not filtered: it moves the focus and the box is left.
    edit->setFocus();
    keys.clear();
    QTest::keyClick(edit, Qt::Key_Tab);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(other->hasFocus());
    EXPECT_EQ(lostFocus, 2);
}

TEST_F(TextBoxBindingTest, PopupsAndOtherWindowsAreNotLeavingTheBox) {
    // The number is how often the box counts as left. A popup or a switch to another window takes
    // the focus only for a time, so neither may run onLostFocus.
    const std::vector<std::pair<Qt::FocusReason, int>> cases = {
        {Qt::PopupFocusReason, 0}, {Qt::ActiveWindowFocusReason, 0}, {Qt::MouseFocusReason, 1},
        {Qt::TabFocusReason, 1}, {Qt::OtherFocusReason, 1},
    };
    for (const auto& [reason, expected] : cases) {
        lostFocus = 0;
        QFocusEvent out(QEvent::FocusOut, reason);
        QApplication::sendEvent(edit, &out);
        EXPECT_EQ(lostFocus, expected) << "reason " << reason;
    }
}

// Enter and Escape are discarded as characters but still press the dialog's buttons.
TEST(TextBoxBindingDialog, EnterAndEscapeReachTheDialog) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* edit = new QLineEdit;
    auto* ok = new QPushButton("OK");
    layout->addWidget(edit);
    layout->addWidget(ok);
    ok->setDefault(true);
    TextBoxState state;
    std::vector<int> keys;
    state.onKeyPress = [&](int& key) {
        keys.push_back(key);
        NumberFilter(key);
    };
    BindTextBox(edit, &state);
    dialog.show();

    QSignalSpy clicked(ok, &QPushButton::clicked);
    // The button is not connected to close the dialog, so it is still open for the Escape that
    // follows. Both keys reach the filter, as 13 and 27, and are set to 0, yet the button is
    // pressed and the dialog rejected.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(clicked.count(), 1);
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(keys, (std::vector<int>{13, 27}));
    EXPECT_EQ(edit->text(), "");
}

}  // namespace
}  // namespace app
