/*
 * Presents a QTreeView to screen readers as a table whose cells are made on demand. The table
 * keeps one cell per row and column; a cell stores only its position and reads text, rectangle and
 * state from the view and its model at each query. Selection requests go from a cell through the
 * table to the view's selection model, while a press goes to the RowActivation found under the
 * viewport. The table deletes its cells when it is destroyed or the model changes, so they do not
 * outlive the table they point to.
 */
#include "forms/shared/ListAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTreeView>
#include <map>

namespace app {

namespace {

class ListTable;

// One cell; row -1 is the header row. Children are numbered as QTreeView numbers them in its
// accessibility events: the header row first, then the rows, each with all its columns.
class ListCell : public QAccessibleInterface, public QAccessibleTableCellInterface, public QAccessibleActionInterface {
public:
    ListCell(QTreeView* view, ListTable* table, int row, int column)
        : view_(view), table_(table), row_(row), column_(column) {}

    // The view can be gone while a cell is still registered, so the pointer is tested first. Row
    // -1 passes the row test, so a header cell stays valid in a list without rows.
    bool isValid() const override {
        return view_ && view_->model() && row_ < view_->model()->rowCount() && column_ < view_->model()->columnCount();
    }
    // No QObject stands behind a cell, so Qt finds it by the id it gets when it is registered.
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value)) return {};
        if (row_ < 0) return view_->model()->headerData(column_, Qt::Horizontal).toString();
        return view_->model()->index(row_, column_).data(Qt::AccessibleTextRole).toString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        // The header is a widget of its own beside the viewport, so its sections are mapped
        // through the header; sectionViewportPosition already takes horizontal scrolling into
        // account.
        if (row_ < 0) {
            QHeaderView* h = view_->header();
            return QRect(h->mapToGlobal(QPoint(h->sectionViewportPosition(column_), 0)),
                         QSize(h->sectionSize(column_), h->height()));
        }
        const QRect r = view_->visualRect(view_->model()->index(row_, column_));
        return QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::Cell; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        if (row_ < 0) return s;
        s.selectable = true;
        s.focusable = true;
        // Selection counts by the row, so all its cells report it; focus below belongs only to the
        // one cell at the current index, and only while the view itself has the focus.
        s.selected = isSelected();
        const QModelIndex current = view_->currentIndex();
        s.focused = view_->hasFocus() && current.row() == row_ && current.column() == column_;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface*>(this);
        // A header cell offers no actions, in keeping with doAction, which ignores row -1.
        if (t == QAccessible::ActionInterface && row_ >= 0) return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override {
        return isValid() && row_ >= 0 && view_->selectionModel()->isRowSelected(row_, QModelIndex());
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override;

    // QAccessibleActionInterface: "press" runs what a double-click on the row would run.
    QStringList actionNames() const override;
    void doAction(const QString& action) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QTreeView> view_;
    ListTable* table_;
    int row_, column_;
};

class ListTable : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit ListTable(QTreeView* view) : QAccessibleWidget(view, QAccessible::Table) {}
    ~ListTable() override { dropCells(); }

    QTreeView* view() const { return static_cast<QTreeView*>(widget()); }
    // Searched with dynamic_cast because RowActivation declares no Q_OBJECT, which qobject_cast
    // and findChild would need. Null when the list forwards no double-clicks.
    RowActivation* activation() const {
        for (QObject* child : view()->viewport()->children())
            if (auto* a = dynamic_cast<RowActivation*>(child)) return a;
        return nullptr;
    }

