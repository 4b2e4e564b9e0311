#include "components/db/Platform.h"

#include <QDir>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace app {

SettingsStore SettingsStoreOf(const QString& application) {
#ifdef Q_OS_WIN
    return {QStringLiteral("HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\") + application,
            QSettings::NativeFormat, false};
#else
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is invalid by the XDG rules and is ignored like an unset one.
    if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return {QDir(base).filePath(application + QStringLiteral(".conf")), QSettings::IniFormat, true};
#endif
}

#ifdef Q_OS_WIN
// A user's registry key and profile folder are the user's own already.
OwnerOnlyCreation::OwnerOnlyCreation() = default;
OwnerOnlyCreation::~OwnerOnlyCreation() = default;
#else
OwnerOnlyCreation::OwnerOnlyCreation() : oldMask_(::umask(077)) {}
OwnerOnlyCreation::~OwnerOnlyCreation() { ::umask(mode_t(oldMask_)); }
#endif

}  // namespace app
