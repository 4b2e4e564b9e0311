// The editor's logic with the real component while the world around it fails: another clerk
// saved first, the server restarts, stops or freezes, a statement waits for a lock, the SQLite
// file is replaced. Whatever the clerk typed stays in the window until it is stored.
#include "support/Form3Support.h"
#include "form3/ClerkSteps.h"

#include "components/db/Reconnect.h"
#include "support/Frozen.h"
#include "support/OwnPgServer.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

// Readable failures: gtest finds this by the argument's namespace.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace app::test {
namespace {

// Short bounds, so a wait in a test stays short.
QtConnectionFactory Quick() {
    QtConnectionFactory f;
    f.timeouts.connectSeconds = 2;
    f.timeouts.statementMs = 500;
    f.timeouts.noAnswerMs = 1500;
    f.timeouts.sqliteBusyMs = 300;
    return f;
}

// ---------------------------------------------------------------------------------------------
// Keep my changes after a conflict: both databases, a table of cases

class Form3Conflict : public ::testing::TestWithParam<Dbms> {
protected:
    void SetUp() override {
        db = GetParam() == Dbms::SQLite ? MakeSqliteDb() : MakePgDb();
        SeedReferenceRows(*db);
    }
    std::unique_ptr<TestDb> db;
};

TEST_P(Form3Conflict, ReloadKeepsThisClerksAdditionsAndFieldEdits) {
    enum class Command { Save, DeleteFirst, DeleteAll };
    struct Case {
        const char* name;
        std::function<void(Form3Harness&)> other;   // the other clerk, who saves first
        std::function<void(Form3Harness&)> mine;    // this clerk's unsaved work
        Command command;
        QStringList shown;    // this clerk's list after the reload
        QStringList stored;   // after this clerk then saves (or repeats the delete)
    };
    const Case cases[] = {
        {"both add", [](Form3Harness& o) { AddPosition(*o, "Dübel", "4"); },
         [](Form3Harness& m) { AddPosition(*m, "Kleber", "2"); }, Command::Save,
         {"alt|Schraube|S-1|1", "alt|Mutter|M-1|2", "alt|Dübel||4", "neu|Kleber||2"},
         {"Schraube|S-1|1", "Mutter|M-1|2", "Dübel||4", "Kleber||2"}},
        {"both edit other positions", [](Form3Harness& o) { EditRow(*o, 0, Field::Quantity, "5"); },
         [](Form3Harness& m) { EditRow(*m, 1, Field::Description, "Mutter M8"); }, Command::Save,
         {"alt|Schraube|S-1|5", "alt|Mutter M8|M-1|2"}, {"Schraube|S-1|5", "Mutter M8|M-1|2"}},
        {"one position, other fields", [](Form3Harness& o) { EditRow(*o, 0, Field::Quantity, "5"); },
         [](Form3Harness& m) {
             EditRow(*m, 0, Field::Description, "Schraube M8");
             EditRow(*m, 0, Field::PartNumber, "S-8");
         },
         Command::Save, {"alt|Schraube M8|S-8|5", "alt|Mutter|M-1|2"}, {"Schraube M8|S-8|5", "Mutter|M-1|2"}},
        {"one position, the same field", [](Form3Harness& o) { EditRow(*o, 0, Field::Quantity, "5"); },
         [](Form3Harness& m) { EditRow(*m, 0, Field::Quantity, "7"); }, Command::Save,
         {"alt|Schraube|S-1|7", "alt|Mutter|M-1|2"}, {"Schraube|S-1|7", "Mutter|M-1|2"}},
        {"the other deletes what this one edits", [](Form3Harness& o) { DeleteRow(o, 0); },
         [](Form3Harness& m) { EditRow(*m, 0, Field::Description, "Schraube M8"); }, Command::Save,
         {"alt|Mutter|M-1|2", "neu|Schraube M8|S-1|1"}, {"Mutter|M-1|2", "Schraube M8|S-1|1"}},
        {"a refused delete, then the reload", [](Form3Harness& o) { EditRow(*o, 1, Field::Quantity, "9"); },
         [](Form3Harness&) {}, Command::DeleteFirst, {"alt|Schraube|S-1|1", "alt|Mutter|M-1|9"}, {"Mutter|M-1|9"}},
        {"a refused delete-all, then the reload", [](Form3Harness& o) { AddPosition(*o, "Dübel", "4"); },
         [](Form3Harness&) {}, Command::DeleteAll,
         {"alt|Schraube|S-1|1", "alt|Mutter|M-1|2", "alt|Dübel||4"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db->exec("DELETE FROM App7316Position");
        db->exec("DELETE FROM App7316PositionVersion");
        StorePosition(*db, "Schraube", "S-1", 1);
        StorePosition(*db, "Mutter", "M-1", 2);

        Form3Harness me(*db, Form3Harness::Component::Real);
        me->Form_Load();
        Form3Harness other(*db, Form3Harness::Component::Real);
        other->Form_Load();
        c.mine(me);
        c.other(other);
        other->Command3_Click();
        ASSERT_EQ(Titles(other.boxes), Titles(other.boxes).filter("Position löschen?")) << "the other clerk's save";

        const QString conflict = me->PositionSet->ErrorText(PosCode::ChangedByOther);
        me.boxes.boxes.clear();
        QStringList titles;
        if (c.command == Command::Save) {
            me.boxes.Answer(MsgResult::Yes);
            me->Command3_Click();
            titles = {"Info", Form3Logic::kReapplyTitle};
            ASSERT_GE(me.boxes.boxes.size(), 1u);
            EXPECT_EQ(me.boxes.boxes[0].text, "Beim Speichern ist folgendes Problem aufgetreten: " + conflict);
        } else {
            me.boxes.Answer(MsgResult::Yes);   // the delete question
            me.boxes.Answer(MsgResult::Yes);   // the reload
            if (c.command == Command::DeleteFirst) {
                me->ListView1.SetSelected(0);
                me->Command1_Click();
                titles = {"Position löschen?", "Nicht möglich", Form3Logic::kReapplyTitle};
            } else {
                me->Command4_Click();
                titles = {"Alles löschen", "Nicht möglich", Form3Logic::kReapplyTitle};
            }
        }
        EXPECT_EQ(Titles(me.boxes), titles);
        EXPECT_EQ(Shown(*me), c.shown);
        EXPECT_EQ(me.wait.depth, 0);
        me.boxes.boxes.clear();

        // The clerk checks the result and stores it, or repeats the refused delete.
        switch (c.command) {
        case Command::Save:
            EXPECT_TRUE(me->PositionSet->HasUnsavedChanges());
            me->Command3_Click();
            break;
        case Command::DeleteFirst: DeleteRow(me, 0); break;
        case Command::DeleteAll:
            me.boxes.Answer(MsgResult::Yes);
            me->Command4_Click();
            break;
        }
        EXPECT_EQ(Titles(me.boxes), Titles(me.boxes).filter("löschen")) << "no refusal the second time";
        EXPECT_EQ(Stored(*db), c.stored);
        EXPECT_FALSE(me->PositionSet->HasUnsavedChanges());
    }
}

TEST_P(Form3Conflict, AnsweringNoLeavesTheListAndTheWorkAsTheyWere) {
    StorePosition(*db, "Schraube", "S-1", 1);
    Form3Harness me(*db, Form3Harness::Component::Real);
    me->Form_Load();
    Form3Harness other(*db, Form3Harness::Component::Real);
    other->Form_Load();
    EditRow(*me, 0, Field::Quantity, "7");
    AddPosition(*me, "Kleber", "2");
    EditRow(*other, 0, Field::Description, "Schraube M8");
    other->Command3_Click();

    const QStringList before = Rows(*me);
    me.boxes.Answer(MsgResult::No);
    me->Command3_Click();
    EXPECT_EQ(Titles(me.boxes), QStringList({"Info", Form3Logic::kReapplyTitle}));
    EXPECT_EQ(Rows(*me), before);
    EXPECT_TRUE(me->PositionSet->HasUnsavedChanges());
    EXPECT_EQ(Stored(*db), QStringList({"Schraube M8|S-1|1"}));
}

INSTANTIATE_TEST_SUITE_P(Databases, Form3Conflict, ::testing::Values(Dbms::SQLite, Dbms::PostgreSQL),
                         [](const auto& p) { return DbmsName(p.param).toStdString(); });

// ---------------------------------------------------------------------------------------------
// A PostgreSQL server of the test's own that restarts, stops or freezes; through QPSQL and through
// psqlODBC

enum class Route { Qpsql, Odbc };

class Form3ServerFaults : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override {
        server = std::make_unique<OwnPgServer>();
        db = MakePgDbOn(server->Address());
        SeedReferenceRows(*db);
        StorePosition(*db, "Schraube", "S-1", 1);
        StorePosition(*db, "Mutter", "M-1", 2);
        editor = std::make_unique<Form3Harness>(*db, Form3Harness::Component::Real, kCompany, kOrder, Quick());
        Form3Harness& h = *editor;
        if (GetParam() == Route::Odbc) {
            h.connection->Close();
            h.connection = Quick().Open(OdbcConnectStringFor(*db));
            h.state.Connection = h.connection;
        }
        h->Form_Load();
        // Unsaved work: an edit of a stored position and a new one.
        EditRow(*h, 0, Field::Quantity, "7");
        AddPosition(*h, "Kleber", "2");
        before = Rows(*h);
        ASSERT_TRUE(h.boxes.boxes.empty());
    }
    void TearDown() override {
        editor.reset();
        db.reset();
        server.reset();
    }
    // The only box since the last call must be the detailed error box of the handler, saying `what`.
    void ExpectErrorBox(const char* procedure, const QString& what) {
        Form3Harness& h = *editor;
        ASSERT_EQ(h.boxes.boxes.size(), 1u) << Titles(h.boxes).join(", ").toStdString();
        const RecordedBox& b = h.boxes.boxes[0];
        EXPECT_EQ(b.icon, MsgIcon::Critical);
        EXPECT_TRUE(b.text.startsWith(DetailedHead(procedure))) << b.text.toStdString();
        EXPECT_TRUE(b.text.contains(what)) << b.text.toStdString();
        EXPECT_FALSE(b.text.contains(server->Address().password));
        h.boxes.boxes.clear();
    }
    void ExpectWorkKept() {
        EXPECT_EQ(Rows(**editor), before);
        EXPECT_TRUE((*editor)->PositionSet->HasUnsavedChanges());
        EXPECT_EQ(editor->wait.depth, 0);
    }
    // Of the editor's connection, asked as the windows ask (which opens it again when broken).
    int BackendPid() {
        auto rs = editor->connection->OpenRecordset(QStringLiteral("SELECT pg_backend_pid() AS pid"), 4, 0, 3);
        const int pid = rs->Fields()->Item(Value::Text(QStringLiteral("pid")))->GetValue().ToInt32();
        rs->Close();
        return pid;
    }
    const QStringList storedAtStart{"Schraube|S-1|1", "Mutter|M-1|2"};
    const QStringList storedWithWork{"Schraube|S-1|7", "Mutter|M-1|2", "Kleber||2"};
    std::unique_ptr<OwnPgServer> server;
    std::unique_ptr<TestDb> db;
    std::unique_ptr<Form3Harness> editor;
    QStringList before;
};

TEST_P(Form3ServerFaults, AfterARestartTheNextLoadAndSaveReconnectByThemselves) {
    Form3Harness& h = *editor;
    const QString name = h.connection->ConnectionName();
    server->Restart();
    h->Command3_Click();   // its first read finds the connection broken: opened again, read again
    EXPECT_TRUE(h.boxes.boxes.empty()) << h.boxes.boxes.front().text.toStdString();
    EXPECT_EQ(ReopenCount(name), 1);
    EXPECT_EQ(Stored(*db), storedWithWork);
    EXPECT_FALSE(h->PositionSet->HasUnsavedChanges());

    // A load of another window on the same connection.
    server->Restart();
    Form3Logic again(h.state, h.services, h.window);
    again.Form_Load();
    EXPECT_TRUE(h.boxes.boxes.empty()) << h.boxes.boxes.front().text.toStdString();
    EXPECT_EQ(again.Combo1.ListCount(), 3);
    EXPECT_EQ(Shown(again), Shown(*h));
    EXPECT_EQ(ReopenCount(name), 2);
}

TEST_P(Form3ServerFaults, AWriteThatFindsTheConnectionBrokenIsReportedAndTheNextOneStores) {
    Form3Harness& h = *editor;
    server->Restart();
    DeleteRow(h, 1);   // a delete writes at once: it is not repeated by itself
    h.boxes.boxes.erase(h.boxes.boxes.begin());   // the question
    ExpectErrorBox("Command1_Click", "Die Verbindung zum Datenbankserver ist abgebrochen");
    ExpectWorkKept();
    EXPECT_EQ(Stored(*db), storedAtStart);

    DeleteRow(h, 1);
    EXPECT_EQ(Titles(h.boxes), QStringList({"Position löschen?"}));
    EXPECT_EQ(Stored(*db), QStringList({"Schraube|S-1|1"}));
    h.boxes.boxes.clear();
    h->Command3_Click();
    EXPECT_TRUE(h.boxes.boxes.empty());
    EXPECT_EQ(Stored(*db), QStringList({"Schraube|S-1|7", "Kleber||2"}));
}

TEST_P(Form3ServerFaults, WhileTheServerIsDownEverySaveFailsAndKeepsTheWorkThenTheVersionStillCounts) {
    Form3Harness& h = *editor;
    server->Stop();
    for (int attempt = 0; attempt < 2; ++attempt) {
        h->Command3_Click();
        ExpectErrorBox("Command3_Click", "konnte nicht wieder hergestellt werden");
        ExpectWorkKept();
    }
    server->Start();
    // Another clerk saves first; the reconnect is no reason to overwrite that.
    {
        Form3Harness other(*db, Form3Harness::Component::Real);
        other->Form_Load();
        EditRow(*other, 1, Field::Quantity, "9");
        other->Command3_Click();
        ASSERT_TRUE(other.boxes.boxes.empty());
    }
    h.boxes.Answer(MsgResult::No);
    h->Command3_Click();
    EXPECT_EQ(Titles(h.boxes), QStringList({"Info", Form3Logic::kReapplyTitle}));
    ExpectWorkKept();
    EXPECT_EQ(Stored(*db), QStringList({"Schraube|S-1|1", "Mutter|M-1|9"}));
}

// The editor's backend stops, or the whole server (its postmaster too, so that a new connection
// is not answered either): each command ends after the bound with the handler's box.
TEST_P(Form3ServerFaults, AFrozenServerEndsEachCommandWithinTheBoundAndNothingIsHalfStored) {
    Form3Harness& h = *editor;
    const QString noAnswer = QStringLiteral("Der Datenbankserver hat nicht innerhalb von 2 Sekunden geantwortet");
    struct Case {
        const char* procedure;
        bool wholeServer;
        QString what;
        std::function<void()> command;
    };
    const Case cases[] = {
        {"Command3_Click", false, noAnswer, [&] { h->Command3_Click(); }},
        {"Command1_Click", false, noAnswer,
         [&] {
             DeleteRow(h, 1);
             h.boxes.boxes.erase(h.boxes.boxes.begin());
         }},
        {"Command3_Click", true, noAnswer, [&] { h->Command3_Click(); }},
        // A read given up runs once more on a new connection, whose login is not answered either.
        {"Form_Load", true, QStringLiteral("konnte nicht wieder hergestellt werden"),
         [&] {
             Form3Logic again(h.state, h.services, h.window);
             again.Form_Load();
         }},
    };
    // Through QPSQL a delete is one pipeline, on its way whole when the backend stops: whether the
    // backend runs it once it goes on is not known, so the clerk is told so and the next command
    // finds out. Either way all of it or nothing is stored.
    const QStringList storedWithoutMutter{"Schraube|S-1|1"};
    bool deleted = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.procedure) + (c.wholeServer ? ", whole server" : ", backend"));
        const int pid = BackendPid();
        const bool pipelined = GetParam() == Route::Qpsql && QLatin1String(c.procedure) == QLatin1String("Command1_Click");
        {
            Frozen backend(pid);
            std::optional<Frozen> postmaster;
            if (c.wholeServer) postmaster.emplace(server->PostmasterPid());
            c.command();
            if (pipelined) {
                ASSERT_EQ(h.boxes.boxes.size(), 1u) << Titles(h.boxes).join(", ").toStdString();
                EXPECT_TRUE(h.boxes.boxes[0].text.contains(u"Ob sie gespeichert sind, ist noch nicht bekannt"))
                    << h.boxes.boxes[0].text.toStdString();
                h.boxes.boxes.clear();
            } else {
                ExpectErrorBox(c.procedure, c.what);
            }
            ExpectWorkKept();
            EXPECT_GT(h.wait.begins, 0);
        }
        if (pipelined) {
            // The backend goes on with what reached it: ask once the delete is visible or the
            // backend has ended (its connection was given up).
            const QString backend = QString::number(pid);
            for (;;) {
                deleted = Stored(*db) == storedWithoutMutter;
                QSqlQuery gone(db->db());
                if (deleted || (gone.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = ") + backend) &&
                                gone.next() && gone.value(0).toInt() == 0))
                    break;
            }
            deleted = Stored(*db) == storedWithoutMutter;
        }
        EXPECT_EQ(Stored(*db), deleted ? storedWithoutMutter : storedAtStart);
    }
    h->Command3_Click();
    if (deleted) {
        ASSERT_EQ(h.boxes.boxes.size(), 1u);
        EXPECT_TRUE(h.boxes.boxes[0].text.contains(u"Das vorige Löschen ist doch gelungen")) << h.boxes.boxes[0].text.toStdString();
        EXPECT_EQ(Stored(*db), QStringList({"Schraube|S-1|7", "Kleber||2"}));
    } else {
        EXPECT_TRUE(h.boxes.boxes.empty()) << h.boxes.boxes.front().text.toStdString();
        EXPECT_EQ(Stored(*db), storedWithWork);
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, Form3ServerFaults, ::testing::Values(Route::Qpsql, Route::Odbc),
                         [](const auto& p) { return std::string(p.param == Route::Qpsql ? "QPSQL" : "psqlODBC"); });

