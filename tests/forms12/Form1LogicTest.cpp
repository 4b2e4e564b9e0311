// Company selection window without widgets: start-up, company list, unload, window chain.
#include "Fakes.h"
#include "common/ErrorBoxes.h"
#include "forms/Form1/Form1Logic.h"
#include "support/ListRows.h"
#include <gtest/gtest.h>

namespace app::test {
namespace {

using J = std::vector<std::string>;

// Title of the box that start-up shows when it gives up: for a setting that is missing as well as
// for a connection that cannot be opened.
const QString kNotPossible = QStringLiteral("Nicht möglich");
const QString kNoSetting = QStringLiteral("Der ADO-ConnectString konnte nicht aus der Registry ausgelesen werden!");
// Only the first half of the message. It ends in a line break because the description of the
// caught error is appended to it, for example "Server nicht erreichbar".
const QString kOpenFailed = QStringLiteral("Beim Erstellen der Datenbankverbindung ist folgender Fehler aufgetreten:\r\n");

// The id comes as a plain number, the name as a Value so that a case can pass Null. Rows with a
// Null id, a text id or a missing column cannot be made here and are written out by hand in the
// fill table.
Row Company(double id, Value name) {
    return {{QStringLiteral("CompCompId"), Value::Number(id)}, {QStringLiteral("CompDescription1"), std::move(name)}};
}

// The buttons are left out on purpose: BoxesOf checks them while it copies, so the case tables
// need not repeat them.
struct Box {
    MsgIcon icon;
    QString title;
    QString text;
};

// Besides copying, this expects OK as the only button of each box. A mismatch is reported with the
// box text and does not stop the copying.
std::vector<Box> BoxesOf(const ScriptedMessageBoxes& b) {
    std::vector<Box> r;
    for (const auto& x : b.boxes) {
        EXPECT_EQ(x.buttons, MsgButtons::Ok) << x.text.toStdString();
        r.push_back({x.icon, x.title, x.text});
    }
    return r;
}

// The size check comes first because the loop indexes both vectors with the same i. A fatal
// failure here leaves only this helper; the calling test goes on with its next line.
void ExpectBoxes(const std::vector<Box>& actual, const std::vector<Box>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].icon, expected[i].icon) << i;
        EXPECT_EQ(actual[i].title, expected[i].title) << i;
        EXPECT_EQ(actual[i].text, expected[i].text) << i;
    }
}

// numberText is inserted as it is, so the caller supplies the sign position: " 94" with a leading
// blank for a number that is not negative, "-2147024891" without one.
Box StandardBox(const QString& numberText, const QString& description) {
    return {MsgIcon::Critical, QStringLiteral("Fehler"),
            QStringLiteral("Fehler:\r\nFehlernummer: ") + numberText + QStringLiteral("\r\nFehlertext: ") + description};
}

// One Form1 with fake database objects; what the test sets here is what the fakes do.
struct Form1Env {
    // The order of the members matters. The journal and the cursor come before the boxes, services
    // and window that are built from them, and logic comes last, so it is destroyed first, while
    // the state, services and window it was given still exist.
    Journal j = NewJournal();
    Module1 state;
    ScriptedWaitCursor cursor;
    CursorAwareBoxes boxes{cursor};
    FormServices services{boxes, cursor};
    // Three different situations can be set up here: an empty optional means nothing is stored,
    // Value::Null() is a stored Null, and a text is an ordinary setting. The first ends start-up
    // with an unload, the second only gives an error box.
    std::optional<Value> stored = Value::Text(QStringLiteral("Provider=SQLite;Data Source=x.sqlite"));
    // Called by the tests' fakes in place of a flag, so that a case decides which error is thrown,
    // with its number and text.
    std::function<void()> readFailure, openFailure;
    bool openReturnsNothing = false, failClose = false, failQuery = false;
    std::vector<Row> companies{Company(1, Value::Text(QStringLiteral("Nord"))), Company(2, Value::Text(QStringLiteral("Süd")))};
    // Weak pointers, because the tests check when the logic lets go of these objects. A shared_ptr
    // here would keep them alive and the "~SettingsReader" and "~ConnectionFactory" entries would
    // come too late.
    std::weak_ptr<FakeSettings> settings;
    std::weak_ptr<FakeFactory> factory;
    JournalWindow window{"Form1", j};
    std::unique_ptr<Form1Logic> logic;

