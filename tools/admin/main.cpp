// app7316-admin: stores and shows the connect string, creates the schema, fills the demo data and
// checks the connection. App7316 itself takes no command line; this is its companion.
#include "common/Error.h"
#include "components/db/ConnectString.h"
#include "components/db/QtDb.h"
#include "tools/schema/Schema.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTextStream>
#include <cstdio>
#include <exception>
#include <memory>

namespace {

using namespace app;

const QString kApplication = QStringLiteral("Borvane");
const QString kSection = QStringLiteral("App7316");
const QString kKey = QStringLiteral("ConnectStringADO");

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "Aufruf: app7316-admin BEFEHL [ARGUMENT]\n"
    "\n"
    "Befehle:\n"
    "  set-connection TEXT   Verbindungszeichenfolge prüfen und speichern\n"
    "                        (TEXT \"-\": aus der Standardeingabe lesen, damit das Kennwort\n"
    "                        nicht in der Prozessliste steht)\n"
    "  show-connection       gespeicherte Verbindungszeichenfolge zeigen (Kennwort verdeckt)\n"
    "  init-db               Schema in der leeren Datenbank anlegen\n"
    "  seed-demo             Demodaten einfügen\n"
    "  check                 Verbindung öffnen, Datenbanksystem und Zahl der Mandanten zeigen\n"
    "\n"
    "Gespeichert wird in Borvane.conf im Konfigurationsordner ($XDG_CONFIG_HOME, sonst ~/.config),\n"
    "Abschnitt App7316, Schlüssel ConnectStringADO.\n";

void out(const QString& text) {
    QTextStream(stdout) << text << '\n';
}

// One line on stderr: the description, line breaks folded, no password.
int fail(const QString& description, const QStringList& secrets) {
    QString text = ScrubSecrets(description, secrets).simplified();
    if (text.isEmpty()) text = QStringLiteral("Unbekannter Fehler.");
    QTextStream(stderr) << "Fehler: " << text << '\n';
    return kExitFailed;
}

QString storedConnectString() {
    QtSettingsReader reader;
    QString application = kApplication, section = kSection, key = kKey;
    Value defaultValue = Value::Text(QString());
    const QString text = reader.ReadSetting(application, section, key, defaultValue).ToText();
    if (text.isEmpty())
        throw Error(ErrorNo::SettingsFailed,
                    QStringLiteral("Es ist keine Verbindungszeichenfolge gespeichert (%1, Abschnitt %2, Schlüssel %3). "
                                   "Zuerst „app7316-admin set-connection …“ aufrufen.")
                        .arg(SettingsFilePath(kApplication), kSection, kKey));
    return text;
}

int setConnection(QString text, QStringList& secrets) {
    if (text == QLatin1String("-")) {
        QTextStream in(stdin);
        text = in.readLine();
    }
    secrets = SecretsOf(text);
    KindOf(ParseConnectString(text));   // refuses a malformed string or an unknown provider
    WriteSetting(kApplication, kSection, kKey, text);
    const QString path = SettingsFilePath(kApplication);
    // The string may hold a password: owner only, whatever the writer did.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    out(QStringLiteral("Verbindungszeichenfolge gespeichert in %1: %2").arg(path, MaskPassword(text)));
    return kExitOk;
}

int showConnection(QStringList& secrets) {
    const QString text = storedConnectString();
    secrets = SecretsOf(text);
    // Masking needs a well-formed string; a malformed one is never printed as it stands.
    ParseConnectString(text);
    out(MaskPassword(text));
    return kExitOk;
}

// Runs work on the stored connection and closes it before the Qt SQL objects go away.
template <typename Work>
int withConnection(QStringList& secrets, Work work, bool createSqliteFile = false) {
    const QString text = storedConnectString();
    secrets = SecretsOf(text);
    QtConnectionFactory factory;
    factory.createMissingSqliteFile = createSqliteFile;
    std::shared_ptr<QtDbConnection> connection = factory.Open(text);
    struct Closer {
        std::shared_ptr<QtDbConnection>& c;
        ~Closer() {
            try { c->Close(); } catch (...) {}
            c.reset();
        }
    } closer{connection};
    work(*connection);
    return kExitOk;
}

qint64 companyCount(QtDbConnection& connection) {
    QSqlDatabase db = connection.Database();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM Company")) || !q.next())
        throw Error(ErrorNo::QueryFailed,
                    QStringLiteral("Die Mandanten konnten nicht gezählt werden: %1").arg(q.lastError().text()));
    return q.value(0).toLongLong();
}

int run(const QStringList& args) {
    if (args.isEmpty()) return -1;
    const QString& command = args.front();
    const qsizetype extra = args.size() - 1;
    QStringList secrets;
    try {
        if (command == QLatin1String("set-connection") && extra == 1) return setConnection(args[1], secrets);
        if (extra != 0) return -1;
        if (command == QLatin1String("show-connection")) return showConnection(secrets);
        if (command == QLatin1String("init-db"))
            return withConnection(
                secrets,
                [](QtDbConnection& c) {
                    CreateSchema(c.Database(), c.GetDbms());
                    out(QStringLiteral("Schema angelegt (%1).").arg(DbmsName(c.GetDbms())));
                },
                true);
        if (command == QLatin1String("seed-demo"))
            return withConnection(secrets, [](QtDbConnection& c) {
                SeedDemo(c.Database(), c.GetDbms());
                out(QStringLiteral("Demodaten eingefügt: %1 Mandanten.").arg(companyCount(c)));
            });
        if (command == QLatin1String("check"))
            return withConnection(secrets, [](QtDbConnection& c) {
                out(QStringLiteral("Datenbanksystem: %1").arg(DbmsName(c.GetDbms())));
                out(QStringLiteral("Mandanten: %1").arg(companyCount(c)));
            });
    } catch (const Error& e) {
        return fail(e.Description(), secrets);
    } catch (const std::exception& e) {
        return fail(QString::fromLocal8Bit(e.what()), secrets);
    } catch (...) {
        return fail(QString(), secrets);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const int code = run(args);
    if (code >= 0) return code;
    std::fputs(kUsage, stderr);
    return kExitUsage;
}
