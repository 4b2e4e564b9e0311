#include "toolkit/QtBindings.h"
#include "toolkit/BindingSupport.h"

#include "toolkit/ComboBoxState.h"
#include "toolkit/ListViewModel.h"
#include "toolkit/Twips.h"

#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QPointer>
#include <QSignalBlocker>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>
#include <QTreeView>

namespace app {

namespace {

using binding::DropEarlierBinding;
using binding::Guarded;
using binding::LeavesTheControl;

bool SameColumns(const std::vector<ListColumn>& a, const std::vector<ListColumn>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].header != b[i].header || a[i].widthTwips != b[i].widthTwips) return false;
    return true;
}

class ListViewBinder : public QObject {
    Q_OBJECT
public:
    ListViewBinder(QTreeView* view, ListViewModel* model)
        : QObject(view), view_(view), viewport_(view->viewport()), model_(model) {
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ListViewBinder::fromView);
        // A click on the row already selected changes no selection; it is a row click all the same.
        viewport_->installEventFilter(this);
        connect(view, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
            if (model_ && clicks_ == clicksAtPress_ && index.isValid() && index.row() == model_->SelectedRow())
                itemClick();
        });
        connect(model, &ListViewModel::selectionChangedByModel, this, &ListViewBinder::fromModel);
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &ListViewBinder::saveWidths);
        // Connected after the view's own reset handling, so this runs once the view is rebuilt.
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            restoreWidths();
            if (model_) fromModel(model_->SelectedRow());
        });
        applyWidths();
        fromModel(model->SelectedRow());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The viewport also gets events while the view is destroyed around it, when view_ is no
        // longer a QTreeView: compared with the viewport kept at binding, and the view is called
        // only for a tooltip, which a live view alone receives.
        if (watched != viewport_) return false;
        // Before the view handles the press, which may already select (and so click) the row.
        if (event->type() == QEvent::MouseButtonPress) clicksAtPress_ = clicks_;
        if (event->type() == QEvent::ToolTip) return cutCellTip(static_cast<QHelpEvent*>(event));
        return false;
    }