    // Both lambdas read the fields of this object when they are called, not when they are set. A
    // test can therefore change stored, companies or the failure switches after construction, as
    // long as it does so before Form_Load. They hold this, so an Env has to stay where it was
    // built.
    Form1Env() {
        services.createConnectionFactory = [this] {
            auto f = std::make_shared<FakeFactory>(j);
            f->rows = companies;
            f->failure = openFailure;
            f->returnsNothing = openReturnsNothing;
            f->failClose = failClose;
            f->failQuery = failQuery;
            factory = f;
            return f;
        };
        services.createSettingsReader = [this] {
            auto s = std::make_shared<FakeSettings>(j);
            s->stored = stored;
            s->failure = readFailure;
            settings = s;
            return s;
        };
        logic = std::make_unique<Form1Logic>(state, services, window);
    }
    // Gives null when the state holds no connection, so a test has to check the result before it
    // looks at the queries.
    FakeConnection* connection() const { return dynamic_cast<FakeConnection*>(state.Connection.get()); }
};

// ---- start-up -------------------------------------------------------------------------------

struct StartCase {
    // Becomes the last part of the test name, so it must be unique in its table and consist of
    // letters and digits.
    const char* name;
    // Runs on a finished Form1Env just before Form_Load.
    std::function<void(Form1Env&)> arrange;
    std::vector<Box> boxes;
    // False when start-up has unloaded the form itself. After an error that ends in the standard
    // box the form stays loaded, only without companies.
    bool loaded;
    J journal;   // without the recordset's own entries
    int items;
    // Can be true with no items: in QueryFails the connection is open and stays in the state
    // although the list could not be filled.
    bool connected;
};

// Two cases throw this error. The expected box holds its text but not its number, unlike the
// standard box, which shows both.
const Error kUnreachable(-2147467259, QStringLiteral("Server nicht erreichbar"));

class Form1Start : public ::testing::TestWithParam<StartCase> {};

// Runs one start-up and compares everything it leaves behind: boxes, loaded flag, journal, list
// size and connection.
TEST_P(Form1Start, ReadsSettingOpensConnectionAndListsCompanies) {
    const StartCase& c = GetParam();
    Form1Env env;
    c.arrange(env);
    env.logic->Form_Load();

    ExpectBoxes(BoxesOf(env.boxes), c.boxes);
    EXPECT_EQ(env.logic->Loaded(), c.loaded);
    // Taking out the recordset's own entries keeps the tables short; "OpenRecordset" stays in.
    // Closing and dropping the recordset is checked in Form1Fill.
    EXPECT_EQ(Without(Without(*env.j, "Recordset"), "~Recordset"), c.journal);
    EXPECT_EQ(env.logic->ListView1().Count(), c.items);
    EXPECT_EQ(bool(env.state.Connection), c.connected);
    // The wait cursor is off whenever a box is open, and at the end.
    for (int d : env.boxes.cursorDepthAtBox) EXPECT_EQ(d, 0);
    EXPECT_EQ(env.cursor.depth, 0);
    // A start-up that gave up must leave nothing in the shared state. For a form that stays loaded
    // this is not asked: after an error the reader and the factory may still be held until the
    // unload.
    if (!c.loaded) {
        EXPECT_FALSE(env.state.Connection);
        EXPECT_FALSE(env.state.SettingsReader);
        EXPECT_FALSE(env.state.ConnectionFactory);
    }
}

