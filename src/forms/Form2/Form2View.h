#pragma once
// The order selection window: a sizable dialog bound to Form2Logic.
#include "forms/Form2/Form2Logic.h"
#include "forms/shared/FormServices.h"
#include "forms/shared/Module1.h"
#include <memory>

class QWidget;

namespace app {

// A fresh Form2 for one modal showing, centred on `owner`.
std::unique_ptr<ModalWindow> MakeForm2Window(Module1& state, FormServices& services, QWidget* owner);

}  // namespace app
