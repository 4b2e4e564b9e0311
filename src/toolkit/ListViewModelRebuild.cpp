// A batch that starts with Clear on rows the view shows is a rebuild: the old rows stay until the
// new ones write over them, the changes are noted, and its end tells the view only what changed.
#include "toolkit/ListViewModel.h"

#include <algorithm>

namespace app {

void ListViewModel::markChanged(int row, int firstColumn, int lastColumn) {
    changedTop_ = std::min(changedTop_, row);
    changedBottom_ = std::max(changedBottom_, row);
    changedLeft_ = std::min(changedLeft_, firstColumn);
    changedRight_ = std::max(changedRight_, lastColumn);
}

void ListViewModel::endTrackedRow() {
    if (trackedRow_ < 0) return;
    const uint16_t now = rows_[static_cast<size_t>(trackedRow_)].cellCount;
    if (now < trackedCellCount_) markChanged(trackedRow_, now + 1, trackedCellCount_);
    trackedRow_ = -1;
}

bool ListViewModel::reusesOldKey(const QString& key) {
    auto same = [&](size_t i) {
        const QString& old = rows_[i].key;
        return (old.constData() == key.constData() && old.size() == key.size()) || old == key;
    };
    for (size_t i = oldCursor_; i < oldCount_ && i < oldCursor_ + 2; ++i) {
        if (same(i)) {
            if (i != rowEnd_) {
                sameRows_ = false;
                // A row left out: the view is told by a reset. A removal would keep the list laid
                // out and painted once more, which measured slower than the reset.
                if (plan_ == Plan::Rebuild) plan_ = Plan::ResetAtEnd;
            }
            newRowOf_[i] = Count();
            oldCursor_ = i + 1;
            return true;
        }
    }
    return false;
}

void ListViewModel::endReuse() {
    reusing_ = false;
    if (sameRows_ && rowEnd_ == oldCount_) {
        // Every key came back to its own row: the index is right as it stands.
        newRowOf_ = {};
        return;
    }
    keys_.renumber(newRowOf_);
    newRowOf_ = {};
}

int ListViewModel::addUnchanged(const void* object, uint64_t stamp, TagMaker maker) {
    if (!reusing_ || stamp == 0 || !object) return -1;
    auto marked = [&](const Row& o) { return o.stamp == stamp && o.sharedTag.get() == object && o.tagKind != kAnyTag; };
    size_t i = oldCursor_;
    while (i < oldCount_ && i < oldCursor_ + 2 && !marked(rows_[i])) ++i;
    if (i >= oldCount_ || i >= oldCursor_ + 2) return -1;
    Row& old = rows_[i];
    if (old.tagKind == kNoTag || tagMakers_[old.tagKind - 1u] != maker) return -1;
    // Every cell written since the Clear lies before textEnd_ / numberEnd_: cells from there on are
    // still the old rows' own.
    const int texts = old.textCount(), numbers = old.numberCount();
    if ((texts > 0 && old.firstText < cells_.textEnd()) || (numbers > 0 && old.firstNumber < cells_.numberEnd()))
        return -1;

    const int row = Count();
    if (plan_ == Plan::Rebuild) endTrackedRow();
    releaseHeldTag();
    if (i != rowEnd_) {
        sameRows_ = false;
        if (plan_ == Plan::Rebuild) plan_ = Plan::ResetAtEnd;   // a row left out, as in reusesOldKey
        // The row moves up over the stale row here; that one goes to the old row's place, behind
        // the cursor.
        rows_[rowEnd_].swap(old);
        if (i < rowTexts_.size()) rowTexts_[rowEnd_].swap(rowTexts_[i]);   // i is after rowEnd_
        else if (rowEnd_ < rowTexts_.size()) rowTexts_[rowEnd_] = QString();
    }
    // Its cells move up to the ends of the stores (after a row left out, by that row's cells).
    cells_.takeUp(rows_[rowEnd_]);
    tailRow_ = row;
    newRowOf_[i] = row;
    oldCursor_ = i + 1;
    ++rowEnd_;
    return row;
}

ListViewModel::BatchUpdate::BatchUpdate(ListViewModel& m) : m_(m) {
    if (m_.batchDepth_++ == 0) m_.plan_ = Plan::Untouched;
}

ListViewModel::BatchUpdate::~BatchUpdate() {
    if (--m_.batchDepth_ != 0) return;
    m_.endBatch();
}

void ListViewModel::dropStaleRows() {
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(rowEnd_), rows_.end());
    if (rowTexts_.size() > rowEnd_) rowTexts_.resize(rowEnd_);
    cells_.dropStale();
}

void ListViewModel::endBatch() {
    if (plan_ == Plan::Rebuild) endTrackedRow();
    releaseHeldTag();
    if (reusing_) endReuse();
    const Plan plan = plan_;
    plan_ = Plan::Untouched;
    const int columns = columnCount();
    if (plan == Plan::Rebuild && Count() == shown_) {
        // Every row in its own place again (a row left out or added made it a reset).
        dropStaleRows();
        if (changedBottom_ >= 0 && changedLeft_ < columns)
            emit dataChanged(index(changedTop_, changedLeft_),
                             index(changedBottom_, std::min(changedRight_, columns - 1)), CellRoles());
    } else if (plan != Plan::Untouched) {
        if (plan != Plan::Reset) beginResetModel();
        dropStaleRows();
        shown_ = Count();
        endResetModel();
    }
    if (selectionPending_) {
        selectionPending_ = false;
        emit selectionChangedByModel(selected_);
    }
}

}  // namespace app
