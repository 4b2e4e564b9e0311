// Order selection window without widgets: the order query, the fill, the layout, the choice.
#include "Fakes.h"
#include "common/ErrorBoxes.h"
#include "forms/Form2/Form2Logic.h"
#include "support/ListRows.h"
#include <gtest/gtest.h>

namespace app::test {
namespace {

using J = std::vector<std::string>;

// Takes all three columns as Values, so that a case can put Null into any of them.
Row Order(Value id, Value description, Value date) {
    return {{QStringLiteral("MaPrProcessId"), std::move(id)},
            {QStringLiteral("SuPrDescription"), std::move(description)},
            {QStringLiteral("SuPrPrintDate"), std::move(date)}};
}
// Short form for cases where only id and description matter; the date is Null and shows as an
// empty cell.
Row Order(double id, const char* description) {
    return Order(Value::Number(id), Value::Text(QString::fromUtf8(description)), Value::Null());
}

// As in the standard error box, the number text brings its own leading blank when it is not
// negative: " 94", but "-2147217900".
QString StandardText(const QString& numberText, const QString& description) {
    return QStringLiteral("Fehler:\r\nFehlernummer: ") + numberText + QStringLiteral("\r\nFehlertext: ") + description;
}

// Puts a ready connection and company 12 straight into the state, so that Form2 can be tested
// without a start-up of Form1.
struct Form2Env {
    Journal j = NewJournal();
    Module1 state;
    ScriptedWaitCursor cursor;
    CursorAwareBoxes boxes{cursor};
    FormServices services{boxes, cursor};
    JournalWindow window{"Form2", j};
    // Held here as well as in the state. A test can still read the queries or set failQuery
    // through it, even after the state has dropped its own pointer.
    std::shared_ptr<FakeConnection> connection;
    std::unique_ptr<Form2Logic> logic;

