/*
 * Keeps the entries and the chosen index of a drop-down list without a widget, checks index ranges
 * and signals changes.
 */
#include "toolkit/ComboBoxState.h"

#include "common/Error.h"

namespace app {

namespace {
}  // namespace

// All fields are reset before the first signal, so listeners see the empty list; listIndexChanged
// follows only if an entry was chosen.
void ComboBoxState::Clear() {
    const bool hadIndex = listIndex_ != -1;
    entries_.clear();
    listIndex_ = -1;
    synced_ = -1;
    emit entriesChanged();
    if (hadIndex) emit listIndexChanged(-1);
}

void ComboBoxState::AddItem(const QString& text) {
    entries_.push_back(Entry{text, 0});
    emit entriesChanged();
}

int ComboBoxState::ListCount() const {
    return static_cast<int>(entries_.size());
}

QString ComboBoxState::List(int index) const {
    if (index < 0 || index >= ListCount()) RaiseError(ErrorNo::InvalidIndex);
    return entries_[index].text;
}

int32_t ComboBoxState::ItemData(int index) const {
    if (index < 0 || index >= ListCount()) RaiseError(ErrorNo::InvalidIndex);
    return entries_[index].data;
}

void ComboBoxState::SetItemData(int index, int32_t data) {
    if (index < 0 || index >= ListCount()) RaiseError(ErrorNo::InvalidIndex);
    entries_[index].data = data;
}

void ComboBoxState::SetListIndex(int index, bool fromUser) {
    if (index < -1 || index >= ListCount()) RaiseError(ErrorNo::InvalidProperty);
    // Must precede the early return: if the program sets 0, the user picks 2 and the program then
    // sets 2, nothing is signalled, yet ChangedByUser turns false.
    if (!fromUser) synced_ = index;
    if (index == listIndex_) return;
    listIndex_ = index;
    emit listIndexChanged(index);
}

}  // namespace app
