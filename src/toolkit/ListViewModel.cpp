#include "toolkit/ListViewModel.h"

#include "common/Error.h"
#include "common/Numbers.h"

#include <QHashFunctions>
#include <algorithm>
#include <bit>

namespace app {

namespace {

// The roles data() answers; a changed cell changes all of them.
const QList<int> kCellRoles{Qt::DisplayRole, Qt::AccessibleTextRole};

// The very same text (one shared block, or both null) and the very same number: shown the same.
bool SameShared(const QString& a, const QString& b) {
    return a.isNull() == b.isNull() && a.size() == b.size() && a.constData() == b.constData();
}
bool SameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

}  // namespace

ListViewModel::ListViewModel(QObject* parent) : QAbstractTableModel(parent) {}

void ListViewModel::beforeChange() {
    if (batchDepth_ == 0) return;
    if (plan_ == Plan::Untouched) {
        beginResetModel();
        plan_ = Plan::Reset;
    }
}

void ListViewModel::SetColumns(std::vector<ListColumn> columns) {
    if (batchDepth_ == 0) beginResetModel();
    beforeChange();
    if (plan_ == Plan::Rebuild) plan_ = Plan::ResetAtEnd;
    columns_ = std::move(columns);
    if (batchDepth_ == 0) endResetModel();
}

void ListViewModel::SetLocale(const QLocale& locale) {
    locale_ = locale;
    if (batchDepth_ == 0 && Count() > 0)
        emit dataChanged(index(0, 0), index(Count() - 1, columnCount() - 1), kCellRoles);
    beforeChange();
    if (plan_ == Plan::Rebuild) plan_ = Plan::ResetAtEnd;   // every number shown anew
}

void ListViewModel::Clear() {
    releaseHeldTag();
    if (batchDepth_ == 0) {
        beginResetModel();
    } else if (plan_ == Plan::Untouched) {
        // A rebuild: tracked when it starts on rows the view shows.
        if (Count() > 0) {
            plan_ = Plan::Rebuild;
            trackedRow_ = -1;
            changedTop_ = changedLeft_ = INT32_MAX;
            changedBottom_ = changedRight_ = -1;
        } else {
            beginResetModel();
            plan_ = Plan::Reset;
        }
    } else if (plan_ == Plan::Rebuild) {
        plan_ = Plan::ResetAtEnd;   // a second Clear: no rebuild of what the view shows
    }
    if (reusing_) endReuse();
    if (batchDepth_ > 0 && Count() > 0) {
        // The old rows stay where they are; the rebuild writes over them.
        reusing_ = true;
        sameRows_ = true;
        oldCursor_ = 0;
        oldCount_ = rowEnd_;
        newRowOf_.assign(rowEnd_, -1);
    } else {
        std::fill(slots_.begin(), slots_.end(), Slot{});
        indexed_ = 0;
        gone_ = 0;
    }
    rowEnd_ = 0;
    if (batchDepth_ == 0) rows_.clear();   // keeps the capacity: the rebuild that follows reuses it
    // Inside a batch the old cells stay until the rebuild writes over them: a cell that gets the
    // very text again keeps it, so its shared text is not let go here and taken again then.
    if (batchDepth_ == 0) {
        texts_.clear();
        numbers_.clear();
    }
    textEnd_ = numberEnd_ = 0;
    tailRow_ = -1;
    anyTags_.clear();
    selected_ = -1;
    if (batchDepth_ == 0) {
        shown_ = 0;
        endResetModel();
        emit selectionChangedByModel(-1);
    } else {
        selectionPending_ = true;
    }
}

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
    // Renumbered in place: a slot keeps its place (its hash is the same); the slot of a key left
    // out is marked gone, so the probes of the keys after it still reach them.
    for (Slot& s : slots_) {
        if (s.row < 0) continue;
        const int row = newRowOf_[static_cast<size_t>(s.row)];
        if (row >= 0) {
            s.row = row;
        } else {
            s.row = kGoneSlot;
            --indexed_;
            ++gone_;
        }
    }
    newRowOf_ = {};
}

