#pragma once
// Qt implementations of the message box and wait cursor services.
#include "toolkit/Services.h"

namespace app {

class QtMessageBoxes : public MessageBoxService {
public:
    // Parent: the active window; German button texts (OK, Ja, Nein, Abbrechen).
    MsgResult Show(MsgIcon icon, MsgButtons buttons, const QString& title, const QString& text) override;
};

class QtWaitCursor : public WaitCursorService {
public:
    void Begin() override;   // QApplication::setOverrideCursor(Qt::WaitCursor)
    void End() override;     // restoreOverrideCursor
};

}  // namespace app
