/*
 * Checks the control states without any widget: entries, bounds and signals of ComboBoxState, text
 * and hooks of TextBoxState, and the scripted message boxes that other tests rely on. Signals are
 * counted with QSignalSpy, and expected errors are caught by ErrorOf and compared by number and
 * text. Each test builds its own objects, so their order doesn't matter.
 */
#include "common/Error.h"
#include "toolkit/ComboBoxState.h"
#include "support/ScriptedServices.h"
#include "toolkit/TextBoxState.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>

namespace app {
namespace {

// Turns a thrown Error into a return value. Number 0 stands for "nothing was thrown", so a missing
// error shows up as a failed comparison. Exceptions of other types pass through to gtest.
Error ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e;
    }
    return Error(0, {});
}

// Sets the number on the entry just added, whose index is ListCount() - 1: "Muttern" gets index 1
// and number 20.
ComboBoxState& Fill(ComboBoxState& combo) {
    for (const auto& [text, data] : {std::pair{"Schrauben", 10}, {"Muttern", 20}, {"Scheiben", 30}}) {
        combo.AddItem(text);
        combo.SetItemData(combo.ListCount() - 1, data);
    }
    return combo;
}

TEST(ComboBoxState, EntriesCarryTextAndItemData) {
    ComboBoxState combo;
    QSignalSpy entries(&combo, &ComboBoxState::entriesChanged);
    Fill(combo);
    combo.AddItem("ohne Nummer");
    // Three from Fill and one from the line above. SetItemData doesn't emit this signal, or the
    // count would be 7.
    EXPECT_EQ(entries.count(), 4);
    EXPECT_EQ(combo.ListCount(), 4);
    EXPECT_EQ(combo.List(1), "Muttern");
    EXPECT_EQ(combo.ItemData(2), 30);
    // An entry that was never given a number reads as 0.
    EXPECT_EQ(combo.ItemData(3), 0);
    EXPECT_EQ(combo.ListIndex(), -1);   // adding selects nothing
}

TEST(ComboBoxState, ItemDataOutsideTheEntriesIsAnError) {
    ComboBoxState combo;
    Fill(combo);
    // Three entries make 0 to 2 the valid indices, so 3 is the first one past the end.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"ItemData(-1)", [&] { combo.ItemData(-1); }},
        {"ItemData(ListCount)", [&] { combo.ItemData(3); }},
        {"SetItemData(-1)", [&] { combo.SetItemData(-1, 1); }},
        {"SetItemData(ListCount)", [&] { combo.SetItemData(3, 1); }},
        {"List(-1)", [&] { combo.List(-1); }},
    };
    for (const auto& [what, f] : cases) {
        const Error e = ErrorOf(f);
        EXPECT_EQ(e.Number(), ErrorNo::InvalidIndex) << what;
        EXPECT_EQ(e.Description(), QStringLiteral("Ungültiger Eigenschaftenarray-Index")) << what;
    }
    // The form's lost-focus step on an empty list: ItemData(ListIndex) with ListIndex -1.
    ComboBoxState empty;
    EXPECT_EQ(ErrorOf([&] { empty.ItemData(empty.ListIndex()); }).Number(), ErrorNo::InvalidIndex);
}

TEST(ComboBoxState, ListIndexBounds) {
    ComboBoxState combo;
    Fill(combo);
    QSignalSpy changed(&combo, &ComboBoxState::listIndexChanged);
    // Starts at -2 because -1 is allowed and means that no entry is current.
    for (int index : {-2, 3, 100}) {
        const Error e = ErrorOf([&] { combo.SetListIndex(index); });
        EXPECT_EQ(e.Number(), ErrorNo::InvalidProperty) << index;
        EXPECT_EQ(e.Description(), QStringLiteral("Ungültiger Eigenschaftswert")) << index;
    }
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(combo.ListIndex(), -1);

    combo.SetListIndex(2);
    combo.SetListIndex(2);   // unchanged: not told again
    combo.SetListIndex(0);
    combo.SetListIndex(-1);
    // An ASSERT, since the lines below index into the recorded signals.
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(changed[0][0].toInt(), 2);
    EXPECT_EQ(changed[1][0].toInt(), 0);
    EXPECT_EQ(changed[2][0].toInt(), -1);
}