int ListViewModel::findKey(const QString& key, size_t hash) const {
    if (slots_.empty()) return -1;
    const size_t mask = slots_.size() - 1;
    const auto h = static_cast<uint32_t>(hash);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.row == kEmptySlot) return -1;
        if (slot.row >= 0 && slot.hash == h && rows_[static_cast<size_t>(slot.row)].key == key) return slot.row;
    }
}

void ListViewModel::indexKey(int row, size_t hash) {
    if (static_cast<size_t>(indexed_ + gone_ + 1) * 2 > slots_.size()) {
        // Grow (twice the keys, or as many slots when most of them are gone): the slots keep
        // their hashes, so the keys themselves are not read again; gone slots are dropped.
        const size_t size = static_cast<size_t>(indexed_ + 1) * 4 > slots_.size() ? slots_.size() * 2 : slots_.size();
        std::vector<Slot> old(std::max<size_t>(64, size));
        old.swap(slots_);
        gone_ = 0;
        const size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.row < 0) continue;
            size_t i = s.hash & mask;
            while (slots_[i].row >= 0) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i].row >= 0) i = (i + 1) & mask;
    if (slots_[i].row == kGoneSlot) --gone_;
    slots_[i] = Slot{row, static_cast<uint32_t>(hash)};
    ++indexed_;
}

// An empty key is no key: such items are not checked for uniqueness.
int ListViewModel::Add(QString key, QString text) {
    if (text.isNull()) text = QStringLiteral("");   // a null text would read as the number
    return addRow(std::move(key), std::move(text), 0);
}

int ListViewModel::AddWithNumberText(const QString& key, double number) { return addRow(key, QString(), number); }

int ListViewModel::AddWithNumberText(const QString& key, double number,
                                     std::initializer_list<SubItemValue> subItems) {
    const int row = addRow(key, QString(), number);
    uint32_t mask = 0;
    int k = 0;
    for (const SubItemValue& v : subItems) {
        if (!v.text && k < kMaskedCells) mask |= 1u << k;
        ++k;
    }
    const int cells = k;
    if (plan_ == Plan::Rebuild && row == trackedRow_ && cells == trackedCellCount_ && cells <= kMaskedCells &&
        mask == trackedMask_ && textEnd_ == trackedFirstText_ && numberEnd_ == trackedFirstNumber_) {
        // Over the old row's cells of the same kinds, from the same places.
        Row& r = rows_[static_cast<size_t>(row)];
        r.firstText = static_cast<uint32_t>(textEnd_);
        r.firstNumber = static_cast<uint32_t>(numberEnd_);
        r.numberMask = mask;
        r.cellCount = static_cast<uint16_t>(cells);
        tailRow_ = row;
        k = 0;
        for (const SubItemValue& v : subItems) {
            ++k;
            const bool same = !v.text            ? putNumber(v.number)
                              : v.text->isNull() ? putText(QStringLiteral(""))   // a null text marks a number
                                                 : putText(*v.text);
            if (!same) markChanged(row, k, k);
        }
        return row;
    }
    for (const SubItemValue& v : subItems) {
        if (v.text) AddSubItem(row, *v.text);
        else AddSubItem(row, v.number);
    }
    return row;
}

int ListViewModel::AddWithNumberText(QString&& key, double number) {
    return addRow(std::move(key), QString(), number);
}

