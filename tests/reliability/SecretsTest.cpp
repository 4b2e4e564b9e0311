// Secrets: a marker password in the connect string, pushed through every failure of opening a
// connection, on the program's start-up path (its logic, and the real program's output),
// app7316-admin and the ODBC routes. The marker is in no box, no output, no log and no file
// written, except the settings file the clerk stored it in. And the two ways to keep the password
// out of that file work: ~/.pgpass for PostgreSQL, a DSN for ODBC.
#include "support/ScriptedServices.h"
#include "support/TestDb.h"
#include "support/PrivateXServer.h"
#include "support/RealDatabaseAccess.h"

#include "common/Error.h"
#include "components/db/ConnectString.h"
#include "components/db/QtDb.h"
#include "forms/Form1/Form1Logic.h"
#include "forms/shared/FormServices.h"
#include "forms/shared/Module1.h"
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace app::test {
namespace {

const QString kMarker = QStringLiteral("Mk7316Geheim");

struct Failing {
    const char* name;
    QString text;
};

// Every way opening can fail; host, port, user and database of the test server where they matter.
std::vector<Failing> FailingStrings() {
    const QString host = qEnvironmentVariable("APP7316_TEST_PG_HOST");
    const QString port = qEnvironmentVariable("APP7316_TEST_PG_PORT");
    const QString user = qEnvironmentVariable("APP7316_TEST_PG_USER");
    const QString dbName = qEnvironmentVariable("APP7316_TEST_PG_DB");
    if (host.isEmpty() || port.isEmpty()) ADD_FAILURE() << "APP7316_TEST_PG_* is not set: run scripts/test.sh";
    const QString pg = QStringLiteral("Provider=PostgreSQL;Host=%1;Port=%2;Database=%3;User ID=%4;Password=%5");
    const QString odbc = QStringLiteral("Driver={PostgreSQL Unicode};Server=%1;Port=%2;Database=%3;Uid=%4;Pwd=%5");
    return {
        {"bad host", pg.arg("/nonexistent-socket-dir", port, dbName, user, kMarker)},
        {"closed port", pg.arg(host, "1", dbName, user, kMarker)},
        {"port not a number", pg.arg(host, "abc", dbName, user, kMarker)},
        {"bad user", pg.arg(host, port, dbName, "nobody7316", kMarker)},
        {"bad password", pg.arg(host, port, dbName, user, kMarker)},
        {"bad database", pg.arg(host, port, "nodb7316", user, kMarker)},
        {"quoted password with ;", pg.arg(host, port, dbName, user, "'" + kMarker + ";x'")},
        {"ODBC bad password", odbc.arg(host, port, dbName, user, kMarker)},
        {"ODBC closed port", odbc.arg(host, "1", dbName, user, kMarker)},
        {"ODBC braced password", odbc.arg(host, port, dbName, user, "{" + kMarker + ";x}")},
        {"ODBC bad driver", QStringLiteral("Driver={No Such Driver 7316};Server=%1;Uid=%2;Pwd=%3").arg(host, user, kMarker)},
        {"ODBC bad DSN", QStringLiteral("DSN=NoSuchDsn7316;Uid=%1;Pwd=%2").arg(user, kMarker)},
        {"malformed: open quote", QStringLiteral("Provider=PostgreSQL;Host=\"%1;Password=%2").arg(host, kMarker)},
        {"malformed: missing ;", QStringLiteral("Provider=PostgreSQL;Host=%1;Port=%2 Password=%3;User ID=%4")
                                     .arg(host, port, kMarker, user)},
        {"unknown provider", QStringLiteral("Provider=Oracle;Password=%1").arg(kMarker)},
        {"no provider", QStringLiteral("Host=%1;Password=%2").arg(host, kMarker)},
        {"SQLite file missing", QStringLiteral("Provider=SQLite;Data Source=/nonexistent/x.sqlite;Password=%1").arg(kMarker)},
        // a password under another name, or inside a URI
        {"German key", QStringLiteral("Provider=PostgreSQL;Host=%1;Port=%2;Database=%3;User ID=%4;Passwort=%5")
                           .arg(host, port, dbName, user, kMarker)},
        {"URI as the host", QStringLiteral("Provider=PostgreSQL;Host=postgresql://%4:%5@%1/%3;Port=%2")
                                .arg(host, port, dbName, user, kMarker)},
        {"ODBC German key", QStringLiteral("Driver={PostgreSQL Unicode};Server=%1;Port=%2;Database=%3;Uid=%4;Kennwort=%5")
                                .arg(host, port, dbName, user, kMarker)},
        {"ODBC URI as the server", QStringLiteral("Driver={PostgreSQL Unicode};Server=postgres://%4:%5@%1;Port=%2;Database=%3;Uid=%4")
                                       .arg(host, port, dbName, user, kMarker)},
    };
}

// Files under dir (and, with since, files in /tmp changed since then) that hold the marker,
// except the settings file.
QStringList FilesWithMarker(const QString& dir, const QDateTime& since = {}) {
    QStringList found;
    auto scan = [&](const QString& root, QDirIterator::IteratorFlags flags) {
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, flags);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            if (info.fileName() == u"Borvane.conf" || info.size() > 20 * 1024 * 1024) continue;
            if (since.isValid() && info.lastModified() < since) continue;
            QFile f(path);
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(kMarker.toUtf8())) found << path;
        }
    };
    scan(dir, QDirIterator::Subdirectories);
    if (since.isValid()) scan(QStringLiteral("/tmp"), QDirIterator::NoIteratorFlags);
    return found;
}

class SecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        since_ = QDateTime::currentDateTime().addSecs(-1);
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("HOME"), home_.path());
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + QStringLiteral("/config"));
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    // Runs app7316-admin with the environment of the test home; stdout and stderr together.
    QString admin(const QStringList& args, const QString& input = {}, int* exitCode = nullptr) {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(ADMIN_TOOL), args);
        EXPECT_TRUE(p.waitForStarted());
        if (!input.isEmpty()) p.write(input.toUtf8() + '\n');
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(60000));
        if (exitCode) *exitCode = p.exitCode();
        return QString::fromUtf8(p.readAll());
    }

    QTemporaryDir home_;
    QDateTime since_;
    QProcessEnvironment env_;
};

TEST_F(SecretsTest, NoFailureShowsThePassword) {
    for (const Failing& c : FailingStrings()) {
        SCOPED_TRACE(c.name);
        // The factory's error, as every caller gets it.
        try {
            QtConnectionFactory().Open(c.text);
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            EXPECT_FALSE(e.Description().contains(kMarker)) << e.Description().toStdString();
        }
        // The tool: store (read from stdin, so not in the process list), show, check, init-db, seed-demo.
        QString out = admin({QStringLiteral("set-connection"), QStringLiteral("-")}, c.text);
        for (const char* command : {"show-connection", "check", "init-db", "seed-demo"})
            out += admin({QString::fromLatin1(command)});
        EXPECT_FALSE(out.contains(kMarker)) << out.toStdString();
    }
    EXPECT_EQ(FilesWithMarker(home_.path(), since_), QStringList());
}