TEST(ComboBoxState, ClearDropsEntriesAndTheCurrentEntry) {
    ComboBoxState combo;
    Fill(combo);
    combo.SetListIndex(1);
    QSignalSpy changed(&combo, &ComboBoxState::listIndexChanged);
    combo.Clear();
    EXPECT_EQ(combo.ListCount(), 0);
    EXPECT_EQ(combo.ListIndex(), -1);
    ASSERT_EQ(changed.count(), 1);
    // Clearing a list with a current entry tells the change to -1 once.
    EXPECT_EQ(changed[0][0].toInt(), -1);
    EXPECT_EQ(ErrorOf([&] { combo.SetListIndex(0); }).Number(), ErrorNo::InvalidProperty);
}

TEST(TextBoxState, OnlyTheModelsChangesAreTold) {
    TextBoxState box;
    QSignalSpy told(&box, &TextBoxState::textChangedByModel);
    box.SetText("12.5");
    // With true as second argument the text is stored but not told, so the spy keeps its single
    // "12.5".
    box.SetText("12.55", true);
    EXPECT_EQ(box.Text(), "12.55");
    ASSERT_EQ(told.count(), 1);
    EXPECT_EQ(told[0][0].toString(), "12.5");
}

TEST(TextBoxState, HooksAreOptional) {
    TextBoxState box;
    // Without a hook the key comes back unchanged.
    EXPECT_EQ(box.KeyPress('a'), 'a');
    box.LostFocus();   // no hook: nothing happens

    std::vector<int> seen;
    int lost = 0;
    // The hook gets the key by reference and may change it; 0 swallows it. It notes the key first,
    // so seen holds 'a' although KeyPress returns 0.
    box.onKeyPress = [&](int& key) {
        seen.push_back(key);
        if (key < '0' || key > '9') key = 0;
    };
    box.onLostFocus = [&] { ++lost; };
    EXPECT_EQ(box.KeyPress('7'), '7');
    EXPECT_EQ(box.KeyPress('a'), 0);
    box.LostFocus();
    EXPECT_EQ(seen, (std::vector<int>{'7', 'a'}));
    EXPECT_EQ(lost, 1);
}

TEST(ScriptedMessageBoxes, RecordsEveryBoxAndAnswersAsScripted) {
    ScriptedMessageBoxes boxes;
    boxes.Answer(MsgResult::Yes);
    boxes.Answer(MsgResult::Cancel);
    EXPECT_EQ(boxes.Show(MsgIcon::Critical, MsgButtons::Ok, "Fehler", "a"), MsgResult::Ok);   // uses no answer
    EXPECT_EQ(boxes.Show(MsgIcon::Question, MsgButtons::YesNo, "Position löschen?", "b"), MsgResult::Yes);
    EXPECT_EQ(boxes.Show(MsgIcon::Question, MsgButtons::YesNoCancel, "Alles löschen", "c"), MsgResult::Cancel);
    EXPECT_EQ(boxes.Show(MsgIcon::Question, MsgButtons::YesNo, "Alles löschen", "d"), MsgResult::No);  // none left
    ASSERT_EQ(boxes.boxes.size(), 4u);
    EXPECT_EQ(boxes.boxes[1].icon, MsgIcon::Question);
    EXPECT_EQ(boxes.boxes[1].buttons, MsgButtons::YesNo);
    EXPECT_EQ(boxes.boxes[1].title, QStringLiteral("Position löschen?"));
    EXPECT_EQ(boxes.boxes[3].text, "d");
}

}  // namespace
}  // namespace app
