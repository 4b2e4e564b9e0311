// The schema and the demo data on real SQLite and a real PostgreSQL server, read back with the
// very queries the windows send.
#include "common/Error.h"
#include "support/TestDb.h"
#include "tools/schema/Schema.h"

#include <QDate>
#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <gtest/gtest.h>
#include <functional>
#include <vector>

// Readable texts in failure messages.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace app::test {
namespace {

using Rows = std::vector<std::vector<QVariant>>;

// Runs one statement and copies the whole result into memory, so a test can index rows freely
// after the statement object is gone. The connection comes in by value because QSqlDatabase is a
// handle; copies share the same connection.
Rows query(QSqlDatabase db, const QString& sql) {
    QSqlQuery q(db);
    // The rows are read once from front to back, so the driver need not keep earlier ones for
    // going back.
    q.setForwardOnly(true);
    // A failed statement must throw here. Without this, next() would just return false and the
    // empty result would pass in the cases that expect no rows.
    if (!q.exec(sql)) throw std::runtime_error((sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
    Rows rows;
    while (q.next()) {
        std::vector<QVariant> row;
        for (int i = 0; i < q.record().count(); ++i) row.push_back(q.value(i));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The windows' queries as they build them; the order query after the TOP -> LIMIT rewrite,
// which is what SQLite and PostgreSQL receive.
const QString kCompanyQuery = QStringLiteral("SELECT CompCompId, CompDescription1 FROM Company ORDER BY CompCompId");

// The company id is spliced in as text, with the blank that stands in for the sign of a number
// that is not negative: " 12" gives "= 12" with two blanks, "-5" gives "= -5". The missing blank
// before ORDER BY is valid SQL, since the parenthesis ends the condition.
QString orderQuery(const QString& companyIdText) {
    return QStringLiteral("SELECT MaPrProcessId, SuPrDescription, SuPrPrintDate FROM Q7316_Auftrags_Liste_G_Status "
                          "WHERE (MaPrCompanyId = %1)ORDER BY MaPrProcessId DESC LIMIT 50")
        .arg(companyIdText);
}

// Ten calculation keys are listed. The blank in "- 31" does no harm, because SQL reads it as a
// minus sign applied to 31. The parentheses around the OR chain matter: AND binds tighter, so
// without them the company and disabled conditions would each hold for just one key.
QString productClassQuery(const QString& companyIdText) {
    return QStringLiteral("SELECT PrKlProduktClass,PrKlDescription FROM ProduktKlassen WHERE PrKlCompId = ") +
           companyIdText +
           QStringLiteral(
               " AND  (PrKlCalculationKey=-1 or PrKlCalculationKey=-21 or PrKlCalculationKey=-22 or "
               "PrKlCalculationKey=-23 "
               "or PrKlCalculationKey=- 31 or PrKlCalculationKey=-32 or PrKlCalculationKey=-33 or "
               "PrKlCalculationKey=-4 or "
               "PrKlCalculationKey=-5 or PrKlCalculationKey=-6) AND (PrKlDisable = 0) "
               "ORDER BY PrKlDescription");
}

// The text is the first column and the item id the second, the reverse of the other list queries,
// so the result goes through textIdPairs and not idTextPairs.
const QString kPartTypeQuery = QStringLiteral(
    "SELECT CB_Texte.CBTxText, CB_Items.CBItItemId "
    "FROM CB_Texte INNER JOIN CB_Items ON CB_Texte.CBTxTextID = CB_Items.CBItTextID "
    "WHERE (CB_Items.CBItTabellenName = 'SpareParts') AND (CB_Items.CBItFeldName = 'SpPaTypeNumber') "
    "AND (CB_Texte.CBTxLanguageID = 1) "
    "ORDER BY CB_Texte.CBTxText");

// A timestamp as the calendar time it stands for, whether the driver gives a QDateTime or text.
QString wallClock(const QVariant& v) {
    // Text from the driver is returned unchanged, so it compares equal only if it already has the
    // form used here, with a blank between date and time.
    if (v.metaType().id() == QMetaType::QDateTime) return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return v.toString();
}

// Reads column 0 as the id and column 1 as the text. The order of the rows is kept, so comparing
// two such lists checks the sorting too. A null text turns into an empty string, so null checks
// have to look at the QVariant itself.
std::vector<std::pair<int, QString>> idTextPairs(const Rows& rows) {
    std::vector<std::pair<int, QString>> out;
    for (const auto& r : rows) out.emplace_back(r.at(0).toInt(), r.at(1).toString());
    return out;
}
// The same for queries that deliver the text before the id.
std::vector<std::pair<QString, int>> textIdPairs(const Rows& rows) {
    std::vector<std::pair<QString, int>> out;
    for (const auto& r : rows) out.emplace_back(r.at(0).toString(), r.at(1).toInt());
    return out;
}

// One database to run the suite on. The factory is called for each test, not once for the suite;
// the name becomes the ending of the test's name.
struct Backend {
    const char* name;
    std::function<std::unique_ptr<TestDb>()> make;
};

// Without this overload GoogleTest would print the raw bytes of the struct. It has to stay in the
// namespace of Backend, where argument-dependent lookup finds it.
void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

// Gets a database for each test and leaves creating the schema to the test, because some tests
// have to interfere before CreateSchema or between CreateSchema and SeedDemo.
class SchemaDemo : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override { db_ = GetParam().make(); }
    QSqlDatabase db() const { return db_->db(); }
    // The order is fixed: SeedDemo inserts into the tables that CreateSchema makes.
    void createAndSeed() {
        CreateSchema(db(), db_->dbms());
        SeedDemo(db(), db_->dbms());
    }
    // The argument is everything after FROM, so callers may add an alias or a WHERE clause to the
    // table name.
    qint64 count(const QString& table) const { return db_->scalar(QStringLiteral("SELECT COUNT(*) FROM ") + table).toLongLong(); }
    // PostgreSQL folds unquoted names to lower case, so Company is listed there as company; a
    // case-sensitive search would miss it and the checks for absent tables would pass for nothing.
    bool hasTable(const QString& name) const {
        return db().tables(QSql::Tables).contains(name, Qt::CaseInsensitive);
    }
    std::unique_ptr<TestDb> db_;
};

// The ids have gaps, and the names carry umlauts, ß and ampersands, so the comparison also shows
// that the text comes through the driver unharmed.
TEST_P(SchemaDemo, CompanyQueryListsTheDemoCompaniesById) {
    createAndSeed();
    const std::vector<std::pair<int, QString>> expected = {
        {1, QStringLiteral("Nordlicht Handels GmbH")}, {2, QStringLiteral("Müller & Söhne KG")},
        {7, QStringLiteral("Weiß & Partner Elektrotechnik")}, {12, QStringLiteral("Bäckerei Süß")},
        {30, QStringLiteral("Ölmühle Gräfenthal eG")}, {45, QStringLiteral("Schäfer Logistik AG")},
    };
    EXPECT_EQ(idTextPairs(query(db(), kCompanyQuery)), expected);
}

TEST_P(SchemaDemo, OrderQueryGivesTheFiftyNewestOfACompanyWithMore) {
    createAndSeed();
    // With fifty orders or fewer the limit would cut nothing off and the next checks would prove
    // little.
    ASSERT_GT(db_->scalar(QStringLiteral("SELECT COUNT(*) FROM Auftrag WHERE AufCompanyId = 12")).toInt(), 50);

    const Rows rows = query(db(), orderQuery(QStringLiteral(" 12")));
    ASSERT_EQ(rows.size(), 50u);
    // The ids must run down without a gap: row 0 is 820 and row 49 is 771. The lambda below relies
    // on this when it turns an id into an index, for example 812 into row 8.
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][0].toInt(), 820 - int(i)) << "row " << i;

    // Among the fifty: a null description with a date, a null date with a description, quotes.
    auto row = [&](int id) { return rows.at(size_t(820 - id)); };
    EXPECT_TRUE(row(812)[1].isNull());
    EXPECT_FALSE(row(812)[2].isNull());
    EXPECT_FALSE(row(808)[1].isNull());
    EXPECT_TRUE(row(808)[2].isNull());
    // Single quotes inside the text would break an SQL literal that does not escape them; the
    // typographic quotes and the dash lie outside ASCII.
    EXPECT_EQ(row(819)[1].toString(), QStringLiteral("Sonderanfertigung 'Hochzeitstorte' – „Drei Etagen“"));
    EXPECT_EQ(row(815)[1].toString(), QStringLiteral("Reparatur Etagenofen, Backstube"));
    // The expected date lies two days per order after the date of order 701: 815 - 701 = 114, so
    // 228 days after 2024-09-02, which is 2025-04-18 at midnight.
    EXPECT_EQ(wallClock(row(815)[2]),
              QDate(2024, 9, 2).addDays(2 * (815 - 701)).toString(QStringLiteral("yyyy-MM-dd 00:00:00")));
}

// Company 7 exists but has no orders, while -5 matches no company; both must give an empty list
// and not an error. Comparing whole vectors also checks the descending order.
TEST_P(SchemaDemo, OrderQueryForSmallAndEmptyCompanies) {
    createAndSeed();
    struct Case { const char* idText; std::vector<int> ids; };
    const std::vector<Case> cases = {
        {" 2", {2003, 2002, 2001}},
        {" 30", {3001}},
        {" 7", {}},
        {"-5", {}},   // no such company
    };
    for (const Case& c : cases) {
        std::vector<int> ids;
        for (const auto& r : query(db(), orderQuery(QString::fromLatin1(c.idText)))) ids.push_back(r[0].toInt());
        EXPECT_EQ(ids, c.ids) << c.idText;
    }
}

// The expected classes are in the order of their descriptions, not their ids. Within each company
// the descriptions start with different plain letters, so the order does not hang on how a
// database's collation places umlauts. Keep that in mind when adding demo classes.
TEST_P(SchemaDemo, ProductClassQueryShowsOnlyListedEnabledClassesByDescription) {
    createAndSeed();
    struct Case { const char* idText; std::vector<std::pair<int, QString>> classes; };
    const std::vector<Case> cases = {
        {" 12",
         {{130, QStringLiteral("Arbeitszeit")}, {100, QStringLiteral("Backwaren")},
          {110, QStringLiteral("Ersatzteile Öfen")}, {140, QStringLiteral("Fahrtkosten")},
          {120, QStringLiteral("Kältetechnik")}, {190, QStringLiteral("Notdienstzuschlag")},
          {170, QStringLiteral("Reinigung")}, {180, QStringLiteral("Sonderleistung")},
          {150, QStringLiteral("Verbrauchsmaterial")}, {160, QStringLiteral("Zubehör")}}},
        {" 1", {{20, QStringLiteral("Dienstleistung")}, {10, QStringLiteral("Handelsware")},
                {30, QStringLiteral("Versand")}}},
        // Only a class outside the listed keys and a disabled one.
        {" 7", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(idTextPairs(query(db(), productClassQuery(QString::fromLatin1(c.idText)))), c.classes) << c.idText;

    // The demo does hold what the query must leave out for company 12.
    EXPECT_GE(db_->scalar(QStringLiteral("SELECT COUNT(*) FROM ProduktKlassen WHERE PrKlCompId = 12 AND "
                                         "(PrKlDisable = 1 OR PrKlCalculationKey IN (0, -2, -3, -7, -34))"))
                  .toInt(),
              6);
}

// Here too the initial letters differ, so both databases sort alike. The ids 4, 5, 2, 6, 1, 3 show
// that the text decides the order.
TEST_P(SchemaDemo, PartTypeQueryShowsGermanSparePartTypesByText) {
    createAndSeed();
    const std::vector<std::pair<QString, int>> expected = {
        {QStringLiteral("Baugruppe"), 4}, {QStringLiteral("Dienstleistung"), 5}, {QStringLiteral("Ersatzteil"), 2},
        {QStringLiteral("Kleinteil"), 6}, {QStringLiteral("Verschleißteil"), 1}, {QStringLiteral("Zubehör"), 3},
    };
    EXPECT_EQ(textIdPairs(query(db(), kPartTypeQuery)), expected);
    // English texts and items of other tables or fields exist and stay out.
    EXPECT_GT(count(QStringLiteral("CB_Texte WHERE CBTxLanguageID = 2")), 0);
    // The condition is the exact opposite of the query's filter on table and field, so a count
    // above zero proves that the filter has something to leave out.
    EXPECT_GT(count(QStringLiteral("CB_Items WHERE CBItTabellenName <> 'SpareParts' OR CBItFeldName <> 'SpPaTypeNumber'")), 0);
}

// Checks the rows of one order in detail, then the references of all positions, then the version
// rows that go with them.
TEST_P(SchemaDemo, DemoPositionsBelongToExistingOrdersClassesAndTypes) {
    createAndSeed();
    // Sorting by record id gives the rows fixed places, which the indexes below depend on.
    const Rows positions = query(db(), QStringLiteral(
        "SELECT PosKey, PosKeyKind, PosDescription, PosQuantity, PosUnitPrice FROM App7316Position "
        "WHERE PosCompanyId = 12 AND PosOrderId = 815 ORDER BY PosRecordId"));
    // ASSERT and not EXPECT, because the following lines index into the rows.
    ASSERT_EQ(positions.size(), 3u);
    EXPECT_EQ(positions[0][0].toString(), QStringLiteral("Pos1"));
    EXPECT_EQ(positions[0][1].toString(), QStringLiteral("EigenerKey"));
    EXPECT_EQ(positions[0][2].toString(), QStringLiteral("Heizstab Etagenofen 3,2 kW"));
    EXPECT_DOUBLE_EQ(positions[1][3].toDouble(), 3.5);
    EXPECT_DOUBLE_EQ(positions[0][4].toDouble(), 148.5);

    // What the position component checks when saving must already hold for the demo rows.
    EXPECT_EQ(count(QStringLiteral(
                  "App7316Position p WHERE NOT EXISTS (SELECT 1 FROM ProduktKlassen k WHERE k.PrKlCompId = "
                  "p.PosCompanyId AND k.PrKlProduktClass = p.PosProductClass) "
                  "OR NOT EXISTS (SELECT 1 FROM CB_Items i WHERE i.CBItItemId = p.PosTypeId AND "
                  "i.CBItTabellenName = 'SpareParts' AND i.CBItFeldName = 'SpPaTypeNumber') "
                  "OR NOT EXISTS (SELECT 1 FROM Q7316_Auftrags_Liste_G_Status o WHERE o.MaPrCompanyId = "
                  "p.PosCompanyId AND o.MaPrProcessId = p.PosOrderId)")),
              0);
    // One version row (1) per order with positions, and none for orders without.
    const Rows versions = query(db(), QStringLiteral(
        "SELECT PvCompanyId, PvOrderId, PvVersion FROM App7316PositionVersion ORDER BY PvCompanyId, PvOrderId"));
    // DISTINCT folds the positions of an order into one pair. Both lists are sorted by company and
    // order, so they can be compared index by index.
    const Rows orders = query(db(), QStringLiteral(
        "SELECT DISTINCT PosCompanyId, PosOrderId FROM App7316Position ORDER BY PosCompanyId, PosOrderId"));
    ASSERT_EQ(versions.size(), orders.size());
    // Comparing the sizes alone would also pass if both lists were empty.
    ASSERT_EQ(versions.size(), 3u);
    for (size_t i = 0; i < versions.size(); ++i) {
        EXPECT_EQ(versions[i][0].toInt(), orders[i][0].toInt());
        EXPECT_EQ(versions[i][1].toInt(), orders[i][1].toInt());
        EXPECT_EQ(versions[i][2].toLongLong(), 1);
    }
}

TEST_P(SchemaDemo, SchemaOrDemoTwiceIsRefusedAndChangesNothing) {
    createAndSeed();
    // Taken before the second attempts, so that the final comparison shows whether either of them
    // added orders.
    const qint64 orders = count(QStringLiteral("Auftrag"));

    try {
        CreateSchema(db(), db_->dbms());
        FAIL() << "a second CreateSchema went through";
    } catch (const Error& e) {
        // The message has to say that something already exists and name the table, so the user can
        // tell which one is in the way.
        EXPECT_TRUE(e.Description().contains(QStringLiteral("bereits"))) << e.Description().toStdString();
        EXPECT_TRUE(e.Description().contains(QStringLiteral("Company"))) << e.Description().toStdString();
    }
    try {
        SeedDemo(db(), db_->dbms());
        // FAIL is not swallowed by the handler: it records the failure and leaves the test, and
        // the handler takes only Error.
        FAIL() << "a second SeedDemo went through";
    } catch (const Error& e) {
        EXPECT_TRUE(e.Description().contains(QStringLiteral("bereits"))) << e.Description().toStdString();
    }
    EXPECT_EQ(count(QStringLiteral("Company")), 6);
    EXPECT_EQ(count(QStringLiteral("Auftrag")), orders);
}

TEST_P(SchemaDemo, FailingSchemaLeavesNoTableBehind) {
    // A relation named like the schema's last index makes the script fail near its end.
    db_->exec(QStringLiteral("CREATE TABLE CB_Items_Tab_Feld (x INTEGER)"));
    // By the time the name clash occurs, the earlier statements have already run, so the checks
    // below hold only if CreateSchema takes them back.
    EXPECT_THROW(CreateSchema(db(), db_->dbms()), Error);
    for (const char* t : {"Company", "Auftrag", "ProduktKlassen", "CB_Texte", "CB_Items"})
        EXPECT_FALSE(hasTable(QString::fromLatin1(t))) << t;
    // Views need their own look, since the list behind hasTable holds tables only.
    EXPECT_FALSE(db().tables(QSql::Views).contains(QStringLiteral("Q7316_Auftrags_Liste_G_Status"), Qt::CaseInsensitive));
}

TEST_P(SchemaDemo, FailingSeedLeavesTheDatabaseEmpty) {
    // createAndSeed does not fit here, because the table has to be dropped between the two steps.
    CreateSchema(db(), db_->dbms());
    // Without the version table the seed fails after companies, orders and reference lists went in.
    db_->exec(QStringLiteral("DROP TABLE App7316PositionVersion"));
    try {
        SeedDemo(db(), db_->dbms());
        FAIL() << "SeedDemo reported success";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), ErrorNo::QueryFailed);
        // Only the fixed beginning is compared; what follows is the cause, whose wording depends
        // on the database.
        EXPECT_TRUE(e.Description().startsWith(QStringLiteral("Demodaten konnten nicht eingefügt werden: ")))
            << e.Description().toStdString();
    }
    // COUNT works only on a table that exists, so this also shows that the schema itself stays and
    // just the rows are gone.
    for (const char* t : {"Company", "Auftrag", "ProduktKlassen", "CB_Texte", "CB_Items", "App7316Position"})
        EXPECT_EQ(count(QString::fromLatin1(t)), 0) << t;
}

// The order query must read the company's newest orders straight from the primary key,
// not sort all orders of the company.
TEST_P(SchemaDemo, OrderQueryIsServedByThePrimaryKey) {
    createAndSeed();
    QString plan;
    if (db_->dbms() == Dbms::SQLite) {
        // SQLite returns several columns for each step of the plan, and the readable text is the
        // last one.
        for (const auto& r : query(db(), QStringLiteral("EXPLAIN QUERY PLAN ") + orderQuery(QStringLiteral(" 12"))))
            plan += r.back().toString() + QLatin1Char('\n');
        // SQLite words it by the kind of table: the automatic index of a primary key appears as
        // USING INDEX, the key of a table WITHOUT ROWID as USING PRIMARY KEY.
        EXPECT_TRUE(plan.contains(QStringLiteral("USING INDEX")) || plan.contains(QStringLiteral("USING PRIMARY KEY")))
            << plan.toStdString();
    } else {
        // With a hundred rows the planner would rather scan; forbid it to see whether the index serves.
        db_->exec(QStringLiteral("SET enable_seqscan = off"));
        // PostgreSQL returns the plan as a single text column with one row per line.
        for (const auto& r : query(db(), QStringLiteral("EXPLAIN ") + orderQuery(QStringLiteral(" 12"))))
            plan += r.front().toString() + QLatin1Char('\n');
        // Backward, because the key is stored ascending and the query wants the highest order ids
        // first.
        EXPECT_TRUE(plan.contains(QStringLiteral("Index Scan Backward"))) << plan.toStdString();
    }
    // TEMP B-TREE is how SQLite reports a separate sorting step, and Sort is the PostgreSQL
    // counterpart. Both are checked on either database.
    EXPECT_FALSE(plan.contains(QStringLiteral("TEMP B-TREE"))) << plan.toStdString();
    EXPECT_FALSE(plan.contains(QStringLiteral("Sort"))) << plan.toStdString();
}

// Runs every test above once per database. GoogleTest allows only letters, digits and underscores
// in the generated names, and they must differ, so a new backend needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(Db, SchemaDemo,
                         ::testing::Values(Backend{"SQLite", [] { return MakeSqliteDb(false); }},
                                           Backend{"PostgreSQL", [] { return MakePgDb(false); }}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace app::test
