// Both selection windows against real databases (SQLite file, PostgreSQL server), with the real
// Qt SQL adapter; start-up with real settings in a temporary configuration folder.
#include "Fakes.h"
#include "common/ErrorBoxes.h"
#include "components/db/QtDb.h"
#include "forms/Form1/Form1Logic.h"
#include "forms/Form2/Form2Logic.h"
#include "support/TestDb.h"
#include "support/RealDatabaseAccess.h"
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <random>

namespace app::test {
namespace {

// Compared character for character with what the connection reports, so a changed blank or column
// order fails the tests even if the same rows come back.
const QString kCompanyQuery = QStringLiteral("SELECT CompCompId, CompDescription1 FROM Company ORDER BY CompCompId");
const QString kNotPossible = QStringLiteral("Nicht möglich");
const QString kNoSetting = QStringLiteral("Der ADO-ConnectString konnte nicht aus der Registry ausgelesen werden!");
// Ends with a line break because the cause of the failure follows on the next line. The start-up
// cases therefore use it as a prefix and not as the whole text.
const QString kOpenFailed = QStringLiteral("Beim Erstellen der Datenbankverbindung ist folgender Fehler aufgetreten:\r\n");

// The company comes in as finished text in which a number that is not negative keeps a blank in
// the place of its sign: " 12" gives "MaPrCompanyId =  12" with two blanks, "-3" gives one. The
// missing blank before ORDER BY belongs to the expected text too. Neither SQLite nor PostgreSQL
// knows TOP, so what is compared is the program's own SQL.
QString OrderQuery(const char* company) {
    return QStringLiteral("SELECT TOP 50 MaPrProcessId, SuPrDescription, SuPrPrintDate FROM Q7316_Auftrags_Liste_G_Status "
                          "WHERE (MaPrCompanyId = %1)ORDER BY MaPrProcessId DESC")
        .arg(QLatin1String(company));
}

// The number is passed with its leading blank, so " 35602" stands two blanks after the colon: one
// from the literal and one from the argument.
QString StandardText(const QString& numberText, const QString& description) {
    return QStringLiteral("Fehler:\r\nFehlernummer: ") + numberText + QStringLiteral("\r\nFehlertext: ") + description;
}

// A null that still carries the string type. Bound to a query it stores SQL NULL, which is not the
// same as an empty text; the date column gets a null of its own type in the tests below.
const QVariant kNull = QVariant(QMetaType::fromType<QString>());

// A plain function pointer is enough for the maker because it captures nothing. The name becomes
// the suffix of the generated test's name, so it has to be unique and may hold letters, digits and
// underscores but no blanks.
struct DbKind {
    const char* name;
    std::unique_ptr<TestDb> (*make)(bool);
};

// Opens the fixture's database through the real factory and records every SQL text sent.
class RecordingFactory : public ConnectionFactory {
public:
    // Keeps a reference, so the list must outlive the factory. In the fixture it is a member, and
    // all factories made there append to the same list.
    explicit RecordingFactory(QStringList& sent) : sent_(sent) {}
    // The unnamed reference parameters are left as the caller passed them; nothing is reported
    // through them here.
    std::shared_ptr<DbConnection> OpenConnection(QString& cs, int32_t&, int16_t&, QString&) override {
        auto c = QtConnectionFactory().Open(cs);
        // The callback reaches the list through this factory object, so the factory has to stay
        // alive as long as queries are sent on the connection.
        c->onQuery = [this](const QString& sql) { sent_ << sql; };
        return c;
    }
private:
    QStringList& sent_;
};

class WindowsOnDb : public ::testing::TestWithParam<DbKind> {
protected:
    // Prepares the database and the two service callbacks but loads no form, so a test can insert
    // its rows first and then call loadForm1 or loadForm2.
    void SetUp() override {
        db = GetParam().make(true);
        journal = NewJournal();
        // Called later by the code under test, hence the captured fixture. A second call would
        // give a new factory but go on with the same record of SQL texts.
        services.createConnectionFactory = [this] { return std::make_shared<RecordingFactory>(sent); };
        services.createSettingsReader = [this] {
            auto s = std::make_shared<FakeSettings>(journal);
            // The connection string is read when the reader is made, so Form1 finds this fixture's
            // database through its normal settings path.
            s->stored = Value::Text(db->connectString());
            return s;
        };
    }
    void TearDown() override {
        // The form goes first because it was built on this state; then the fresh Module1 drops the
        // connection while the database fixture still exists.
        form1.reset();
        state = Module1{};
    }