template <class K>
int ListViewModel::addRow(K&& key, QString text, double textNumber) {
    if (plan_ != Plan::Rebuild) beforeChange();
    bool indexed = false;   // the old index already holds this key
    if (reusing_) {
        // Each row of the rebuild takes the place of an old one at or before the cursor, so the old
        // rows from the cursor on are still there to be compared.
        if (reusesOldKey(key)) {
            indexed = true;
        } else {
            endReuse();
            if (plan_ == Plan::Rebuild) plan_ = Plan::ResetAtEnd;   // not the old rows, some left out
        }
    } else if (plan_ == Plan::Rebuild) {
        plan_ = Plan::ResetAtEnd;   // a row after FindKey ended the comparison
    }
    size_t hash = 0;
    if (!indexed && !key.isEmpty()) {
        hash = qHash(key);
        if (findKey(key, hash) >= 0) RaiseError(ErrorNo::DuplicateKey);
    }
    const int row = Count();
    if (plan_ == Plan::Rebuild) endTrackedRow();
    releaseHeldTag();
    if (batchDepth_ == 0) beginInsertRows({}, row, row);
    if (rowEnd_ < rows_.size()) {
        // Over a stale row: the old row that the view shows here until the batch's end.
        Row& r = rows_[rowEnd_];
        if (plan_ == Plan::Rebuild) {
            if (!SameShared(r.text, text) || !SameBits(r.textNumber, textNumber)) markChanged(row, 0, 0);
            trackedRow_ = row;
            trackedFirstText_ = r.firstText;
            trackedFirstNumber_ = r.firstNumber;
            trackedMask_ = r.numberMask;
            trackedCellCount_ = r.cellCount;
        }
        if (!SameShared(r.key, key)) r.key = std::forward<K>(key);
        if (!SameShared(r.text, text)) r.text = std::move(text);
        r.textNumber = textNumber;
        // The old tag stays until this row keeps it (KeepTag) or the next row comes.
        if (r.tagKind != kNoTag && r.tagKind != kAnyTag) {
            heldTagRow_ = row;
            heldTagKind_ = r.tagKind;
        } else {
            r.sharedTag.reset();
        }
        r.firstText = r.firstNumber = r.numberMask = 0;
        r.cellCount = 0;
        r.tagKind = kNoTag;
        r.stamp = 0;
    } else {
        if (plan_ == Plan::Rebuild) plan_ = Plan::ResetAtEnd;   // more rows than before
        Row& r = rows_.emplace_back();
        r.key = std::forward<K>(key);
        r.text = std::move(text);
        r.textNumber = textNumber;
    }
    ++rowEnd_;
    if (!indexed && !rows_[rowEnd_ - 1].key.isEmpty()) indexKey(row, hash);
    if (batchDepth_ == 0) {
        shown_ = Count();
        endInsertRows();
    }
    return row;
}

QString ListViewModel::rowText(const Row& r) const {
    return r.text.isNull() ? StrOfNumberTrimmed(r.textNumber) : r.text;
}

void ListViewModel::Reserve(int rows) {
    if (rows <= 0) return;
    rows_.reserve(static_cast<size_t>(rows));
    // Room for every cell in either store; only what is written becomes resident.
    const size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(columnCount() - 1);
    texts_.reserve(cells);
    numbers_.reserve(cells);
}

void ListViewModel::checkRow(int row) const {
    if (row < 0 || row >= Count()) RaiseError(ErrorNo::IndexOutOfBounds);
}

void ListViewModel::cellsChanged(int row, int firstColumn, int lastColumn) {
    if (lastColumn >= columnCount()) return;   // not shown
    if (batchDepth_ == 0) emit dataChanged(index(row, firstColumn), index(row, lastColumn), kCellRoles);
    else if (plan_ == Plan::Rebuild) markChanged(row, firstColumn, lastColumn);
}

QString ListViewModel::Key(int row) const {
    checkRow(row);
    return rows_[static_cast<size_t>(row)].key;
}

int ListViewModel::FindKey(const QString& key) {
    if (key.isEmpty()) return -1;
    if (reusing_) endReuse();
    return findKey(key, qHash(key));
}

QString ListViewModel::Text(int row) const {
    checkRow(row);
    return rowText(rows_[static_cast<size_t>(row)]);
}

void ListViewModel::SetText(int row, const QString& text) {
    checkRow(row);
    beforeChange();
    Row& r = rows_[static_cast<size_t>(row)];
    r.text = text.isNull() ? QStringLiteral("") : text;
    r.stamp = 0;
    cellsChanged(row, 0, 0);
}

void ListViewModel::moveCellsToEnd(Row& r) {
    const int texts = r.textCount(), numbers = r.numberCount();
    if (texts == 0 || r.firstText + static_cast<size_t>(texts) != textEnd_) {
        const size_t first = r.firstText;
        r.firstText = static_cast<uint32_t>(textEnd_);
        for (size_t i = first; i < first + static_cast<size_t>(texts); ++i) {
            QString moved = std::move(texts_[i]);
            putText(std::move(moved));
        }
    }
    if (numbers == 0 || r.firstNumber + static_cast<size_t>(numbers) != numberEnd_) {
        const size_t first = r.firstNumber;
        r.firstNumber = static_cast<uint32_t>(numberEnd_);
        for (size_t i = first; i < first + static_cast<size_t>(numbers); ++i) putNumber(numbers_[i]);
    }
}

