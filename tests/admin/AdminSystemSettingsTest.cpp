// One connect string for all clerks: set-connection --system writes the system-wide file (root only,
// root:<group>, 0640), show-connection and check say which file is in force, and the user's own file
// still wins. XDG_CONFIG_HOME and XDG_CONFIG_DIRS point into the test's folders.
#include "AdminRun.h"
#include "support/TestDb.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>

#include <vector>

namespace app::test {
namespace {

// Each test gets a new fixture object and so two new empty folders, which means no test sees a
// settings file left by another. The tests drive the binary only through its command line and then
// look at exit code, output and the file on disk.
class AdminSystemSettings : public ::testing::Test {
protected:
    // QTemporaryDir creates its folders for the owner alone, so without the wider permissions a
    // process run as nobody could not even enter them. A failed ASSERT here keeps the test body
    // from running.
    void SetUp() override {
        ASSERT_TRUE(home_.isValid() && system_.isValid());
        // Open to every user, so that a clerk run as nobody finds (or misses) what the test wrote.
        const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        ASSERT_TRUE(QFile::setPermissions(home_.path(), open) && QFile::setPermissions(system_.path(), open));
    }

    // The first of the two system folders is written; neither exists before.
    QString systemFile() const { return system_.filePath(QStringLiteral("erst/Borvane.conf")); }
    // XDG_CONFIG_DIRS is a colon-separated list in order of preference, so "erst" comes before
    // "zweit". RunAdmin lays these entries over the inherited environment, and the rest of it
    // reaches the binary unchanged.
    QMap<QString, QString> env() const {
        return {{QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config"))},
                {QStringLiteral("XDG_CONFIG_DIRS"),
                 system_.filePath(QStringLiteral("erst")) + u':' + system_.filePath(QStringLiteral("zweit"))}};
    }
    // An exit code of -1 means the program did not start, ran into the time limit or crashed, so
    // comparing with 0, 1 or 2 catches those cases too. asNobody changes the user only when the
    // suite runs as root.
    AdminOutcome admin(const QStringList& args, bool asNobody = false) const { return RunAdmin(args, env(), asNobody); }

    // EXPECT is used because ASSERT cannot return from a function with a result. If the path is
    // missing the test is marked as failed and the caller goes on with a zeroed struct, whose
    // owner 0 would look like root.
    static struct stat statOf(const QString& path) {
        struct stat st{};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return st;
    }
    // An unknown group yields gid_t(-1), the largest value of the unsigned type, which callers
    // compare against to learn whether the group exists.
    static gid_t groupId(const char* name) {
        const group* g = ::getgrnam(name);
        return g ? g->gr_gid : gid_t(-1);
    }

    QTemporaryDir home_;
    QTemporaryDir system_;
};

// The order of the steps matters: the system-wide file is checked first, because once the user's
// own string is stored, show-connection no longer reports the shared one.
TEST_F(AdminSystemSettings, SystemFileIsTheGroupsAndServesWhoeverHasNoneOfTheirOwn) {
    if (!RunsAsRoot()) GTEST_SKIP() << "writes a file owned by root: run the suite as root";
    // The string belongs to a test database, unlike the made-up paths further down, since check
    // has to succeed with it.
    auto db = MakeSqliteDb(true);
    const QString text = db->connectString();

    const AdminOutcome set = admin({QStringLiteral("set-connection"), QStringLiteral("--system"),
                                    QStringLiteral("--group"), QStringLiteral("nogroup"), text});
    ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
    EXPECT_TRUE(set.out.contains(systemFile())) << set.out.toStdString();
    EXPECT_FALSE(set.out.contains(QStringLiteral("Hinweis"))) << "no password, no warning";
    const struct stat file = statOf(systemFile());
    // st_mode also holds the file type; the mask 07777 leaves the permission bits together with
    // setuid, setgid and sticky, so a stray special bit would fail the comparison as well.
    EXPECT_EQ(file.st_mode & 07777, 0640u);
    EXPECT_EQ(file.st_uid, 0u);
    EXPECT_EQ(file.st_gid, groupId("nogroup"));
    EXPECT_EQ(statOf(QFileInfo(systemFile()).absolutePath()).st_mode & 07777, 0755u) << "the folder is everyone's";
    EXPECT_FALSE(QFile::exists(home_.filePath(QStringLiteral("config/Borvane.conf")))) << "the user's file untouched";

    // Without a file of their own, root and a clerk of the group (nobody's group is nogroup) get it.
    for (const bool asNobody : {false, true}) {
        SCOPED_TRACE(asNobody ? "clerk in the group" : "root");
        // As nobody the process has group 65534 and no supplementary groups, so it can read the
        // 0640 file only through the group bit.
        const AdminOutcome show = admin({QStringLiteral("show-connection")}, asNobody);
        ASSERT_EQ(show.exitCode, 0) << show.err.toStdString();
        // The string stands alone on stdout and the note about its origin goes to stderr, so the
        // output can be used as it is. For check, the note is expected on stdout.
        EXPECT_EQ(show.out.trimmed(), text);
        EXPECT_EQ(show.err.trimmed(), QStringLiteral("Es gilt die systemweite Datei %1 (die Benutzerdatei %2 enthält keine).")
                                          .arg(systemFile(), home_.filePath(QStringLiteral("config/Borvane.conf"))));
    }
    const AdminOutcome check = admin({QStringLiteral("check")});
    ASSERT_EQ(check.exitCode, 0) << check.err.toStdString();
    EXPECT_TRUE(check.out.contains(QStringLiteral("Es gilt die systemweite Datei ") + systemFile())) << check.out.toStdString();

    // The user's own string wins.
    const QString own = QStringLiteral("Provider=SQLite;Data Source=/daten/eigene.sqlite");
    ASSERT_EQ(admin({QStringLiteral("set-connection"), own}).exitCode, 0);
    const AdminOutcome mine = admin({QStringLiteral("show-connection")});
    EXPECT_EQ(mine.out.trimmed(), own);
    EXPECT_TRUE(mine.err.startsWith(QStringLiteral("Es gilt die Benutzerdatei "))) << mine.err.toStdString();

    // Written again over a file someone opened up: 0640 again, and a password is pointed out.
    ASSERT_TRUE(QFile::setPermissions(systemFile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    // The file stands at 0604 here, so returning to 0640 means both giving the group its read bit
    // and taking it from the others. This call also covers the --group=name spelling; the first
    // one passed the name as a separate argument.
    const AdminOutcome again = admin({QStringLiteral("set-connection"), QStringLiteral("--system"),
                                      QStringLiteral("--group=nogroup"),
                                      QStringLiteral("Provider=PostgreSQL;Host=db;Database=a;User ID=u;Password=Gx-81")});
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(statOf(systemFile()).st_mode & 07777, 0640u);
    EXPECT_TRUE(again.out.contains(QStringLiteral("Hinweis: Die Zeichenfolge enthält ein Kennwort"))) << again.out.toStdString();
    // The notice may mention that there is a password but must not repeat it.
    EXPECT_FALSE(again.out.contains(QStringLiteral("Gx-81")));
}

TEST_F(AdminSystemSettings, ClerkOutsideTheGroupIsToldWhyTheSystemFileCannotBeRead) {
    if (!RunsAsRoot()) GTEST_SKIP() << "needs a file owned by root and a second user: run the suite as root";
    // With group root, nobody is neither owner nor member, and the last digit of 0640 grants the
    // others nothing.
    ASSERT_EQ(admin({QStringLiteral("set-connection"), QStringLiteral("--system"), QStringLiteral("--group"),
                     QStringLiteral("root"), QStringLiteral("Provider=SQLite;Data Source=/daten/alle.sqlite")})
                  .exitCode,
              0);
    for (const char* command : {"show-connection", "check"}) {
        SCOPED_TRACE(command);
        const AdminOutcome r = admin({QString::fromLatin1(command)}, true);
        // Exit code 1 stands for a refused or failed command, while mistakes in the arguments give
        // 2.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.errorLines().size(), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Die systemweite Einstellungsdatei %1 ist für den Benutzer nobody "
                                                  "nicht lesbar (gehört er zur Gruppe root der Datei?)")
                                       .arg(systemFile())))
            << r.err.toStdString();
    }
}

TEST_F(AdminSystemSettings, SystemFileNeedsRootAndAGroupThatExists) {
    const QString text = QStringLiteral("Provider=SQLite;Data Source=/daten/alle.sqlite");
    const QStringList system = {QStringLiteral("set-connection"), QStringLiteral("--system")};
    struct Case {
        const char* what;
        QStringList args;
        bool asNobody;
        // A fragment that must occur somewhere in the single error line.
        QString complaint;
    };
    // The first case works for any user running the suite; those that need root to get past the
    // rights check are added below.
    std::vector<Case> cases = {
        {"not root", system + QStringList{text}, true, QStringLiteral("braucht dafür root-Rechte")},
    };
    if (RunsAsRoot()) {
        cases.push_back({"unknown group", system + QStringList{QStringLiteral("--group"), QStringLiteral("gibtsnicht7316"), text},
                         false, QStringLiteral("Die Gruppe gibtsnicht7316 gibt es nicht.")});
        // Without --group the clerks' group app7316, which this machine may or may not have.
        if (groupId("app7316") == gid_t(-1))
            cases.push_back({"no clerks' group", system + QStringList{text}, false, QStringLiteral("groupadd --system app7316")});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AdminOutcome r = admin(c.args, c.asNobody);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.errorLines().size(), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.complaint)) << r.err.toStdString();
        // A refusal must leave no file behind, so this holds only while no case has succeeded.
        EXPECT_FALSE(QFile::exists(systemFile()));
    }
    // The successful write comes last because it creates the file whose absence the loop checks.
    if (RunsAsRoot() && groupId("app7316") != gid_t(-1)) {
        ASSERT_EQ(admin(system + QStringList{text}).exitCode, 0);
        EXPECT_EQ(statOf(systemFile()).st_gid, groupId("app7316"));
    }
}

