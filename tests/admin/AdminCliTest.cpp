// The real app7316-admin binary, each run with its own configuration folder.
#include "support/TestDb.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

// Readable texts in failure messages.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace app::test {
namespace {

// An exit code of -1 stands for a run that did not start, took too long or crashed. It differs
// from the 0, 1 and 2 the tests expect, so such a run cannot pass for a result of the tool.
struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the tool as a process of its own for every command, so what one command hands to the next
// must go through the settings file or the database. Tests usually store a connection first, then
// run the command in question and look at its exit code and both output streams.
class AdminCli : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(config_.isValid()); }

    // Runs one command to its end. The input goes to standard input, and extraEnv is for settings
    // that a single run needs, such as a time zone.
    Outcome admin(const QStringList& args, const QByteArray& input = {},
                  const std::vector<std::pair<const char*, const char*>>& extraEnv = {}) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
        // No system-wide file of this machine takes part.
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), config_.filePath(QStringLiteral("system")));
        // Applied last, so a test can override what was inherited or set above.
        for (const auto& [name, value] : extraEnv) env.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(APP7316_ADMIN_BINARY), args);
        // A default Outcome has exit code -1, so the expectation in the test fails and not this
        // helper.
        if (!p.waitForStarted(10000)) return {};
        if (!input.isEmpty()) p.write(input);
        // Signals the end of input after the pending bytes are written. A command reading standard
        // input to its end would otherwise wait until the time limit below.
        p.closeWriteChannel();
        if (!p.waitForFinished(60000)) {
            // The second wait collects the killed process, so that the QProcess is not destroyed
            // while it is still running.
            p.kill();
            p.waitForFinished();
            return {};
        }
        Outcome r;
        // exitCode() means something only after a normal exit; a crash is turned into -1.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        // Decoded as UTF-8, because the messages hold umlauts and German quotation marks that the
        // tests compare.
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    // Tests look at this file directly to see whether a command stored something, and one writes
    // it by hand.
    QString settingsFile() const { return config_.filePath(QStringLiteral("Borvane.conf")); }
    // Only a path: the file does not exist until a command or a test creates it.
    QString sqliteFile() const { return data_.filePath(QStringLiteral("demo.sqlite")); }
    QString sqliteString() const { return QStringLiteral("Provider=SQLite;Data Source=") + sqliteFile(); }

    // A failure the user reads: exit 1, nothing on stdout, one German line on stderr without the password.
    static void expectOneLineFailure(const Outcome& r, const QString& password) {
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("Fehler: "))) << r.err.toStdString();
        EXPECT_TRUE(r.err.endsWith(QLatin1Char('\n')));
        // One line break in total, together with the text ending in one, means exactly one
        // complete line.
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        // The prefix "Fehler: " takes 8 characters, so at least 13 more must follow, line end
        // included. A bare prefix is not enough.
        EXPECT_GT(r.err.size(), 20) << r.err.toStdString();
        // contains() is true for an empty string, so without this test every call that has no
        // password would fail.
        if (!password.isEmpty()) {
            EXPECT_FALSE(r.err.contains(password)) << r.err.toStdString();
            EXPECT_FALSE(r.out.contains(password)) << r.out.toStdString();
        }
    }

    // Settings and data lie in separate folders, so a test that lists the data folder does not
    // meet the settings file.
    QTemporaryDir config_;
    QTemporaryDir data_;
};

