#include "toolkit/QtBindings.h"

#include "toolkit/ComboBoxState.h"
#include "toolkit/ListViewModel.h"
#include "toolkit/TextBoxState.h"
#include "toolkit/Twips.h"

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>
#include <QTreeView>
#include <QtDebug>
#include <exception>

namespace app {

namespace {

// The hooks are the windows' handlers, which catch their own errors; should one slip through,
// it must not unwind through Qt's event loop.
template <typename F>
void Guarded(const char* where, F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        qWarning("%s: %s", where, e.what());
    } catch (...) {
        qWarning("%s: unknown error", where);
    }
}

// Opening the control's own popup or a context menu, or switching to another window (a message
// box, another program), is not leaving the control.
bool LeavesTheControl(const QFocusEvent* e) {
    return e->reason() != Qt::PopupFocusReason && e->reason() != Qt::ActiveWindowFocusReason;
}

// Replaces an earlier binding of the same widget instead of stacking a second one.
template <typename Binder>
void DropEarlierBinding(QObject* widget) {
    delete widget->findChild<Binder*>(QString(), Qt::FindDirectChildrenOnly);
}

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

    // A cell whose text the column cuts shows its whole text as a tooltip; a cell that fits, none.
    bool cutCellTip(QHelpEvent* e) {
        const QModelIndex index = view_->indexAt(e->pos());
        const QString text = index.isValid() ? index.data().toString() : QString();
        const QRect cell = index.isValid() ? view_->visualRect(index) : QRect();
        const int margin = 2 * (view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 1);
        if (!text.isEmpty() && view_->fontMetrics().horizontalAdvance(text) + margin > cell.width())
            QToolTip::showText(e->globalPos(), text, view_->viewport(), cell);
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

class TextBoxBinder : public QObject {
    Q_OBJECT
public:
    TextBoxBinder(QLineEdit* edit, TextBoxState* state)
        : QObject(edit), edit_(edit), state_(state), accepted_(state->Text()) {
        {
            const QSignalBlocker block(edit);
            edit->setText(accepted_);
        }
        connect(state, &TextBoxState::textChangedByModel, this, [this](const QString& text) {
            const QSignalBlocker block(edit_);
            edit_->setText(text);
            accepted_ = text;
        });
        connect(edit, &QLineEdit::textChanged, this, &TextBoxBinder::fromEdit);
        edit->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != edit_) return false;
        switch (event->type()) {
        case QEvent::KeyPress: return keyPress(static_cast<QKeyEvent*>(event));
        case QEvent::KeyRelease:
        case QEvent::FocusIn:
            typing_ = false;
            return false;
        case QEvent::FocusOut:
            typing_ = false;
            if (state_ && LeavesTheControl(static_cast<QFocusEvent*>(event)))
                Guarded("TextBox lost focus", [&] { state_->LostFocus(); });
            return false;
        default:
            return false;
        }
    }

private:
    // A printable character or backspace; control characters (Ctrl+V, Ctrl+Z) edit by other means.
    static bool InsertsTyping(int code) {
        return code == 8 || (code >= 32 && code != 127);
    }

    // Returns true to swallow the key.
    bool keyPress(QKeyEvent* e) {
        typing_ = false;
        const int key = e->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Delete) return false;
        int code = 0;
        if (key == Qt::Key_Backspace) {
            code = 8;
        } else if (!e->text().isEmpty()) {
            code = static_cast<int>(e->text().toUcs4().value(0));
        } else {
            return false;   // arrows, Home, F-keys: no character
        }

        int result = code;
        if (state_ && state_->onKeyPress) Guarded("TextBox key press", [&] { result = state_->KeyPress(code); });

        // Enter and Escape go on to the dialog (default and cancel buttons); the box takes no text from them.
        const bool dialogKey = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
        if (result == 0) return !dialogKey;
        if (result == code) {
            typing_ = InsertsTyping(code);
            return false;
        }
        // The handler replaced the character: the box takes the new one instead.
        typing_ = true;
        if (result == 8) {
            edit_->backspace();
        } else {
            const char32_t c = static_cast<char32_t>(result);
            edit_->insert(QString::fromUcs4(&c, 1));
        }
        typing_ = false;
        return true;
    }

    void fromEdit(const QString& text) {
        const bool typed = typing_;
        typing_ = false;
        if (!state_) return;
        if (!typed && state_->acceptsUntypedText) {
            bool accept = true;
            Guarded("TextBox untyped text", [&] { accept = state_->acceptsUntypedText(text); });
            if (!accept) {
                const QSignalBlocker block(edit_);
                edit_->setText(accepted_);
                // Not silently: the box says why the text was not taken.
                if (!state_->untypedRefusalHint.isEmpty())
                    QToolTip::showText(edit_->mapToGlobal(QPoint(0, edit_->height())), state_->untypedRefusalHint,
                                       edit_);
                return;
            }
        }
        accepted_ = text;
        Guarded("TextBox edit", [&] { state_->SetText(text, true); });
    }

    QLineEdit* edit_;
    QPointer<TextBoxState> state_;
    QString accepted_;      // the last text the state holds, put back when untyped text is refused
    bool typing_ = false;   // the next text change comes from a typed character that passed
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

void BindTextBox(QLineEdit* edit, TextBoxState* state) {
    DropEarlierBinding<TextBoxBinder>(edit);
    new TextBoxBinder(edit, state);
}

}  // namespace app

#include "QtBindings.moc"
