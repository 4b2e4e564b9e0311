#include "forms/shared/FormDialog.h"

#include "forms/shared/ListAccessible.h"
#include "toolkit/ListViewModel.h"
#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>

namespace app {

namespace {

class DoubleClickForwarder : public RowActivation {
public:
    DoubleClickForwarder(QTreeView* list, ListViewModel& model, std::function<void()> handler)
        : RowActivation(list->viewport()), list_(list), model_(model), handler_(std::move(handler)) {
        list->viewport()->installEventFilter(this);
        list->installEventFilter(this);
    }

    // What a double-click on `row` runs (-1: on no row), also for a screen reader's press action.
    void Activate(int row) override {
        if (row >= 0 && row < model_.Count()) model_.SetSelected(row);
        handler_();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == list_) return keyboardActivation(event);
        if (watched != list_->viewport() || event->type() != QEvent::MouseButtonDblClick) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        const QModelIndex index = list_->indexAt(mouse->position().toPoint());
        Activate(index.isValid() ? index.row() : -1);
        return true;
    }

private:
    // Ctrl+Enter and the context-menu key (or Shift+F10) run the double-click on the current row,
    // so a clerk without a mouse gets on; Enter alone stays inert. The context-menu event that the
    // platform makes of that key beside the key press is swallowed: acting on both would run the
    // chain a second time once it returns.
    bool keyboardActivation(QEvent* event) {
        if (event->type() == QEvent::ContextMenu)
            return static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard;
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool ctrlEnter = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                               modifiers == Qt::ControlModifier;
        const bool menuKey = (key->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
                             (key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
        if (!ctrlEnter && !menuKey) return false;
        const QModelIndex current = list_->currentIndex();
        Activate(current.isValid() ? current.row() : -1);
        return true;
    }

    QTreeView* list_;
    ListViewModel& model_;
    std::function<void()> handler_;
};

const char* const kDialogRole = "app7316DialogRole";

QAccessibleInterface* AccessibleFor(const QString& className, QObject* object) {
    // Our lists: a table whose rows offer a double-click as their press action.
    if (className == QLatin1String("QTreeView"))
        if (auto* view = qobject_cast<QTreeView*>(object)) return MakeListAccessible(view);
    // Drop-down lists keep Qt's own interface: it lists their entries and points to their label
    // (QLabel::setBuddy) as Linux screen readers expect; a replacement would hide the entries.
    if (auto* w = qobject_cast<QWidget*>(object); w && w->isWindow() && w->property(kDialogRole).toBool())
        return new QAccessibleWidget(w, QAccessible::Dialog);
    return nullptr;
}

}  // namespace

void InstallAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&AccessibleFor);
}

void MarkAsDialog(QWidget* window) { window->setProperty(kDialogRole, true); }

void ForwardDoubleClicks(QTreeView* list, ListViewModel& model, std::function<void()> handler) {
    new DoubleClickForwarder(list, model, std::move(handler));
}

void CentreOn(QWidget* window, QWidget* owner) {
    QRect area;
    if (owner)
        area = owner->window()->geometry();
    else if (QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (!area.isValid()) return;
    QRect r = window->rect();
    r.moveCenter(area.center());
    window->setGeometry(r);   // the client area; move() would place the frame
}

bool PressFocusedButton(QWidget* window, QKeyEvent* event) {
    if ((event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) ||
        (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    auto* button = qobject_cast<QPushButton*>(window->focusWidget());
    if (!button || !button->isEnabled() || !button->isVisible()) return false;
    event->accept();
    button->click();
    return true;
}

FormDialog::FormDialog(QWidget* owner, Qt::WindowFlags flags) : QDialog(owner, flags) {}

void FormDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    if (PressFocusedButton(this, event)) return;
    QDialog::keyPressEvent(event);
}

void DialogWindowOps::Hide() {
    if (dialog_) dialog_->hide();
}

void DialogWindowOps::Show() {
    if (dialog_) dialog_->show();
}

bool DialogWindowOps::Visible() const { return dialog_ && dialog_->isVisible(); }

void DialogWindowOps::SetCaption(const QString& caption) {
    if (dialog_) dialog_->setWindowTitle(caption);
}

}  // namespace app
