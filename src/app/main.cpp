// App7316: the company selection window starts the program. It takes no command line
// arguments; they are not even handed to Qt.
#include "app/Composition.h"
#include <QApplication>
#include <QIcon>
#include <QLocale>

int main(int argc, char** argv) {
    static char name[] = "app7316";
    static int qtArgc = 1;
    static char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : name, nullptr};
    QApplication application(qtArgc, qtArgv);
    // The desktop entry's name: Wayland compositors and docks match our windows to it by this.
    QGuiApplication::setDesktopFileName(QStringLiteral("de.borvane.app7316"));
    // From the resources, so every window carries it even when no icon theme is installed.
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/de.borvane.app7316-48.png"));
    icon.addFile(QStringLiteral(":/icons/de.borvane.app7316-256.png"));
    QApplication::setWindowIcon(icon);
    QLocale::setDefault(QLocale::system());
    return app::RunApplication();
}