template <class S>
int ListViewModel::appendCell(int row, S&& text, double numberValue, bool* changed) {
    if (plan_ != Plan::Rebuild) beforeChange();
    Row& r = rows_[static_cast<size_t>(row)];
    if (r.cellCount == UINT16_MAX) RaiseError(ErrorNo::IndexOutOfBounds);   // far beyond any list's columns
    const int k = r.cellCount;   // the new cell's index; its column is k + 1
    // Beyond the masked cells a number is kept as its text (no list has that many columns).
    if (text.isNull() && k >= kMaskedCells) return appendCell(row, LocaleNumberText(numberValue, locale_), 0, changed);
    const bool number = text.isNull();
    r.stamp = 0;
    if (k == 0) {
        r.firstText = static_cast<uint32_t>(textEnd_);
        r.firstNumber = static_cast<uint32_t>(numberEnd_);
        tailRow_ = row;
    } else if (row != tailRow_) {
        // Cells added to a row whose cells are not the last ones: its cells move to the end.
        moveCellsToEnd(r);
        tailRow_ = row;
    }
    // In place: this row writes over the old row of its number, whose cells up to here were of
    // the same kinds, from the same places.
    const uint32_t below = k >= kMaskedCells ? ~0u : (1u << k) - 1u;
    const bool inPlace = plan_ == Plan::Rebuild && row == trackedRow_ && k < trackedCellCount_ &&
                         (trackedMask_ & below) == (r.numberMask & below) &&
                         (k < kMaskedCells && (trackedMask_ >> k & 1u) != 0) == number &&
                         (number ? r.firstNumber == trackedFirstNumber_ : r.firstText == trackedFirstText_);
    const bool same = number ? putNumber(numberValue) : putText(std::forward<S>(text));
    if (number) r.numberMask |= 1u << k;
    ++r.cellCount;
    if (changed) *changed = plan_ != Plan::Rebuild || !inPlace || !same;
    if (plan_ == Plan::Rebuild && (!inPlace || !same)) markChanged(row, k + 1, k + 1);
    return k + 1;
}

bool ListViewModel::putText(QString&& text) {
    bool same = false;
    if (textEnd_ == texts_.size()) {
        texts_.push_back(std::move(text));
    } else {
        QString& old = texts_[textEnd_];
        same = SameShared(old, text);
        if (!same) old = std::move(text);
    }
    ++textEnd_;
    return same;
}

bool ListViewModel::putText(const QString& text) {
    bool same = false;
    if (textEnd_ == texts_.size()) {
        texts_.push_back(text);
    } else {
        QString& old = texts_[textEnd_];
        same = SameShared(old, text);
        if (!same) old = text;
    }
    ++textEnd_;
    return same;
}

bool ListViewModel::putNumber(double number) {
    bool same = false;
    if (numberEnd_ == numbers_.size()) {
        numbers_.push_back(number);
    } else {
        same = SameBits(numbers_[numberEnd_], number);
        numbers_[numberEnd_] = number;
    }
    ++numberEnd_;
    return same;
}

void ListViewModel::dropStaleCells() {
    texts_.erase(texts_.begin() + static_cast<std::ptrdiff_t>(textEnd_), texts_.end());
    numbers_.erase(numbers_.begin() + static_cast<std::ptrdiff_t>(numberEnd_), numbers_.end());
}

QString ListViewModel::cellText(const Row& r, int cell) const {
    const int numbersBefore = r.numbersBefore(cell);
    if (r.isNumber(cell)) return LocaleNumberText(numbers_[r.firstNumber + static_cast<size_t>(numbersBefore)], locale_);
    return texts_[r.firstText + static_cast<size_t>(cell - numbersBefore)];
}

