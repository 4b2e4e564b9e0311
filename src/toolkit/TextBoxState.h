#pragma once
// Headless state of a single-line text box. The view writes user edits with SetText(.., true)
// and forwards key presses and the lost focus to the hooks.
#include <QObject>
#include <QString>
#include <functional>

namespace app {

class TextBoxState : public QObject {
    Q_OBJECT
public:
    explicit TextBoxState(QObject* parent = nullptr) : QObject(parent) {}

    QString Text() const { return text_; }
    // fromUser: the change came from the bound widget (no textChangedByModel then).
    void SetText(const QString& text, bool fromUser = false);
    // The user changed the text since the program last set it (or since MarkSynced): leaving a box
    // whose text nobody changed must not write it back.
    bool ChangedByUser() const { return text_ != synced_; }
    void MarkSynced() { synced_ = text_; }

    // Key filter: called with the character code before the box takes it; set it to 0 to discard.
    std::function<void(int& keyAscii)> onKeyPress;
    // Filter for text that arrives other than by typing (paste, drop): return false to refuse it.
    std::function<bool(const QString& newText)> acceptsUntypedText;
    // What the view tells the user (as a tooltip at the box) when it refuses such a text.
    QString untypedRefusalHint;
    // Text the user pastes (Ctrl+V, Shift+Insert, the context menu, a middle click) or drops, before
    // the box takes it: the hook may change it into what the box inserts, or return false to refuse
    // it with the reason in `hint`. The box's new text then still goes through acceptsUntypedText.
    std::function<bool(QString& text, QString& hint)> convertsInsertedText;
    // The numeric keypad's decimal key types '.' in this box, whatever the keyboard layout gives.
    bool keypadDecimalTypesPoint = false;
    std::function<void()> onLostFocus;

    // Called by the view.
    int KeyPress(int keyAscii) { if (onKeyPress) onKeyPress(keyAscii); return keyAscii; }
    void LostFocus() { if (onLostFocus) onLostFocus(); }

signals:
    void textChangedByModel(const QString& text);

private:
    QString text_;
    QString synced_;
};

}  // namespace app
