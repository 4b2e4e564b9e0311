// App7316: the company selection window starts the program. Of the command line only --help and
// --version count (they need no display); nothing of it is handed to Qt.
#include "app/Composition.h"
#include "app/QtTranslation.h"
#include "app/Startup.h"
#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <optional>

int main(int argc, char** argv) {
    if (const int code = app::HandleOptions(argc, argv); code >= 0) return code;
    if (!app::DisplayNamed()) return app::kExitCouldNotStart;
    static char name[] = "app7316";
    static int qtArgc = 1;
    static char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : name, nullptr};
    std::optional<app::PlatformStartGuard> guard(std::in_place);
    QApplication application(qtArgc, qtArgv);
    guard.reset();
    // The desktop entry's name: Wayland compositors and docks match our windows to it by this.
    QGuiApplication::setDesktopFileName(QStringLiteral("de.borvane.app7316"));
    // From the resources, so every window carries it even when no icon theme is installed.
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/de.borvane.app7316-48.png"));
    icon.addFile(QStringLiteral(":/icons/de.borvane.app7316-256.png"));
    QApplication::setWindowIcon(icon);
    QLocale::setDefault(QLocale::system());
    // Context menus and the message boxes' buttons in German, as the windows are.
    app::InstallQtTranslation(QLocale());
    return app::RunApplication();
}