void ListViewModel::setCellText(int row, int cell, const QString& text) {
    Row& r = rows_[static_cast<size_t>(row)];
    r.stamp = 0;
    if (!r.isNumber(cell)) {
        texts_[r.firstText + static_cast<size_t>(cell - r.numbersBefore(cell))] = text;
        return;
    }
    // A number becomes a text: the row's cells are laid out again at the end of the stores.
    std::vector<Cell> cells;
    cells.reserve(r.cellCount);
    for (int i = 0; i < r.cellCount; ++i) {
        const int numbersBefore = r.numbersBefore(i);
        if (i == cell) cells.push_back(Cell{text, 0});
        else if (r.isNumber(i)) cells.push_back(Cell{QString(), numbers_[r.firstNumber + static_cast<size_t>(numbersBefore)]});
        else cells.push_back(Cell{texts_[r.firstText + static_cast<size_t>(i - numbersBefore)], 0});
    }
    r.firstText = static_cast<uint32_t>(textEnd_);
    r.firstNumber = static_cast<uint32_t>(numberEnd_);
    r.numberMask = 0;
    tailRow_ = row;
    for (int i = 0; i < static_cast<int>(cells.size()); ++i) {
        if (cells[static_cast<size_t>(i)].text.isNull()) {
            putNumber(cells[static_cast<size_t>(i)].number);
            r.numberMask |= 1u << i;
        } else {
            putText(std::move(cells[static_cast<size_t>(i)].text));
        }
    }
}

template <class S>
void ListViewModel::addSubItemText(int row, S&& text) {
    checkRow(row);
    bool changed = true;
    const int column = text.isNull() ? appendCell(row, QStringLiteral(""), 0, &changed)   // a null text marks a number
                                     : appendCell(row, std::forward<S>(text), 0, &changed);
    if (changed && batchDepth_ == 0) cellsChanged(row, column, column);
}

void ListViewModel::AddSubItem(int row, const QString& text) { addSubItemText(row, text); }
void ListViewModel::AddSubItem(int row, QString&& text) { addSubItemText(row, std::move(text)); }

void ListViewModel::AddSubItem(int row, double number) {
    checkRow(row);
    bool changed = true;
    const int column = appendCell(row, QString(), number, &changed);
    if (changed && batchDepth_ == 0) cellsChanged(row, column, column);
}

QString ListViewModel::SubItem(int row, int n) const {
    checkRow(row);
    if (n < 1) RaiseError(ErrorNo::IndexOutOfBounds);
    const Row& r = rows_[static_cast<size_t>(row)];
    if (n > static_cast<int>(r.cellCount)) return QString();
    return cellText(r, n - 1);
}

void ListViewModel::SetSubItem(int row, int n, const QString& text) {
    checkRow(row);
    if (n < 1) RaiseError(ErrorNo::IndexOutOfBounds);
    if (plan_ != Plan::Rebuild) beforeChange();
    while (static_cast<int>(rows_[static_cast<size_t>(row)].cellCount) < n)
        appendCell(row, QStringLiteral(""), 0);
    setCellText(row, n - 1, text.isNull() ? QStringLiteral("") : text);
    cellsChanged(row, n, n);
}

void ListViewModel::SetTag(int row, std::any tag) {
    checkRow(row);
    Row& r = rows_[static_cast<size_t>(row)];
    if (row == heldTagRow_) heldTagRow_ = -1;
    r.sharedTag.reset();
    r.tagKind = kAnyTag;
    r.stamp = 0;
    anyTags_[row] = std::move(tag);
}

uint16_t ListViewModel::tagKindOf(TagMaker maker) {
    size_t i = tagMakers_.size();
    while (i > 0 && tagMakers_[i - 1] != maker) --i;
    if (i == 0) {
        tagMakers_.push_back(maker);
        i = tagMakers_.size();
    }
    return static_cast<uint16_t>(i);
}

void ListViewModel::setSharedTag(int row, std::shared_ptr<void> tag, TagMaker maker) {
    checkRow(row);
    Row& r = rows_[static_cast<size_t>(row)];
    if (r.tagKind != kNoTag) anyTags_.erase(row);
    if (row == heldTagRow_) heldTagRow_ = -1;
    r.sharedTag = std::move(tag);
    r.tagKind = tagKindOf(maker);
    r.stamp = 0;
}

