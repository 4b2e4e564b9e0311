/*
 * Answers the questions whose answers differ between Windows and POSIX: where settings are stored,
 * who runs the process, and how a file's rights are set. The Windows branches return fixed or
 * empty answers where the POSIX ones ask the system. OwnerOnlyCreation changes process-wide state
 * for as long as it lives.
 */
#include "components/db/Platform.h"

#include <QDir>
#include <QFile>

#ifndef Q_OS_WIN
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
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

std::vector<SettingsStore> SystemSettingsStoresOf(const QString& application) {
#ifdef Q_OS_WIN
    Q_UNUSED(application);
    return {};
#else
    // The order of the list is kept, as its first folder ranks highest: "/a:b:/c" gives the stores
    // in /a and /c.
    std::vector<SettingsStore> stores;
    // Relative entries are invalid by the XDG rules and are skipped; an empty list means /etc/xdg.
    for (const QString& folder : qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts))
        if (!QDir::isRelativePath(folder))
            stores.push_back({QDir(folder).filePath(application + QStringLiteral(".conf")), QSettings::IniFormat, true});
    if (stores.empty())
        stores.push_back({QStringLiteral("/etc/xdg/") + application + QStringLiteral(".conf"), QSettings::IniFormat, true});
    return stores;
#endif
}

#ifdef Q_OS_WIN
QString ProcessUserName() { return qEnvironmentVariable("USERNAME"); }
bool ProcessIsAdministrator() { return false; }
std::optional<unsigned> GroupIdOf(const QString&) { return std::nullopt; }
bool ShareWithGroup(const QString&, unsigned) { return false; }
#else
QString ProcessUserName() {
    // The effective user decides, as file access does. A user id without an account entry is
    // returned as its number.
    if (const passwd* pw = ::getpwuid(::geteuid())) return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(::geteuid());
}
bool ProcessIsAdministrator() { return ::geteuid() == 0; }
std::optional<unsigned> GroupIdOf(const QString& name) {
    if (const group* g = ::getgrnam(name.toLocal8Bit().constData())) return unsigned(g->gr_gid);
    return std::nullopt;
}
bool ShareWithGroup(const QString& path, unsigned groupId) {
    const QByteArray p = QFile::encodeName(path);
    // The group is set before the mode, so group read is granted only once the right group owns
    // the file. False can also mean that the owner has changed but the mode has not.
    return ::chown(p.constData(), 0, gid_t(groupId)) == 0 && ::chmod(p.constData(), 0640) == 0;
}
#endif

#ifdef Q_OS_WIN
// A user's registry key and profile folder are the user's own already.
OwnerOnlyCreation::OwnerOnlyCreation() = default;
OwnerOnlyCreation::~OwnerOnlyCreation() = default;
#else
// The mask holds for all threads of the process; a file asked for with 0666 comes out as 0600.
// Nested objects must end in reverse order to restore the first mask.
OwnerOnlyCreation::OwnerOnlyCreation() : oldMask_(::umask(077)) {}
OwnerOnlyCreation::~OwnerOnlyCreation() { ::umask(mode_t(oldMask_)); }
#endif

}  // namespace app