// Nothing is skipped without root: a wrong argument has to be reported with exit code 2 even where
// --system would otherwise be refused with 1.
TEST_F(AdminSystemSettings, OptionMistakesAreUsageErrors) {
    const QString text = QStringLiteral("Provider=SQLite;Data Source=/daten/alle.sqlite");
    struct Case {
        QStringList args;
        QString complaint;
    };
    // A --group at the very end and an empty --group= both count as a missing name.
    const std::vector<Case> cases = {
        {{QStringLiteral("set-connection"), QStringLiteral("--group"), QStringLiteral("app7316"), text},
         QStringLiteral("--group gilt nur mit --system")},
        {{QStringLiteral("set-connection"), QStringLiteral("--system"), text, QStringLiteral("--group")},
         QStringLiteral("--group ohne Gruppennamen")},
        {{QStringLiteral("set-connection"), QStringLiteral("--system"), QStringLiteral("--group="), text},
         QStringLiteral("--group ohne Gruppennamen")},
        {{QStringLiteral("set-connection"), QStringLiteral("--system")}, QStringLiteral("fehlendes Argument")},
        {{QStringLiteral("set-connection"), QStringLiteral("--system"), text, text}, QStringLiteral("zu viele Argumente")},
        {{QStringLiteral("show-connection"), QStringLiteral("--system")}, QStringLiteral("zu viele Argumente")},
    };
    for (const Case& c : cases) {
        const AdminOutcome r = admin(c.args);
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        EXPECT_EQ(r.exitCode, 2);
        // The line break in the expected text makes the complaint the whole first line, for
        // example "Fehler: --group gilt nur mit --system"; what follows it is left open.
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("Fehler: ") + c.complaint + u'\n')) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(systemFile()));
    }
}

}  // namespace
}  // namespace app::test
