#include "toolkit/ListViewModel.h"

#include "common/Error.h"
#include "common/Numbers.h"

#include <QHashFunctions>
#include <algorithm>

namespace app {

namespace {

// The roles data() answers; a changed cell changes all of them.
const QList<int> kCellRoles{Qt::DisplayRole, Qt::AccessibleTextRole};

}  // namespace

ListViewModel::ListViewModel(QObject* parent) : QAbstractTableModel(parent) {}

void ListViewModel::SetColumns(std::vector<ListColumn> columns) {
    if (batchDepth_ == 0) beginResetModel();
    columns_ = std::move(columns);
    if (batchDepth_ == 0) endResetModel();
}

void ListViewModel::SetLocale(const QLocale& locale) {
    locale_ = locale;
    if (batchDepth_ == 0 && !rows_.empty())
        emit dataChanged(index(0, 0), index(Count() - 1, columnCount() - 1), kCellRoles);
}

void ListViewModel::Clear() {
    if (batchDepth_ == 0) beginResetModel();
    if (reusing_) endReuse();
    if (batchDepth_ > 0 && !rows_.empty()) {
        reusing_ = true;
        sameRows_ = true;
        oldCursor_ = 0;
        oldKeys_.clear();
        oldKeys_.reserve(rows_.size());
        for (Row& r : rows_) oldKeys_.push_back(std::move(r.key));
        newRowOf_.assign(rows_.size(), -1);
    } else {
        std::fill(slots_.begin(), slots_.end(), Slot{});
        indexed_ = 0;
    }
    rows_.clear();   // keeps the capacity: the rebuild that follows reuses it
    // Inside a batch the old cells stay until the rebuild writes over them: a cell that gets the
    // very text again keeps it, so its shared text is not let go here and taken again then.
    if (batchDepth_ == 0) cells_.clear();
    cellEnd_ = 0;
    anyTags_.clear();
    selected_ = -1;
    if (batchDepth_ == 0) {
        endResetModel();
        emit selectionChangedByModel(-1);
    } else {
        selectionPending_ = true;
    }
}

bool ListViewModel::reusesOldKey(const QString& key) {
    auto same = [&](size_t i) {
        const QString& old = oldKeys_[i];
        return (old.constData() == key.constData() && old.size() == key.size()) || old == key;
    };
    for (size_t i = oldCursor_; i < oldKeys_.size() && i < oldCursor_ + 2; ++i) {
        if (same(i)) {
            if (i != static_cast<size_t>(Count())) sameRows_ = false;
            newRowOf_[i] = Count();
            oldCursor_ = i + 1;
            return true;
        }
    }
    return false;
}

void ListViewModel::endReuse() {
    reusing_ = false;
    if (sameRows_ && static_cast<size_t>(Count()) == oldKeys_.size()) {
        // Every key came back to its own row: the index is right as it stands.
        oldKeys_ = {};
        newRowOf_ = {};
        return;
    }
    std::vector<Slot> old(slots_.size());
    old.swap(slots_);
    indexed_ = 0;
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
        if (s.row < 0) continue;
        const int row = newRowOf_[static_cast<size_t>(s.row)];
        if (row < 0) continue;
        size_t i = s.hash & mask;
        while (slots_[i].row >= 0) i = (i + 1) & mask;
        slots_[i] = Slot{row, s.hash};
        ++indexed_;
    }
    oldKeys_ = {};
    newRowOf_ = {};
}

int ListViewModel::findKey(const QString& key, size_t hash) const {
    if (slots_.empty()) return -1;
    const size_t mask = slots_.size() - 1;
    const auto h = static_cast<uint32_t>(hash);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.row < 0) return -1;
        if (slot.hash == h && rows_[static_cast<size_t>(slot.row)].key == key) return slot.row;
    }
}