    // Writes through the fixture's own database handle and not through the recorded connection, so
    // preparing data leaves the list of sent texts untouched. A failed ASSERT leaves just this
    // helper; the test itself goes on, marked as failed.
    void insertCompany(int id, const QVariant& name) {
        QSqlQuery q(db->db());
        ASSERT_TRUE(q.prepare(QStringLiteral("INSERT INTO Company (CompCompId, CompDescription1) VALUES (?, ?)")));
        q.addBindValue(id);
        q.addBindValue(name);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }
    // With the default table the rows go into the base table under its own column names. With
    // another table name the columns of the orders view are used, which fits the table that
    // ordersWithoutKey() creates.
    void insertOrders(int company, const std::vector<int>& ids, const QVariant& description = QStringLiteral("Auftrag"),
                      const QVariant& date = QDateTime(QDate(2024, 3, 5), QTime(14, 30)),
                      const QString& table = QStringLiteral("Auftrag")) {
        QSqlDatabase d = db->db();
        // One transaction for all rows: the 120 orders of the largest test need one commit, and
        // the form's separate connection sees them only after it.
        ASSERT_TRUE(d.transaction());
        QSqlQuery q(d);
        const QString sql = table == QStringLiteral("Auftrag")
                                ? QStringLiteral("INSERT INTO Auftrag (AufCompanyId, AufProcessId, AufDescription, AufPrintDate) VALUES (?, ?, ?, ?)")
                                : QStringLiteral("INSERT INTO %1 (MaPrCompanyId, MaPrProcessId, SuPrDescription, SuPrPrintDate) VALUES (?, ?, ?, ?)").arg(table);
        ASSERT_TRUE(q.prepare(sql)) << q.lastError().text().toStdString();
        for (int id : ids) {
            // exec() starts positional binding over, so each round has to add all four values
            // again, in the order of the placeholders.
            q.addBindValue(company);
            q.addBindValue(id);
            q.addBindValue(description);
            q.addBindValue(date);
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
        ASSERT_TRUE(d.commit());
    }
    // The orders view replaced by a plain table without a key, so ids can repeat.
    void ordersWithoutKey() {
        // The view must go before the table is created because both use the same name. The forms'
        // query then runs unchanged on the table.
        db->exec(QStringLiteral("DROP VIEW Q7316_Auftrags_Liste_G_Status"));
        db->exec(QStringLiteral("CREATE TABLE Q7316_Auftrags_Liste_G_Status (MaPrProcessId INTEGER, MaPrCompanyId INTEGER, "
                                "SuPrDescription VARCHAR(200), SuPrPrintDate TIMESTAMP)"));
    }

    // The returned reference points into the fixture's form1 and stays valid until the next call
    // or TearDown. The load runs at once, so rows inserted afterwards do not appear.
    Form1Logic& loadForm1() {
        form1 = std::make_unique<Form1Logic>(state, services, window1);
        form1->Form_Load();
        return *form1;
    }
    // Lets Form2 run without Form1: if no connection exists yet, one is opened here with the same
    // recording. A second call keeps that connection but replaces form2, which makes references
    // from the first call invalid.
    Form2Logic& loadForm2(int32_t company) {
        if (!state.Connection) {
            auto c = QtConnectionFactory().Open(db->connectString());
            c->onQuery = [this](const QString& sql) { sent << sql; };
            state.Connection = c;
        }
        // Must be set before Form_Load, because the order query is built from this id.
        state.SelectedCompanyId = company;
        form2 = std::make_unique<Form2Logic>(state, services, window2);
        form2->Form_Load();
        return *form2;
    }
    // Collects the first column in list order, so comparing the result checks both the rows and
    // their sorting.
    QStringList texts(const ListViewModel& list) const {
        QStringList r;
        for (int i = 0; i < list.Count(); ++i) r << list.Text(i);
        return r;
    }
    // The date as the adapter delivers it, in the value's own text form.
    QString printDateText(int order) {
        // Needs state.Connection, so a form must have been loaded before. Going through the same
        // adapter as the form gives the expected text in whatever form the database's date type
        // takes.
        auto rs = state.Connection->OpenRecordset(
            QStringLiteral("SELECT SuPrPrintDate FROM Q7316_Auftrags_Liste_G_Status WHERE MaPrProcessId = %1").arg(order), 4, 0, 3);
        // The query above was recorded like any other on this connection. Its entry is taken out
        // again so that later checks of the sent texts see the form's queries alone.
        sent.removeLast();
        return rs->Fields()->Item(Value::Text(QStringLiteral("SuPrPrintDate")))->GetValue().ToText();
    }

    // Declared first and so destroyed last, after the state and the forms that may still hold a
    // connection to it.
    std::unique_ptr<TestDb> db;
    Journal journal;
    QStringList sent;
    Module1 state;
    ScriptedWaitCursor cursor;
    ScriptedMessageBoxes boxes;
    FormServices services{boxes, cursor};
    ScriptedWindow window1, window2;
    std::unique_ptr<Form1Logic> form1;
    std::unique_ptr<Form2Logic> form2;
};

TEST_P(WindowsOnDb, CompaniesAscendingFirstSelected) {
    // Inserted out of order and with a negative id, so the expected -5, 3, 12 can come neither
    // from insertion order nor from sorting as text, which would put 12 before 3.
    insertCompany(12, QStringLiteral("Nord"));
    insertCompany(-5, QStringLiteral("West"));
    insertCompany(3, kNull);
    Form1Logic& f = loadForm1();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(sent, QStringList{kCompanyQuery});
    const ListViewModel& list = f.ListView1();
    EXPECT_EQ(texts(list), (QStringList{"-5", "3", "12"}));
    ASSERT_EQ(list.Count(), 3);
    // The key is "ID" followed by the number without a blank, and a minus sign stays in it.
    EXPECT_EQ(list.Key(0), QStringLiteral("ID-5"));
    EXPECT_EQ(list.Key(2), QStringLiteral("ID12"));
    EXPECT_EQ(list.SubItem(0, 1), QStringLiteral("West"));
    // The NULL description of company 3 arrives as an empty cell and causes no error.
    EXPECT_EQ(list.SubItem(1, 1), QString());
    EXPECT_EQ(list.SelectedRow(), 0);
}

TEST_P(WindowsOnDb, NoCompaniesGiveAnEmptyListAndNoBox) {
    Form1Logic& f = loadForm1();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(f.ListView1().Count(), 0);
    // With no rows there is nothing to select; -1 stands for no selection.
    EXPECT_EQ(f.ListView1().SelectedRow(), -1);
    EXPECT_TRUE(f.Loaded());
}

TEST_P(WindowsOnDb, DuplicateCompanyStopsAfterTheFirstOfTheTwo) {
    // The original table is moved aside for one without a key, as its key would refuse the second
    // 2.
    db->exec(QStringLiteral("ALTER TABLE Company RENAME TO Company_Keyed"));
    db->exec(QStringLiteral("CREATE TABLE Company (CompCompId INTEGER, CompDescription1 VARCHAR(100))"));
    for (int id : {3, 1, 2, 2}) insertCompany(id, QStringLiteral("M%1").arg(id));
    Form1Logic& f = loadForm1();
    // Sorted, the ids are 1, 2, 2, 3. The first two rows go in, the second 2 repeats the key ID2
    // and raises the error, and 3 is never reached.
    EXPECT_EQ(texts(f.ListView1()), (QStringList{"1", "2"}));
    // The fill broke off before a row was selected, unlike the normal case, where row 0 is.
    EXPECT_EQ(f.ListView1().SelectedRow(), -1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, StandardText(QStringLiteral(" 35602"), DescriptionOf(ErrorNo::DuplicateKey)));
    EXPECT_TRUE(f.Loaded());
    EXPECT_TRUE(state.Connection);   // the fill failed, the connection stays for the chain
}

TEST_P(WindowsOnDb, FiftyHighestOrdersHighestFirst) {
    std::vector<int> ids(120);
    std::iota(ids.begin(), ids.end(), 1);
    // A fixed seed gives the same order in repeated runs, and the shuffle keeps insertion order
    // from passing for the sorting.
    std::shuffle(ids.begin(), ids.end(), std::mt19937(7316));
    insertOrders(12, ids);
    insertOrders(13, {500, 501});   // other companies' higher ids stay out
    insertOrders(-12, {600});
    Form2Logic& f = loadForm2(12);
    EXPECT_EQ(sent, QStringList{OrderQuery(" 12")});
    QStringList expected;
    // Runs from 120 down to 71, which is exactly the 50 rows the query asks for; ids 70 to 1 are
    // cut off.
    for (int id = 120; id > 70; --id) expected << QString::number(id);
    EXPECT_EQ(texts(f.ListView1()), expected);
    EXPECT_EQ(f.ListView1().Key(0), QStringLiteral("ID120"));
    EXPECT_EQ(f.ListView1().SubItem(0, 1), QStringLiteral("Auftrag"));
    const QString date = printDateText(120);
    EXPECT_FALSE(date.isEmpty());
    EXPECT_EQ(f.ListView1().SubItem(0, 2), date);
    EXPECT_TRUE(boxes.boxes.empty());
    // Zero means that each start of the wait cursor was matched by an end.
    EXPECT_EQ(cursor.depth, 0);
}

TEST_P(WindowsOnDb, NegativeAndZeroCompanyIds) {
    insertOrders(-3, {7, 8});
    insertOrders(0, {9});
    // The texts are copied out before the next line loads Form2 again and destroys this one.
    EXPECT_EQ(texts(loadForm2(-3).ListView1()), (QStringList{"8", "7"}));
    EXPECT_EQ(texts(loadForm2(0).ListView1()), (QStringList{"9"}));
    // Both loads share one connection and one record, so the two queries stand in the order of the
    // calls. Zero keeps the blank in its sign place just as 12 does.
    EXPECT_EQ(sent, (QStringList{OrderQuery("-3"), OrderQuery(" 0")}));
}

TEST_P(WindowsOnDb, NoOrdersGiveAnEmptyListAndNoBox) {
    insertOrders(13, {1});
    Form2Logic& f = loadForm2(12);
    EXPECT_EQ(f.ListView1().Count(), 0);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(cursor.depth, 0);
}

TEST_P(WindowsOnDb, NullDescriptionAndNullDateLeaveTheirCellsEmpty) {
    // The three orders cover a missing description, a missing date and both missing. They are
    // listed in descending order, so order 5 is row 0 and order 3 is row 2.
    insertOrders(12, {5}, kNull);
    insertOrders(12, {4}, QStringLiteral("Umbau"), QVariant(QMetaType::fromType<QDateTime>()));
    insertOrders(12, {3}, kNull, QVariant(QMetaType::fromType<QDateTime>()));
    Form2Logic& f = loadForm2(12);
    ASSERT_EQ(texts(f.ListView1()), (QStringList{"5", "4", "3"}));
    const ListViewModel& l = f.ListView1();
    EXPECT_EQ(l.SubItem(0, 1), QString());
    EXPECT_EQ(l.SubItem(0, 2), printDateText(5));
    EXPECT_FALSE(l.SubItem(0, 2).isEmpty());
    EXPECT_EQ(l.SubItem(1, 1), QStringLiteral("Umbau"));
    EXPECT_EQ(l.SubItem(1, 2), QString());
    EXPECT_EQ(l.SubItem(2, 1), QString());
    EXPECT_EQ(l.SubItem(2, 2), QString());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_P(WindowsOnDb, DuplicateOrderStopsAfterTheFirstOfTheTwo) {
    ordersWithoutKey();
    insertOrders(12, {8, 10, 9, 9}, QStringLiteral("A"), QDateTime(QDate(2024, 1, 2), QTime(0, 0)),
                 QStringLiteral("Q7316_Auftrags_Liste_G_Status"));
    Form2Logic& f = loadForm2(12);
    // Descending, the ids are 10, 9, 9, 8: the fill stops at the second 9, the rows before it stay
    // and 8 never gets in.
    EXPECT_EQ(texts(f.ListView1()), (QStringList{"10", "9"}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Fehler"));
    EXPECT_EQ(boxes.boxes[0].text, StandardText(QStringLiteral(" 35602"), DescriptionOf(ErrorNo::DuplicateKey)));
    // The wait cursor has to be ended on the error path as well.
    EXPECT_EQ(cursor.depth, 0);
}

INSTANTIATE_TEST_SUITE_P(Dbms, WindowsOnDb,
                         ::testing::Values(DbKind{"SQLite", &MakeSqliteDb}, DbKind{"PostgreSQL", &MakePgDb}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- start-up with the real settings store and the real connection factory ------------------

struct StartCase {
    const char* name;
    // What is stored under the key (nothing when it returns a null QString); may make a database.
    std::function<QString(std::unique_ptr<TestDb>&)> stored;
    QString boxTitle;   // empty: no box
    QString boxText;    // exact, or the prefix when prefixOnly
    // Set where the cause comes from the database driver, whose wording is not fixed here.
    bool prefixOnly;
    bool loaded;
    int companies;
};

class Form1StartReal : public ::testing::TestWithParam<StartCase> {
protected:
    void SetUp() override {
        // Checked before the environment is changed, so a failure here leaves the variables unread
        // and unset.
        ASSERT_TRUE(config.isValid() && system.isValid());
        oldConfig = qgetenv("XDG_CONFIG_HOME");
        oldDirs = qgetenv("XDG_CONFIG_DIRS");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        // The system-wide file is the test's too, never this machine's /etc/xdg.
        qputenv("XDG_CONFIG_DIRS", system.path().toLocal8Bit());
    }
    // Puts back the saved values for the tests that follow. A variable that was not set comes back
    // empty, which the XDG rules treat like unset.
    void TearDown() override {
        qputenv("XDG_CONFIG_HOME", oldConfig);
        qputenv("XDG_CONFIG_DIRS", oldDirs);
    }
    QTemporaryDir config, system;
    QByteArray oldConfig, oldDirs;
};

TEST_P(Form1StartReal, StartsOrEndsWithTheRightBox) {
    const StartCase& c = GetParam();
    // Owned by the test and declared before the state, so a database made by the case lives until
    // the program's connection is gone.
    std::unique_ptr<TestDb> db;
    const QString stored = c.stored(db);
    // Tests for null and not for empty: NothingStored writes no entry at all, while BlanksOnly
    // does write its three blanks and so reaches the opening of the connection.
    if (!stored.isNull()) WriteSetting(QStringLiteral("Borvane"), QStringLiteral("App7316"), QStringLiteral("ConnectStringADO"), stored);

    Module1 state;
    ScriptedMessageBoxes boxes;
    ScriptedWaitCursor cursor;
    FormServices services{boxes, cursor};
    test::UseRealDatabaseAccess(services);
    ScriptedWindow window;
    {
        // The inner block ends the form's life before the final checks, so these see what is left
        // in the state after the form is gone.
        Form1Logic form1(state, services, window);
        form1.Form_Load();

        EXPECT_EQ(form1.Loaded(), c.loaded);
        EXPECT_EQ(window.unloaded, !c.loaded);
        EXPECT_EQ(form1.ListView1().Count(), c.companies);
        if (c.boxTitle.isEmpty()) {
            // The streamed text is evaluated only if the check fails, and then there is at least
            // one box to read.
            EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text.toStdString();
        } else {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            const RecordedBox& b = boxes.boxes[0];
            EXPECT_EQ(b.icon, MsgIcon::Critical);
            EXPECT_EQ(b.buttons, MsgButtons::Ok);
            EXPECT_EQ(b.title, c.boxTitle);
            if (c.prefixOnly) {
                EXPECT_TRUE(b.text.startsWith(c.boxText)) << b.text.toStdString();
                EXPECT_GT(b.text.size(), c.boxText.size()) << "the error's own description follows";
            } else {
                EXPECT_EQ(b.text, c.boxText);
            }
            // Holds for all cases with a box; the two PostgreSQL strings that fail carry this
            // password so that the check has something to find.
            EXPECT_FALSE(b.text.contains(QStringLiteral("Geheim-42"))) << "password shown";
        }
        if (c.loaded) {
            EXPECT_TRUE(state.Connection);
            // A started form keeps its connection until it is ended, so it is cancelled here. The
            // failed starts must have released everything without this call.
            form1.cmdCancel_Click();
        }
    }
    EXPECT_FALSE(state.Connection);
    EXPECT_FALSE(state.ConnectionFactory);
    EXPECT_FALSE(state.SettingsReader);
}

// Hands the database to the caller's pointer, because the returned string is of use only while
// that database exists. The two rows are what the good cases expect as their count.
QString GoodDb(std::unique_ptr<TestDb>& db, std::unique_ptr<TestDb> made) {
    db = std::move(made);
    db->exec(QStringLiteral("INSERT INTO Company (CompCompId, CompDescription1) VALUES (1, 'Nord')"));
    db->exec(QStringLiteral("INSERT INTO Company (CompCompId, CompDescription1) VALUES (2, 'Süd')"));
    return db->connectString();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Form1StartReal,
    ::testing::Values(
        StartCase{"NothingStored", [](auto&) { return QString(); }, kNotPossible, kNoSetting, false, false, 0},
        StartCase{"BlanksOnly", [](auto&) { return QStringLiteral("   "); }, kNotPossible, kOpenFailed, true, false, 0},
        StartCase{"ClosedPort",
                  [](auto&) {
                      return QStringLiteral("Provider=PostgreSQL;Host=127.0.0.1;Port=1;Database=app7316;User ID=app7316;"
                                            "Password=Geheim-42");
                  },
                  kNotPossible, kOpenFailed, true, false, 0},
        // the German spelling would otherwise be dropped and the login fail for want of a password
        StartCase{"UnknownKey",
                  [](auto&) {
                      return QStringLiteral("Provider=PostgreSQL;Host=127.0.0.1;Port=1;Database=app7316;User ID=app7316;"
                                            "Passwort=Geheim-42");
                  },
                  kNotPossible,
                  kOpenFailed + QStringLiteral("Der Schlüssel „Passwort“ einer PostgreSQL-Verbindungszeichenfolge wird "
                                               "hier nicht unterstützt (möglich: "),
                  true, false, 0},
        StartCase{"GoodSQLite", [](auto& db) { return GoodDb(db, MakeSqliteDb(true)); }, {}, {}, false, true, 2},
        StartCase{"GoodPostgreSQL", [](auto& db) { return GoodDb(db, MakePgDb(true)); }, {}, {}, false, true, 2}),
    [](const auto& p) { return std::string(p.param.name); });

// The user's file and the system-wide file of all clerks: the user's wins; the system's serves a user
// without one; with neither the program ends after its box.
struct PlaceCase {
    const char* name;
    // Declares the enum and both fields at once: what the user's file and what the system-wide
    // file holds.
    enum Stored { None, Good, ClosedPort } user, system;
    bool loaded;
    QString boxText;   // the prefix of the box's text; empty: no box
};

class Form1StartPlaces : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Form1StartPlaces, UserFileFirstThenTheSystemFile) {
    const PlaceCase& c = GetParam();
    QTemporaryDir config, system;
    ASSERT_TRUE(config.isValid() && system.isValid());
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME"), oldDirs = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", system.path().toLocal8Bit());

    std::unique_ptr<TestDb> db;
    // Good creates the database and stores it in db, replacing an earlier one, so a case may use
    // Good in one of its two places but not in both.
    const auto text = [&](PlaceCase::Stored s) {
        if (s == PlaceCase::Good) return GoodDb(db, MakeSqliteDb(true));
        return QStringLiteral("Provider=PostgreSQL;Host=127.0.0.1;Port=1;Database=app7316;User ID=app7316");
    };
    if (c.user != PlaceCase::None)
        WriteSetting(QStringLiteral("Borvane"), QStringLiteral("App7316"), QStringLiteral("ConnectStringADO"), text(c.user));
    if (c.system != PlaceCase::None) {
        // Written by hand in INI form, since WriteSetting serves the user's file. The group and
        // key match those used there.
        QFile f(system.filePath(QStringLiteral("Borvane.conf")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Text));
        // The quotes are needed because a semicolon in an unquoted INI value starts a comment and
        // would cut the connection string short. The file is flushed and closed at the end of this
        // block, before the form reads it.
        f.write("[App7316]\nConnectStringADO=\"" + text(c.system).toUtf8() + "\"\n");
    }

    Module1 state;
    ScriptedMessageBoxes boxes;
    ScriptedWaitCursor cursor;
    FormServices services{boxes, cursor};
    test::UseRealDatabaseAccess(services);
    ScriptedWindow window;
    {
        Form1Logic form1(state, services, window);
        form1.Form_Load();
        EXPECT_EQ(form1.Loaded(), c.loaded);
        // GoodDb inserts two companies, so 2 also shows that the good entry was the one used.
        EXPECT_EQ(form1.ListView1().Count(), c.loaded ? 2 : 0);
        if (c.boxText.isEmpty()) {
            EXPECT_TRUE(boxes.boxes.empty());
        } else {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].title, kNotPossible);
            EXPECT_TRUE(boxes.boxes[0].text.startsWith(c.boxText)) << boxes.boxes[0].text.toStdString();
        }
        if (c.loaded) form1.cmdCancel_Click();
    }
    qputenv("XDG_CONFIG_HOME", oldConfig);
    qputenv("XDG_CONFIG_DIRS", oldDirs);
}

// The last two cases fix the precedence from both sides: a good user entry hides a broken system
// one, and a broken user entry ends the start although the system one would work.
INSTANTIATE_TEST_SUITE_P(
    Settings, Form1StartPlaces,
    ::testing::Values(PlaceCase{"Neither", PlaceCase::None, PlaceCase::None, false, kNoSetting},
                      PlaceCase{"SystemOnly", PlaceCase::None, PlaceCase::Good, true, {}},
                      PlaceCase{"UserWinsOverABrokenSystemOne", PlaceCase::Good, PlaceCase::ClosedPort, true, {}},
                      PlaceCase{"UserWinsAlsoWhenBroken", PlaceCase::ClosedPort, PlaceCase::Good, false, kOpenFailed}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace app::test
