#include "toolkit/ListViewModel.h"

#include "common/Error.h"
#include "common/Numbers.h"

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
    if (batchDepth_ == 0 && !items_.empty())
        emit dataChanged(index(0, 0), index(Count() - 1, columnCount() - 1), kCellRoles);
}

void ListViewModel::Clear() {
    if (batchDepth_ == 0) beginResetModel();
    items_.clear();
    keys_.clear();
    selected_ = -1;
    if (batchDepth_ == 0) {
        endResetModel();
        emit selectionChangedByModel(-1);
    } else {
        selectionPending_ = true;
    }
}

// An empty key is no key: such items are not checked for uniqueness.
int ListViewModel::Add(const QString& key, const QString& text) {
    if (!key.isEmpty() && keys_.contains(key)) RaiseError(ErrorNo::DuplicateKey);
    const int row = Count();
    if (batchDepth_ == 0) beginInsertRows({}, row, row);
    items_.push_back(Item{key, text, {}, {}});
    if (!key.isEmpty()) keys_.insert(key, row);
    if (batchDepth_ == 0) endInsertRows();
    return row;
}

int ListViewModel::Count() const {
    return static_cast<int>(items_.size());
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
    return items_[row].key;
}

QString ListViewModel::Text(int row) const {
    checkRow(row);
    return items_[row].text;
}

void ListViewModel::SetText(int row, const QString& text) {
    checkRow(row);
    items_[row].text = text;
    cellsChanged(row, 0, 0);
}

void ListViewModel::AddSubItem(int row, const QString& text) {
    checkRow(row);
    auto& cells = items_[row].subItems;
    cells.emplace_back(text);
    const int column = static_cast<int>(cells.size());
    cellsChanged(row, column, column);
}

void ListViewModel::AddSubItem(int row, double number) {
    checkRow(row);
    auto& cells = items_[row].subItems;
    cells.emplace_back(number);
    const int column = static_cast<int>(cells.size());
    cellsChanged(row, column, column);
}

QString ListViewModel::SubItem(int row, int n) const {
    checkRow(row);
    if (n < 1) RaiseError(ErrorNo::IndexOutOfBounds);
    const auto& cells = items_[row].subItems;
    if (n > static_cast<int>(cells.size())) return QString();
    const QVariant& cell = cells[n - 1];
    return cell.typeId() == QMetaType::Double ? LocaleNumberText(cell.toDouble(), locale_) : cell.toString();
}

void ListViewModel::SetSubItem(int row, int n, const QString& text) {
    checkRow(row);
    if (n < 1) RaiseError(ErrorNo::IndexOutOfBounds);
    auto& cells = items_[row].subItems;
    if (n > static_cast<int>(cells.size())) cells.resize(n, QVariant(QString()));
    cells[n - 1] = text;
    cellsChanged(row, n, n);
}

void ListViewModel::SetTag(int row, std::any tag) {
    checkRow(row);
    items_[row].tag = std::move(tag);
}

const std::any& ListViewModel::Tag(int row) const {
    checkRow(row);
    return items_[row].tag;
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
    const Item& item = items_[index.row()];
    if (index.column() == 0) return item.text;
    return SubItem(index.row(), index.column());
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
