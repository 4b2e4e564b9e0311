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

Value QtSettingsReader::ReadSetting(QString& application, QString& section, QString& key, Value& defaultValue) {
    const SettingsStore store = SettingsStoreOf(application);
    const QString& path = store.path;
    QSettings settings(path, store.format);
    if (settings.status() != QSettings::NoError)
        throw Error(ErrorNo::SettingsFailed,
                    QStringLiteral("Die Einstellungsdatei %1 konnte nicht gelesen werden.").arg(path));
    settings.beginGroup(section);
    if (!settings.contains(key)) return defaultValue;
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

void WriteSetting(const QString& application, const QString& section, const QString& key, const QString& value) {
    const SettingsStore store = SettingsStoreOf(application);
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

}  // namespace app