// A wrong call ends with 2, a failure while doing the work with 1, so a script can tell them
// apart. The complaint comes first and the usage after it, both on standard error.
TEST_F(AdminCli, BadArgumentsSayWhatIsWrongBeforeTheUsageAndExitWithTwo) {
    struct Case {
        QStringList args;
        QString complaint;
    };
    // "CHECK" shows that commands are matched by exact case, and "--help check" that options
    // refuse extra arguments just as commands do. In the case with "y" the first argument would be
    // a valid connection, which must still not be stored.
    const std::vector<Case> cases = {
        {{}, QStringLiteral("kein Befehl angegeben")},
        {{QStringLiteral("frobnicate")}, QStringLiteral("unbekannter Befehl: frobnicate")},
        {{QStringLiteral("CHECK")}, QStringLiteral("unbekannter Befehl: CHECK")},
        {{QStringLiteral("--frob")}, QStringLiteral("unbekannte Option: --frob")},
        {{QStringLiteral("--help"), QStringLiteral("check")}, QStringLiteral("zu viele Argumente")},
        {{QStringLiteral("--version"), QStringLiteral("x")}, QStringLiteral("zu viele Argumente")},
        {{QStringLiteral("set-connection")}, QStringLiteral("fehlendes Argument")},
        {{QStringLiteral("set-connection"), QStringLiteral("Provider=SQLite;Data Source=x"), QStringLiteral("y")},
         QStringLiteral("zu viele Argumente")},
        {{QStringLiteral("show-connection"), QStringLiteral("x")}, QStringLiteral("zu viele Argumente")},
        {{QStringLiteral("init-db"), QStringLiteral("x")}, QStringLiteral("zu viele Argumente")},
        {{QStringLiteral("seed-demo"), QStringLiteral("x")}, QStringLiteral("zu viele Argumente")},
        {{QStringLiteral("check"), QStringLiteral("x")}, QStringLiteral("zu viele Argumente")},
        {{QStringLiteral("backup")}, QStringLiteral("fehlendes Argument")},
        {{QStringLiteral("restore"), QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("zu viele Argumente")},
        // A connect string given without the command: named, but its password masked.
        {{QStringLiteral("Provider=PostgreSQL;Host=db;Password=Geheim-77")},
         QStringLiteral("unbekannter Befehl: Provider=PostgreSQL;Host=db;Password=***")},
    };
    for (const Case& c : cases) {
        const Outcome r = admin(c.args);
        const std::string label = c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.exitCode, 2) << label;
        EXPECT_TRUE(r.out.isEmpty()) << label;
        // The line break is part of the comparison, so the complaint must be the whole first line
        // and not just the start of a longer one.
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("Fehler: ") + c.complaint + QLatin1Char('\n')))
            << label << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Aufruf: app7316-admin"))) << label;
        EXPECT_TRUE(r.err.contains(QStringLiteral("set-connection"))) << label;
        // Matters for the last case, where the whole connect string is taken for a command name
        // and repeated in the message.
        EXPECT_FALSE(r.err.contains(QStringLiteral("Geheim-77"))) << label;
    }
    // Checked once after the loop: had any of the calls stored something, the file would still be
    // there.
    EXPECT_FALSE(QFile::exists(settingsFile()));
}

// Help that was asked for is a result, so it goes to standard output with exit 0, unlike the usage
// shown after a wrong call.
TEST_F(AdminCli, HelpAndVersionGoToStandardOutputWithExitZero) {
    for (const char* option : {"--help", "-h"}) {
        const Outcome r = admin({QString::fromLatin1(option)});
        EXPECT_EQ(r.exitCode, 0) << option;
        EXPECT_TRUE(r.err.isEmpty()) << option << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("Aufruf: app7316-admin"))) << option;
        // The help has to mention each of these words; pg_dump is no command of this tool but the
        // one to use for a server database.
        for (const char* command : {"set-connection", "show-connection", "init-db", "seed-demo", "check", "backup",
                                    "restore", "pg_dump", "--version"})
            EXPECT_TRUE(r.out.contains(QString::fromLatin1(command))) << option << " lacks " << command;
    }
    for (const char* option : {"--version", "-V"}) {
        const Outcome r = admin({QString::fromLatin1(option)});
        EXPECT_EQ(r.exitCode, 0) << option;
        EXPECT_TRUE(r.err.isEmpty()) << option;
        // Neighbouring literals are joined by the compiler: a version of 1.2 would make the
        // expected text "app7316-admin 1.2" and a line end, with nothing before or after it.
        EXPECT_EQ(r.out, QStringLiteral("app7316-admin " APP7316_VERSION "\n")) << option;
    }
    // Asking for help or the version must not create a settings file.
    EXPECT_FALSE(QFile::exists(settingsFile()));
}

