// App7316: the company selection window starts the program; it takes no command line arguments.
#include "app/Composition.h"
#include <QApplication>
#include <QLocale>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QLocale::setDefault(QLocale::system());
    return app::RunApplication();
}
