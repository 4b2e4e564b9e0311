/*
 * Connects the windows to the Qt adapters for database, settings, message boxes and wait cursor,
 * and runs the program from loading Form1 to quitting. The factories are lambdas that create their
 * object only when called and refer to the shared state and services, so both must outlive every
 * window. RunApplication therefore declares these before the view, which is then destroyed first.
 */
#include "app/Composition.h"
#include "app/Startup.h"

#include "common/Error.h"
#include "components/db/QtDb.h"
#include "components/positions/DbPositions.h"
#include "forms/Form1/Form1View.h"
#include "forms/Form2/Form2View.h"
#include "forms/Form3/Form3View.h"
#include "forms/shared/FormDialog.h"
#include "toolkit/QtServices.h"
#include <QApplication>

namespace app {

// Behind a PgBouncer in transaction pooling no session keeps a LISTEN: the administrator sets
// SaveNotices=Version, and the editor compares the stored version instead.
static bool ListenForSaves() {
    QString application = QStringLiteral("Borvane"), section = QStringLiteral("App7316"),
            key = QStringLiteral("SaveNotices");
    Value fallback = Value::Text(QStringLiteral("Listen"));
    try {
        // Only "Version", in upper or lower case, turns listening off. A missing setting yields
        // the fallback and so true, as does any other text.
        return QtSettingsReader().ReadSetting(application, section, key, fallback).ToText().compare(
                   QStringLiteral("Version"), Qt::CaseInsensitive) != 0;
    } catch (...) {
        // Settings that cannot be read count as "Listen".
        return true;
    }
}

void WireFormServices(FormServices& s, Module1& state, std::function<QWidget*()> owner) {
    s.createConnectionFactory = [] { return std::make_shared<QtConnectionFactory>(); };
    s.createSettingsReader = [] { return std::make_shared<QtSettingsReader>(); };
    s.createAdditionalPositions = [&state]() -> AdditionalPositionsPtr {
        // The cast gives null for a missing connection as well as for one of another type; both
        // end in ObjectMissing.
        auto* connection = dynamic_cast<QtDbConnection*>(state.Connection.get());
        if (!connection) RaiseError(ErrorNo::ObjectMissing);
        return CreateDbAdditionalPositions(connection->ConnectionName(), connection->GetDbms(), ListenForSaves());
    };
    s.createForm2 = [&state, &s, owner]() { return MakeForm2Window(state, s, owner()); };
    s.createForm3 = [&state, &s, owner]() { return MakeForm3Window(state, s, owner()); };
}

int RunApplication() {
    // The end comes from Form1's unloaded signal instead, not from the last window being closed.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallAccessibility();
    QtMessageBoxes boxes;
    QtWaitCursor waitCursor;
    Module1 state;
    // The services need an owner before the view exists, and the view needs the services. The
    // lambda holds a reference to this pointer, so it finds the view once it is set below.
    Form1View* form1 = nullptr;
    FormServices services{boxes, waitCursor};
    WireFormServices(services, state, [&form1]() -> QWidget* { return form1; });
    Form1View view(state, services);
    form1 = &view;
    // Queued, so quit runs from the event loop after the code that sent the signal has returned.
    QObject::connect(&view, &Form1View::unloaded, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    view.Load();
    if (!view.logic().Loaded()) return kExitCouldNotStart;
    view.show();
    return QApplication::exec();
}

}  // namespace app