TEST_F(AdminCli, SetConnectionStoresAnOwnerOnlyFileAndShowMasksThePassword) {
    // The semicolon and the double quote are there on purpose: masking that stopped at the first
    // semicolon would leave the rest, sehr"geheim, readable.
    const QString password = QStringLiteral("Gx7;sehr\"geheim");
    // The single quotes enclose a value with separators in it; they are not part of the password.
    const QString text = QStringLiteral("Provider=PostgreSQL;Host=db.example;Port=5432;Database=auftrag;"
                                        "User ID=clerk;Password='Gx7;sehr\"geheim'");
    const Outcome set = admin({QStringLiteral("set-connection"), text});
    ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
    EXPECT_FALSE(set.out.contains(password));

    namespace fs = std::filesystem;
    ASSERT_TRUE(QFile::exists(settingsFile()));
    // Compared for equality, so any further bit, such as read access for the group, fails the
    // test. The file holds a password.
    EXPECT_EQ(fs::status(settingsFile().toStdString()).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    const Outcome show = admin({QStringLiteral("show-connection")});
    ASSERT_EQ(show.exitCode, 0) << show.err.toStdString();
    // Looks for the tail of the password only, which also catches a value that was masked in part.
    // The host further down must stay visible, so hiding the whole string would not do.
    EXPECT_FALSE(show.out.contains(QStringLiteral("geheim"))) << show.out.toStdString();
    EXPECT_TRUE(show.out.contains(QStringLiteral("***"))) << show.out.toStdString();
    EXPECT_TRUE(show.out.contains(QStringLiteral("db.example"))) << show.out.toStdString();
}

// Standard input keeps a password off the command line, where other users could read it in the
// process list.
TEST_F(AdminCli, SetConnectionReadsTheStringFromStandardInput) {
    // The line end is what a shell's echo or a typed line would add; the command has to accept the
    // string with it.
    const Outcome set = admin({QStringLiteral("set-connection"), QStringLiteral("-")},
                          (sqliteString() + QLatin1Char('\n')).toUtf8());
    ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
    const Outcome show = admin({QStringLiteral("show-connection")});
    ASSERT_EQ(show.exitCode, 0) << show.err.toStdString();
    // Without a password nothing is masked, so the shown text must equal the stored one.
    EXPECT_EQ(show.out.trimmed(), sqliteString());
}

// Every command that needs a connection is tried. backup and restore get a file name, as otherwise
// they would end earlier with the complaint about a missing argument.
TEST_F(AdminCli, NothingStoredIsAClearFailure) {
    for (const QStringList& command : std::vector<QStringList>{{"show-connection"}, {"init-db"}, {"seed-demo"},
                                                                {"check"}, {"backup", "b.sqlite"},
                                                                {"restore", "b.sqlite"}}) {
        const Outcome r = admin(command);
        // Exit code 1 is expected here and not 2: the call itself is right, only the setting is
        // missing.
        expectOneLineFailure(r, {});
        EXPECT_TRUE(r.err.contains(QStringLiteral("keine Verbindungszeichenfolge gespeichert"))) << r.err.toStdString();
    }
}

// Broken strings are caught when they are stored, and the message must not give away the password
// inside them.
TEST_F(AdminCli, MalformedOrUnknownStringsAreRefusedAndNotStored) {
    const QString password = QStringLiteral("Zz9geheim");
    // In the first case the quote is never closed, so the password belongs to the value of Data
    // Source and cannot be recognised by its key. The third has no equals sign at all.
    const std::vector<QString> cases = {
        QStringLiteral("Provider=SQLite;Data Source=\"/tmp/x.sqlite;Password=") + password,   // open quote
        QStringLiteral("Provider=Oracle;Data Source=x;Password=") + password,                  // unknown provider
        QStringLiteral("kein Schlüssel-Wert-Paar"),
    };
    for (const QString& text : cases) {
        const Outcome r = admin({QStringLiteral("set-connection"), text});
        expectOneLineFailure(r, password);
        // Looked at after every case, so the failing assertion names the string that got through.
        EXPECT_FALSE(QFile::exists(settingsFile())) << text.toStdString();
    }
}

// A key the route does not read is named and not stored; a string stored before (by hand, or by an
// older version) is refused the same way when it is opened.
TEST_F(AdminCli, KeysTheRouteDoesNotReadAreNamedAndRefused) {
    // Follows "geheim" after a mistyped or foreign key in every case, so hiding values by the key
    // "Password" alone would not be enough: the error may name the key but not what follows it.
    const QString password = QStringLiteral("Zz9geheim");
    struct Case {
        QString text;
        QString key;
    };
    // In the third case Password itself is spelled correctly; the key to be named is Version.
    const std::vector<Case> cases = {
        {QStringLiteral("Provider=PostgreSQL;Host=db;User ID=clerk;Passwort=") + password, QStringLiteral("„Passwort“")},
        {QStringLiteral("Provider=PostgreSQL;Host=db;Pasword='%1'").arg(password), QStringLiteral("„Pasword“")},
        {sqliteString() + QStringLiteral(";Version=3;Password=") + password, QStringLiteral("„Version“")},
        {QStringLiteral("Provider=SQLOLEDB;Data Source=s;Kennwort=") + password, QStringLiteral("„Kennwort“")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        const Outcome r = admin({QStringLiteral("set-connection"), c.text});
        expectOneLineFailure(r, password);
        EXPECT_TRUE(r.err.contains(QStringLiteral("Der Schlüssel ") + c.key)) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(settingsFile()));
    }

    // Written by hand, since set-connection has just been shown to refuse such a string. This way
    // the commands that open a connection have to find the fault themselves.
    QFile f(settingsFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write((QStringLiteral("[App7316]\nConnectStringADO=") + sqliteString() + QStringLiteral(";Version=3\n")).toUtf8());
    f.close();
    // One command that only looks and one that creates something: both must stop at the string.
    for (const char* command : {"check", "init-db"}) {
        const Outcome r = admin({QString::fromLatin1(command)});
        expectOneLineFailure(r, {});
        EXPECT_TRUE(r.err.contains(QStringLiteral("Der Schlüssel „Version“ einer SQLite-Verbindungszeichenfolge")))
            << command << ": " << r.err.toStdString();
    }
    // SQLite would create a missing file on opening, so its absence shows that the string was
    // refused before the database was touched.
    EXPECT_FALSE(QFile::exists(sqliteFile()));
}

// ODBC strings go to the driver as they are, whatever their keys are called: stored, but shown with
// every password hidden, under any name and inside a URI.
TEST_F(AdminCli, ShowConnectionHidesPasswordsUnderAnyNameAndInUris) {
    // The stored text and the exact form in which it may be shown.
    struct Case {
        QString text;
        QString shown;
    };
    // Each case hides the password in a different way. In {Zz9}}geheim} the doubled brace stands
    // for a single one, so the value runs to the last brace. In the URIs everything between the
    // slashes and the @ is replaced, user name included, and the last one also has a semicolon
    // inside quotes. The key names and all other values must stay as they were.
    const std::vector<Case> cases = {
        {QStringLiteral("Driver={PostgreSQL Unicode};Server=db;Passwort=Zz9geheim;Uid=clerk"),
         QStringLiteral("Driver={PostgreSQL Unicode};Server=db;Passwort=***;Uid=clerk")},
        {QStringLiteral("DSN=Lager;KENNWORT='Zz9;geheim';PGPASSWORD={Zz9}}geheim}"),
         QStringLiteral("DSN=Lager;KENNWORT=***;PGPASSWORD=***")},
        {QStringLiteral("Provider=PostgreSQL;Host=postgresql://clerk:Zz9geheim@db/auftrag"),
         QStringLiteral("Provider=PostgreSQL;Host=postgresql://***@db/auftrag")},
        {QStringLiteral("Driver={X};Server=\"postgres://clerk:Zz9;geheim@db\""),
         QStringLiteral("Driver={X};Server=\"postgres://***@db\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        const Outcome set = admin({QStringLiteral("set-connection"), c.text});
        ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
        // set-connection repeats the string after a colon, so it needs the same masking as
        // show-connection.
        EXPECT_TRUE(set.out.trimmed().endsWith(QStringLiteral(": ") + c.shown)) << set.out.toStdString();
        const Outcome show = admin({QStringLiteral("show-connection")});
        ASSERT_EQ(show.exitCode, 0) << show.err.toStdString();
        EXPECT_EQ(show.out, c.shown + QLatin1Char('\n'));
        // All four outputs are searched for the part of the password after its separator, which a
        // mask that ended too early would leave behind.
        EXPECT_FALSE((set.out + set.err + show.out + show.err).contains(QStringLiteral("geheim")));
    }
}

// Goes through the steps in the order an administrator would: store, create the schema, check,
// fill, check again. The steps build on one another, so most of them stop the test if they fail.
TEST_F(AdminCli, InitSeedAndCheckOnASqliteFile) {
    ASSERT_EQ(admin({QStringLiteral("set-connection"), sqliteString()}).exitCode, 0);

    const Outcome init = admin({QStringLiteral("init-db")});
    ASSERT_EQ(init.exitCode, 0) << init.err.toStdString();
    // The file was not there before; init-db creates it.
    EXPECT_TRUE(QFile::exists(sqliteFile()));

    // A second run must refuse instead of creating the tables again over existing data.
    const Outcome again = admin({QStringLiteral("init-db")});
    expectOneLineFailure(again, {});
    EXPECT_TRUE(again.err.contains(QStringLiteral("bereits"))) << again.err.toStdString();

    const Outcome checkEmpty = admin({QStringLiteral("check")});
    ASSERT_EQ(checkEmpty.exitCode, 0) << checkEmpty.err.toStdString();
    // An empty but complete schema is usable, so the check passes with no companies.
    EXPECT_TRUE(checkEmpty.out.contains(QStringLiteral("Mandanten: 0"))) << checkEmpty.out.toStdString();

    const Outcome seed = admin({QStringLiteral("seed-demo")});
    ASSERT_EQ(seed.exitCode, 0) << seed.err.toStdString();
    // Demo data goes in only once; the count of 6 below would also show if the refused run had
    // added companies.
    expectOneLineFailure(admin({QStringLiteral("seed-demo")}), {});

    const Outcome check = admin({QStringLiteral("check")});
    ASSERT_EQ(check.exitCode, 0) << check.err.toStdString();
    EXPECT_TRUE(check.out.contains(QStringLiteral("Datenbanksystem: SQLite"))) << check.out.toStdString();
    EXPECT_TRUE(check.out.contains(QStringLiteral("Mandanten: 6"))) << check.out.toStdString();
}

// Storing a connection is not enough: without init-db the tables are missing and the check must
// say so.
TEST_F(AdminCli, CheckWithoutSchemaFails) {
    ASSERT_EQ(admin({QStringLiteral("set-connection"), sqliteString()}).exitCode, 0);
    expectOneLineFailure(admin({QStringLiteral("check")}), {});
}

// An empty database, and an existing one that has the company table but nothing else of ours:
// check names exactly what is missing and says how it gets there.
TEST_F(AdminCli, CheckNamesTheMissingTablesAndViews) {
    // The names the message is searched for, written as the tool prints them.
    const QStringList all = {QStringLiteral("Company"), QStringLiteral("Q7316_Auftrags_Liste_G_Status"),
                             QStringLiteral("ProduktKlassen"), QStringLiteral("CB_Texte"), QStringLiteral("CB_Items"),
                             QStringLiteral("App7316Position"), QStringLiteral("App7316PositionVersion")};
    // The hint depends on what is already there: init-db helps in an empty database, but not
    // beside existing tables of the program.
    struct Case {
        const char* what;
        QStringList existing;   // CREATE TABLE statements run first
        QString hint;
    };
    // The second case creates "company" in lower case. SQL names ignore case, so the check must
    // count it as Company and not report it as missing. The table Fremd in the first case is
    // unrelated and must not get in the way of the advice to run init-db.
    const std::vector<Case> cases = {
        {"empty database", {QStringLiteral("CREATE TABLE Fremd (x INTEGER)")},
         QStringLiteral("„app7316-admin init-db“ legt sie an.")},
        {"existing company table", {QStringLiteral("CREATE TABLE company (CompCompId INTEGER, CompDescription1 TEXT)")},
         QStringLiteral("nur in einer leeren Datenbank")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases use the same path, so the tables of the first must not be left for the
        // second.
        QFile::remove(sqliteFile());
        {
            // The inner block ends the life of the QSqlDatabase object before its connection is
            // removed; Qt warns that a connection is still in use if a copy of it exists at that
            // point.
            const QString name = UniqueConnectionName(QStringLiteral("admin-check"));
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(sqliteFile());
                ASSERT_TRUE(db.open());
                for (const QString& sql : c.existing) ASSERT_TRUE(QSqlQuery(db).exec(sql)) << sql.toStdString();
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        }
        ASSERT_EQ(admin({QStringLiteral("set-connection"), sqliteString()}).exitCode, 0);
        const Outcome r = admin({QStringLiteral("check")});
        expectOneLineFailure(r, {});
        // The comparison respects case, so only the lower-case name in the second case's CREATE
        // TABLE matches.
        const bool companyExists = c.existing.front().contains(QStringLiteral("company"));
        for (const QString& object : all) {
            const bool missing = !(companyExists && object == QStringLiteral("Company"));
            // The word boundaries keep App7316Position from being found inside
            // App7316PositionVersion. The comparison works both ways: a missing object must be
            // named, and an existing one must not be.
            EXPECT_EQ(r.err.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(object))), missing)
                << object.toStdString() << ": " << r.err.toStdString();
        }
        EXPECT_TRUE(r.err.contains(c.hint)) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("Fremd")));
    }
}

// Backup and restore of the SQLite file through SQLite's backup API: the restored content is
// what the backup held, the file stays the same file, and whatever is refused changes nothing.
TEST_F(AdminCli, BackupAndRestoreOfASqliteFile) {
    // Three commands prepare a database with demo data; the backup is taken from this state, with
    // its 6 companies.
    ASSERT_EQ(admin({QStringLiteral("set-connection"), sqliteString()}).exitCode, 0);
    ASSERT_EQ(admin({QStringLiteral("init-db")}).exitCode, 0);
    ASSERT_EQ(admin({QStringLiteral("seed-demo")}).exitCode, 0);
    const QString backup = data_.filePath(QStringLiteral("sicherung.sqlite"));
    const Outcome saved = admin({QStringLiteral("backup"), backup});
    ASSERT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    EXPECT_TRUE(saved.out.startsWith(QStringLiteral("Sicherung geschrieben: ") + backup)) << saved.out.toStdString();
    // Everything must be in the one file. Content left in a separate -wal file would be lost when
    // only the backup is copied away.
    EXPECT_FALSE(QFile::exists(backup + QStringLiteral("-wal"))) << "a backup is one file of its own";
    namespace fs = std::filesystem;
    // The backup holds the same data as the database, so only the owner may read it.
    EXPECT_EQ(fs::status(backup.toStdString()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // A second backup of the same name replaces the first as a whole, and leaves no part behind.
    ASSERT_EQ(admin({QStringLiteral("backup"), backup}).exitCode, 0);
    // The pattern matches the names of unfinished backups; an empty list means that none remained
    // after two runs.
    EXPECT_EQ(QDir(data_.path()).entryList({QStringLiteral("*.teil-*")}, QDir::Files), QStringList());

    const QString name = UniqueConnectionName(QStringLiteral("admin-restore"));
    {
        // This connection stays open until after the restore and plays the part of a running
        // program. The block around it ends before removeDatabase(), which needs the object to be
        // gone.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(sqliteFile());
        ASSERT_TRUE(db.open());
        // Gives -1 when the query fails, so an unreadable table cannot be mistaken for an empty
        // one. It reads through the open connection and so sees what a running program would see.
        const auto companies = [&db] {
            QSqlQuery q(db);
            return q.exec(QStringLiteral("SELECT COUNT(*) FROM Company")) && q.next() ? q.value(0).toInt() : -1;
        };
        // Device and inode identify the file itself, whatever its name; they are compared again
        // after the restore.
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(sqliteFile()).constData(), &before), 0);
        // Changes the data after the backup: 1 company now, 6 in the backup. The count tells from
        // here on whether a restore has taken place.
        ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("DELETE FROM Company WHERE CompCompId <> 12")));
        ASSERT_EQ(companies(), 1);

        // The file given to restore, and the part of the message that must explain why it is not
        // accepted.
        struct Refusal {
            const char* what;
            QString file;
            QString text;
        };
        const QString foreign = data_.filePath(QStringLiteral("fremd.sqlite"));
        {
            const QString other = UniqueConnectionName(QStringLiteral("admin-foreign"));
            {
                QSqlDatabase f = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), other);
                f.setDatabaseName(foreign);
                ASSERT_TRUE(f.open());
                // A valid SQLite file that even has a Company table but no positions, so neither
                // the file format nor a familiar table name is enough to be accepted.
                ASSERT_TRUE(QSqlQuery(f).exec(QStringLiteral("CREATE TABLE Company (CompCompId INTEGER)")));
                f.close();
            }
            QSqlDatabase::removeDatabase(other);
        }
        const QString text = data_.filePath(QStringLiteral("text.txt"));
        {
            QFile t(text);
            ASSERT_TRUE(t.open(QIODevice::WriteOnly));
            // Long enough to hold a whole page, but without the header a SQLite file begins with.
            t.write(QByteArray(8192, 'x'));
        }
        // The last entry names the target as its own source, which must be refused before anything
        // is written.
        const std::vector<Refusal> refusals = {
            {"a missing backup", data_.filePath(QStringLiteral("nix.sqlite")), QStringLiteral("existiert nicht")},
            {"a file that is no database", text, QStringLiteral("keine SQLite-Datenbank")},
            {"a database without the positions", foreign, QStringLiteral("keine Sicherung einer App7316-Datenbank")},
            {"the database itself", sqliteFile(), QStringLiteral("die Datenbankdatei selbst")},
        };
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(r.what);
            const Outcome o = admin({QStringLiteral("restore"), r.file});
            expectOneLineFailure(o, {});
            EXPECT_TRUE(o.err.contains(r.text)) << o.err.toStdString();
            // Still 1 after every refusal: a restore that began and then gave up would show here.
            EXPECT_EQ(companies(), 1);
        }
        {
            SCOPED_TRACE("a lock held by another writer: refused after the busy timeout");
            QSqlQuery lock(db);
            // BEGIN IMMEDIATE takes the write lock at once, without having to change any data.
            ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
            // The short limit of 300 ms keeps the test from waiting for the regular one.
            const Outcome o = admin({QStringLiteral("restore"), backup}, {}, {{"APP7316_DB_TIMEOUT_MS", "300"}});
            // Rolled back before the outcome is judged, so the lock is gone for the restore that
            // follows.
            ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
            expectOneLineFailure(o, {});
            EXPECT_TRUE(o.err.contains(QStringLiteral("gesperrt; es wurde nichts zurückgespielt"))) << o.err.toStdString();
            EXPECT_EQ(companies(), 1);
        }
        // With this connection still open, as a running program's would be.
        const Outcome restored = admin({QStringLiteral("restore"), backup});
        ASSERT_EQ(restored.exitCode, 0) << restored.err.toStdString();
        EXPECT_TRUE(restored.out.startsWith(QStringLiteral("Sicherung ") + backup + QStringLiteral(" zurückgespielt")))
            << restored.out.toStdString();
        // Read through the connection that was opened before the restore: it sees the new content
        // without being opened again.
        EXPECT_EQ(companies(), 6);
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(sqliteFile()).constData(), &after), 0);
        // Putting a new file in place of the old one would change the inode, and programs with the
        // old file open would go on reading and writing a file that no longer has a name.
        EXPECT_EQ(after.st_ino, before.st_ino) << "the database must stay the file that programs hold open";
        EXPECT_EQ(after.st_dev, before.st_dev);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    // A fresh process sees the restored data as well, with the open connection now closed.
    const Outcome check = admin({QStringLiteral("check")});
    EXPECT_TRUE(check.out.contains(QStringLiteral("Mandanten: 6"))) << check.out.toStdString();
}