    // The header counts as one more row: 2 rows of 3 columns make 9 children.
    int childCount() const override { return (rowCount() + 1) * columnCount(); }
    QAccessibleInterface* child(int index) const override {
        const int columns = columnCount();
        if (index < 0 || columns == 0 || index >= childCount()) return nullptr;
        // With 3 columns, index 1 gives row -1, column 1 (header), and index 4 gives row 0, column
        // 1. indexOfChild does the reverse, (0 + 1) * 3 + 1 = 4; the two must change together.
        return cell(index / columns - 1, index % columns);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* c = dynamic_cast<const ListCell*>(child);
        if (!c) return -1;
        return (c->rowIndex() + 1) * columnCount() + c->columnIndex();
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint p = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = view()->indexAt(p);
        return index.isValid() ? cell(index.row(), index.column()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = view()->currentIndex();
        return current.isValid() ? cell(current.row(), current.column()) : nullptr;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    // Rows here are data rows from 0, unlike in child(), so the header cannot be reached this way.
    QAccessibleInterface* cellAt(int row, int column) const override {
        if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return nullptr;
        return cell(row, column);
    }
    int selectedCellCount() const override { return selectedRowCount() * columnCount(); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> out;
        for (int row : selectedRows())
            for (int c = 0; c < columnCount(); ++c) out << cell(row, c);
        return out;
    }
    QString columnDescription(int column) const override {
        return view()->model() ? view()->model()->headerData(column, Qt::Horizontal).toString() : QString();
    }
    QString rowDescription(int) const override { return {}; }
    // Selection is offered by rows only, so the column queries report nothing and the column
    // requests are refused.
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    int columnCount() const override { return view()->model() ? view()->model()->columnCount() : 0; }
    int rowCount() const override { return view()->model() ? view()->model()->rowCount() : 0; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override {
        QList<int> rows;
        for (const QModelIndex& i : view()->selectionModel()->selectedRows()) rows << i.row();
        return rows;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return view()->selectionModel()->isRowSelected(row, QModelIndex()); }
    bool selectRow(int row) override {
        if (row < 0 || row >= rowCount()) return false;
        // Moves the current index along with the selection, so focusChild and the keyboard
        // handling of the list follow; ClearAndSelect replaces any earlier selection.
        view()->selectionModel()->setCurrentIndex(view()->model()->index(row, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override {
        if (!isRowSelected(row)) return false;
        // Clears the whole selection but leaves the current index where it was.
        view()->selectionModel()->clearSelection();
        return true;
    }
    bool unselectColumn(int) override { return false; }
    // Rows came or went: the cells are made again when asked for.
    void modelChange(QAccessibleTableModelChangeEvent*) override { dropCells(); }

private:
    // Returns the registered cell for a position, making it at the first request, so repeated
    // queries get the same object. Callers check the range; row -1 is the header.
    QAccessibleInterface* cell(int row, int column) const {
        const auto key = std::make_pair(row, column);
        auto it = cells_.find(key);
        if (it == cells_.end()) {
            // The const_cast is needed because this runs from const queries, while a cell hands
            // out its table as a non-const interface.
            auto* c = new ListCell(view(), const_cast<ListTable*>(this), row, column);
            it = cells_.emplace(key, QAccessible::registerAccessibleInterface(c)).first;
        }
        return QAccessible::accessibleInterface(it->second);
    }
    void dropCells() {
        // Deleting through QAccessible also removes the ids from Qt's registry; deleting the
        // objects directly would leave ids there that point to freed cells.
        for (const auto& [key, id] : cells_) QAccessible::deleteAccessibleInterface(id);
        cells_.clear();
    }

    // Ids by (row, column); mutable, since const queries fill it.
    mutable std::map<std::pair<int, int>, QAccessible::Id> cells_;
};

QAccessibleInterface* ListCell::parent() const { return table_; }
QAccessibleInterface* ListCell::table() const { return table_; }

QList<QAccessibleInterface*> ListCell::columnHeaderCells() const {
    // The first columnCount() children are the header cells, so the column number serves as the
    // child index.
    QAccessibleInterface* header = table_->child(column_);
    return header ? QList<QAccessibleInterface*>{header} : QList<QAccessibleInterface*>{};
}

QStringList ListCell::actionNames() const {
    // Press is offered only when there is something to run it; toggling the selection works on any
    // list.
    if (table_->activation()) return {pressAction(), toggleAction()};
    return {toggleAction()};
}

void ListCell::doAction(const QString& action) {
    if (!isValid() || row_ < 0) return;
    if (action == toggleAction()) {
        // Both calls take effect at once, unlike the press below.
        isSelected() ? table_->unselectRow(row_) : table_->selectRow(row_);
    } else if (action == pressAction()) {
        // Later, from the event loop: the action may open a modal window, which must not run
        // inside the screen reader's call.
        QPointer<RowActivation> activation = table_->activation();
        // Copied because the cell may be deleted by dropCells before the queued call runs, so the
        // lambda must not touch this.
        const int row = row_;
        if (activation)
            QMetaObject::invokeMethod(activation, [activation, row] {
                // The activation may be destroyed with its viewport while the call waits.
                if (activation) activation->Activate(row);
            }, Qt::QueuedConnection);
    }
}

}  // namespace

// The caller takes ownership; the accessibility factory passes it on to Qt.
QAccessibleInterface* MakeListAccessible(QTreeView* view) { return new ListTable(view); }

}  // namespace app
