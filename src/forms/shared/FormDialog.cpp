#include "forms/shared/FormDialog.h"

#include "toolkit/ListViewModel.h"
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>

namespace app {

namespace {

class DoubleClickForwarder : public QObject {
public:
    DoubleClickForwarder(QTreeView* list, ListViewModel& model, std::function<void()> handler)
        : QObject(list->viewport()), list_(list), model_(model), handler_(std::move(handler)) {
        list->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != list_->viewport() || event->type() != QEvent::MouseButtonDblClick) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        const QModelIndex index = list_->indexAt(mouse->position().toPoint());
        if (index.isValid()) model_.SetSelected(index.row());
        handler_();
        return true;
    }

private:
    QTreeView* list_;
    ListViewModel& model_;
    std::function<void()> handler_;
};

}  // namespace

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
