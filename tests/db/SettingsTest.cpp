/*
 * Checks how settings are stored, found and read back in Borvane.conf, whose folders come from
 * XDG_CONFIG_HOME for the user and XDG_CONFIG_DIRS system-wide. The fixture points both variables
 * into a temporary folder before each test and puts them back afterwards, so a test may change
 * them freely. Values go in through WriteSetting or as file contents written by hand, and come
 * back through Read; the last test also compares this with the source FindSetting reports. The
 * environment belongs to the whole process, so the tests rely on running one after another within
 * it.
 */
#include "common/Error.h"
#include "components/db/Platform.h"
#include "components/db/QtDb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace app {
namespace {

// XDG_CONFIG_HOME pointing at a fresh folder for one test.
class SettingsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The value and whether it was set are kept apart: qgetenv gives an empty array for an
        // unset variable and for an empty one, and TearDown has to restore the right one of the
        // two.
        saved_ = qgetenv("XDG_CONFIG_HOME");
        hadValue_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit());
        // No system-wide file of this machine takes part.
        savedDirs_ = qgetenv("XDG_CONFIG_DIRS");
        hadDirs_ = qEnvironmentVariableIsSet("XDG_CONFIG_DIRS");
        // This folder is not created here, so the system-wide lookup finds nothing until a test
        // puts a file there. Leaving the variable unset would bring in /etc/xdg.
        qputenv("XDG_CONFIG_DIRS", dir_.filePath(u"system"_qs).toLocal8Bit());
    }
    // Runs after a failed ASSERT in the test body as well, so a test needs no restoring of its
    // own.
    void TearDown() override {
        if (hadValue_) qputenv("XDG_CONFIG_HOME", saved_);
        else qunsetenv("XDG_CONFIG_HOME");
        if (hadDirs_) qputenv("XDG_CONFIG_DIRS", savedDirs_);
        else qunsetenv("XDG_CONFIG_DIRS");
    }
    // With the default fallback a missing key and a stored empty text both read as empty text. A
    // test that must tell them apart passes a fallback of its own, such as "vorgabe".
    static Value Read(const QString& key, const Value& fallback = Value::Text(QString())) {
        QString application = u"Borvane"_qs, section = u"App7316"_qs, k = key;
        Value d = fallback;
        return QtSettingsReader().ReadSetting(application, section, k, d);
    }
    // Permission bits only: the mask takes a regular file's 0100600 to 0600. A path that cannot be
    // examined gives 0, which matches none of the modes expected here.
    static mode_t ModeOf(const QString& path) {
        struct stat st{};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
        return st.st_mode & 0777;
    }

    // A Borvane.conf with these lines in <dir_>/<folder>.
    void writeFile(const QString& folder, const QByteArray& lines) const {
        // A failed ASSERT leaves only this helper, not the calling test. The file is closed when f
        // goes out of scope, so its contents are on disk before the caller reads.
        ASSERT_TRUE(QDir().mkpath(dir_.filePath(folder)));
        QFile f(dir_.filePath(folder + u"/Borvane.conf"_qs));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Text));
        f.write(lines);
    }

    // A fresh folder for each test, deleted with its contents when the fixture is destroyed, which
    // is after TearDown.
    QTemporaryDir dir_;
    QByteArray saved_, savedDirs_;
    bool hadValue_ = false, hadDirs_ = false;
};

TEST_F(SettingsTest, PathFollowsXdgConfigHome) {
    EXPECT_EQ(SettingsFilePath(u"Borvane"_qs), dir_.filePath(u"Borvane.conf"_qs));
    // An empty or a relative value counts as unset, so both give the same path under the home
    // folder as the unset variable below. The test only asks for paths and writes nothing there.
    for (const char* unusable : {"", "relativ/pfad"}) {
        qputenv("XDG_CONFIG_HOME", unusable);
        EXPECT_EQ(SettingsFilePath(u"Borvane"_qs), QDir::homePath() + u"/.config/Borvane.conf"_qs) << unusable;
    }
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsFilePath(u"Borvane"_qs), QDir::homePath() + u"/.config/Borvane.conf"_qs);
}

// Group and key must both match: the first write stores another key in the right group, the second
// the right key in another group, and neither may answer the read.
TEST_F(SettingsTest, NothingStoredGivesTheDefault) {
    EXPECT_EQ(Read(u"ConnectStringADO"_qs), Value::Text(QString()));
    EXPECT_EQ(Read(u"ConnectStringADO"_qs, Value::Text(u"vorgabe"_qs)), Value::Text(u"vorgabe"_qs));
    WriteSetting(u"Borvane"_qs, u"App7316"_qs, u"AndererSchluessel"_qs, u"x"_qs);
    EXPECT_EQ(Read(u"ConnectStringADO"_qs), Value::Text(QString()));
    WriteSetting(u"Borvane"_qs, u"AndereGruppe"_qs, u"ConnectStringADO"_qs, u"x"_qs);
    EXPECT_EQ(Read(u"ConnectStringADO"_qs), Value::Text(QString()));
}

