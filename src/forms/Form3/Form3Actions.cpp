/*
 * Ties the position editor's keys, context menu and caret requests to Form3Logic. Each command is
 * one QAction that first commits the focused field and then calls the logic; the menu shows the
 * same action objects, so a key and its menu entry run the same code. Window-wide commands belong
 * to the dialog, while delete, copy and paste belong to the list. In the other direction, the
 * logic moves the caret through the moveCaret callback set here.
 */
#include "forms/Form3/Form3Actions.h"

#include "forms/Form3/Form3Logic.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>

namespace app {
namespace {

// A line edit undoes its own typing first; once it has nothing left, Ctrl+Z and Ctrl+Y go to the
// window's history instead of being swallowed by the box.
class OwnUndoFirst : public QObject {
public:
    explicit OwnUndoFirst(QObject* parent) : QObject(parent) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt sends ShortcutOverride before it tries a key as a shortcut; a widget that accepts it
        // gets the key as ordinary input instead.
        if (event->type() != QEvent::ShortcutOverride) return false;
        auto* edit = qobject_cast<QLineEdit*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        if (!edit) return false;
        // The platform's standard redo keys need not include Ctrl+Y, so it is tested on its own.
        const bool undo = key->matches(QKeySequence::Undo), redo = key->matches(QKeySequence::Redo) ||
                                                                    (key->key() == Qt::Key_Y && key->modifiers() == Qt::ControlModifier);
        // While the box still has typing to take back, Ctrl+Z stays with it; once isUndoAvailable
        // is false, the next Ctrl+Z reaches Undo_Click. Redo works the same way with
        // isRedoAvailable.
        if ((undo && !edit->isUndoAvailable()) || (redo && !edit->isRedoAvailable())) {
            event->ignore();
            return true;   // not taken by the box: the window's shortcut runs
        }
        return false;
    }
};

}  // namespace

