#pragma once
// A list view as screen readers see it: a table of cells whose rows offer the action that a
// double-click would run, so a screen reader's user can open a company and an order.
#include <QObject>

class QAccessibleInterface;
class QTreeView;

namespace app {

// What a double-click on a row of a list runs (ForwardDoubleClicks makes one).
class RowActivation : public QObject {
public:
    using QObject::QObject;
    virtual void Activate(int row) = 0;
};

// The accessible table of `view`; when the view's viewport holds a RowActivation (looked up when
// asked, since Qt makes the interface while the view is still being built), its cells' press
// action runs it for their row.
QAccessibleInterface* MakeListAccessible(QTreeView* view);

}  // namespace app