TEST_F(SettingsTest, StoredValueComesBackAsWritten) {
    const QStringList values = {
        u"Provider=PostgreSQL;Host=db;Port=5432;Database=auftrag;User ID=u;Password=\"a;b\"\"c\""_qs,
        u"   "_qs,   // blanks only: a connect string, kept as it is
        u" Provider=SQLite;Data Source=/daten/Größe, Teil 2.db ; "_qs,
        u"Pwd={#x;y=z}"_qs,
        u"Zeile1\nZeile2\\Ende"_qs,
        u""_qs,
    };
    // Each round overwrites the same key, so a value must replace the one before it completely.
    // The empty text comes last, and the check after the loop relies on finding it there.
    for (const QString& v : values) {
        SCOPED_TRACE(v.toStdString());
        WriteSetting(u"Borvane"_qs, u"App7316"_qs, u"ConnectStringADO"_qs, v);
        // The fallback differs from all the values, so getting the value back proves it was found.
        // For the empty text this means that a stored empty value is returned instead of the
        // fallback when no other file holds one.
        EXPECT_EQ(Read(u"ConnectStringADO"_qs, Value::Text(u"vorgabe"_qs)), Value::Text(v));
    }
    // Other keys of the file survive a write.
    WriteSetting(u"Borvane"_qs, u"App7316"_qs, u"Zweiter"_qs, u"2"_qs);
    EXPECT_EQ(Read(u"ConnectStringADO"_qs), Value::Text(u""_qs));
    EXPECT_EQ(Read(u"Zweiter"_qs), Value::Text(u"2"_qs));
}

TEST_F(SettingsTest, HandWrittenUnquotedConnectStringIsReadWhole) {
    // Qt's INI reader would take an unquoted ';' as a comment and keep only "Provider=SQLite".
    QFile f(dir_.filePath(u"Borvane.conf"_qs));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Text));
    // The same key stands in another group first, so a search that ignored groups would return
    // "falsch;x". The blanks around the first '=' are not part of the value, while the later '='
    // and the ';' are.
    f.write("[Andere]\nConnectStringADO=falsch;x\n[App7316]\nConnectStringADO = Provider=SQLite;Data Source=/daten/auftraege.db\n");
    f.close();
    EXPECT_EQ(Read(u"ConnectStringADO"_qs), Value::Text(u"Provider=SQLite;Data Source=/daten/auftraege.db"_qs));
    // What the tool writes (quoted) is read by Qt's own rules.
    WriteSetting(u"Borvane"_qs, u"App7316"_qs, u"ConnectStringADO"_qs, u"Provider=SQLite;Data Source=\"a b\".db"_qs);
    // The written value has taken the place of the line written by hand, and its inner quotes and
    // blank come back unchanged.
    EXPECT_EQ(Read(u"ConnectStringADO"_qs), Value::Text(u"Provider=SQLite;Data Source=\"a b\".db"_qs));
}

TEST_F(SettingsTest, FileIsReadableByItsOwnerOnly) {
    // A missing folder is created private; a file left readable by others is made private.
    const QString base = dir_.filePath(u"neu/config"_qs);
    // Neither "neu" nor "config" exists yet, so the write has to create the folders itself.
    qputenv("XDG_CONFIG_HOME", base.toLocal8Bit());
    WriteSetting(u"Borvane"_qs, u"App7316"_qs, u"ConnectStringADO"_qs, u"Password=geheim"_qs);
    const QString path = SettingsFilePath(u"Borvane"_qs);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(base), 0700u);

    // Loosens the file to 0644. The next write must bring it back to 0600 rather than keep the
    // mode it finds.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    WriteSetting(u"Borvane"_qs, u"App7316"_qs, u"ConnectStringADO"_qs, u"Password=geheim2"_qs);
    EXPECT_EQ(ModeOf(path), 0600u);
    // No temporary or backup copy of the secret is left beside it.
    EXPECT_EQ(QDir(base).entryList(QDir::Files | QDir::Hidden), QStringList{u"Borvane.conf"_qs});
}

TEST_F(SettingsTest, WriteFailureIsAnError) {
    // A plain file where the folder should be.
    QFile blocker(dir_.filePath(u"datei"_qs));
    // No folder or file can be created below a plain file, not even by root, whereas a folder
    // without write permission would not stop root.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("XDG_CONFIG_HOME", blocker.fileName().toLocal8Bit());
    try {
        WriteSetting(u"Borvane"_qs, u"App7316"_qs, u"ConnectStringADO"_qs, u"Password=geheim"_qs);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), ErrorNo::SettingsFailed);
        // The message may end up in front of a user or in a log, so it must not carry the value
        // that could not be stored.
        EXPECT_FALSE(e.Description().contains(u"geheim"_qs));
    }
}

