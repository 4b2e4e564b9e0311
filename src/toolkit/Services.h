#pragma once
// Services the window logic gets passed: message boxes, wait cursor, window operations.
#include <QString>
#include <memory>

namespace app {

enum class MsgIcon { Critical, Question, Information };
enum class MsgButtons { Ok, YesNo, YesNoCancel };
enum class MsgResult { Ok, Yes, No, Cancel };

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    // Modal; the default button is OK / Yes. Texts join lines with CR LF.
    virtual MsgResult Show(MsgIcon icon, MsgButtons buttons, const QString& title, const QString& text) = 0;
};

class WaitCursorService {
public:
    virtual ~WaitCursorService() = default;
    virtual void Begin() = 0;   // application-wide hourglass on
    virtual void End() = 0;     // back to the default
};

// Turns the wait cursor on for its lifetime.
class WaitCursor {
public:
    explicit WaitCursor(WaitCursorService& s) : s_(s) { s_.Begin(); }
    ~WaitCursor() { s_.End(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
private:
    WaitCursorService& s_;
};

// The operations a window's logic performs on its own window.
class WindowOps {
public:
    virtual ~WindowOps() = default;
    virtual void Hide() = 0;
    virtual void Show() = 0;
    virtual void Unload() = 0;   // runs the unload step; the window is gone afterwards
    virtual bool Visible() const = 0;
    virtual void SetCaption(const QString& caption) = 0;
};

// A window of the modal chain as Form1 sees it.
class ModalWindow {
public:
    virtual ~ModalWindow() = default;
    virtual void Load() = 0;        // runs its load step (window still hidden)
    virtual void ShowModal() = 0;   // returns when the window unloaded itself or was closed
    virtual void Unload() = 0;      // runs its unload step; no-op when already unloaded
};

}  // namespace app
