#pragma once
// The widget plumbing that the three windows share: the chain's dialog base, the WindowOps of a
// dialog, the double-click forwarding of a list and the centring on an owner.
#include "toolkit/Services.h"
#include <QDialog>
#include <QPointer>
#include <functional>

class QTreeView;

namespace app {

class ListViewModel;

// Double-clicks anywhere in the list reach `handler`, also on an empty list; the row under the
// pointer is selected first. Ctrl+Enter and the context-menu key (Shift+F10) do the same on the
// current row.
void ForwardDoubleClicks(QTreeView* list, ListViewModel& model, std::function<void()> handler);

// What screen readers get beyond Qt's own: a window marked with MarkAsDialog is a dialog; the rows
// of a list with ForwardDoubleClicks offer the double-click as their press action. Drop-down lists
// keep Qt's own interface (their entries, their label as a buddy). Installs once; later calls do
// nothing.
void InstallAccessibility();
void MarkAsDialog(QWidget* window);

// Puts `window`'s client area in the middle of its owner's window, or of the screen without one.
void CentreOn(QWidget* window, QWidget* owner);

// Enter on a focused button presses it (as Space does); elsewhere, in a text box for one, Enter
// presses nothing, since no button is a default button. True when it pressed one.
bool PressFocusedButton(QWidget* window, QKeyEvent* event);

// A window of the chain: it has no cancel button, so Escape leaves it open (the close box and
// Alt+F4 still close it).
class FormDialog : public QDialog {
public:
    FormDialog(QWidget* owner, Qt::WindowFlags flags);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The logic's operations on its dialog; the dialog may already be gone with its owner.
class DialogWindowOps : public WindowOps {
public:
    void Hide() override;
    void Show() override;
    bool Visible() const override;
    void SetCaption(const QString& caption) override;

protected:
    QPointer<QDialog> dialog_;
};

}  // namespace app
