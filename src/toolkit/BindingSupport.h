#pragma once
// What the widget bindings of the controls share (toolkit-internal).
#include <QFocusEvent>
#include <QObject>
#include <QString>
#include <QtDebug>
#include <exception>

namespace app::binding {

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
inline bool LeavesTheControl(const QFocusEvent* e) {
    return e->reason() != Qt::PopupFocusReason && e->reason() != Qt::ActiveWindowFocusReason;
}

// Replaces an earlier binding of the same widget instead of stacking a second one.
template <typename Binder>
void DropEarlierBinding(QObject* widget) {
    delete widget->findChild<Binder*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace app::binding
