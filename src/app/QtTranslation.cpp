/*
 * Looks up Qt's own German texts and installs them in the running application, giving null when
 * the locale is not German, no application exists or a step fails.
 */
#include "app/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QtDebug>

namespace app {

QTranslator* InstallQtTranslation(const QLocale& locale) {
    if (locale.language() != QLocale::German || !QCoreApplication::instance()) return nullptr;
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // For de_DE, load also tries shorter names, down to qtbase_de.qm.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder) ||
        !QCoreApplication::installTranslator(translator)) {
        // The program works without it; its own texts are German anyway.
        qWarning("Qt's German translation (qtbase_de.qm) not found in %s", qPrintable(folder));
        // Otherwise the unused translator would stay with its parent, the application, until the
        // end.
        delete translator;
        return nullptr;
    }
    return translator;
}

}  // namespace app
