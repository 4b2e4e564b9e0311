#pragma once
// The position editor window (widgets bound to Form3Logic).
#include "forms/shared/FormServices.h"
#include "forms/shared/Module1.h"
#include <memory>

class QWidget;

namespace app {

// A fresh Form3 for one modal showing with `owner` as its owner.
std::unique_ptr<ModalWindow> MakeForm3Window(Module1& state, FormServices& services, QWidget* owner);

}  // namespace app
