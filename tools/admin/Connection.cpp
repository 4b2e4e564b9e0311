/*
 * Finds the connect string that applies and writes the system-wide one. The option parser runs
 * first and fills a ConnectionTarget, whose system flag then decides whether the caller stores
 * through StoreSystemConnection. Reading goes through FindSetting, whose answer carries the text,
 * its file and whether that file is the system-wide one; SourceLine turns this into a sentence.
 * The settings names at the top are shared by reading and writing, so both address the same key.
 * Problems with storage are thrown as Error with a German text for the administrator.
 */
#include "tools/admin/Connection.h"

#include "common/Error.h"
#include "components/db/ConnectString.h"
#include "components/db/Platform.h"
#include "components/db/QtDb.h"
#include "components/db/SettingsPlace.h"

#include <QTextStream>

namespace app {

namespace {

const QString kApplication = QString::fromLatin1(kSettingsApplication);
const QString kSection = QString::fromLatin1(kSettingsSection);
const QString kKey = QString::fromLatin1(kConnectStringKey);
const QString kClerksGroup = QStringLiteral("app7316");

// Empty where the platform lists no system-wide store; the callers test for that. With several
// stores the first one is named.
QString systemPath() {
    const std::vector<SettingsStore> stores = SystemSettingsStoresOf(kApplication);
    return stores.empty() ? QString() : stores.front().path;
}

}  // namespace

// args must not be empty, because its first entry, the command, is kept unread. On a problem args
// stays as it was, while target may already be partly filled.
QString TakeConnectionOptions(QStringList& args, ConnectionTarget& target) {
    QStringList rest{args.front()};
    bool groupGiven = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--system")) {
            target.system = true;
        } else if (a == QLatin1String("--group") || a.startsWith(QLatin1String("--group="))) {
            if (a == QLatin1String("--group")) {
                if (++i == args.size()) return QStringLiteral("--group ohne Gruppennamen");
                target.group = args[i];
            } else {
                // Skips the eight characters of "--group=", so "--group=buero" yields "buero" and
                // "--group=" yields an empty name, refused below.
                target.group = a.mid(8);
            }
            if (target.group.isEmpty()) return QStringLiteral("--group ohne Gruppennamen");
            groupGiven = true;
        } else {
            rest << a;
        }
    }
    // Checked after the loop so that the two options may come in either order.
    if (groupGiven && !target.system) return QStringLiteral("--group gilt nur mit --system");
    args = rest;
    return {};
}

ConnectionInForce StoredConnection() {
    const std::optional<SettingSource> found = FindSetting(kApplication, kSection, kKey);
    if (!found) {
        QString places = SettingsFilePath(kApplication);
        if (const QString system = systemPath(); !system.isEmpty())
            places += QStringLiteral(" und systemweit %1").arg(system);
        throw Error(ErrorNo::SettingsFailed,
                    QStringLiteral("Es ist keine Verbindungszeichenfolge gespeichert (%1, Abschnitt %2, Schlüssel %3). "
                                   "Zuerst „app7316-admin set-connection …“ aufrufen.")
                        .arg(places, kSection, kKey));
    }
    return {found->value.ToText(), found->path, found->systemWide};
}

QString SourceLine(const ConnectionInForce& c) {
    if (!c.systemWide) return QStringLiteral("Es gilt die Benutzerdatei %1.").arg(c.path);
    return QStringLiteral("Es gilt die systemweite Datei %1 (die Benutzerdatei %2 enthält keine).")
        .arg(c.path, SettingsFilePath(kApplication));
}

// The refusals here (no system-wide place, no root, unknown group) come before the write, so a
// refused call leaves the file untouched.
void StoreSystemConnection(const QString& text, const ConnectionTarget& target) {
    const QString path = systemPath();
    if (path.isEmpty())
        throw Error(ErrorNo::NotSupported, QStringLiteral("Eine systemweite Einstellung gibt es auf diesem System nicht."));
    if (!ProcessIsAdministrator())
        throw Error(ErrorNo::SettingsFailed,
                    QStringLiteral("„set-connection --system“ schreibt %1 und braucht dafür root-Rechte "
                                   "(sudo app7316-admin set-connection --system …).")
                        .arg(path));
    const QString group = target.group.isEmpty() ? kClerksGroup : target.group;
    const std::optional<unsigned> gid = GroupIdOf(group);
    if (!gid) {
        // A group the caller named gets a plain refusal; the default group gets the commands that
        // create it and fill it with members.
        if (!target.group.isEmpty())
            throw Error(ErrorNo::SettingsFailed, QStringLiteral("Die Gruppe %1 gibt es nicht.").arg(group));
        throw Error(ErrorNo::SettingsFailed,
                    QStringLiteral("Die Gruppe %1 der Sachbearbeiter gibt es nicht: „groupadd --system %1“ und "
                                   "„usermod -aG %1 BENUTZER“ je Sachbearbeiter, oder eine andere Gruppe mit "
                                   "--group NAME angeben.")
                        .arg(group));
    }
    const QString written = WriteSystemSetting(kApplication, kSection, kKey, text, *gid);
    QTextStream out(stdout);
    out << QStringLiteral("Verbindungszeichenfolge systemweit gespeichert in %1 (root:%2, 0640): %3")
               .arg(written, group, MaskPassword(text))
        << '\n';
    if (!SecretsOf(text).isEmpty())
        out << QStringLiteral("Hinweis: Die Zeichenfolge enthält ein Kennwort; jedes Mitglied der Gruppe %1 kann es "
                              "lesen. Ohne Kennwort in der Datei: ~/.pgpass je Sachbearbeiter oder eine ODBC-"
                              "Datenquelle (siehe README).")
                   .arg(group)
            << '\n';
}

}  // namespace app