TEST_F(SettingsTest, SystemWideFoldersFollowXdgConfigDirs) {
    struct Case {
        const char* value;   // nullptr: unset
        QStringList paths;
    };
    // The third value splits into "relativ", "/a", an empty entry and "/b/". The first and the
    // empty one are dropped and the closing slash goes, which leaves /a and /b. When no usable
    // entry remains, as with "relativ" alone, /etc/xdg stands in.
    const std::vector<Case> cases = {
        {nullptr, {u"/etc/xdg/Borvane.conf"_qs}},
        {"", {u"/etc/xdg/Borvane.conf"_qs}},
        {"relativ:/a::/b/", {u"/a/Borvane.conf"_qs, u"/b/Borvane.conf"_qs}},   // relative entries are invalid
        {"relativ", {u"/etc/xdg/Borvane.conf"_qs}},
    };
    for (const Case& c : cases) {
        if (c.value) qputenv("XDG_CONFIG_DIRS", c.value);
        else qunsetenv("XDG_CONFIG_DIRS");
        // The lists are compared in order, because the order of the folders decides which file
        // wins.
        QStringList paths;
        for (const SettingsStore& s : SystemSettingsStoresOf(u"Borvane"_qs)) paths << s.path;
        EXPECT_EQ(paths, c.paths) << (c.value ? c.value : "(unset)");
    }
}

// The user's file first, then the system-wide folders in their order; the first holding a value wins.
TEST_F(SettingsTest, UserFileWinsAndTheSystemFileServesWhenItHoldsNothing) {
    struct Case {
        const char* what;
        QByteArray user, first, second;   // file contents; empty: no file
        QString value;                    // what the program reads
        QString from;                     // the folder below dir_ it comes from; empty: nothing in force
    };
    const QByteArray none;
    // A file counts only if it holds a non-empty value under the right group. So an empty user
    // entry gives way to /s1, three blanks do not, and a first folder with the key under [Andere]
    // passes the search on to /s2.
    const std::vector<Case> cases = {
        {"nowhere", none, none, none, QString(), QString()},
        {"system only", none, "[App7316]\nConnectStringADO=\"Provider=SQLite;Data Source=/s1\"\n", none,
         u"Provider=SQLite;Data Source=/s1"_qs, u"system/erst"_qs},
        // Written by hand, unquoted, as administrators do in /etc.
        {"system by hand", none, "[App7316]\nConnectStringADO = Provider=SQLite;Data Source=/s1\n", none,
         u"Provider=SQLite;Data Source=/s1"_qs, u"system/erst"_qs},
        {"user wins", "[App7316]\nConnectStringADO=\"Provider=SQLite;Data Source=/u\"\n",
         "[App7316]\nConnectStringADO=\"Provider=SQLite;Data Source=/s1\"\n", none, u"Provider=SQLite;Data Source=/u"_qs,
         u"config"_qs},
        {"user's empty value", "[App7316]\nConnectStringADO=\n",
         "[App7316]\nConnectStringADO=\"Provider=SQLite;Data Source=/s1\"\n", none, u"Provider=SQLite;Data Source=/s1"_qs,
         u"system/erst"_qs},
        {"user's blanks are a value", "[App7316]\nConnectStringADO=\"   \"\n",
         "[App7316]\nConnectStringADO=\"Provider=SQLite;Data Source=/s1\"\n", none, u"   "_qs, u"config"_qs},
        {"first folder without the key", none, "[Andere]\nConnectStringADO=x\n",
         "[App7316]\nConnectStringADO=\"Provider=SQLite;Data Source=/s2\"\n", u"Provider=SQLite;Data Source=/s2"_qs,
         u"system/zweit"_qs},
        {"first folder wins", none, "[App7316]\nConnectStringADO=\"Provider=SQLite;Data Source=/s1\"\n",
         "[App7316]\nConnectStringADO=\"Provider=SQLite;Data Source=/s2\"\n", u"Provider=SQLite;Data Source=/s1"_qs,
         u"system/erst"_qs},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Folders of its own per case: QSettings keeps a file it read by path, size and time.
        const QString at = u"fall%1/"_qs.arg(++n);
        qputenv("XDG_CONFIG_HOME", dir_.filePath(at + u"config"_qs).toLocal8Bit());
        qputenv("XDG_CONFIG_DIRS",
                (dir_.filePath(at + u"system/erst"_qs) + u':' + dir_.filePath(at + u"system/zweit"_qs)).toLocal8Bit());
        if (!c.user.isEmpty()) writeFile(at + u"config"_qs, c.user);
        if (!c.first.isEmpty()) writeFile(at + u"system/erst"_qs, c.first);
        if (!c.second.isEmpty()) writeFile(at + u"system/zweit"_qs, c.second);

        EXPECT_EQ(Read(u"ConnectStringADO"_qs), Value::Text(c.value));
        // FindSetting must agree with Read about the value in force and also name the file it came
        // from; with nothing in force it returns no source.
        const std::optional<SettingSource> found = FindSetting(u"Borvane"_qs, u"App7316"_qs, u"ConnectStringADO"_qs);
        ASSERT_EQ(found.has_value(), !c.from.isEmpty());
        if (!found) continue;
        EXPECT_EQ(found->path, dir_.filePath(at + c.from + u"/Borvane.conf"_qs));
        // Only "config" is the user's folder; both folders below "system" must be reported as
        // system-wide.
        EXPECT_EQ(found->systemWide, c.from != u"config"_qs);
    }
}

}  // namespace
}  // namespace app
