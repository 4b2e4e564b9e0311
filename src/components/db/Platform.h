#pragma once
// The platform's choices in one place: where the settings live, in which format, and how a file that
// holds a secret is kept private. Only Platform.cpp asks which platform it is built for.
#include <QSettings>
#include <QString>

#include <optional>
#include <vector>

namespace app {

struct SettingsStore {
    QString path;                // the INI file, or the registry key on Windows
    QSettings::Format format;
    bool isFile;                 // false for the registry: no file rights, no reading of raw lines
};

// Linux and others: $XDG_CONFIG_HOME/<application>.conf (else ~/.config), INI. Windows: the registry key
// HKEY_CURRENT_USER\Software\VB and VBA Program Settings\<application>, where existing installations
// keep the connect string (GetSetting/SaveSetting); the section is a key below it.
SettingsStore SettingsStoreOf(const QString& application);

// The system-wide stores, read when the user's holds nothing, most important first:
// <folder>/<application>.conf for each absolute folder of $XDG_CONFIG_DIRS (else /etc/xdg), INI.
// None on Windows, where the connect string is the user's registry value only.
std::vector<SettingsStore> SystemSettingsStoresOf(const QString& application);

// The user this process runs as (its login name), and whether it is the administrator (root).
QString ProcessUserName();
bool ProcessIsAdministrator();
// A group's id by its name; nothing when there is no such group (or no groups, on Windows).
std::optional<unsigned> GroupIdOf(const QString& name);
// Makes a file root's, readable by the group and writable by root only (0640). False when refused.
bool ShareWithGroup(const QString& path, unsigned groupId);

// While it lives, what this process creates is readable by its owner only (umask 077 on POSIX).
class OwnerOnlyCreation {
public:
    OwnerOnlyCreation();
    ~OwnerOnlyCreation();
    OwnerOnlyCreation(const OwnerOnlyCreation&) = delete;
    OwnerOnlyCreation& operator=(const OwnerOnlyCreation&) = delete;

private:
    unsigned oldMask_ = 0;
};

}  // namespace app
