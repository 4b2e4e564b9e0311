#include "toolkit/BindingSupport.h"
#include "toolkit/QtBindings.h"
#include "toolkit/TextBoxState.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalBlocker>
#include <QToolTip>

namespace app {

namespace {

using binding::Guarded;
using binding::LeavesTheControl;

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
        case QEvent::ContextMenu: return contextMenu(static_cast<QContextMenuEvent*>(event));
        case QEvent::MouseButtonRelease: return middleClick(static_cast<QMouseEvent*>(event));
        case QEvent::Drop: return drop(static_cast<QDropEvent*>(event));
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
        // The platform's editing shortcuts edit the box as in every other box; they type nothing,
        // so no key filter sees them. What a paste brings goes the way of untyped text.
        if (e->matches(QKeySequence::Paste)) {
            if (!state_ || !state_->convertsInsertedText || edit_->isReadOnly()) return false;
            insertUntyped(QGuiApplication::clipboard()->text(QClipboard::Clipboard), -1);
            return true;
        }
        if (IsEditingShortcut(e)) return false;
        const int key = e->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Delete) return false;
        int typed = 0;
        if (key == Qt::Key_Backspace) {
            typed = 8;
        } else if (!e->text().isEmpty()) {
            typed = static_cast<int>(e->text().toUcs4().value(0));
        } else {
            return false;   // arrows, Home, F-keys: no character
        }
        // The keypad's decimal key gives ',' or '.' by the keyboard layout; the box may want the point.
        const bool keypadDecimal = (e->modifiers() & Qt::KeypadModifier) && (key == Qt::Key_Comma || key == Qt::Key_Period);
        const int code = state_ && state_->keypadDecimalTypesPoint && keypadDecimal ? '.' : typed;

        int result = code;
        if (state_ && state_->onKeyPress) Guarded("TextBox key press", [&] { result = state_->KeyPress(code); });

        // Enter and Escape go on to the dialog (default and cancel buttons); the box takes no text from them.
        const bool dialogKey = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
        if (result == 0) return !dialogKey;
        if (result == typed) {
            typing_ = InsertsTyping(typed);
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

    static bool IsEditingShortcut(const QKeyEvent* e) {
        for (const auto key : {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::SelectAll, QKeySequence::Undo,
                               QKeySequence::Redo})
            if (e->matches(key)) return true;
        return false;
    }

    // Pasted or dropped text through the state's conversion; at `position`, or at the caret
    // replacing the selection (-1). Refused text leaves the box as it was, and says why.
    void insertUntyped(QString text, int position) {
        QString hint;
        bool take = false;
        Guarded("TextBox inserted text", [&] { take = state_->convertsInsertedText(text, hint); });
        if (!take) {
            showHint(hint);
            return;
        }
        if (position >= 0) {
            edit_->deselect();
            edit_->setCursorPosition(position);
        }
        edit_->insert(text);
    }

    void showHint(const QString& hint) {
        if (!hint.isEmpty()) QToolTip::showText(edit_->mapToGlobal(QPoint(0, edit_->height())), hint, edit_);
    }

    // Qt's own menu, whose "Paste" runs through the state's conversion instead.
    bool contextMenu(QContextMenuEvent* e) {
        if (!state_ || !state_->convertsInsertedText) return false;
        QMenu* menu = edit_->createStandardContextMenu();
        const QString paste = QCoreApplication::translate("QLineEdit", "&Paste");
        for (QAction* action : menu->actions()) {
            if (action->text().section(u'\t', 0, 0) != paste) continue;
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, [this] {
                if (state_) insertUntyped(QGuiApplication::clipboard()->text(QClipboard::Clipboard), -1);
            });
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(e->globalPos());
        return true;
    }

    // The X selection pasted by the middle button, at the pointer.
    bool middleClick(QMouseEvent* e) {
        if (e->button() != Qt::MiddleButton || !state_ || !state_->convertsInsertedText || edit_->isReadOnly() ||
            !QGuiApplication::clipboard()->supportsSelection())
            return false;
        insertUntyped(QGuiApplication::clipboard()->text(QClipboard::Selection), edit_->cursorPositionAt(e->position().toPoint()));
        return true;
    }

    // Text dropped from elsewhere, at the drop point; a move inside the box stays Qt's.
    bool drop(QDropEvent* e) {
        if (!state_ || !state_->convertsInsertedText || edit_->isReadOnly() || !e->mimeData()->hasText() ||
            e->source() == edit_)
            return false;
        e->setDropAction(Qt::CopyAction);
        e->accept();
        // The box ends its drop indication as when the drag leaves it.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(edit_, &leave);
        insertUntyped(e->mimeData()->text(), edit_->cursorPositionAt(e->position().toPoint()));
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
                showHint(state_->untypedRefusalHint);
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

void BindTextBox(QLineEdit* edit, TextBoxState* state) {
    binding::DropEarlierBinding<TextBoxBinder>(edit);
    new TextBoxBinder(edit, state);
}

}  // namespace app

#include "TextBoxBinding.moc"
