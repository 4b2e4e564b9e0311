#pragma once
// The error boundary that every window's handlers share: whatever a step raises ends in the
// window's error box, and nothing leaves a handler, not even a box that fails itself.
#include "common/Error.h"
#include "common/ErrorBoxes.h"
#include "toolkit/Services.h"
#include <QString>
#include <utility>

namespace app {

class ErrorHandler {
public:
    // Without a module name the standard box is shown; with one, the detailed box that also
    // names the module and the handler.
    explicit ErrorHandler(MessageBoxService& boxes, QString module = QString())
        : boxes_(boxes), module_(std::move(module)) {}

    // Runs a handler's step; an error it raises is reported under `procedure`.
    template <class F>
    void Guard(const char* procedure, F&& step) noexcept {
        try {
            step();
        } catch (...) {
            Report(procedure, ErrorFromCurrentException());
        }
    }

    void Report(const char* procedure, const Error& e) noexcept {
        try {
            Tell(MsgIcon::Critical, kErrorBoxTitle,
                 module_.isEmpty() ? StandardErrorText(e)
                                   : DetailedErrorText(module_, QString::fromLatin1(procedure), e));
        } catch (...) {
        }
    }

    // An OK box whose own failure is swallowed: there is nothing left to tell the user with.
    void Tell(MsgIcon icon, const QString& title, const QString& text) noexcept {
        try {
            boxes_.Show(icon, MsgButtons::Ok, title, text);
        } catch (...) {
        }
    }

private:
    MessageBoxService& boxes_;
    QString module_;
};

}  // namespace app
