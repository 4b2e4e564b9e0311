#include "components/db/QtDb.h"

#include "common/Error.h"
#include "components/db/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <optional>

namespace app {

QString SettingsFilePath(const QString& application) { return SettingsStoreOf(application).path; }

namespace {

// The raw text after "key=" in [section] when it is not quoted, else nothing.
std::optional<QString> UnquotedIniValue(const QString& path, const QString& section, const QString& key) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    const QString header = u'[' + section + u']';
    bool inSection = false;
    std::optional<QString> found;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inSection = line == header;
            continue;
        }
        if (!inSection) continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0 || line.left(eq).trimmed() != key) continue;
        const QString value = line.mid(eq + 1).trimmed();
        found = value.startsWith(u'"') ? std::nullopt : std::optional<QString>(value);   // the last one counts
    }
    return found;
}

}  // namespace

namespace {

// The value under section/key of one store; nothing when the key is not there.
std::optional<Value> ReadStore(const SettingsStore& store, const QString& section, const QString& key) {
    const QString& path = store.path;
    QSettings settings(path, store.format);
    if (settings.status() != QSettings::NoError)
        throw Error(ErrorNo::SettingsFailed,
                    QStringLiteral("Die Einstellungsdatei %1 konnte nicht gelesen werden.").arg(path));
    settings.beginGroup(section);
    if (!settings.contains(key)) return std::nullopt;
    // INI treats an unquoted ';' as the start of a comment; an administrator who writes the file
    // by hand means the whole connect string.
    if (const std::optional<QString> raw = store.isFile ? UnquotedIniValue(path, section, key) : std::nullopt;
        raw && raw->contains(u';'))
        return Value::Text(*raw);
    const QVariant v = settings.value(key);
    // An unquoted value with commas comes back as a list.
    if (v.metaType() == QMetaType::fromType<QStringList>()) return Value::Text(v.toStringList().join(u','));
    return Value::Text(v.toString());
}

bool HoldsNothing(const Value& v) { return v.kind() == Value::Kind::Text && v.ToText().isEmpty(); }

// The user's store, then the system-wide ones: the first that holds a value wins; else the first
// that has the key at all (an empty value), else nothing.
std::optional<SettingSource> Lookup(const QString& application, const QString& section, const QString& key) {
    std::optional<SettingSource> present;
    const auto consider = [&](const SettingsStore& store, bool systemWide) -> bool {
        std::optional<Value> v = ReadStore(store, section, key);
        if (!v) return false;
        if (!present) present = SettingSource{*v, store.path, systemWide};
        if (HoldsNothing(*v)) return false;
        present = SettingSource{std::move(*v), store.path, systemWide};
        return true;
    };
    if (consider(SettingsStoreOf(application), false)) return present;
    for (const SettingsStore& store : SystemSettingsStoresOf(application)) {
        // A clerk outside the file's group must learn why, not get "nothing stored".
        const QFileInfo file(store.path);
        if (file.exists() && !file.isReadable())
            throw Error(ErrorNo::SettingsFailed,
                        QStringLiteral("Die systemweite Einstellungsdatei %1 ist für den Benutzer %2 nicht lesbar "
                                       "(gehört er zur Gruppe %3 der Datei?).")
                            .arg(store.path, ProcessUserName(), file.group()));
        if (consider(store, true)) return present;
    }
    return present;
}

}  // namespace

Value QtSettingsReader::ReadSetting(QString& application, QString& section, QString& key, Value& defaultValue) {
    std::optional<SettingSource> found = Lookup(application, section, key);
    return found ? found->value : defaultValue;
}

std::optional<SettingSource> FindSetting(const QString& application, const QString& section, const QString& key) {
    std::optional<SettingSource> found = Lookup(application, section, key);
    if (found && HoldsNothing(found->value)) return std::nullopt;
    return found;
}

namespace {

// Writes into one store; a file (and a folder it needs) is created readable by its owner only.
void WriteStore(const SettingsStore& store, const QString& section, const QString& key, const QString& value) {
    const QString& path = store.path;
    const auto fail = [&](const QString& what) { throw Error(ErrorNo::SettingsFailed, what.arg(path)); };
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;

    // Everything created while the secret is written is private from its first moment.
    const OwnerOnlyCreation privateFiles;

    if (store.isFile) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir(folder).exists() && !QDir().mkpath(folder))
            fail(QStringLiteral("Der Ordner für die Einstellungsdatei %1 konnte nicht angelegt werden."));
        // An existing file may still be readable by others: close it before the secret goes in.
        if (QFile::exists(path) && !QFile::setPermissions(path, ownerOnly))
            fail(QStringLiteral("Die Rechte der Einstellungsdatei %1 konnten nicht gesetzt werden."));
    }
    {
        QSettings settings(path, store.format);
        settings.beginGroup(section);
        settings.setValue(key, value);
        settings.endGroup();
        settings.sync();
        if (settings.status() != QSettings::NoError)
            fail(QStringLiteral("Die Einstellung konnte nicht in %1 gespeichert werden."));
    }
    if (store.isFile && !QFile::setPermissions(path, ownerOnly))
        fail(QStringLiteral("Die Rechte der Einstellungsdatei %1 konnten nicht gesetzt werden."));
}

}  // namespace

void WriteSetting(const QString& application, const QString& section, const QString& key, const QString& value) {
    WriteStore(SettingsStoreOf(application), section, key, value);
}

QString WriteSystemSetting(const QString& application, const QString& section, const QString& key,
                           const QString& value, unsigned groupId) {
    const std::vector<SettingsStore> stores = SystemSettingsStoresOf(application);
    if (stores.empty())
        throw Error(ErrorNo::SettingsFailed, QStringLiteral("Systemweite Einstellungen gibt es auf diesem System nicht."));
    const SettingsStore& store = stores.front();
    // The folder is for everyone to read (/etc/xdg); only the file is kept to the group.
    const QString folder = QFileInfo(store.path).absolutePath();
    if (!QDir(folder).exists() &&
        !(QDir().mkpath(folder) &&
          QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                            QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther)))
        throw Error(ErrorNo::SettingsFailed,
                    QStringLiteral("Der Ordner %1 konnte nicht angelegt werden.").arg(folder));
    WriteStore(store, section, key, value);
    if (!ShareWithGroup(store.path, groupId))
        throw Error(ErrorNo::SettingsFailed,
                    QStringLiteral("Eigentümer und Rechte der Einstellungsdatei %1 konnten nicht gesetzt werden.")
                        .arg(store.path));
    return store.path;
}

}  // namespace app
