// Text is stored exactly or refused clearly, on every route: what a column can hold comes back
// byte for byte (through the route and as the database holds it), what it cannot is refused by
// ValidatePositions (and SavePositions) with a text that names the row, the field and the
// character, and never shows the character itself.
#include "ReliabilityDb.h"
#include "support/TestDb.h"

#include "common/Error.h"
#include "components/db/QtDb.h"
#include "components/positions/PositionRules.h"
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace app::test {
namespace {

// Runs difficult texts through the position component and compares what comes back with what went
// in. Each test runs once per route: the fixture makes and seeds a database, then opens conn_ to
// it through the driver under test. Position sets are loaded and saved over conn_, while setup,
// raw bytes and row counts go through db_, so a driver's own conversions cannot hide a change. Two
// tables of texts feed the tests, one of texts that must survive and one of texts that must be
// refused.
enum class Route { SQLite, PostgreSQL, OdbcPostgreSQL, OdbcSQLite };

// Becomes part of the test name, where GoogleTest accepts only ASCII letters, digits and
// underscores.
std::string RouteName(const ::testing::TestParamInfo<Route>& info) {
    switch (info.param) {
    case Route::SQLite: return "SQLite";
    case Route::PostgreSQL: return "PostgreSQL";
    case Route::OdbcPostgreSQL: return "ODBC_PostgreSQL";
    default: return "ODBC_SQLite";
    }
}

// Not QString::fromUcs4: its UTF-32 decoder drops a leading U+FEFF.
QString U(char32_t c) {
    if (c <= 0xFFFF) return QString(QChar(static_cast<char16_t>(c)));
    // Above U+FFFF a QString needs two units: U+1F600 becomes D83D DE00.
    const QChar pair[2] = {QChar(QChar::highSurrogate(c)), QChar(QChar::lowSurrogate(c))};
    return QString(pair, 2);
}
// Takes the unit unchecked, so it can build what a string literal cannot hold, such as half a
// surrogate pair.
QString Unit16(char16_t c) { return QString(QChar(c)); }

struct Stored {
    const char* name;
    QString text;
};
// The test stores each text whole as description and its first 40 units as part number. A longer
// case must not have a surrogate pair across that cut, since the half left over would be refused.
const std::vector<Stored>& StoredCases() {
    static const std::vector<Stored> cases = {
        {"emoji", U(0x1F600) + QStringLiteral(" Schraube ") + U(0x1F527) + U(0x1F469) + U(0x200D) + U(0x1F527)},
        {"right-to-left marks", QStringLiteral("abc") + U(0x200F) + QStringLiteral("שלום") + U(0x200E) + U(0x202B) + U(0x202C)},
        {"BOM inside", QStringLiteral("M") + U(0xFEFF) + QStringLiteral("utter")},
        {"BOM at the end", QStringLiteral("Mutter") + U(0xFEFF)},
        {"combining characters", QStringLiteral("a") + U(0x0308) + QStringLiteral("o") + U(0x0308) + QStringLiteral("e") + U(0x0301)},
        {"500 umlauts", QString(500, QChar(u'ä'))},
        {"controls and quotes", QStringLiteral("Tab\tZeile\r\nEnde ' \" \\ ; -- %")},
        // Not U+10FFFD: the SQLite ODBC driver (libsqliteodbc) reads plane 16 back as U+FFFD.
        {"other planes", U(0x10000) + U(0x1D11E) + U(0x1F9FF)},
        {"U+FFFD itself", U(0xFFFD)},
    };
    return cases;
}

struct Refused {
    const char* name;
    QString text;
    // The code point the message must name. For a character outside the first plane that is the
    // whole value, U+1FFFF, not its halves D83F and DFFF.
    const char* character;
};
const std::vector<Refused>& RefusedCases() {
    static const std::vector<Refused> cases = {
        {"NUL", QStringLiteral("ab") + Unit16(0) + QStringLiteral("cd"), "U+0000"},
        {"lone high surrogate then y", Unit16(0xD800) + QStringLiteral("y"), "U+D800"},
        {"lone low surrogate", QStringLiteral("x") + Unit16(0xDC00), "U+DC00"},
        {"U+FFFF", QStringLiteral("a") + Unit16(0xFFFF), "U+FFFF"},
        {"U+FFFE", Unit16(0xFFFE), "U+FFFE"},
        {"U+FDD0", Unit16(0xFDD0), "U+FDD0"},
        {"U+FDEF", Unit16(0xFDEF), "U+FDEF"},
        {"U+1FFFF", U(0x1FFFF), "U+1FFFF"},
        // Dropped as a byte order mark on the way in (SQLite) or out (PostgreSQL): refused, not lost.
        {"leading BOM", U(0xFEFF) + QStringLiteral("Mutter"), "U+FEFF"},
    };
    return cases;
}

class HostileTextTest : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override {
        const bool pg = GetParam() == Route::PostgreSQL || GetParam() == Route::OdbcPostgreSQL;
        db_ = pg ? MakePgDb() : MakeSqliteDb();
        SeedOrders(db_->db(), 815, 1);
        // The direct routes keep this string; the ODBC routes replace it below and reach the same
        // database through another driver.
        QString cs = db_->connectString();
        if (GetParam() == Route::OdbcPostgreSQL) cs = OdbcConnectStringFor(*db_);
        if (GetParam() == Route::OdbcSQLite) cs = OdbcSqliteConnectStringFor(*db_);
        conn_ = QtConnectionFactory().Open(cs);
    }
    // The connection goes before the database it is open on. conn_ is null when SetUp failed
    // before opening it.
    void TearDown() override {
        if (conn_) conn_->Close();
        conn_.reset();
        db_.reset();
    }
    // Each call opens a new set over the route, so a load after a save shows what was stored, not
    // what the saving set still holds in memory.
    AdditionalPositionsPtr load() {
        int32_t code = 0;
        auto set = OpenSet(conn_->ConnectionName(), conn_->GetDbms(), 815, &code);
        EXPECT_EQ(code, 0) << set->ErrorText(code).toStdString();
        return set;
    }
    // The bytes the database holds, in UTF-8, read without Qt's text decoding.
    QByteArray storedBytes(const QString& column) {
        // Both forms return binary data, which the driver hands over undecoded: "ä" arrives as the
        // bytes C3 A4. There is no WHERE, so the caller must see to it that the table holds just
        // the one row.
        const QString sql = db_->dbms() == Dbms::SQLite
                                ? QStringLiteral("SELECT CAST(%1 AS BLOB) FROM App7316Position").arg(column)
                                : QStringLiteral("SELECT convert_to(%1, 'UTF8') FROM App7316Position").arg(column);
        QSqlQuery q(db_->db());
        EXPECT_TRUE(q.exec(sql) && q.next());
        return q.value(0).toByteArray();
    }

    std::unique_ptr<TestDb> db_;
    std::shared_ptr<QtDbConnection> conn_;
};

TEST_P(HostileTextTest, StoredByteForByte) {
    for (const Stored& c : StoredCases()) {
        SCOPED_TRACE(c.name);
        // Positions and version row go together, so each case starts like an order never saved and
        // storedBytes finds only its own row.
        db_->exec(QStringLiteral("DELETE FROM App7316Position"));
        db_->exec(QStringLiteral("DELETE FROM App7316PositionVersion"));
        auto set = load();
        FillNew(*set->Positions().Add(QStringLiteral("Pos1")), c.text, 1);
        set->Positions().Items()[0]->SetPartNumber(c.text.left(40));
        ASSERT_EQ(set->ValidatePositions(), 0) << set->ErrorText(set->ValidatePositions()).toStdString();
        ASSERT_EQ(set->SavePositions(), 0);
        // Reading back through the route alone would miss a driver that errs the same way in both
        // directions. The 500 umlauts must give 1000 bytes here and 80 in the part number.
        EXPECT_EQ(storedBytes(QStringLiteral("PosDescription")), c.text.toUtf8());
        EXPECT_EQ(storedBytes(QStringLiteral("PosPartNumber")), c.text.left(40).toUtf8());
        auto again = load();
        ASSERT_EQ(again->Positions().Count(), 1);
        const PositionPtr p = again->Positions().Items()[0];
        EXPECT_EQ(p->Description(), c.text);
        EXPECT_EQ(p->PartNumber(), c.text.left(40));
    }
}

// One set serves all 27 rounds, nine texts in three fields. Position 1 stays valid throughout, so
// the message has to pick out the second row.
TEST_P(HostileTextTest, RefusedWithRowFieldAndCharacter) {
    auto set = load();
    FillNew(*set->Positions().Add(QStringLiteral("Pos1")), QStringLiteral("gut"), 1);
    for (const Refused& c : RefusedCases()) {
        SCOPED_TRACE(c.name);
        struct Field {
            const char* name;
            void (Position::*set)(const QString&);
        };
        for (const Field& f : {Field{"Bezeichnung", &Position::SetDescription}, Field{"Teile-Nr.", &Position::SetPartNumber},
                               Field{"Einheit", &Position::SetUnit}}) {
            SCOPED_TRACE(f.name);
            const PositionPtr p = set->Positions().Add(QStringLiteral("Pos2"));
            // Fills every field with valid values first; the setter below then spoils just one, so
            // only that field can be the one named.
            FillNew(*p, QStringLiteral("Zweite"), 2);
            ((*p).*f.set)(c.text);
            const int32_t code = set->ValidatePositions();
            ASSERT_EQ(code, PosCode::Unstorable);
            const QString text = set->ErrorText(code);
            EXPECT_TRUE(text.contains(QStringLiteral("Position 2"))) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("\"%1\"").arg(QString::fromUtf8(f.name)))) << text.toStdString();
            EXPECT_TRUE(text.contains(QString::fromLatin1(c.character))) << text.toStdString();
            // The message itself is searched for an unstorable character, and shown must stay
            // false.
            bool shown = false;
            UnstorableCharacter(text, &shown);
            EXPECT_FALSE(shown) << "the message holds the character itself";
            EXPECT_EQ(set->SavePositions(), PosCode::Unstorable);
            // Without this the spoiled position would stay in the set, and the next round's would
            // no longer be the second.
            set->DeletePosition(p->RecordId());
        }
    }
    // The valid first position is not stored either: one refused row holds back the whole set.
    EXPECT_EQ(db_->scalar(QStringLiteral("SELECT COUNT(*) FROM App7316Position")).toInt(), 0);
}

