// App7316: the company selection window starts the program. It takes no command line
// arguments; they are not even handed to Qt.
#include "app/Composition.h"
#include <QApplication>
#include <QLocale>

int main(int argc, char** argv) {
    static char name[] = "app7316";
    static int qtArgc = 1;
    static char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : name, nullptr};
    QApplication application(qtArgc, qtArgv);
    QLocale::setDefault(QLocale::system());
    return app::RunApplication();
}
