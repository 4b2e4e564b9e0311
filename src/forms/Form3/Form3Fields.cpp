// The position editor's fields: what leaving a box or a list writes into the selected position,
// and the filling of a new position from its part number.
#include "forms/Form3/Form3Logic.h"

#include "common/Numbers.h"

namespace app {

// One edit of the selected position, recorded so that it can be undone.
void Form3Logic::editSelected(const PositionPtr& p, const std::function<void(Position&)>& set) {
    const PositionValues before = PositionValues::Of(*p);
    set(*p);
    history_.RecordEdit(p, before, PositionValues::Of(*p));
}

// Leaving a control whose value nobody changed writes nothing: a number shown with 15 digits
// would otherwise be stored rounded, a class that matched no entry replaced.
void Form3Logic::textLostFocus(TextBoxState& box, int cell, void (Position::*setText)(const QString&)) {
    int row = -1;
    const PositionPtr p = selectedPosition(row);
    if (row < 0 || !box.ChangedByUser()) return;
    editSelected(p, [&](Position& pos) { (pos.*setText)(box.Text()); });
    ListView1.SetSubItem(row, cell, box.Text());
    box.MarkSynced();
    showTotalsAfterEdit(-1);
}

void Form3Logic::numberLostFocus(TextBoxState& box, int cell, void (Position::*setNumber)(double)) {
    int row = -1;
    const PositionPtr p = selectedPosition(row);
    if (row < 0 || !box.ChangedByUser()) return;
    const double value = ValOfText(box.Text());
    editSelected(p, [&](Position& pos) { (pos.*setNumber)(value); });
    ListView1.SetSubItem(row, cell, box.Text());
    box.MarkSynced();
    showTotalsAfterEdit(row);
}

void Form3Logic::comboLostFocus(ComboBoxState& combo, void (Position::*setId)(int32_t)) {
    int row = -1;
    const PositionPtr p = selectedPosition(row);
    if (row < 0) return;
    const int32_t id = combo.ItemData(combo.ListIndex());   // an empty list is an error, as ever
    if (!combo.ChangedByUser()) return;
    editSelected(p, [&](Position& pos) { (pos.*setId)(id); });
    combo.MarkSynced();
    showTotalsAfterEdit(-1);
}

void Form3Logic::Text2_LostFocus() {
    errors_.Guard("Text2_LostFocus", [this] { textLostFocus(Text2, 1, &Position::SetDescription); });
}
void Form3Logic::Text3_LostFocus() {
    errors_.Guard("Text3_LostFocus", [this] {
        textLostFocus(Text3, 2, &Position::SetPartNumber);
        fillFromPartNumber();
    });
}
void Form3Logic::Text4_LostFocus() {
    errors_.Guard("Text4_LostFocus", [this] { textLostFocus(Text4, 3, &Position::SetUnit); });
}
void Form3Logic::Text5_LostFocus() {
    errors_.Guard("Text5_LostFocus", [this] { numberLostFocus(Text5, 4, &Position::SetQuantity); });
}
void Form3Logic::Text6_LostFocus() {
    errors_.Guard("Text6_LostFocus", [this] { numberLostFocus(Text6, 5, &Position::SetUnitPrice); });
}
void Form3Logic::Combo1_LostFocus() {
    errors_.Guard("Combo1_LostFocus", [this] { comboLostFocus(Combo1, &Position::SetProductClass); });
}
void Form3Logic::Combo2_LostFocus() {
    errors_.Guard("Combo2_LostFocus", [this] { comboLostFocus(Combo2, &Position::SetTypeId); });
}

namespace {

// The entry whose number is id; -1 when none has it.
int EntryOf(const ComboBoxState& combo, int32_t id) {
    for (int i = 0; i < combo.ListCount(); ++i)
        if (combo.ItemData(i) == id) return i;
    return -1;
}

}  // namespace

void Form3Logic::fillFromPartNumber() {
    const QString part = Text3.Text();
    if (part.isEmpty() || !PositionSet) return;
    for (const TextBoxState* box : {&Text2, &Text4, &Text5, &Text6})
        if (!box->Text().isEmpty()) return;
    int row = -1;
    const PositionPtr selected = selectedPosition(row);
    if (selected && selected->IsStored()) return;   // a stored position is edited, never refilled

    std::optional<RecentPartValues> found;
    {
        WaitCursor wait(services_.waitCursor);
        found = PositionSet->RecentByPartNumber(part);
    }
    if (!found) return;
    Text2.SetText(found->description);
    Text4.SetText(found->unit);
    Text6.SetText(StrOfNumberTrimmed(found->unitPrice));
    // A number no entry carries leaves its list as it is, as a row click does.
    if (const int i = EntryOf(Combo2, found->typeId); i >= 0) Combo2.SetListIndex(i);
    if (const int i = EntryOf(Combo1, found->productClass); i >= 0) Combo1.SetListIndex(i);
    if (selected) {
        // The new position of the selected row takes the values at once, as leaving each
        // field would write them; one step to undo.
        editSelected(selected, [&](Position& p) {
            p.SetDescription(found->description);
            p.SetUnit(found->unit);
            p.SetUnitPrice(found->unitPrice);
            if (Combo2.ListIndex() >= 0) p.SetTypeId(Combo2.ItemData(Combo2.ListIndex()));
            if (Combo1.ListIndex() >= 0) p.SetProductClass(Combo1.ItemData(Combo1.ListIndex()));
        });
        ListView1.SetSubItem(row, 1, Text2.Text());
        ListView1.SetSubItem(row, 3, Text4.Text());
        ListView1.SetSubItem(row, 5, Text6.Text());
        for (TextBoxState* box : {&Text2, &Text4, &Text6}) box->MarkSynced();
        Combo1.MarkSynced();
        Combo2.MarkSynced();
        showTotalsAfterEdit(row);
    }
    caretTo(Text5);
}

}  // namespace app
