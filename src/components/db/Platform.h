#pragma once
// The platform's choices in one place: where the settings live, in which format, and how a file that
// holds a secret is kept private. Only Platform.cpp asks which platform it is built for.
#include <QSettings>
#include <QString>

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
