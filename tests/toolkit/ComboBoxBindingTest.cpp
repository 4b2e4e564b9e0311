/*
 * Checks that a QComboBox and its ComboBoxState stay in step in both directions once BindComboBox
 * has joined them. The fixture binds an empty state in SetUp, so entries added later by fill()
 * must reach the widget through the state's signals. A second widget takes the focus away for the
 * lost-focus test.
 */
#include "toolkit/ComboBoxState.h"
#include "toolkit/QtBindings.h"
#include "WidgetWindow.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace app {
namespace {

QStringList Entries(const QComboBox& combo) {
    QStringList texts;
    for (int i = 0; i < combo.count(); ++i) texts << combo.itemText(i);
    return texts;
}

class ComboBoxBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        combo = window.add(new QComboBox);
        other = window.add(new QLineEdit);
        BindComboBox(combo, &state);
        state.onLostFocus = [this] { ++lostFocus; };
    }
    void fill() {
        state.Clear();
        for (const char* t : {"Schrauben", "Muttern", "Scheiben"}) state.AddItem(t);
    }
    test::WidgetWindow window;
    QComboBox* combo = nullptr;
    QLineEdit* other = nullptr;
    ComboBoxState state;
    int lostFocus = 0;
};

TEST_F(ComboBoxBindingTest, EntriesAndCurrentEntryFollowTheState) {
    EXPECT_FALSE(combo->isEditable());
    fill();
    EXPECT_EQ(Entries(*combo), (QStringList{"Schrauben", "Muttern", "Scheiben"}));
    EXPECT_EQ(combo->currentIndex(), -1);   // adding makes no entry current, as in the state
    EXPECT_EQ(state.ListIndex(), -1);

    state.SetListIndex(2);
    EXPECT_EQ(combo->currentIndex(), 2);
    state.Clear();
    EXPECT_EQ(combo->count(), 0);
    EXPECT_EQ(combo->currentIndex(), -1);

    // A state filled before binding is shown as it stands.
    fill();
    state.SetListIndex(1);
    QComboBox late;
    BindComboBox(&late, &state);
    EXPECT_EQ(Entries(late), Entries(*combo));
    EXPECT_EQ(late.currentIndex(), 1);
}

TEST_F(ComboBoxBindingTest, UsersChoiceSetsTheListIndex) {
    fill();
    ASSERT_TRUE(window.showActive());
    combo->setFocus();
    QSignalSpy changed(&state, &ComboBoxState::listIndexChanged);
    QTest::keyClick(combo, Qt::Key_Down);
    // Nothing is current after fill(), so the first key leads from -1 to 0 and the second from 0
    // to 1. With the direct change to 2 that makes the three signals counted below.
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(state.ListIndex(), 1);

    combo->setCurrentIndex(2);   // as an accessibility client would
    EXPECT_EQ(state.ListIndex(), 2);
    EXPECT_EQ(changed.count(), 3);   // one per change, none echoed back
}

TEST_F(ComboBoxBindingTest, LostFocusButNotForItsOwnPopup) {
    fill();
    ASSERT_TRUE(window.showActive());
    combo->setFocus();
    other->setFocus();
    // Moving the focus to the line edit gives the combo box one real FocusOut.
    EXPECT_EQ(lostFocus, 1);

    // Opening the list takes the focus for the popup while the user is still at the control, so
    // the hook must stay silent. The Tab event after it proves that other reasons still count.
    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(combo, &popup);
    EXPECT_EQ(lostFocus, 1);
    QFocusEvent tab(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(combo, &tab);
    EXPECT_EQ(lostFocus, 2);
}

}  // namespace
}  // namespace app