// The cases fall into two groups. Without a usable setting, or when opening throws, there is one
// "Nicht möglich" box, then the reader is released, then the factory, then the form is unloaded.
// In the other group the form stays loaded: with a standard box if reading, creating the reader or
// the query fails, and with no box if opening merely returns nothing. A driver error with number 0
// still counts as a failure, because it was thrown.
INSTANTIATE_TEST_SUITE_P(
    Paths, Form1Start,
    ::testing::Values(
        StartCase{"NothingStored", [](Form1Env& e) { e.stored.reset(); },
                  {{MsgIcon::Critical, kNotPossible, kNoSetting}}, false,
                  {"ReadSetting", "~SettingsReader", "~ConnectionFactory", "Form1.Unload"}, 0, false},
        StartCase{"EmptyText", [](Form1Env& e) { e.stored = Value::Text(QString()); },
                  {{MsgIcon::Critical, kNotPossible, kNoSetting}}, false,
                  {"ReadSetting", "~SettingsReader", "~ConnectionFactory", "Form1.Unload"}, 0, false},
        StartCase{"BlanksAreAConnectString",
                  [](Form1Env& e) {
                      // Blanks are not trimmed away, so this text counts as a connect string and
                      // opening is tried. That is why the journal has "OpenConnection" here, which
                      // it lacks in NothingStored.
                      e.stored = Value::Text(QStringLiteral("   "));
                      e.openFailure = [] { throw kUnreachable; };
                  },
                  {{MsgIcon::Critical, kNotPossible, kOpenFailed + QStringLiteral("Server nicht erreichbar")}}, false,
                  {"ReadSetting", "OpenConnection", "~SettingsReader", "~ConnectionFactory", "Form1.Unload"}, 0, false},
        StartCase{"OpeningFailsWithNegativeNumber", [](Form1Env& e) { e.openFailure = [] { throw kUnreachable; }; },
                  {{MsgIcon::Critical, kNotPossible, kOpenFailed + QStringLiteral("Server nicht erreichbar")}}, false,
                  {"ReadSetting", "OpenConnection", "~SettingsReader", "~ConnectionFactory", "Form1.Unload"}, 0, false},
        StartCase{"OpeningFailsWithNumberZero",
                  [](Form1Env& e) { e.openFailure = [] { throw Error(0, QStringLiteral("Treiber meldet nichts")); }; },
                  {{MsgIcon::Critical, kNotPossible, kOpenFailed + QStringLiteral("Treiber meldet nichts")}}, false,
                  {"ReadSetting", "OpenConnection", "~SettingsReader", "~ConnectionFactory", "Form1.Unload"}, 0, false},
        StartCase{"NullSettingGoesToTheErrorBox", [](Form1Env& e) { e.stored = Value::Null(); },
                  {StandardBox(QStringLiteral(" 94"), DescriptionOf(94))}, true, {"ReadSetting"}, 0, false},
        StartCase{"ReadingFails",
                  [](Form1Env& e) {
                      // The error carries its own text, and the box has to show that text beside
                      // the number -2147024891.
                      e.readFailure = [] { throw Error(ErrorNo::SettingsFailed, QStringLiteral("Einstellungen gesperrt")); };
                  },
                  {StandardBox(QStringLiteral("-2147024891"), QStringLiteral("Einstellungen gesperrt"))}, true,
                  {"ReadSetting"}, 0, false},
        StartCase{"SettingsReaderCannotBeCreated",
                  [](Form1Env& e) {
                      // Replaces the creating function itself, so no reader ever exists. The
                      // expected journal is empty: there is neither a "ReadSetting" nor a release.
                      e.services.createSettingsReader = []() -> std::shared_ptr<SettingsReader> {
                          throw Error(429, QStringLiteral("Objekt nicht erstellbar"));
                      };
                  },
                  {StandardBox(QStringLiteral(" 429"), QStringLiteral("Objekt nicht erstellbar"))}, true, {}, 0, false},
        StartCase{"OpeningGivesNoObject", [](Form1Env& e) { e.openReturnsNothing = true; }, {}, true,
                  {"ReadSetting", "OpenConnection"}, 0, false},
        StartCase{"GoodString", [](Form1Env&) {}, {}, true, {"ReadSetting", "OpenConnection", "OpenRecordset"}, 2, true},
        StartCase{"QueryFails", [](Form1Env& e) { e.failQuery = true; },
                  {StandardBox(QStringLiteral("-2147217900"), QStringLiteral("Abfrage fehlgeschlagen"))}, true,
                  {"ReadSetting", "OpenConnection", "OpenRecordset"}, 0, true}),
    [](const auto& p) { return std::string(p.param.name); });