// A row the database itself refuses: the error names the failure, not the row's values.
TEST_P(HostileTextTest, ADatabaseRefusalShowsNoValuesOfTheRow) {
    if (db_->dbms() == Dbms::SQLite) {
        db_->exec(QStringLiteral("CREATE TRIGGER forbid BEFORE INSERT ON App7316Position WHEN NEW.PosDescription = "
                                 "'BOOM' BEGIN SELECT RAISE(ABORT, 'forbidden'); END"));
    } else {
        // PostgreSQL names the violated constraint in its error, but also adds a detail line with
        // the failing row's values. That line is where the unit set below could leak into the
        // text.
        db_->exec(QStringLiteral("ALTER TABLE App7316Position ADD CONSTRAINT forbid CHECK (PosDescription <> 'BOOM')"));
    }
    auto set = load();
    const PositionPtr p = set->Positions().Add(QStringLiteral("Pos1"));
    FillNew(*p, QStringLiteral("BOOM"), 1);
    p->SetUnit(QStringLiteral("Geheim7316"));
    // The component's own rules must accept the row, or the refusal would not come from the
    // database.
    ASSERT_EQ(set->ValidatePositions(), 0);
    try {
        // A refusal by the database arrives as an exception, not as a code, so returning at all
        // fails the test.
        set->SavePositions();
        ADD_FAILURE() << "saved";
    } catch (const Error& e) {
        EXPECT_TRUE(e.Description().contains(QStringLiteral("forbid"))) << e.Description().toStdString();
        EXPECT_FALSE(e.Description().contains(QStringLiteral("Geheim7316"))) << e.Description().toStdString();
    }
}

// Three tests on four routes make twelve runs, each with its own fixture.
INSTANTIATE_TEST_SUITE_P(Routes, HostileTextTest,
                         ::testing::Values(Route::SQLite, Route::PostgreSQL, Route::OdbcPostgreSQL, Route::OdbcSQLite),
                         RouteName);

}  // namespace
}  // namespace app::test