// Backup and restore work on a SQLite file only. For a server database, native or over ODBC,
// either command must name both PostgreSQL tools and keep the password to itself.
TEST_F(AdminCli, BackupAndRestoreOfAServerDatabasePointToItsOwnTools) {
    for (const QString& text : {QStringLiteral("Provider=PostgreSQL;Host=db;Database=auftraege;User ID=u;Password=Kw-9x7"),
                                QStringLiteral("Driver={PostgreSQL Unicode};Server=db;Database=a;Uid=u;Pwd=Kw-9x7")}) {
        ASSERT_EQ(admin({QStringLiteral("set-connection"), text}).exitCode, 0);
        for (const char* command : {"backup", "restore"}) {
            SCOPED_TRACE(command);
            const Outcome o = admin({QString::fromLatin1(command), data_.filePath(QStringLiteral("x.sqlite"))});
            expectOneLineFailure(o, QStringLiteral("Kw-9x7"));
            EXPECT_TRUE(o.err.contains(QStringLiteral("pg_dump")) && o.err.contains(QStringLiteral("pg_restore")))
                << o.err.toStdString();
            // The failed backup must leave no file behind that could be taken for a real one.
            EXPECT_FALSE(QFile::exists(data_.filePath(QStringLiteral("x.sqlite"))));
        }
    }
}

