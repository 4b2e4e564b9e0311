#pragma once
// Headless state of a report-mode list view: items with unique keys, text, sub-items, tag, selection.
// Fill many rows inside a BatchUpdate so the view gets one model reset instead of row inserts.
#include <QAbstractTableModel>
#include <QHash>
#include <QLocale>
#include <QString>
#include <QVariant>
#include <any>
#include <functional>
#include <vector>

namespace app {

struct ListColumn {
    QString header;
    int widthTwips = 1440;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;   // of the cells and the header
};

class ListViewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ListViewModel(QObject* parent = nullptr);

    void SetColumns(std::vector<ListColumn> columns);
    const std::vector<ListColumn>& Columns() const { return columns_; }
    // Locale used to show number sub-items; default QLocale().
    void SetLocale(const QLocale& locale);

    // ListItems
    void Clear();                                       // also clears the selection
    int Add(const QString& key, const QString& text);   // appends; Error(DuplicateKey) when key present; returns row
    int Count() const;
    QString Key(int row) const;
    QString Text(int row) const;                        // Error(IndexOutOfBounds) for a bad row
    void SetText(int row, const QString& text);
    // ListSubItems.Add: appends the next cell (column 1, 2, ...)
    void AddSubItem(int row, const QString& text);
    void AddSubItem(int row, double number);            // shown in the model's locale
    // SubItems(n), n >= 1; reading a cell not yet added gives "".
    QString SubItem(int row, int n) const;
    void SetSubItem(int row, int n, const QString& text);
    void SetTag(int row, std::any tag);
    const std::any& Tag(int row) const;

    // Selection (single). -1 means no selected item.
    int SelectedRow() const { return selected_; }
    void SetSelected(int row);                          // -1 clears; emits selectionChangedByModel

    // The item-click handler: the bound view runs it whenever the user makes a row the selected one
    // (click, also on the row already selected, keyboard, Ctrl+click), after SetSelected.
    std::function<void()> onItemClick;
    void ItemClick() { if (onItemClick) onItemClick(); }   // called by the view

    // Groups many Add/AddSubItem/SetTag calls into one model reset; ends in the destructor.
    class BatchUpdate {
    public:
        explicit BatchUpdate(ListViewModel& m);
        ~BatchUpdate();
        BatchUpdate(const BatchUpdate&) = delete;
        BatchUpdate& operator=(const BatchUpdate&) = delete;
    private:
        ListViewModel& m_;
    };

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;

signals:
    // Emitted when the logic changes the selection, so the bound view follows.
    void selectionChangedByModel(int row);

private:
    struct Item {
        QString key;
        QString text;
        std::vector<QVariant> subItems;   // QString or double
        std::any tag;
    };
    void checkRow(int row) const;
    void cellsChanged(int row, int firstColumn, int lastColumn);

    std::vector<ListColumn> columns_;
    std::vector<Item> items_;
    QHash<QString, int> keys_;
    int selected_ = -1;
    int batchDepth_ = 0;
    bool selectionPending_ = false;   // selection changed inside a batch; told when it ends
    QLocale locale_;
};

}  // namespace app