// The widgets in w must all be set, as they are used without a null check; only commitFocusedEdit
// may be empty. The struct itself need not outlive the call, but logic is captured by reference
// and must live as long as the actions can fire. Call it once per dialog: a second set of actions
// would make the shortcuts ambiguous.
void InstallForm3Actions(Form3Logic& logic, const Form3Widgets& w) {
    QWidget* dialog = w.dialog;
    const auto commit = w.commitFocusedEdit;
    // An action of the window (any field) or of the list only; the command after the focused
    // field's value is written, as a click elsewhere would write it.
    const auto action = [&](const QString& text, std::initializer_list<QKeySequence> keys, QWidget* owner,
                            Qt::ShortcutContext context, std::function<void()> run) {
        auto* a = new QAction(text, owner);
        a->setShortcuts(QList<QKeySequence>(keys));
        a->setShortcutContext(context);
        // Both functions are captured by copy, because the locals here are gone when the action
        // fires. Committing first lets the command see a value still being typed.
        QObject::connect(a, &QAction::triggered, owner, [commit, run] {
            if (commit) commit();
            run();
        });
        // A QAction's shortcut works only once the action is added to a widget; being its child is
        // not enough.
        owner->addAction(a);
        return a;
    };
    // Queued: after whatever the command itself asked for the caret.
    const auto focusTo = [](QWidget* target) {
        // With target as the context object, the queued call is dropped if the widget is destroyed
        // first.
        QMetaObject::invokeMethod(target, [target] { target->setFocus(Qt::ShortcutFocusReason); }, Qt::QueuedConnection);
    };

    // Return and the keypad's Enter are separate keys in Qt, so both are listed.
    QAction* add = action(QStringLiteral("Hinzufügen"), {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)},
                          dialog, Qt::WindowShortcut, [&logic, t = w.text3, focusTo] {
                              logic.Command2_Click();
                              focusTo(t);
                          });
    QAction* save = action(QStringLiteral("Speichern"), {QKeySequence(Qt::CTRL | Qt::Key_S)}, dialog, Qt::WindowShortcut,
                           [&logic] { logic.Command3_Click(); });
    QAction* duplicate = action(QStringLiteral("Duplizieren"), {QKeySequence(Qt::CTRL | Qt::Key_D)}, dialog,
                                Qt::WindowShortcut, [&logic] { logic.Duplicate_Click(); });
    QAction* fresh = action(QStringLiteral("Neue Position"), {QKeySequence(Qt::CTRL | Qt::Key_N)}, dialog,
                            Qt::WindowShortcut, [&logic] { logic.NewPosition_Click(); });
    action(QStringLiteral("Vorige Position"), {QKeySequence(Qt::CTRL | Qt::Key_Up)}, dialog, Qt::WindowShortcut,
           [&logic] { logic.StepSelection_Click(-1); });
    action(QStringLiteral("Nächste Position"), {QKeySequence(Qt::CTRL | Qt::Key_Down)}, dialog, Qt::WindowShortcut,
           [&logic] { logic.StepSelection_Click(+1); });
    QAction* undo = action(QStringLiteral("Rückgängig"), {QKeySequence(Qt::CTRL | Qt::Key_Z)}, dialog,
                           Qt::WindowShortcut, [&logic] { logic.Undo_Click(); });
    QAction* redo = action(QStringLiteral("Wiederholen"), {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
                           dialog, Qt::WindowShortcut, [&logic] { logic.Redo_Click(); });
    // The shortcut holds only while the list has the focus, so Delete in a text box still removes
    // characters. The same goes for Ctrl+C and Ctrl+V below.
    QAction* remove = action(QStringLiteral("Position löschen"), {QKeySequence(Qt::Key_Delete)}, w.list,
                             Qt::WidgetShortcut, [&logic] { logic.Command1_Click(); });
    QAction* copy = action(QStringLiteral("Position kopieren"), {QKeySequence(Qt::CTRL | Qt::Key_C)}, w.list,
                           Qt::WidgetShortcut, [&logic] {
                               const QString text = logic.CopyRows(false);
                               // CopyRows gives an empty text when nothing is selected or an error
                               // was caught; the clipboard then keeps its content.
                               if (!text.isEmpty()) QApplication::clipboard()->setText(text);
                           });
    // Has no key and is reached through the context menu; it does not depend on the selection.
    QAction* copyAll = action(QStringLiteral("Alle Positionen kopieren"), {}, w.list, Qt::WidgetShortcut, [&logic] {
        const QString text = logic.CopyRows(true);
        if (!text.isEmpty()) QApplication::clipboard()->setText(text);
    });
    QAction* paste = action(QStringLiteral("Einfügen"), {QKeySequence(Qt::CTRL | Qt::Key_V)}, w.list,
                            Qt::WidgetShortcut, [&logic] { logic.PasteRows(QApplication::clipboard()->text()); });

    auto* filter = new OwnUndoFirst(dialog);
    // One filter serves all five boxes, as it finds the box in question from the watched object.
    for (QLineEdit* e : {w.text2, w.text3, w.text4, w.text5, w.text6}) e->installEventFilter(filter);

    // The caret where the logic asks for it, once the event that asked is done.
    const std::vector<std::pair<TextBoxState*, QLineEdit*>> boxes{
        {&logic.Text2, w.text2}, {&logic.Text3, w.text3}, {&logic.Text4, w.text4}, {&logic.Text5, w.text5},
        {&logic.Text6, w.text6}};
    // Finds the line edit by the address of its TextBoxState; a state not in the table moves
    // nothing. The table is copied into the callback, which outlives this function.
    logic.moveCaret = [boxes](TextBoxState& box) {
        for (const auto& [state, edit] : boxes)
            if (state == &box)
                QMetaObject::invokeMethod(edit, [e = edit] { e->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
    };

    w.command2->setToolTip(QStringLiteral("Position aus den Feldern hinzufügen (Strg+Eingabe)"));
    w.command3->setToolTip(QStringLiteral("Alle Positionen speichern (Strg+S)"));
    w.command1->setToolTip(QStringLiteral("Markierte Position löschen (Entf in der Liste)"));
    // This button gets no key and no menu entry here, unlike the other three.
    w.command4->setToolTip(QStringLiteral("Alle Positionen des Auftrags löschen"));

    QTreeView* list = w.list;
    const auto showMenu = [=, &logic](const QPoint& at) {
        const bool selected = list->selectionModel() && list->selectionModel()->hasSelection();
        QMenu menu(list);
        menu.setObjectName(QStringLiteral("Form3ListMenu"));
        // Worked out anew at each opening. These are the same objects the keys use, and a disabled
        // QAction ignores its shortcut: without the reset after exec, a menu opened with nothing
        // to undo would leave Ctrl+Z dead after the next edit.
        copy->setEnabled(selected);
        duplicate->setEnabled(selected);
        remove->setEnabled(selected);
        undo->setEnabled(logic.CanUndo());
        redo->setEnabled(logic.CanRedo());
        menu.addActions({copy, copyAll, paste});
        menu.addSeparator();
        menu.addActions({add, fresh, duplicate, remove});
        menu.addSeparator();
        menu.addActions({undo, redo, save});
        // The position is in viewport coordinates, which start below the header, so it is mapped
        // from the viewport and not from the list. The call returns after an entry was chosen or
        // the menu was closed.
        menu.exec(list->viewport()->mapToGlobal(at));
        // Shortcuts stay live whatever the menu showed.
        for (QAction* a : {copy, duplicate, remove, undo, redo}) a->setEnabled(true);
    };
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list, &QWidget::customContextMenuRequested, list, showMenu);
    // From the keyboard: at the current row, else at the list's top left.
    auto* menuKey = new QAction(list);
    // Made without the helper above, so opening the menu commits no field; the command chosen in
    // it does.
    menuKey->setShortcuts({QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)});
    menuKey->setShortcutContext(Qt::WidgetShortcut);
    list->addAction(menuKey);
    QObject::connect(menuKey, &QAction::triggered, list, [list, showMenu] {
        const QRect row = list->visualRect(list->currentIndex());
        // Without a current index visualRect returns an empty rectangle, which is not valid, and
        // the fixed point is used.
        showMenu(row.isValid() ? row.center() : QPoint(4, 4));
    });
}

}  // namespace app