TEST_F(SecretsTest, TheStartUpPathShowsNoPassword) {
    const std::vector<Failing> cases = FailingStrings();
    // The logic as the program runs it, on the real settings and factory.
    qputenv("XDG_CONFIG_HOME", (home_.path() + QStringLiteral("/config")).toUtf8());
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        messages << m;
    });
    for (const Failing& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSetting(QStringLiteral("Borvane"), QStringLiteral("App7316"), QStringLiteral("ConnectStringADO"), c.text);
        Module1 state;
        ScriptedMessageBoxes boxes;
        ScriptedWaitCursor wait;
        ScriptedWindow window;
        FormServices services(boxes, wait);
        test::UseRealDatabaseAccess(services);
        {
            Form1Logic logic(state, services, window);
            logic.Form_Load();
            logic.Form_Unload();
        }
        ASSERT_FALSE(boxes.boxes.empty());
        for (const RecordedBox& b : boxes.boxes) {
            EXPECT_FALSE(b.title.contains(kMarker));
            EXPECT_FALSE(b.text.contains(kMarker)) << b.text.toStdString();
        }
    }
    qInstallMessageHandler(previous);
    for (const QString& m : messages) EXPECT_FALSE(m.contains(kMarker)) << m.toStdString();
    qunsetenv("XDG_CONFIG_HOME");

    // The real program on an X server: everything it prints until its box has shown, been closed
    // by the close box, and the program has ended.
    const PrivateXServer x;
    ASSERT_FALSE(x.display().isEmpty()) << x.error().toStdString();
    std::vector<std::unique_ptr<QProcess>> programs;
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString config = home_.path() + QStringLiteral("/program%1").arg(i);
        QProcessEnvironment env = env_;
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x.display());
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        WriteSetting(QStringLiteral("Borvane"), QStringLiteral("App7316"), QStringLiteral("ConnectStringADO"),
                     cases[i].text);
        qunsetenv("XDG_CONFIG_HOME");
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(QStringLiteral(PROGRAM));
        programs.push_back(std::move(p));
    }
    // Generous: they all start at once, and the bound is only for a box that never comes.
    const QDeadlineTimer deadline(120000);
    for (size_t i = 0; i < programs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        QProcess& p = *programs[i];
        bool closed = false;
        while (!(closed = x.CloseWindowOf(p.processId(), QStringLiteral("Nicht möglich"))) &&
               p.state() != QProcess::NotRunning && !deadline.hasExpired())
            p.waitForFinished(20);   // reads its output meanwhile
        EXPECT_TRUE(closed) << "no box 'Nicht möglich'";
        if (!closed) p.kill();
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1) << "it could not start";
        const QString out = QString::fromUtf8(p.readAll());
        EXPECT_FALSE(out.contains(kMarker)) << out.toStdString();
    }
    EXPECT_EQ(FilesWithMarker(home_.path(), since_), QStringList());
}

// The password stays out of the settings file: libpq reads it from ~/.pgpass, the ODBC driver
// from the DSN's entry in odbc.ini.
TEST_F(SecretsTest, PgpassAndDsnKeepThePasswordOutOfTheSettings) {
    auto db = MakePgDb();
    const ConnectString cs = ParseConnectString(db->connectString());
    const QString host = cs.Get(QStringLiteral("host")), port = cs.Get(QStringLiteral("port"));
    const QString database = cs.Get(QStringLiteral("database")), user = cs.Get(QStringLiteral("user id"));
    const QString password = cs.Get(QStringLiteral("password"));

    QFile pgpass(home_.path() + QStringLiteral("/.pgpass"));
    ASSERT_TRUE(pgpass.open(QIODevice::WriteOnly));
    pgpass.write(QStringLiteral("%1:%2:%3:%4:%5\n").arg(host, port, database, user, password).toUtf8());
    pgpass.close();
    pgpass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);   // libpq ignores it otherwise

    QFile odbcIni(home_.path() + QStringLiteral("/odbc.ini"));
    ASSERT_TRUE(odbcIni.open(QIODevice::WriteOnly));
    odbcIni.write(QStringLiteral("[Auftraege]\nDriver=PostgreSQL Unicode\nServername=%1\nPort=%2\nDatabase=%3\n"
                                 "Username=%4\nPassword=%5\n")
                      .arg(host, port, database, user, password)
                      .toUtf8());
    odbcIni.close();
    odbcIni.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    env_.insert(QStringLiteral("ODBCINI"), odbcIni.fileName());
    env_.remove(QStringLiteral("PGPASSWORD"));
    env_.remove(QStringLiteral("PGPASSFILE"));

    for (const QString& text : {QStringLiteral("Provider=PostgreSQL;Host=%1;Port=%2;Database=%3;User ID=%4")
                                    .arg(host, port, database, user),
                                QStringLiteral("DSN=Auftraege")}) {
        SCOPED_TRACE(text.toStdString());
        int code = -1;
        const QString stored = admin({QStringLiteral("set-connection"), QStringLiteral("-")}, text, &code);
        EXPECT_EQ(code, 0) << stored.toStdString();
        const QString out = admin({QStringLiteral("check")}, {}, &code);
        EXPECT_EQ(code, 0) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("PostgreSQL"))) << out.toStdString();
        QFile settings(home_.path() + QStringLiteral("/config/Borvane.conf"));
        ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
        EXPECT_FALSE(settings.readAll().contains(password.toUtf8()));
    }
}

}  // namespace
}  // namespace app::test
