#include "toolkit/ListViewModel.h"

#include "common/Error.h"
#include "common/Numbers.h"

#include <QHashFunctions>
#include <algorithm>
#include <bit>

namespace app {

namespace {

// The very same number: shown the same.
bool SameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

}  // namespace

ListViewModel::ListViewModel(QObject* parent) : QAbstractTableModel(parent) {}

const QList<int>& ListViewModel::CellRoles() {
    static const QList<int> roles{Qt::DisplayRole, Qt::AccessibleTextRole};
    return roles;
}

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
        emit dataChanged(index(0, 0), index(Count() - 1, columnCount() - 1), CellRoles());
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
        keys_.clear();
    }
    rowEnd_ = 0;
    if (batchDepth_ == 0) {
        rows_.clear();   // keeps the capacity: the rebuild that follows reuses it
        rowTexts_.clear();
    }
    // Inside a batch the old cells stay until the rebuild writes over them: a cell that gets the
    // very text again keeps it, so its shared text is not let go here and taken again then.
    if (batchDepth_ == 0) cells_.clear();
    cells_.rewind();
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

int ListViewModel::findKey(const QString& key, size_t hash) const {
    return keys_.find(key, hash, [this](int row) -> const QString& { return rows_[static_cast<size_t>(row)].key; });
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
        mask == trackedMask_ && cells_.textEnd() == trackedFirstText_ && cells_.numberEnd() == trackedFirstNumber_) {
        // Over the old row's cells of the same kinds, from the same places.
        Row& r = rows_[static_cast<size_t>(row)];
        r.firstText = static_cast<uint32_t>(cells_.textEnd());
        r.firstNumber = static_cast<uint32_t>(cells_.numberEnd());
        r.numberMask = mask;
        r.cellCount = static_cast<uint16_t>(cells);
        tailRow_ = row;
        k = 0;
        for (const SubItemValue& v : subItems) {
            ++k;
            const bool same = !v.text            ? cells_.putNumber(v.number)
                              : v.text->isNull() ? cells_.putText(QStringLiteral(""))   // a null text marks a number
                                                 : cells_.putText(*v.text);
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
            if (!SameShared(textOf(rowEnd_), text) || !SameBits(r.textNumber, textNumber)) markChanged(row, 0, 0);
            trackedRow_ = row;
            trackedFirstText_ = r.firstText;
            trackedFirstNumber_ = r.firstNumber;
            trackedMask_ = r.numberMask;
            trackedCellCount_ = r.cellCount;
        }
        if (!SameShared(r.key, key)) r.key = std::forward<K>(key);
        setRowText(rowEnd_, std::move(text));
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
        r.textNumber = textNumber;
        setRowText(rowEnd_, std::move(text));
    }
    ++rowEnd_;
    if (!indexed && !rows_[rowEnd_ - 1].key.isEmpty()) keys_.insert(row, hash);
    if (batchDepth_ == 0) {
        shown_ = Count();
        endInsertRows();
    }
    return row;
}

QString ListViewModel::rowText(size_t row) const {
    const QString& text = textOf(row);
    return text.isNull() ? StrOfNumberTrimmed(rows_[row].textNumber) : text;
}

const QString& ListViewModel::textOf(size_t row) const {
    static const QString none;
    return row < rowTexts_.size() ? rowTexts_[row] : none;
}

void ListViewModel::setRowText(size_t row, QString&& text) {
    if (row >= rowTexts_.size()) {
        if (text.isNull()) return;   // a number's text needs no place
        rowTexts_.resize(row + 1);
    }
    if (!SameShared(rowTexts_[row], text)) rowTexts_[row] = std::move(text);
}

void ListViewModel::Reserve(int rows) {
    if (rows <= 0) return;
    rows_.reserve(static_cast<size_t>(rows));
    cells_.reserve(static_cast<size_t>(rows) * static_cast<size_t>(columnCount() - 1));
}

void ListViewModel::checkRow(int row) const {
    if (row < 0 || row >= Count()) RaiseError(ErrorNo::IndexOutOfBounds);
}

void ListViewModel::cellsChanged(int row, int firstColumn, int lastColumn) {
    if (lastColumn >= columnCount()) return;   // not shown
    if (batchDepth_ == 0) emit dataChanged(index(row, firstColumn), index(row, lastColumn), CellRoles());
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
    return rowText(static_cast<size_t>(row));
}

void ListViewModel::SetText(int row, const QString& text) {
    checkRow(row);
    beforeChange();
    Row& r = rows_[static_cast<size_t>(row)];
    setRowText(static_cast<size_t>(row), text.isNull() ? QStringLiteral("") : QString(text));
    r.stamp = 0;
    cellsChanged(row, 0, 0);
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
        r.firstText = static_cast<uint32_t>(cells_.textEnd());
        r.firstNumber = static_cast<uint32_t>(cells_.numberEnd());
        tailRow_ = row;
    } else if (row != tailRow_) {
        // Cells added to a row whose cells are not the last ones: its cells move to the end.
        cells_.moveToEnd(r);
        tailRow_ = row;
    }
    // In place: this row writes over the old row of its number, whose cells up to here were of
    // the same kinds, from the same places.
    const uint32_t below = k >= kMaskedCells ? ~0u : (1u << k) - 1u;
    const bool inPlace = plan_ == Plan::Rebuild && row == trackedRow_ && k < trackedCellCount_ &&
                         (trackedMask_ & below) == (r.numberMask & below) &&
                         (k < kMaskedCells && (trackedMask_ >> k & 1u) != 0) == number &&
                         (number ? r.firstNumber == trackedFirstNumber_ : r.firstText == trackedFirstText_);
    const bool same = number ? cells_.putNumber(numberValue) : cells_.putText(std::forward<S>(text));
    if (number) r.numberMask |= 1u << k;
    ++r.cellCount;
    if (changed) *changed = plan_ != Plan::Rebuild || !inPlace || !same;
    if (plan_ == Plan::Rebuild && (!inPlace || !same)) markChanged(row, k + 1, k + 1);
    return k + 1;
}

void ListViewModel::setCellText(int row, int cell, const QString& text) {
    Row& r = rows_[static_cast<size_t>(row)];
    r.stamp = 0;
    // A number that becomes a text lays the row's cells out again at the ends of the stores.
    if (r.isNumber(cell)) tailRow_ = row;
    cells_.setText(r, cell, text);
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
    return cells_.cellText(r, n - 1, locale_);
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

void ListViewModel::SetSelected(int row) {
    if (row != -1) checkRow(row);
    selected_ = row;
    if (batchDepth_ == 0)
        emit selectionChangedByModel(row);
    else
        selectionPending_ = true;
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
    if (column == 0) return rowText(static_cast<size_t>(row));
    if (column > static_cast<int>(r.cellCount)) return QString();
    return cells_.cellText(r, column - 1, locale_);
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
