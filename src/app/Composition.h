#pragma once
// The program's wiring: real adapters behind the services and factories the windows get.
#include "forms/shared/FormServices.h"
#include "forms/shared/Module1.h"
#include <functional>

class QWidget;

namespace app {

// Fills the factories of `services` in place (the chain windows get a reference to it, so it must
// outlive them): Qt SQL database access, the order position component on the application's
// connection, and the chain windows owned by the widget that `owner` returns (Form1's window).
void WireFormServices(FormServices& services, Module1& state, std::function<QWidget*()> owner);

// The whole program: Form1 is loaded; if it unloaded itself (its "Nicht möglich" box: no connect
// string, no connection) the program ends at once without showing a window and returns
// kExitCouldNotStart, else it is shown and the event loop runs until it unloads (then 0). Needs a
// QApplication.
int RunApplication();

}  // namespace app