private:
    void fromView() {
        if (syncing_ || !model_) return;
        const QModelIndexList rows = view_->selectionModel()->selectedRows();
        const int row = rows.isEmpty() ? -1 : rows.first().row();
        syncing_ = true;
        Guarded("ListView selection", [&] { model_->SetSelected(row); });
        syncing_ = false;
        // Whatever way the user selected the row, the fields follow it before anything can be written.
        if (row >= 0) itemClick();
    }

    // A cell whose text the column cuts shows its whole text as a tooltip; elsewhere the list's own
    // tooltip shows, if it has one.
    bool cutCellTip(QHelpEvent* e) {
        const QModelIndex index = view_->indexAt(e->pos());
        const QString text = index.isValid() ? index.data().toString() : QString();
        const QRect cell = index.isValid() ? view_->visualRect(index) : QRect();
        const int margin = 2 * (view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 1);
        if (!text.isEmpty() && view_->fontMetrics().horizontalAdvance(text) + margin > cell.width())
            QToolTip::showText(e->globalPos(), text, view_->viewport(), cell);
        else if (!view_->toolTip().isEmpty())
            QToolTip::showText(e->globalPos(), view_->toolTip(), view_->viewport());
        else
            QToolTip::hideText();
        return true;
    }

    void itemClick() {
        ++clicks_;
        if (model_) Guarded("ListView item click", [&] { model_->ItemClick(); });
    }

    void fromModel(int row) {
        if (syncing_ || !model_) return;
        syncing_ = true;
        QItemSelectionModel* selection = view_->selectionModel();
        if (row < 0 || row >= model_->Count())
            selection->clearSelection();
        else
            selection->setCurrentIndex(model_->index(row, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        syncing_ = false;
    }

    void applyWidths() {
        applied_ = model_->Columns();
        for (size_t i = 0; i < applied_.size(); ++i)
            view_->header()->resizeSection(static_cast<int>(i), TwipsToPixelsX(applied_[i].widthTwips, view_));
    }

    // A reset (Clear, a rebuild) keeps the widths the user dragged; new columns get their own.
    void saveWidths() {
        saved_.clear();
        for (int i = 0; i < view_->header()->count(); ++i) saved_.push_back(view_->header()->sectionSize(i));
    }

    void restoreWidths() {
        if (!model_) return;
        if (!SameColumns(applied_, model_->Columns())) {
            applyWidths();
            return;
        }
        for (int i = 0; i < static_cast<int>(saved_.size()) && i < view_->header()->count(); ++i)
            view_->header()->resizeSection(i, saved_[i]);
    }

    QTreeView* view_;
    QObject* const viewport_;   // the filter only compares with it
    QPointer<ListViewModel> model_;
    std::vector<ListColumn> applied_;
    std::vector<int> saved_;
    bool syncing_ = false;
    unsigned clicks_ = 0, clicksAtPress_ = 0;   // item clicks run, and their count at the last mouse press
};

class ComboBoxBinder : public QObject {
    Q_OBJECT
public:
    ComboBoxBinder(QComboBox* combo, ComboBoxState* state) : QObject(combo), combo_(combo), state_(state) {
        connect(state, &ComboBoxState::entriesChanged, this, &ComboBoxBinder::syncEntries);
        connect(state, &ComboBoxState::listIndexChanged, this, &ComboBoxBinder::syncIndex);
        // Every change of the model's reaches the combo with signals blocked: what arrives here is the user's.
        connect(combo, &QComboBox::currentIndexChanged, this, [this](int index) {
            if (!state_ || index == state_->ListIndex() || index < -1 || index >= state_->ListCount()) return;
            Guarded("ComboBox choice", [&] { state_->SetListIndex(index, true); });
        });
        combo->installEventFilter(this);
        rebuild();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == combo_ && event->type() == QEvent::FocusOut && state_ &&
            LeavesTheControl(static_cast<QFocusEvent*>(event)))
            Guarded("ComboBox lost focus", [&] { state_->LostFocus(); });
        return false;
    }

private:
    void rebuild() {
        const QSignalBlocker block(combo_);
        combo_->clear();
        for (int i = 0; i < state_->ListCount(); ++i) combo_->addItem(state_->List(i));
        combo_->setCurrentIndex(state_->ListIndex());
    }

    void syncEntries() {
        if (!state_) return;
        const int count = state_->ListCount();
        if (count == combo_->count() + 1) {   // AddItem: append instead of rebuilding the whole list
            const QSignalBlocker block(combo_);
            combo_->addItem(state_->List(count - 1));
            combo_->setCurrentIndex(state_->ListIndex());   // QComboBox makes its first entry current
        } else {
            rebuild();
        }
    }

    void syncIndex(int index) {
        const QSignalBlocker block(combo_);
        combo_->setCurrentIndex(index);
    }

    QComboBox* combo_;
    QPointer<ComboBoxState> state_;
};

}  // namespace

void BindListView(QTreeView* view, ListViewModel* model) {
    DropEarlierBinding<ListViewBinder>(view);
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setAllColumnsShowFocus(true);
    view->setSortingEnabled(false);
    view->header()->setSectionsMovable(false);
    view->header()->setStretchLastSection(false);
    view->header()->setSectionResizeMode(QHeaderView::Interactive);
    if (view->accessibleName().isEmpty() && !view->objectName().isEmpty())
        view->setAccessibleName(view->objectName());
    new ListViewBinder(view, model);
}

void BindComboBox(QComboBox* combo, ComboBoxState* state) {
    DropEarlierBinding<ComboBoxBinder>(combo);
    combo->setEditable(false);
    new ComboBoxBinder(combo, state);
}

}  // namespace app

#include "QtBindings.moc"