// Natively and through psqlODBC; the tool runs in a time zone other than the server's (UTC), so a
// print date that went in as an instant instead of a calendar time would show shifted.
TEST_F(AdminCli, InitSeedAndCheckOnPostgreSqlNativeAndOdbc) {
    for (const bool odbc : {false, true}) {
        SCOPED_TRACE(odbc ? "ODBC" : "QPSQL");
        // Created without the schema, because init-db is to build it here.
        auto pg = MakePgDb(false);
        const QString text = odbc ? OdbcConnectStringFor(*pg) : pg->connectString();
        ASSERT_EQ(admin({QStringLiteral("set-connection"), text}).exitCode, 0);
        // The time zone is set for this process only; the server keeps its own. Both commands that
        // write run with it.
        const Outcome init = admin({QStringLiteral("init-db")}, {}, {{"TZ", "Europe/Berlin"}});
        ASSERT_EQ(init.exitCode, 0) << init.err.toStdString();
        const Outcome seed = admin({QStringLiteral("seed-demo")}, {}, {{"TZ", "Europe/Berlin"}});
        ASSERT_EQ(seed.exitCode, 0) << seed.err.toStdString();
        const Outcome check = admin({QStringLiteral("check")});
        ASSERT_EQ(check.exitCode, 0) << check.err.toStdString();
        EXPECT_TRUE(check.out.contains(QStringLiteral("Datenbanksystem: PostgreSQL"))) << check.out.toStdString();
        EXPECT_TRUE(check.out.contains(QStringLiteral("Mandanten: 6"))) << check.out.toStdString();

        // Counted over the test's own connection, so the numbers do not depend on what the tool
        // reports about itself.
        EXPECT_EQ(pg->scalar(QStringLiteral("SELECT COUNT(*) FROM Auftrag WHERE AufCompanyId = 12")).toInt(), 120);
        // to_char formats the value on the server, so no conversion on the client can hide a
        // shift. Berlin is two hours ahead of UTC in April: midnight on the 18th, sent as an
        // instant, would read 2025-04-17 22:00:00.
        EXPECT_EQ(pg->scalar(QStringLiteral("SELECT to_char(AufPrintDate, 'YYYY-MM-DD HH24:MI:SS') FROM Auftrag "
                                            "WHERE AufProcessId = 815")).toString(),
                  QStringLiteral("2025-04-18 00:00:00"));
        // Orders without a print date must arrive as NULL and not as some default date.
        EXPECT_EQ(pg->scalar(QStringLiteral("SELECT COUNT(*) FROM Auftrag WHERE AufPrintDate IS NULL")).toInt(), 4);
    }
}