bool ListViewModel::keepSharedTag(int row, const void* object, TagMaker maker) {
    checkRow(row);
    if (row != heldTagRow_) return false;
    Row& r = rows_[static_cast<size_t>(row)];
    if (r.sharedTag.get() != object || heldTagKind_ != tagKindOf(maker)) return false;
    r.tagKind = heldTagKind_;
    heldTagRow_ = -1;
    return true;
}

void ListViewModel::SetStamp(int row, uint64_t stamp) {
    checkRow(row);
    rows_[static_cast<size_t>(row)].stamp = stamp;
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
    if ((texts > 0 && old.firstText < textEnd_) || (numbers > 0 && old.firstNumber < numberEnd_)) return -1;

    const int row = Count();
    if (plan_ == Plan::Rebuild) endTrackedRow();
    releaseHeldTag();
    if (i != rowEnd_) {
        sameRows_ = false;
        if (plan_ == Plan::Rebuild) plan_ = Plan::ResetAtEnd;   // a row left out, as in reusesOldKey
        // The row moves up over the stale row here; that one goes to the old row's place, behind
        // the cursor.
        rows_[rowEnd_].swap(old);
    }
    Row& r = rows_[rowEnd_];
    // Its cells move up to the ends of the stores (after a row left out, by that row's cells);
    // what they pass over is stale or was written over already.
    // A row in its place is only read: most rows of a rebuild are.
    if (r.firstText != textEnd_) {
        for (size_t k = 0; k < static_cast<size_t>(texts); ++k) texts_[textEnd_ + k].swap(texts_[r.firstText + k]);
        r.firstText = static_cast<uint32_t>(textEnd_);
    }
    if (r.firstNumber != numberEnd_) {
        for (size_t k = 0; k < static_cast<size_t>(numbers); ++k) numbers_[numberEnd_ + k] = numbers_[r.firstNumber + k];
        r.firstNumber = static_cast<uint32_t>(numberEnd_);
    }
    textEnd_ += static_cast<size_t>(texts);
    numberEnd_ += static_cast<size_t>(numbers);
    tailRow_ = row;
    newRowOf_[i] = row;
    oldCursor_ = i + 1;
    ++rowEnd_;
    return row;
}

void ListViewModel::releaseHeldTag() {
    if (heldTagRow_ < 0) return;
    Row& r = rows_[static_cast<size_t>(heldTagRow_)];
    if (r.tagKind == kNoTag) r.sharedTag.reset();
    heldTagRow_ = -1;
}

const std::any& ListViewModel::Tag(int row) const {
    checkRow(row);
    const Row& r = rows_[static_cast<size_t>(row)];
    if (r.tagKind == kNoTag) {
        static const std::any none;
        return none;
    }
    auto it = anyTags_.find(row);
    if (it == anyTags_.end()) it = anyTags_.emplace(row, tagMakers_[r.tagKind - 1u](r.sharedTag)).first;
    return it->second;
}

void ListViewModel::SetSelected(int row) {
    if (row != -1) checkRow(row);
    selected_ = row;
    if (batchDepth_ == 0)
        emit selectionChangedByModel(row);
    else
        selectionPending_ = true;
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
    dropStaleCells();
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
                             index(changedBottom_, std::min(changedRight_, columns - 1)), kCellRoles);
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

int ListViewModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

int ListViewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : std::max(1, static_cast<int>(columns_.size()));
}

QString ListViewModel::shownText(int row, int column) const {
    if (row >= Count()) return QString();   // inside a batch: not built yet
    const Row& r = rows_[static_cast<size_t>(row)];
    if (column == 0) return rowText(r);
    if (column > static_cast<int>(r.cellCount)) return QString();
    return cellText(r, column - 1);
}

QVariant ListViewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shown_ || index.column() >= columnCount()) return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() < static_cast<int>(columns_.size()) ? QVariant(columns_[index.column()].alignment.toInt())
                                                                 : QVariant();
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    return shownText(index.row(), index.column());
}

QVariant ListViewModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size())) return {};
    // Only a column of its own alignment overrides the header's default alignment.
    if (role == Qt::TextAlignmentRole && columns_[section].alignment != ListColumn().alignment)
        return columns_[section].alignment.toInt();
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    return columns_[section].header;
}

}  // namespace app