// ---------------------------------------------------------------------------------------------
// A statement that waits for another session's lock ends at the statement timeout (shared server)

TEST(Form3StatementTimeout, ASaveWaitingForALockEndsAndStoresNothingThenStoresAfterIt) {
    for (const bool odbc : {false, true}) {
        SCOPED_TRACE(odbc ? "ODBC" : "QPSQL");
        auto db = MakePgDb();
        SeedReferenceRows(*db);
        StorePosition(*db, "Schraube", "S-1", 1);
        Form3Harness h(*db, Form3Harness::Component::Real, kCompany, kOrder, Quick());
        if (odbc) {
            h.connection = Quick().Open(OdbcConnectStringFor(*db));
            h.state.Connection = h.connection;
        }
        h->Form_Load();
        AddPosition(*h, "Kleber", "2");
        const QStringList before = Rows(*h);

        QSqlDatabase locker = db->openAnother();
        QSqlQuery lock(locker);
        ASSERT_TRUE(lock.exec("BEGIN"));
        ASSERT_TRUE(lock.exec("LOCK TABLE App7316Position IN ACCESS EXCLUSIVE MODE"));
        h->Command3_Click();
        ASSERT_EQ(h.boxes.boxes.size(), 1u);
        EXPECT_TRUE(h.boxes.boxes[0].text.contains("Der Datenbankserver hat nicht innerhalb von 1 Sekunde geantwortet"))
            << h.boxes.boxes[0].text.toStdString();
        EXPECT_EQ(Rows(*h), before);
        ASSERT_TRUE(lock.exec("ROLLBACK"));
        EXPECT_EQ(Stored(*db), QStringList({"Schraube|S-1|1"}));

        h.boxes.boxes.clear();
        h->Command3_Click();
        EXPECT_TRUE(h.boxes.boxes.empty()) << h.boxes.boxes.front().text.toStdString();
        EXPECT_EQ(Stored(*db), QStringList({"Schraube|S-1|1", "Kleber||2"}));
    }
}