// A plain TEST beside the parameterised class of the same name. It runs as Form1Start, while the
// table cases run as Paths/Form1Start, so a test filter has to cover both.
TEST(Form1Start, PassesTheFixedSettingNamesAndFreshArguments) {
    Form1Env env;
    // The blanks on both sides show that the text reaches the factory unchanged.
    env.stored = Value::Text(QStringLiteral("  Provider=X  "));
    env.logic->Form_Load();
    // Locking succeeds only while someone still owns the reader, so this also checks that a
    // successful start-up keeps it. The same holds for the factory below.
    auto s = env.settings.lock();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->asked, (std::vector<QString>{QStringLiteral("Borvane"), QStringLiteral("App7316"),
                                              QStringLiteral("ConnectStringADO")}));
    EXPECT_EQ(s->askedDefault, Value::Text(QString()));
    auto f = env.factory.lock();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->connectString, QStringLiteral("  Provider=X  "));  // untrimmed
    EXPECT_EQ(f->args.options, 0);
    EXPECT_EQ(f->args.mode, 0);
    EXPECT_EQ(f->args.extra, QString());
    ASSERT_TRUE(env.connection());
    // Start-up sends exactly one query; the size is checked fatally because the next line takes
    // element 0.
    ASSERT_EQ(env.connection()->queries.size(), 1u);
    const SentQuery& q = env.connection()->queries[0];
    EXPECT_EQ(q.sql, QStringLiteral("SELECT CompCompId, CompDescription1 FROM Company ORDER BY CompCompId"));
    // Compared as one tuple in the order cursorType, lockType, options. Form2's query is expected
    // to carry the same three values.
    EXPECT_EQ(std::tie(q.cursorType, q.lockType, q.options), std::make_tuple(4, 0, 3));
}

// ---- company list ---------------------------------------------------------------------------

struct FillCase {
    const char* name;
    std::vector<Row> rows;
    ListRows items;   // key, text, name
    // 0 after a complete fill with at least one row, -1 for an empty list and also after a fill
    // that broke off. Rows that were added before the error stay in the list but none is selected.
    int selected;
    std::vector<Box> boxes;
    // False when an error ended the fill: the recordset is then dropped without a Close call.
    bool cursorClosed;
};

class Form1Fill : public ::testing::TestWithParam<FillCase> {};

TEST_P(Form1Fill, ListsCompaniesInQueryOrder) {
    const FillCase& c = GetParam();
    Form1Env env;
    // Must come before Form_Load, because the factory copies the rows at the moment it is created.
    env.companies = c.rows;
    env.logic->Form_Load();

    const ListViewModel& list = env.logic->ListView1();
    // ExpectRows is a helper, and a fatal failure inside it would only leave the helper. The macro
    // ends the test too, so the later checks do not run on a list of the wrong shape.
    ASSERT_NO_FATAL_FAILURE(ExpectRows(list, c.items));
    EXPECT_EQ(list.SelectedRow(), c.selected);
    ExpectBoxes(BoxesOf(env.boxes), c.boxes);
    const auto& j = *env.j;
    // Counts whole entries, so "OpenRecordset" and "~Recordset" are not mixed up with the close.
    EXPECT_EQ(std::count(j.begin(), j.end(), "Recordset.Close"), c.cursorClosed ? 1 : 0);
    EXPECT_EQ(std::count(j.begin(), j.end(), "~Recordset"), 1);   // dropped either way
    EXPECT_EQ(env.cursor.depth, 0);
}

