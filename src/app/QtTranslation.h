#pragma once
// Qt's own texts (a text box's context menu, the buttons of the message boxes) in German.
#include <QLocale>

class QTranslator;

namespace app {

// For a German locale, loads Debian's qtbase_de.qm from Qt's translations folder and installs it in
// the application; gives the installed translation (the application owns it), or null. Other
// locales keep Qt's texts as they are. Needs a QCoreApplication.
QTranslator* InstallQtTranslation(const QLocale& locale);

}  // namespace app