// ---------------------------------------------------------------------------------------------
// The SQLite file is replaced or moved away under the running editor

TEST(Form3SqliteFile, ASaveOrDeleteIntoAnotherFileIsRefusedNamingTheFileAndWorksOnceItIsBack) {
    auto db = MakeSqliteDb();
    SeedReferenceRows(*db);
    StorePosition(*db, "Schraube", "S-1", 1);
    StorePosition(*db, "Mutter", "M-1", 2);
    const QString path = db->db().databaseName();
    const QString aside = path + QStringLiteral(".aside");
    struct Case {
        const char* name;
        std::function<void()> change, undo;
    };
    const Case cases[] = {
        {"replaced by a copy (a restored backup)",
         [&] {
             ASSERT_TRUE(QFile::rename(path, aside));
             ASSERT_TRUE(QFile::copy(aside, path));
         },
         [&] {
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QFile::rename(aside, path));
         }},
        {"moved away", [&] { ASSERT_TRUE(QFile::rename(path, aside)); },
         [&] { ASSERT_TRUE(QFile::rename(aside, path)); }},
    };
    Form3Harness h(*db, Form3Harness::Component::Real);
    h->Form_Load();
    EditRow(*h, 0, Field::Quantity, "7");
    AddPosition(*h, "Kleber", "2");
    const QStringList before = Rows(*h);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        h->Command3_Click();
        DeleteRow(h, 1);
        ASSERT_EQ(Titles(h.boxes), QStringList({"Info", "Position löschen?", "Nicht möglich"}));
        const QString refusal = h.boxes.boxes[0].text;
        EXPECT_TRUE(refusal.startsWith("Beim Speichern ist folgendes Problem aufgetreten: Die Datenbankdatei „" + path +
                                       "“"))
            << refusal.toStdString();
        EXPECT_TRUE(h.boxes.boxes[2].text.contains("„" + path + "“")) << h.boxes.boxes[2].text.toStdString();
        h.boxes.boxes.clear();
        EXPECT_EQ(Rows(*h), before);
        EXPECT_TRUE(h->PositionSet->HasUnsavedChanges());
        c.undo();
        EXPECT_EQ(Stored(*db), QStringList({"Schraube|S-1|1", "Mutter|M-1|2"}));
    }
    h->Command3_Click();
    EXPECT_TRUE(h.boxes.boxes.empty()) << h.boxes.boxes.front().text.toStdString();
    EXPECT_EQ(Stored(*db), QStringList({"Schraube|S-1|7", "Mutter|M-1|2", "Kleber||2"}));
}