// Ids become the key with "ID" in front and the text without a leading blank: -5 gives "ID-5" and
// "-5", and 0 is an ordinary id. A Null name is allowed, a Null id is not. An error stops at the
// row that caused it: with ids 1, 2, 2, 3 the second 2 would repeat the key "ID2", so error 35602
// appears, "B2" is not listed and row 3 is not reached.
INSTANTIATE_TEST_SUITE_P(
    Rows, Form1Fill,
    ::testing::Values(
        FillCase{"Empty", {}, {}, -1, {}, true},
        FillCase{"KeysTextsAndNames",
                 {Company(-5, Value::Text(QStringLiteral("West"))), Company(0, Value::Text(QStringLiteral("Null"))),
                  Company(12, Value::Text(QStringLiteral("Nord")))},
                 {{"ID-5", "-5", "West"}, {"ID0", "0", "Null"}, {"ID12", "12", "Nord"}}, 0, {}, true},
        FillCase{"NullNameGivesAnEmptyCell", {Company(3, Value::Null())}, {{"ID3", "3", ""}}, 0, {}, true},
        FillCase{"NullIdStopsTheFill",
                 {Company(1, Value::Text(QStringLiteral("A"))), Company(2, Value::Text(QStringLiteral("B"))),
                  {{QStringLiteral("CompCompId"), Value::Null()}, {QStringLiteral("CompDescription1"), Value::Text("C")}},
                  Company(4, Value::Text(QStringLiteral("D")))},
                 {{"ID1", "1", "A"}, {"ID2", "2", "B"}}, -1, {StandardBox(QStringLiteral(" 94"), DescriptionOf(94))},
                 false},
        FillCase{"TextIdStopsTheFill",
                 {{{QStringLiteral("CompCompId"), Value::Text(QStringLiteral("Nord"))},
                   {QStringLiteral("CompDescription1"), Value::Text("C")}}},
                 {}, -1, {StandardBox(QStringLiteral(" 13"), DescriptionOf(13))}, false},
        FillCase{"MissingColumnStopsTheFill",
                 {Company(1, Value::Text(QStringLiteral("A"))), {{QStringLiteral("CompCompId"), Value::Number(2)}}},
                 {{"ID1", "1", "A"}, {"ID2", "2", ""}}, -1,   // the item came before its name failed
                 {StandardBox(QStringLiteral(" 3265"), QStringLiteral("Spalte fehlt: CompDescription1"))}, false},
        FillCase{"DuplicateIdStopsAfterTheFirst",
                 {Company(1, Value::Text(QStringLiteral("A"))), Company(2, Value::Text(QStringLiteral("B"))),
                  Company(2, Value::Text(QStringLiteral("B2"))), Company(3, Value::Text(QStringLiteral("C")))},
                 {{"ID1", "1", "A"}, {"ID2", "2", "B"}}, -1,
                 {StandardBox(QStringLiteral(" 35602"), DescriptionOf(ErrorNo::DuplicateKey))}, false}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- unload ---------------------------------------------------------------------------------

struct UnloadCase {
    const char* name;
    // Prepares the start-up that comes before the unload, not the unload itself.
    std::function<void(Form1Env&)> arrange;
    bool byCancel;   // cmdCancel_Click, else the close box (the view runs Form_Unload)
    J journal;       // what happens from the unload on
};

class Form1Unload : public ::testing::TestWithParam<UnloadCase> {};

// Loads the form, unloads it by one of the two ways, then tries both ways again and looks at the
// part of the journal written since the load.
TEST_P(Form1Unload, ReleasesInOrderAndClosesOnlyAnOpenConnection) {
    const UnloadCase& c = GetParam();
    Form1Env env;
    c.arrange(env);
    // Set so that the last line can show that unloading clears the three objects but leaves the
    // chosen company alone.
    env.state.SelectedCompanyId = 12;
    env.logic->Form_Load();
    // Fatal, because with a form that had already unloaded itself the rest would test nothing.
    ASSERT_TRUE(env.logic->Loaded());
    // The journal already holds the entries of start-up. This marks where they end, so that the
    // tables list only what the unload adds.
    const size_t before = env.j->size();
    const size_t boxesBefore = env.boxes.boxes.size();

    if (c.byCancel)
        env.logic->cmdCancel_Click();
    else
        env.logic->Form_Unload();
    // A second unload does nothing more.
    env.logic->Form_Unload();
    // The repeated calls come before the comparison. A second "Connection.Close" or "Form1.Unload"
    // would lengthen the journal and fail the case.
    env.logic->cmdCancel_Click();

    // The order counts as well: reader, then Close, then the connection, then the factory.
    EXPECT_EQ(J(env.j->begin() + before, env.j->end()), c.journal);
    // A count and not zero, because AfterAStartError has already shown one box during start-up. A
    // Close that fails must not add another.
    EXPECT_EQ(env.boxes.boxes.size(), boxesBefore);
    EXPECT_FALSE(env.logic->Loaded());
    EXPECT_FALSE(env.state.SettingsReader);
    EXPECT_FALSE(env.state.Connection);
    EXPECT_FALSE(env.state.ConnectionFactory);
    EXPECT_EQ(env.state.SelectedCompanyId, 12);
}

// Cancel has to ask the window to unload, so its journals end in "Form1.Unload". With the close
// box the view is already unloading and the entry must be missing. FailingCloseStopsNothing
// expects the same journal as CancelWithConnection: the error of Close is swallowed and the
// releases after it still happen. Without a connection no Close is tried.
INSTANTIATE_TEST_SUITE_P(
    Paths, Form1Unload,
    ::testing::Values(
        UnloadCase{"CancelWithConnection", [](Form1Env&) {}, true,
                   {"~SettingsReader", "Connection.Close", "~Connection", "~ConnectionFactory", "Form1.Unload"}},
        UnloadCase{"CloseBoxWithConnection", [](Form1Env&) {}, false,
                   {"~SettingsReader", "Connection.Close", "~Connection", "~ConnectionFactory"}},
        UnloadCase{"FailingCloseStopsNothing", [](Form1Env& e) { e.failClose = true; }, true,
                   {"~SettingsReader", "Connection.Close", "~Connection", "~ConnectionFactory", "Form1.Unload"}},
        UnloadCase{"NoConnectionNoClose", [](Form1Env& e) { e.openReturnsNothing = true; }, true,
                   {"~SettingsReader", "~ConnectionFactory", "Form1.Unload"}},
        UnloadCase{"AfterAStartError", [](Form1Env& e) { e.stored = Value::Null(); }, false,
                   {"~SettingsReader", "~ConnectionFactory"}}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- window chain ---------------------------------------------------------------------------

struct ChainEnv : Form1Env {
    std::function<void()> form2Choice;   // what the user does while Form2 is open
    // The same hook for Form3; left empty, the window simply closes again.
    std::function<void()> form3Show;
    ChainEnv() {
        services.createForm2 = [this] {
            auto w = std::make_unique<FakeModalWindow>("Form2", j);
            // Written when Form2 loads, so the journal proves that the company was stored before
            // the window was opened and not just at some time.
            w->onLoad = [this] { j->push_back("company=" + std::to_string(state.SelectedCompanyId)); };
            // The hook is looked up when the window is shown, so a test can set it after
            // construction. Without one, Form2 closes with no order chosen.
            w->onShow = [this] { if (form2Choice) form2Choice(); };
            return w;
        };
        services.createForm3 = [this] {
            auto w = std::make_unique<FakeModalWindow>("Form3", j);
            w->onLoad = [this] { j->push_back("order=" + std::to_string(state.SelectedOrderId)); };
            w->onShow = [this] { if (form3Show) form3Show(); };
            // The fake editor clears the order when it unloads. In the normal path the 0 expected
            // at the end comes from here; where Form3 is never created, the logic has to clear it.
            w->onUnload = [this] { state.SelectedOrderId = 0; };
            return w;
        };
        // Set directly and not through Show, so that the journal starts with "Form1.Hide".
        window.visible = true;
    }
    // The rows are added first because selected is an index into them; -1 selects none.
    void items(const std::vector<std::pair<QString, QString>>& keyText, int selected) {
        for (const auto& [k, t] : keyText) logic->ListView1().Add(k, t);
        logic->ListView1().SetSelected(selected);
    }
};

struct ChainCase {
    const char* name;
    std::vector<std::pair<QString, QString>> items;
    int selected;
    std::function<void(ChainEnv&)> arrange;
    J journal;
    std::vector<Box> boxes;
    // Tells how far the chain got: still 7 if no company was read, otherwise the id of the
    // selected row, even when a later window failed.
    int32_t companyAfter;
};

// An information box, not a critical one: a double-click without a selection is no error, and
// Form1 is not even hidden for it.
const Box kNoCompany{MsgIcon::Information, QStringLiteral("Nicht möglich"), QStringLiteral("Kein Mandant ausgewählt!")};

class Form1Chain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(Form1Chain, RunsTheModalWindowsForTheSelectedCompany) {
    const ChainCase& c = GetParam();
    ChainEnv env;
    // No item in the tables has the id 7, so an id that was not overwritten can be recognised.
    env.state.SelectedCompanyId = 7;
    env.items(c.items, c.selected);
    c.arrange(env);

    env.logic->ListView1_DblClick();

    EXPECT_EQ(*env.j, c.journal);
    ExpectBoxes(BoxesOf(env.boxes), c.boxes);
    EXPECT_EQ(env.state.SelectedCompanyId, c.companyAfter);
    EXPECT_EQ(env.state.SelectedOrderId, 0);
    EXPECT_TRUE(env.window.visible);   // Form1 is always usable afterwards
    // List and selection unchanged.
    EXPECT_EQ(env.logic->ListView1().Count(), int(c.items.size()));
    // The chain must not touch the selection, since the next double-click starts from it.
    EXPECT_EQ(env.logic->ListView1().SelectedRow(), c.selected);
}

// Key and text of the second item differ on purpose. The expected "company=12" shows that the id
// is read from the text; reading the key would give 99.
const std::vector<std::pair<QString, QString>> kTwo{{"ID3", "3"}, {"ID99", "12"}};

// Form2 is unloaded before Form3 loads, so the two are not open together. Form3 follows only if an
// order was chosen. The text "2147483648" is one more than the largest 32-bit value, 2147483647:
// error 6 is shown, the company stays 7, and since Form1 was hidden before the conversion it has
// to be shown again.
INSTANTIATE_TEST_SUITE_P(
    Paths, Form1Chain,
    ::testing::Values(
        ChainCase{"EmptyList", {}, -1, [](ChainEnv&) {}, {}, {kNoCompany}, 7},
        ChainCase{"NoSelectedItem", kTwo, -1, [](ChainEnv&) {}, {}, {kNoCompany}, 7},
        ChainCase{"OrderChosen", kTwo, 1, [](ChainEnv& e) { e.form2Choice = [&e] { e.state.SelectedOrderId = 815; }; },
                  {"Form1.Hide", "Form2.Load", "company=12", "Form2.ShowModal", "Form2.Unload", "Form3.Load",
                   "order=815", "Form3.ShowModal", "Form3.Unload", "Form1.Show"},
                  {}, 12},
        ChainCase{"Form2ClosedWithoutChoice", kTwo, 0, [](ChainEnv&) {},
                  {"Form1.Hide", "Form2.Load", "company=3", "Form2.ShowModal", "Form2.Unload", "Form1.Show"}, {}, 3},
        ChainCase{"IdOutsideThe32BitRange", {{"ID1", "2147483648"}}, 0, [](ChainEnv&) {},
                  {"Form1.Hide", "Form1.Show"}, {StandardBox(QStringLiteral(" 6"), DescriptionOf(6))}, 7},
        ChainCase{"Form2CannotBeCreated", kTwo, 1,
                  [](ChainEnv& e) {
                      // The company is already stored when this throws, hence 12 and not 7
                      // afterwards. There is no Form2 entry in the journal because no window came
                      // into being.
                      e.services.createForm2 = []() -> std::unique_ptr<ModalWindow> {
                          throw Error(429, QStringLiteral("Fenster nicht erstellbar"));
                      };
                  },
                  {"Form1.Hide", "Form1.Show"}, {StandardBox(QStringLiteral(" 429"), QStringLiteral("Fenster nicht erstellbar"))},
                  12},
        // A failing editor must not leave the chosen order behind for the next round.
        ChainCase{"Form3CannotBeCreated", kTwo, 1,
                  [](ChainEnv& e) {
                      e.form2Choice = [&e] { e.state.SelectedOrderId = 815; };
                      // No Form3 exists here, so its onUnload cannot reset 815.
                      e.services.createForm3 = []() -> std::unique_ptr<ModalWindow> {
                          throw Error(429, QStringLiteral("Editor nicht erstellbar"));
                      };
                  },
                  {"Form1.Hide", "Form2.Load", "company=12", "Form2.ShowModal", "Form2.Unload", "Form1.Show"},
                  {StandardBox(QStringLiteral(" 429"), QStringLiteral("Editor nicht erstellbar"))}, 12},
        ChainCase{"EditorFailsWhileOpen", kTwo, 1,
                  [](ChainEnv& e) {
                      e.form2Choice = [&e] { e.state.SelectedOrderId = 815; };
                      // Thrown from within ShowModal. The journal still expects "Form3.Unload" and
                      // then "Form1.Show", and the box shows the text of the error, not the
                      // standard description of number 6.
                      e.form3Show = [] { throw Error(ErrorNo::Overflow, QStringLiteral("Überlauf")); };
                  },
                  {"Form1.Hide", "Form2.Load", "company=12", "Form2.ShowModal", "Form2.Unload", "Form3.Load",
                   "order=815", "Form3.ShowModal", "Form3.Unload", "Form1.Show"},
                  {StandardBox(QStringLiteral(" 6"), QStringLiteral("Überlauf"))}, 12}),
    [](const auto& p) { return std::string(p.param.name); });

// Anything thrown, not only our own errors, ends in one box and Form1 comes back.
TEST(Form1Chain, ForeignExceptionGivesOneBoxAndForm1Back) {
    ChainEnv env;
    env.items(kTwo, 1);
    // Not an app Error, so it has no number to show. Only the title, the icon and the number of
    // boxes are checked, not the text.
    env.form2Choice = [] { throw std::runtime_error("kaputt"); };
    env.logic->ListView1_DblClick();
    ASSERT_EQ(env.boxes.boxes.size(), 1u);
    EXPECT_EQ(env.boxes.boxes[0].title, QStringLiteral("Fehler"));
    EXPECT_EQ(env.boxes.boxes[0].icon, MsgIcon::Critical);
    // Form2 is unloaded although its ShowModal threw, and Form3 is not reached.
    EXPECT_EQ(*env.j, (J{"Form1.Hide", "Form2.Load", "company=12", "Form2.ShowModal", "Form2.Unload", "Form1.Show"}));
    EXPECT_TRUE(env.window.visible);
}

// After a chain the same company is selected, and the next double-click runs the chain again.
TEST(Form1Chain, SecondDoubleClickRunsTheChainAgain) {
    ChainEnv env;
    env.items(kTwo, 1);
    int round = 0;
    // The first round chooses 815 and goes on to Form3. The second gives 0, which counts as no
    // choice, so its journal ends after Form2.
    env.form2Choice = [&] { env.state.SelectedOrderId = ++round == 1 ? 815 : 0; };
    env.logic->ListView1_DblClick();
    env.logic->ListView1_DblClick();
    EXPECT_EQ(*env.j, (J{"Form1.Hide", "Form2.Load", "company=12", "Form2.ShowModal", "Form2.Unload", "Form3.Load",
                         "order=815", "Form3.ShowModal", "Form3.Unload", "Form1.Show",
                         "Form1.Hide", "Form2.Load", "company=12", "Form2.ShowModal", "Form2.Unload", "Form1.Show"}));
    EXPECT_TRUE(env.boxes.boxes.empty());
    EXPECT_EQ(env.logic->ListView1().SelectedRow(), 1);
}

}  // namespace
}  // namespace app::test