    explicit Form2Env(std::vector<Row> rows = {}) {
        connection = std::make_shared<FakeConnection>(std::move(rows), j);
        state.Connection = connection;
        state.SelectedCompanyId = 12;
        logic = std::make_unique<Form2Logic>(state, services, window);
    }
};

// ---- the query text -------------------------------------------------------------------------

struct QueryCase {
    int32_t company;
    const char* sql;
};

class Form2Query : public ::testing::TestWithParam<QueryCase> {};

TEST_P(Form2Query, SendsTheExactText) {
    Form2Env env;
    // Has to be set before Form_Load, which builds and sends the query.
    env.state.SelectedCompanyId = GetParam().company;
    env.logic->Form_Load();
    ASSERT_EQ(env.connection->queries.size(), 1u);
    const SentQuery& q = env.connection->queries[0];
    // Compares the whole text, so each blank counts.
    EXPECT_EQ(q.sql.toStdString(), GetParam().sql);
    EXPECT_EQ(std::tie(q.cursorType, q.lockType, q.options), std::make_tuple(4, 0, 3));
}

// A number that is not negative keeps a blank in its sign position. This gives two blanks in "=
// 12" and "=  0" but one in "= -3". There is none between the closing bracket and ORDER. The last
// case takes the smallest 32-bit value through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Companies, Form2Query,
    ::testing::Values(
        QueryCase{12, "SELECT TOP 50 MaPrProcessId, SuPrDescription, SuPrPrintDate FROM Q7316_Auftrags_Liste_G_Status "
                      "WHERE (MaPrCompanyId =  12)ORDER BY MaPrProcessId DESC"},
        QueryCase{0, "SELECT TOP 50 MaPrProcessId, SuPrDescription, SuPrPrintDate FROM Q7316_Auftrags_Liste_G_Status "
                     "WHERE (MaPrCompanyId =  0)ORDER BY MaPrProcessId DESC"},
        QueryCase{-3, "SELECT TOP 50 MaPrProcessId, SuPrDescription, SuPrPrintDate FROM Q7316_Auftrags_Liste_G_Status "
                      "WHERE (MaPrCompanyId = -3)ORDER BY MaPrProcessId DESC"},
        QueryCase{INT32_MIN, "SELECT TOP 50 MaPrProcessId, SuPrDescription, SuPrPrintDate FROM "
                             "Q7316_Auftrags_Liste_G_Status WHERE (MaPrCompanyId = -2147483648)ORDER BY MaPrProcessId DESC"}));

// ---- the fill -------------------------------------------------------------------------------

const QDateTime kPrinted(QDate(2024, 3, 5), QTime(14, 30));

// Has no field for the selection, because the test expects -1 in all cases.
struct FillCase {
    const char* name;
    std::vector<Row> rows;
    ListRows items;   // key, text, description, date
    QString boxText;   // empty: no box
    // False when an error broke off the fill; the recordset is then dropped without being closed.
    bool cursorClosed;
};

class Form2Fill : public ::testing::TestWithParam<FillCase> {};

TEST_P(Form2Fill, ListsOrdersUnderTheWaitCursor) {
    const FillCase& c = GetParam();
    Form2Env env(c.rows);
    env.logic->Form_Load();

    const ListViewModel& list = env.logic->ListView1();
    ASSERT_NO_FATAL_FAILURE(ExpectRows(list, c.items));
    // Unlike Form1, which selects its first row, Form2 leaves the choice open even after a
    // complete fill.
    EXPECT_EQ(list.SelectedRow(), -1);
    if (c.boxText.isEmpty()) {
        EXPECT_TRUE(env.boxes.boxes.empty());
    } else {
        ASSERT_EQ(env.boxes.boxes.size(), 1u);
        EXPECT_EQ(env.boxes.boxes[0].icon, MsgIcon::Critical);
        EXPECT_EQ(env.boxes.boxes[0].buttons, MsgButtons::Ok);
        EXPECT_EQ(env.boxes.boxes[0].title, QStringLiteral("Fehler"));
        EXPECT_EQ(env.boxes.boxes[0].text, c.boxText);
        // The hourglass stays while the box is open and goes once it is closed.
        EXPECT_EQ(env.boxes.cursorDepthAtBox[0], 1);
    }
    // Depth 0 alone would also be true if the cursor had never been switched on. Counting one
    // begin and one end proves that the fill ran under it exactly once.
    EXPECT_EQ(env.cursor.begins, 1);
    EXPECT_EQ(env.cursor.ends, 1);
    EXPECT_EQ(env.cursor.depth, 0);
    const J& j = *env.j;
    EXPECT_EQ(std::count(j.begin(), j.end(), "Recordset.Close"), c.cursorClosed ? 1 : 0);
    EXPECT_EQ(std::count(j.begin(), j.end(), "~Recordset"), 1);
    // Loading must neither show the window nor unload it, even when the fill failed.
    EXPECT_TRUE(env.window.visible == false && std::count(j.begin(), j.end(), "Form2.Unload") == 0);
}

// Null is allowed in description and date and gives an empty cell, but a Null id stops the fill
// with error 94. With ids 9, 8, 8, 7 the list ends after the first 8. In MissingColumnStops the
// row has only its id: the item is added first, then reading the description fails, so "ID5" stays
// with empty cells and the message names SuPrDescription.
INSTANTIATE_TEST_SUITE_P(
    Rows, Form2Fill,
    ::testing::Values(
        FillCase{"NoOrders", {}, {}, {}, true},
        FillCase{"NullDescriptionAndNullDate",
                 {Order(Value::Number(815), Value::Null(), Value::Date(kPrinted)),
                  Order(Value::Number(814), Value::Text(QStringLiteral("Umbau")), Value::Null()),
                  Order(Value::Number(-2), Value::Null(), Value::Null())},
                 {{"ID815", "815", "", Value::Date(kPrinted).ToText()}, {"ID814", "814", "Umbau", ""}, {"ID-2", "-2", "", ""}},
                 {}, true},
        FillCase{"NullIdStops",
                 {Order(9, "a"), Order(Value::Null(), Value::Text("b"), Value::Null()), Order(7, "c")},
                 {{"ID9", "9", "a", ""}}, StandardText(QStringLiteral(" 94"), DescriptionOf(94)), false},
        FillCase{"DuplicateIdStopsAfterTheFirst",
                 {Order(9, "a"), Order(8, "b"), Order(8, "b2"), Order(7, "c")},
                 {{"ID9", "9", "a", ""}, {"ID8", "8", "b", ""}},
                 StandardText(QStringLiteral(" 35602"), DescriptionOf(ErrorNo::DuplicateKey)), false},
        FillCase{"MissingColumnStops",
                 {{{QStringLiteral("MaPrProcessId"), Value::Number(5)}}},
                 {{"ID5", "5", "", ""}},
                 StandardText(QStringLiteral(" 3265"), QStringLiteral("Spalte fehlt: SuPrDescription")), false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Form2Load, FailingQueryOrMissingConnectionGivesOneBoxAndCursorBack) {
    for (bool noConnection : {false, true}) {
        Form2Env env;
        // Set in both rounds. In the second one error 91 is expected all the same, because without
        // a connection the query is never sent.
        env.connection->failQuery = true;
        if (noConnection) env.state.Connection.reset();
        env.logic->Form_Load();
        ASSERT_EQ(env.boxes.boxes.size(), 1u) << noConnection;
        EXPECT_EQ(env.boxes.boxes[0].text,
                  noConnection ? StandardText(QStringLiteral(" 91"), DescriptionOf(91))
                               : StandardText(QStringLiteral("-2147217900"), QStringLiteral("Abfrage fehlgeschlagen")));
        // The cursor is already on when the connection is missing, so it must be switched on
        // before the connection is first used, and off again after the box.
        EXPECT_EQ(env.boxes.cursorDepthAtBox[0], 1);
        EXPECT_EQ(env.cursor.depth, 0);
        EXPECT_EQ(env.logic->ListView1().Count(), 0);
    }
}

// ---- layout ---------------------------------------------------------------------------------

TEST(Form2Resize, ListFillsTheWindowLessMarginsAndKeepsItsBoundsWhenTooSmall) {
    struct Step {
        float w, h;
        TwipsBounds expected;
    };
    // The list keeps a margin of 60 on each side, so its size is the window's less 120: 8820 x
    // 5880 gives 8700 x 5760. Exactly 120 is still accepted and gives 0. Below that in either
    // direction the whole step is refused: at 119 x 5000 the height would fit but is not taken
    // over either. The order of the steps matters, because a refused one expects the bounds of the
    // step before.
    const std::vector<Step> steps{
        {8820, 5880, {60, 60, 8700, 5760}},
        {120, 120, {60, 60, 0, 0}},
        {4000.5f, 3000, {60, 60, 3880.5, 2880}},
        {119, 5000, {60, 60, 3880.5, 2880}},   // refused: keeps the previous bounds
        {5000, 100, {60, 60, 3880.5, 2880}},
        {0, 0, {60, 60, 3880.5, 2880}},        // minimised
        {9000, 6000, {60, 60, 8880, 5880}},    // enlarged again
    };
    // One window for all steps, as the kept bounds have to survive from one resize to the next.
    Form2Env env;
    for (const Step& s : steps) {
        env.logic->Form_Resize(s.w, s.h);
        EXPECT_EQ(env.logic->ListView1Bounds(), s.expected) << s.w << " x " << s.h;
    }
    EXPECT_TRUE(env.boxes.boxes.empty());
}

// ---- the choice -----------------------------------------------------------------------------

struct ChoiceCase {
    const char* name;
    std::vector<std::pair<QString, QString>> items;
    int selected;
    // Stays 4, the value set before the double-click, when nothing could be chosen.
    int32_t orderAfter;
    bool unloaded;
    QString boxText;
};

class Form2Choice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Form2Choice, StoresTheOrderReadFromTheItemTextAndUnloads) {
    const ChoiceCase& c = GetParam();
    Form2Env env;
    // No item in the table has the number 4, so an order that was overwritten shows up.
    env.state.SelectedOrderId = 4;
    // The list is filled directly, without Form_Load, which lets a case give an item a key and a
    // text that do not match.
    for (const auto& [k, t] : c.items) env.logic->ListView1().Add(k, t);
    env.logic->ListView1().SetSelected(c.selected);

    env.logic->ListView1_DblClick();

    EXPECT_EQ(env.state.SelectedOrderId, c.orderAfter);
    const J& j = *env.j;
    EXPECT_EQ(std::count(j.begin(), j.end(), "Form2.Unload"), c.unloaded ? 1 : 0);
    if (c.boxText.isEmpty()) {
        EXPECT_TRUE(env.boxes.boxes.empty());
    } else {
        ASSERT_EQ(env.boxes.boxes.size(), 1u);
        EXPECT_EQ(env.boxes.boxes[0].text, c.boxText);
    }
}

// Without a selection the double-click does nothing and shows no box, whereas Form1 reports it.
// TextNotKey has key "ID1" and text "77" and must store 77. Negative numbers are valid orders.
// "2147483648" is one above the 32-bit range: box with error 6, the order stays 4 and the window
// stays open for another choice.
INSTANTIATE_TEST_SUITE_P(
    Items, Form2Choice,
    ::testing::Values(
        ChoiceCase{"EmptyList", {}, -1, 4, false, {}},
        ChoiceCase{"NoSelection", {{"ID815", "815"}}, -1, 4, false, {}},
        ChoiceCase{"Order815", {{"ID816", "816"}, {"ID815", "815"}}, 1, 815, true, {}},
        ChoiceCase{"TextNotKey", {{"ID1", "77"}}, 0, 77, true, {}},
        ChoiceCase{"Negative", {{"ID-8", "-8"}}, 0, -8, true, {}},
        ChoiceCase{"OutsideThe32BitRange", {{"ID1", "2147483648"}}, 0, 4, false,
                   StandardText(QStringLiteral(" 6"), DescriptionOf(6))}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace app::test
