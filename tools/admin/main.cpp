// app7316-admin: stores and shows the connect string, creates the schema, fills the demo data,
// checks the connection, and backs up and restores a SQLite database while programs have it open. App7316 itself takes no command line; this is its companion.
#include "common/Error.h"
#include "components/db/ConnectString.h"
#include "components/db/QtDb.h"
#include "components/db/SettingsPlace.h"
#include "tools/admin/SqliteBackup.h"
#include "tools/admin/CheckCommand.h"
#include "tools/admin/Connection.h"
#include "tools/schema/Schema.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTextStream>
#include <cstdio>
#include <exception>
#include <iterator>
#include <memory>

namespace {

using namespace app;

const QString kApplication = QString::fromLatin1(kSettingsApplication);
const QString kSection = QString::fromLatin1(kSettingsSection);
const QString kKey = QString::fromLatin1(kConnectStringKey);

// 1 stands for a command that was accepted but failed, 2 for a command line that was not accepted.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

#ifndef APP7316_VERSION
#error "APP7316_VERSION comes from the project version in CMakeLists.txt"
#endif

// Holds umlauts in UTF-8: it goes out as raw bytes through fputs, but must be decoded with
// fromUtf8 when written through QTextStream.
const char kUsage[] =
    "Aufruf: app7316-admin BEFEHL [ARGUMENT]\n"
    "        app7316-admin --help | --version\n"
    "\n"
    "Befehle:\n"
    "  set-connection TEXT   Verbindungszeichenfolge prüfen und speichern\n"
    "                        (TEXT \"-\": aus der Standardeingabe lesen, damit das Kennwort\n"
    "                        nicht in der Prozessliste steht)\n"
    "      --system          für alle Benutzer in /etc/xdg/Borvane.conf (nur root; Datei root,\n"
    "                        Gruppe app7316, Modus 0640)\n"
    "      --group NAME      mit --system: Gruppe NAME statt app7316\n"
    "  show-connection       geltende Verbindungszeichenfolge zeigen (Kennwort verdeckt) und\n"
    "                        sagen, aus welcher Datei sie stammt\n"
    "  init-db               Schema in der leeren Datenbank anlegen\n"
    "  seed-demo             Demodaten einfügen\n"
    "  check                 prüfen, ob App7316 mit dieser Anmeldung arbeiten kann: Tabellen,\n"
    "                        Sichten, Spalten und ihre Typen, Rechte, RecordID-Sequenz;\n"
    "                        nennt jedes Fehlende mit der Anweisung, die es behebt\n"
    "  backup DATEI          SQLite: die Datenbank im laufenden Betrieb in DATEI sichern\n"
    "  restore DATEI         SQLite: die Sicherung DATEI im laufenden Betrieb zurückspielen;\n"
    "                        laufende Programme lesen danach den zurückgespielten Stand\n"
    "                        (PostgreSQL: pg_dump und pg_restore)\n"
    "\n"
    "Optionen:\n"
    "  -h, --help            diese Hilfe zeigen\n"
    "  -V, --version         Version zeigen\n"
    "\n"
    "Gespeichert wird in Borvane.conf im Konfigurationsordner ($XDG_CONFIG_HOME, sonst ~/.config),\n"
    "Abschnitt App7316, Schlüssel ConnectStringADO; steht dort keine, gilt die systemweite Datei\n"
    "($XDG_CONFIG_DIRS, sonst /etc/xdg). Die Demo (scripts/run.sh) hält ihre Einstellungen\n"
    "in .demo/config: XDG_CONFIG_HOME=.demo/config app7316-admin check\n";

// The commands and how many arguments each takes.
struct CommandShape {
    const char* name;
    qsizetype arguments;
};
// Must agree with the chain in run(): a command listed here but not handled there ends with the
// usage code and no message, and one handled there but not listed here is refused as unknown. The
// counts leave out the command itself and the options of set-connection, which are taken out
// beforehand.
const CommandShape kCommands[] = {
    {"set-connection", 1}, {"show-connection", 0}, {"init-db", 0}, {"seed-demo", 0}, {"check", 0},
    {"backup", 1},         {"restore", 1},
};

// What is wrong with the command line, or an empty text when it names a command with its arguments.
QString argumentProblem(const QStringList& args) {
    if (args.isEmpty()) return QStringLiteral("kein Befehl angegeben");
    for (const CommandShape& c : kCommands) {
        if (args.front() != QLatin1String(c.name)) continue;
        // "backup a.db b.db" gives 2 against the allowed 1 and is refused as too many; "backup"
        // alone gives 0 and is refused as too few.
        const qsizetype given = args.size() - 1;
        if (given > c.arguments) return QStringLiteral("zu viele Argumente");
        if (given < c.arguments) return QStringLiteral("fehlendes Argument");
        return {};
    }
    // main() answers these options when they stand alone, so one that arrives here has something
    // after it.
    for (const char* option : {"--help", "-h", "--version", "-V"})
        if (args.front() == QLatin1String(option)) return QStringLiteral("zu viele Argumente");
    // A connect string typed in place of the command keeps its password to itself.
    const QString shown = HidePasswordsIn(args.front());
    // The raw argument decides which message fits, but the masked copy is what gets printed.
    if (args.front().startsWith(QLatin1Char('-'))) return QStringLiteral("unbekannte Option: ") + shown;
    return QStringLiteral("unbekannter Befehl: ") + shown;
}

// The temporary stream hands over its buffer when it is destroyed at the end of the statement, so
// no text waits for a later flush.
void out(const QString& text) {
    QTextStream(stdout) << text << '\n';
}

// One line on stderr: the description, line breaks folded, no password.
int fail(const QString& description, const QStringList& secrets) {
    // Secrets are replaced before the whitespace is folded; the other way round, a password with
    // two spaces in a row would no longer match its entry in the list.
    QString text = ScrubSecrets(description, secrets).simplified();
    // The catch-all in run() passes an empty text and ends up here.
    if (text.isEmpty()) text = QStringLiteral("Unbekannter Fehler.");
    QTextStream(stderr) << "Fehler: " << text << '\n';
    return kExitFailed;
}

QString storedConnectString() { return StoredConnection().text; }

// Checks the form of the string before storing it, but opens no connection. secrets is filled
// before the parse, so that run() can scrub an exception that quotes the string.
int setConnection(QString text, QStringList& secrets, const ConnectionTarget& target) {
    if (text == QLatin1String("-")) {
        QTextStream in(stdin);
        // Takes the first line without its line break; empty input leaves an empty string for the
        // parser to judge.
        text = in.readLine();
    }
    secrets = SecretsOf(text);
    KindOf(ParseConnectString(text));   // refuses a malformed string or an unknown provider
    if (target.system) {
        StoreSystemConnection(text, target);
        return kExitOk;
    }
    WriteSetting(kApplication, kSection, kKey, text);
    const QString path = SettingsFilePath(kApplication);
    // The string may hold a password: owner only, whatever the writer did.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    out(QStringLiteral("Verbindungszeichenfolge gespeichert in %1: %2").arg(path, MaskPassword(text)));
    return kExitOk;
}

int showConnection(QStringList& secrets) {
    const ConnectionInForce stored = StoredConnection();
    const QString& text = stored.text;
    // Filled before the parse below, for the same reason as in setConnection().
    secrets = SecretsOf(text);
    // Masking needs a well-formed string; a malformed one is never printed as it stands.
    ParseConnectString(text);
    out(MaskPassword(text));
    // On stderr, so that standard output stays the string alone.
    QTextStream(stderr) << SourceLine(stored) << '\n';
    return kExitOk;
}

// Runs work on the stored connection and closes it before the Qt SQL objects go away.
template <typename Work>
int withConnection(QStringList& secrets, Work work, bool createSqliteFile = false) {
    // Throws when no string is stored, before a factory or a connection exists.
    const QString text = storedConnectString();
    secrets = SecretsOf(text);
    QtConnectionFactory factory;
    // init-db passes true, since its database file may not exist yet; seed-demo keeps the default.
    factory.createMissingSqliteFile = createSqliteFile;
    std::shared_ptr<QtDbConnection> connection = factory.Open(text);
    // Its destructor runs on a normal return and also when work throws. Declared after factory and
    // connection, it is destroyed before them. An exception from Close is swallowed, because one
    // leaving a destructor would end the program.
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

// The QSqlDatabase copy and the query end with this function, before Closer closes the connection
// they use.
qint64 companyCount(QtDbConnection& connection) {
    QSqlDatabase db = connection.Database();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // next() is reached only after exec has succeeded; a result without a row counts as a failure
    // too.
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM Company")) || !q.next())
        throw Error(ErrorNo::QueryFailed,
                    QStringLiteral("Die Mandanten konnten nicht gezählt werden: %1").arg(q.lastError().text()));
    return q.value(0).toLongLong();
}

// Backup and restore work on the SQLite file itself, through SQLite's own locks; a server's
// database has its server's tools.
template <typename Work>
int withSqliteFile(QStringList& secrets, Work work) {
    const QString text = storedConnectString();
    secrets = SecretsOf(text);
    const ConnectString cs = ParseConnectString(text);
    // Strings for a server or ODBC stop here, so work is given the path of a SQLite file. This
    // function opens no connection itself.
    if (KindOf(cs) != ConnectKind::SQLite)
        throw Error(ErrorNo::NotSupported,
                    QStringLiteral("„backup“ und „restore“ gibt es nur für eine SQLite-Datenbank. Eine "
                                   "PostgreSQL-Datenbank sichern Sie mit pg_dump und spielen sie mit pg_restore "
                                   "zurück; eine Datenbank hinter ODBC mit den Werkzeugen ihres Datenbanksystems."));
    out(work(SqliteFileOf(cs)));
    return kExitOk;
}

// Runs a command whose arguments argumentProblem() has accepted.
int run(const QStringList& args, const ConnectionTarget& target) {
    const QString& command = args.front();
    // Declared outside the try so that the handlers can read it; the commands fill it once they
    // know the connect string.
    QStringList secrets;
    try {
        // args[1] exists because argumentProblem() demanded exactly one argument.
        if (command == QLatin1String("set-connection")) return setConnection(args[1], secrets, target);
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
        // For backup the configured database is the source and the argument the target; for
        // restore the roles are swapped.
        if (command == QLatin1String("backup"))
            return withSqliteFile(secrets, [&](const QString& file) { return BackupSqlite(file, args[1]); });
        if (command == QLatin1String("restore"))
            return withSqliteFile(secrets, [&](const QString& file) { return RestoreSqlite(args[1], file); });
        if (command == QLatin1String("check")) return RunCheck(secrets);
    } catch (const Error& e) {
        return fail(e.Description(), secrets);
    } catch (const std::exception& e) {
        return fail(QString::fromLocal8Bit(e.what()), secrets);
    } catch (...) {
        return fail(QString(), secrets);
    }
    return kExitUsage;   // argumentProblem() lets only the commands above through
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    // Drops the program's name, so that the first entry is the command, as argumentProblem() and
    // run() expect.
    args.removeFirst();
    // Answered first, so that help and version need neither a command nor a stored connection.
    if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (args.size() == 1 && (args[0] == QLatin1String("--version") || args[0] == QLatin1String("-V"))) {
        std::fputs("app7316-admin " APP7316_VERSION "\n", stdout);
        return kExitOk;
    }
    ConnectionTarget target;
    QString problem;
    // The options come out before the arguments are counted: "set-connection --system TEXT" has
    // two arguments at first and one once "--system" is removed, which is what the command table
    // asks for.
    if (!args.isEmpty() && args.front() == QLatin1String("set-connection")) problem = TakeConnectionOptions(args, target);
    // Skipped after an option problem, so the first message is not replaced by a second one about
    // the count.
    if (problem.isEmpty()) problem = argumentProblem(args);
    if (!problem.isEmpty()) {
        QTextStream(stderr) << "Fehler: " << problem << "\n\n" << QString::fromUtf8(kUsage);
        return kExitUsage;
    }
    return run(args, target);
}