// A backup restored with app7316-admin while the editor runs: through SQLite's backup API the file
// stays the file the editor opened, so its next load reads the restored content, its next save is
// checked against the restored version and goes into the restored content, and nothing of the old
// state comes back afterwards.
TEST(Form3SqliteFile, ABackupRestoredUnderTheRunningEditorIsWhatItReadsAndWritesNext) {
    auto db = MakeSqliteDb();
    SeedReferenceRows(*db);
    StorePosition(*db, "Schraube", "S-1", 1);
    QTemporaryDir config;
    const auto admin = [&config](const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(APP7316_ADMIN_BINARY), args);
        const bool ended = p.waitForFinished(60000);
        EXPECT_TRUE(ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            << args.join(u' ').toStdString() << ": " << p.readAllStandardError().toStdString();
    };
    admin({QStringLiteral("set-connection"), db->connectString()});
    const QString backup = config.filePath(QStringLiteral("sicherung.sqlite"));

    Form3Harness h(*db, Form3Harness::Component::Real);
    h->Form_Load();
    AddPosition(*h, "Kleber", "2");
    h->Command3_Click();
    ASSERT_TRUE(h.boxes.boxes.empty()) << h.boxes.boxes.front().text.toStdString();
    admin({QStringLiteral("backup"), backup});   // Schraube and Kleber, at the order's first version

    EditRow(*h, 0, Field::Quantity, "7");
    h->Command3_Click();
    ASSERT_TRUE(h.boxes.boxes.empty()) << h.boxes.boxes.front().text.toStdString();
    ASSERT_EQ(Stored(*db), QStringList({"Schraube|S-1|7", "Kleber||2"}));

    // The clerk goes on editing while the administrator restores; the editor's connection and the
    // fixture's stay open throughout.
    EditRow(*h, 1, Field::Quantity, "5");
    admin({QStringLiteral("restore"), backup});
    EXPECT_EQ(Stored(*db), QStringList({"Schraube|S-1|1", "Kleber||2"}));
    EXPECT_TRUE(ReplacedSqliteFile(h.connection->ConnectionName()).isEmpty()) << "the file was replaced";

    {
        SCOPED_TRACE("another window of the same program loads the restored content");
        Form3Logic again(h.state, h.services, h.window);
        again.Form_Load();
        EXPECT_EQ(Shown(again), QStringList({"alt|Schraube|S-1|1", "alt|Kleber||2"}));
    }
    {
        SCOPED_TRACE("the editor's save meets the restored version: reloaded, the clerk's edit on top");
        h.boxes.Answer(MsgResult::Yes);
        h->Command3_Click();
        EXPECT_EQ(Titles(h.boxes), QStringList({"Info", Form3Logic::kReapplyTitle}));
        EXPECT_EQ(Shown(*h), QStringList({"alt|Schraube|S-1|1", "alt|Kleber||5"}));
        h.boxes.boxes.clear();
        h->Command3_Click();
        EXPECT_TRUE(h.boxes.boxes.empty()) << h.boxes.boxes.front().text.toStdString();
        EXPECT_EQ(Stored(*db), QStringList({"Schraube|S-1|1", "Kleber||5"}));
        EXPECT_EQ(ReopenCount(h.connection->ConnectionName()), 0);
    }
    {
        SCOPED_TRACE("what the file holds once the editor has closed");
        h.logic.reset();
        h.state.Connection.reset();
        h.connection->Close();
        h.connection.reset();
        EXPECT_EQ(Stored(*db), QStringList({"Schraube|S-1|1", "Kleber||5"}));
    }
}

}  // namespace
}  // namespace app::test