void ListViewModel::indexKey(int row, size_t hash) {
    if (static_cast<size_t>(indexed_ + 1) * 2 > slots_.size()) {
        // Grow: the slots keep their hashes, so the keys themselves are not read again.
        std::vector<Slot> old(std::max<size_t>(64, slots_.size() * 2));
        old.swap(slots_);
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
    slots_[i] = Slot{row, static_cast<uint32_t>(hash)};
    ++indexed_;
}

// An empty key is no key: such items are not checked for uniqueness.
int ListViewModel::Add(QString key, QString text) {
    if (text.isNull()) text = QStringLiteral("");   // a null text would read as the number
    return addRow(std::move(key), std::move(text), 0);
}

int ListViewModel::AddWithNumberText(QString key, double number) {
    return addRow(std::move(key), QString(), number);
}

int ListViewModel::addRow(QString key, QString text, double textNumber) {
    bool indexed = false;   // the old index already holds this key
    if (reusing_) {
        if (reusesOldKey(key) || key.isEmpty()) indexed = true;   // an empty key is never indexed
        else endReuse();
    }
    size_t hash = 0;
    if (!indexed && !key.isEmpty()) {
        hash = qHash(key);
        if (findKey(key, hash) >= 0) RaiseError(ErrorNo::DuplicateKey);
    }
    const int row = Count();
    if (batchDepth_ == 0) beginInsertRows({}, row, row);
    Row& r = rows_.emplace_back();
    r.key = std::move(key);
    r.text = std::move(text);
    r.textNumber = textNumber;
    if (!indexed && !r.key.isEmpty()) indexKey(row, hash);
    if (batchDepth_ == 0) endInsertRows();
    return row;
}

QString ListViewModel::rowText(const Row& r) const {
    return r.text.isNull() ? StrOfNumberTrimmed(r.textNumber) : r.text;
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
    if (batchDepth_ == 0 && lastColumn < columnCount())
        emit dataChanged(index(row, firstColumn), index(row, lastColumn), kCellRoles);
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
    rows_[static_cast<size_t>(row)].text = text.isNull() ? QStringLiteral("") : text;
    cellsChanged(row, 0, 0);
}

int ListViewModel::appendCell(int row, Cell cell) {
    Row& r = rows_[static_cast<size_t>(row)];
    if (r.cellCount == UINT16_MAX) RaiseError(ErrorNo::IndexOutOfBounds);   // far beyond any list's columns
    if (r.cellCount == 0) {
        r.firstCell = static_cast<uint32_t>(cellEnd_);
    } else if (r.firstCell + r.cellCount != cellEnd_) {
        // Cells added to a row that is not the last one: its cells move to the end.
        const auto first = static_cast<size_t>(r.firstCell);
        for (size_t i = first; i < first + r.cellCount; ++i) {
            Cell moved = std::move(cells_[i]);
            putCell(std::move(moved));
        }
        r.firstCell = static_cast<uint32_t>(cellEnd_ - r.cellCount);
    }
    putCell(std::move(cell));
    return static_cast<int>(++r.cellCount);
}

void ListViewModel::putCell(Cell&& cell) {
    if (cellEnd_ == cells_.size()) {
        cells_.push_back(std::move(cell));
    } else {
        Cell& old = cells_[cellEnd_];
        const bool sameText = old.text.isNull() == cell.text.isNull() && old.text.size() == cell.text.size() &&
                              old.text.constData() == cell.text.constData();
        if (sameText) old.number = cell.number;
        else old = std::move(cell);
    }
    ++cellEnd_;
}

void ListViewModel::dropStaleCells() {
    cells_.erase(cells_.begin() + static_cast<std::ptrdiff_t>(cellEnd_), cells_.end());
}

QString ListViewModel::cellText(const Row& r, int cell) const {
    const Cell& c = cells_[r.firstCell + static_cast<size_t>(cell)];
    return c.text.isNull() ? LocaleNumberText(c.number, locale_) : c.text;
}

void ListViewModel::AddSubItem(int row, QString text) {
    checkRow(row);
    if (text.isNull()) text = QStringLiteral("");   // a null text marks a number
    const int column = appendCell(row, Cell{std::move(text), 0});
    cellsChanged(row, column, column);
}

void ListViewModel::AddSubItem(int row, double number) {
    checkRow(row);
    const int column = appendCell(row, Cell{QString(), number});
    cellsChanged(row, column, column);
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
    while (static_cast<int>(rows_[static_cast<size_t>(row)].cellCount) < n)
        appendCell(row, Cell{QStringLiteral(""), 0});
    const Row& r = rows_[static_cast<size_t>(row)];
    cells_[r.firstCell + static_cast<size_t>(n - 1)] = Cell{text.isNull() ? QStringLiteral("") : text, 0};
    cellsChanged(row, n, n);
}

void ListViewModel::SetTag(int row, std::any tag) {
    checkRow(row);
    Row& r = rows_[static_cast<size_t>(row)];
    r.sharedTag.reset();
    r.tagKind = kAnyTag;
    anyTags_[row] = std::move(tag);
}

void ListViewModel::setSharedTag(int row, std::shared_ptr<void> tag, TagMaker maker) {
    checkRow(row);
    Row& r = rows_[static_cast<size_t>(row)];
    if (r.tagKind != kNoTag) anyTags_.erase(row);
    size_t i = tagMakers_.size();
    while (i > 0 && tagMakers_[i - 1] != maker) --i;
    if (i == 0) {
        tagMakers_.push_back(maker);
        i = tagMakers_.size();
    }
    r.sharedTag = std::move(tag);
    r.tagKind = static_cast<uint16_t>(i);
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
    if (m_.batchDepth_++ == 0) m_.beginResetModel();
}

ListViewModel::BatchUpdate::~BatchUpdate() {
    if (--m_.batchDepth_ != 0) return;
    if (m_.reusing_) m_.endReuse();
    m_.dropStaleCells();
    m_.endResetModel();
    if (m_.selectionPending_) {
        m_.selectionPending_ = false;
        emit m_.selectionChangedByModel(m_.selected_);
    }
}

int ListViewModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

int ListViewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : std::max(1, static_cast<int>(columns_.size()));
}

QVariant ListViewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count() || index.column() >= columnCount()) return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() < static_cast<int>(columns_.size()) ? QVariant(columns_[index.column()].alignment.toInt())
                                                                 : QVariant();
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    const Row& r = rows_[static_cast<size_t>(index.row())];
    if (index.column() == 0) return rowText(r);
    if (index.column() > static_cast<int>(r.cellCount)) return QString();
    return cellText(r, index.column() - 1);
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
