#pragma once
// Headless state of a report-mode list view: items with unique keys, text, sub-items, tag, selection.
// Fill many rows inside a BatchUpdate so the view is told once, at its end, instead of row by row.
#include "common/KeyIndex.h"
#include "toolkit/ListCellStore.h"
#include "toolkit/ListRow.h"

#include <QAbstractTableModel>
#include <QLocale>
#include <QString>
#include <QVariant>
#include <any>
#include <bit>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <typeinfo>
#include <unordered_map>
#include <utility>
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
    int Add(QString key, QString text);                 // appends; Error(DuplicateKey) when key present; returns row
    // Same, the text being StrOfNumberTrimmed(number): formatted when read, so a row of ids costs no text.
    int AddWithNumberText(const QString& key, double number);
    int AddWithNumberText(QString&& key, double number);
    // A sub-item given by reference: a text, or (text null) a number.
    struct SubItemValue {
        const QString* text;
        double number;
    };
    // The same as AddWithNumberText and then AddSubItem for each value, in one call: a row rebuilt
    // over an old one of the same kinds of cells is compared and written in one pass.
    int AddWithNumberText(const QString& key, double number, std::initializer_list<SubItemValue> subItems);
    int Count() const { return static_cast<int>(rowEnd_); }
    void Reserve(int rows);                             // room for that many rows (no signal)
    QString Key(int row) const;
    int FindKey(const QString& key);                    // the row of a key, -1 when no row has it
    QString Text(int row) const;                        // Error(IndexOutOfBounds) for a bad row
    void SetText(int row, const QString& text);
    // ListSubItems.Add: appends the next cell (column 1, 2, ...)
    // A text given as an lvalue that the cell held already (a rebuild of the same rows) is kept
    // without being copied again.
    void AddSubItem(int row, const QString& text);
    void AddSubItem(int row, QString&& text);
    void AddSubItem(int row, double number);            // shown in the model's locale
    // SubItems(n), n >= 1; reading a cell not yet added gives "".
    QString SubItem(int row, int n) const;
    void SetSubItem(int row, int n, const QString& text);
    void SetTag(int row, std::any tag);
    // A shared pointer is kept as it is, without the heap block std::any needs for it; Tag gives it
    // back as a std::any holding std::shared_ptr<T>, as the other overload would.
    template <class T>
    void SetTag(int row, std::shared_ptr<T> tag) {
        setSharedTag(row, std::shared_ptr<void>(std::move(tag)), &tagAsAny<T>);
    }
    const std::any& Tag(int row) const;
    // Inside a rebuild, a row built over the old row of its number may keep that row's tag: true
    // when it was a shared pointer of type T to this very object, which the row then has again;
    // false otherwise (set the tag then). Spares making a new pointer for the same object.
    template <class T>
    bool KeepTag(int row, const T* object) {
        return keepSharedTag(row, static_cast<const void*>(object), &tagAsAny<T>);
    }
    // A row built from an object (its shared tag) may be marked with the object's stamp: a value
    // that changes whenever what the row shows of the object may have changed. Inside a rebuild,
    // when the next old row (or the one after it, the other being left out) is marked with this
    // very object and stamp, it becomes the next row again as it is (key, text, cells, tag) and its
    // row is returned; else -1 (build the row then). Stamp 0 is unknown and never matches; changing
    // a row's text, cells or tag takes its mark away.
    template <class T>
    int AddUnchanged(const T* object, uint64_t stamp) {
        return addUnchanged(static_cast<const void*>(object), stamp, &tagAsAny<T>);
    }
    void SetStamp(int row, uint64_t stamp);

    // Selection (single). -1 means no selected item.
    int SelectedRow() const { return selected_; }
    void SetSelected(int row);                          // -1 clears; emits selectionChangedByModel

    // The item-click handler: the bound view runs it whenever the user makes a row the selected one
    // (click, also on the row already selected, keyboard, Ctrl+click), after SetSelected.
    std::function<void()> onItemClick;
    void ItemClick() { if (onItemClick) onItemClick(); }   // called by the view

    // Groups many Add/AddSubItem/SetTag calls; the view is told at its end (the destructor).
    // A batch that starts with Clear and builds the same keys again in the same order (a rebuild)
    // tells the view only what changed: one dataChanged over the changed cells, none when nothing
    // changed; any other batch is one model reset. Until then rowCount() stays what the view knows.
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
    using Row = ListRow;
    static constexpr int kMaskedCells = ListRow::kMaskedCells;
    static constexpr uint16_t kNoTag = ListRow::kNoTag;
    static constexpr uint16_t kAnyTag = ListRow::kAnyTag;
    using TagMaker = std::any (*)(const std::shared_ptr<void>&);
    template <class T>
    static std::any tagAsAny(const std::shared_ptr<void>& p) {
        return std::any(std::static_pointer_cast<T>(p));
    }
    void setSharedTag(int row, std::shared_ptr<void> tag, TagMaker maker);
    uint16_t tagKindOf(TagMaker maker);   // registers the maker when it is new
    bool keepSharedTag(int row, const void* object, TagMaker maker);
    void releaseHeldTag();   // the held row's old tag, when the row did not keep it
    int addUnchanged(const void* object, uint64_t stamp, TagMaker maker);
    static const QList<int>& CellRoles();   // what data() answers; a changed cell changes all of them
    void checkRow(int row) const;
    void cellsChanged(int row, int firstColumn, int lastColumn);
    // Appends the cell; returns its column. Inside a tracked rebuild it also notes whether the
    // view shows something else there now (changed: false when the old row showed the very same).
    // A null text means the number.
    template <class S>
    int appendCell(int row, S&& text, double number, bool* changed = nullptr);
    template <class S>
    void addSubItemText(int row, S&& text);
    void setCellText(int row, int cell, const QString& text);
    int findKey(const QString& key, size_t hash) const;
    // A rebuild (Clear then Add inside one batch) mostly adds the keys it had before, in the same
    // order, some perhaps left out. While each new key is the next or the one after the next old
    // key, the keys are unique without a lookup, and the old index, renumbered once, serves again.
    // The old rows stay in rows_ at and after the cursor until the rebuild writes over them.
    bool reusesOldKey(const QString& key);
    void endReuse();   // the index for the rows so far, from the old one
    template <class K>
    int addRow(K&& key, QString text, double textNumber);
    QString rowText(size_t row) const;
    const QString& textOf(size_t row) const;   // null: the row's text is its number's
    void setRowText(size_t row, QString&& text);
    QString shownText(int row, int column) const;   // what data() shows

    // What the view is told at the end of the outermost batch.
    enum class Plan : uint8_t {
        Untouched,    // nothing changed yet
        Rebuild,      // began with Clear: the changes are tracked
        Reset,        // beginResetModel is out already
        ResetAtEnd,   // a rebuild that turned out to be no tracked one
    };
    void beforeChange();   // any change but Clear and cells: inside an untouched batch, the reset begins
    void endBatch();
    void markChanged(int row, int firstColumn, int lastColumn);
    void endTrackedRow();       // a row of the rebuild has fewer cells than the old one had: those show ""
    void dropStaleRows();

    std::vector<ListColumn> columns_;
    // rows_[rowEnd_, size) are stale: rows from before a Clear inside a batch, written over by the
    // rebuild; the batch's end lets go of those left.
    std::vector<Row> rows_;
    // The rows' texts where one is not a number's, by row; shorter than rows_ when the last rows'
    // texts are numbers (a list of ids keeps none).
    std::vector<QString> rowTexts_;
    size_t rowEnd_ = 0;
    int shown_ = 0;   // the row count the view knows, which rowCount() answers; a batch tells the new one at its end
    ListCellStore cells_;
    int tailRow_ = -1;   // the row whose cells are the last ones in both stores
    KeyIndex keys_;
    bool reusing_ = false;
    size_t oldCount_ = 0;            // while reusing: rows before the Clear
    std::vector<int> newRowOf_;      // while reusing: old row -> new row, -1 when left out
    size_t oldCursor_ = 0;
    bool sameRows_ = true;           // while reusing: each key so far is back in its own row
    int selected_ = -1;
    int batchDepth_ = 0;
    Plan plan_ = Plan::Untouched;
    // While a rebuild is tracked: where the old row that the row being built writes over had its
    // cells, and the bounding box of what changed.
    int trackedRow_ = -1;
    uint32_t trackedFirstText_ = 0;
    uint32_t trackedFirstNumber_ = 0;
    uint32_t trackedMask_ = 0;
    uint16_t trackedCellCount_ = 0;
    int changedTop_ = INT32_MAX, changedBottom_ = -1, changedLeft_ = INT32_MAX, changedRight_ = -1;
    // The row built over an old one whose old tag it still holds, not yet kept (kNoTag meanwhile).
    int heldTagRow_ = -1;
    uint16_t heldTagKind_ = kNoTag;
    bool selectionPending_ = false;   // selection changed inside a batch; told when it ends
    QLocale locale_;
    std::vector<TagMaker> tagMakers_;   // one for each type of shared tag seen
    // Tags set as std::any, and shared tags once read through Tag (which returns a reference).
    mutable std::unordered_map<int, std::any> anyTags_;
};

}  // namespace app
