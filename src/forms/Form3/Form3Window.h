#pragma once
// The position editor's dialog and the window object the modal chain drives (tests use it directly).
#include "forms/Form3/Form3Logic.h"
#include "forms/shared/FormServices.h"
#include "forms/shared/Module1.h"
#include "forms/shared/FormDialog.h"
#include <memory>

class QWidget;

namespace app {

class Form3Window : public ModalWindow, public DialogWindowOps {
public:
    Form3Window(Module1& state, FormServices& services, QWidget* owner);
    ~Form3Window() override;

    // ModalWindow
    void Load() override;        // Form_Load
    void ShowModal() override;   // exec() until the user closes the window
    void Unload() override;      // Form_Unload, once

    QDialog* Dialog() const;
    Form3Logic& Logic() { return *logic_; }

private:
    std::unique_ptr<Form3Logic> logic_;
    bool unloaded_ = false;
};

}  // namespace app