// Connection errors often come from the driver, whose text the tool does not control, so the
// password is looked for in the output of each failure.
TEST_F(AdminCli, UnreachableServerOrWrongPasswordFailsWithoutThePassword) {
    auto pg = MakePgDb(false);
    const QString wrong = QStringLiteral("Falsch-%1-Kennwort").arg(qEnvironmentVariable("APP7316_TEST_PG_PORT"));
    // Address, database and user are the real ones of the test server; only the password appended
    // below is wrong, so the refusal comes from the login.
    const QString server = QStringLiteral("Provider=PostgreSQL;Host=%1;Port=%2;Database=%3;User ID=%4;Password=")
                               .arg(qEnvironmentVariable("APP7316_TEST_PG_HOST"),
                                    qEnvironmentVariable("APP7316_TEST_PG_PORT"),
                                    qEnvironmentVariable("APP7316_TEST_PG_DB"),
                                    qEnvironmentVariable("APP7316_TEST_PG_USER"));
    struct Case { const char* what; QString text; QString password; };
    const std::vector<Case> cases = {
        // Port 1 on loopback: nothing listens there.
        {"closed port", QStringLiteral("Provider=PostgreSQL;Host=127.0.0.1;Port=1;Database=x;User ID=u;Password=Geheim-42"),
         QStringLiteral("Geheim-42")},
        {"wrong password", server + wrong, wrong},
    };
    for (const Case& c : cases) {
        // Storing succeeds in both cases, as set-connection does not need to reach the server. The
        // failure belongs to the commands that open the connection.
        ASSERT_EQ(admin({QStringLiteral("set-connection"), c.text}).exitCode, 0) << c.what;
        for (const char* command : {"check", "init-db"}) {
            const Outcome r = admin({QString::fromLatin1(command)});
            SCOPED_TRACE(std::string(c.what) + " / " + command);
            // Also requires a single line, so a driver message of several lines has to be joined
            // or shortened before it is shown.
            expectOneLineFailure(r, c.password);
        }
    }
}

}  // namespace
}  // namespace app::test
