#pragma once
// A small order database for the position component: companies 12 and 13, orders 815/816/817 of
// company 12 and 900 of company 13, product classes, part types, and helpers to read back rows.
#include "components/positions/DbPositions.h"
#include "support/TestDb.h"

#include <QSqlDatabase>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <vector>

namespace app {
inline void PrintTo(Dbms d, std::ostream* os) { *os << (d == Dbms::SQLite ? "SQLite" : "PostgreSQL"); }
}  // namespace app

namespace app::test {

// The editable values of a position, for tables of cases and read-back comparisons.
struct PosValues {
    QString keyKind;
    int32_t typeId = 10;
    QString partNumber;
    double unitPrice = 0;
    double quantity = 0;
    QString unit;
    int32_t productClass = 1;
    QString description;

    bool operator==(const PosValues&) const = default;
};
std::ostream& operator<<(std::ostream& os, const PosValues& v);

void Assign(Position& p, const PosValues& v);
PosValues ValuesOf(const Position& p);

constexpr int32_t kCompany = 12;
constexpr int32_t kOrder = 815;

// The database and the helpers, shared by the suite over both servers and the server-only tests.
class PositionsBase {
protected:
    // pgEncoding: of the PostgreSQL database (PostgreSQL's name).
    void open(Dbms dbms, const QString& pgEncoding = QStringLiteral("UTF8"));
    // The companies, orders, classes and types above, into a database with the schema.
    static void Seed(const TestDb& db);
    void close();

    // A component on a connection of its own (a clerk), configured for company/order; not loaded.
    AdditionalPositionsPtr configured(int32_t company = kCompany, int32_t order = kOrder);
    // Same, loaded; the load must succeed.
    AdditionalPositionsPtr loaded(int32_t company = kCompany, int32_t order = kOrder);
    // A component on a connection the caller opened.
    AdditionalPositionsPtr on(const QSqlDatabase& connection, int32_t company = kCompany, int32_t order = kOrder);

    // Inserts a stored position directly, as other software would; returns its record id.
    int32_t insertRow(int32_t order, const QString& key, const PosValues& v, int32_t company = kCompany);
    // Every row of both component tables, in a comparable text form.
    QStringList snapshot() const;
    // Stored values of one order in record id order.
    std::vector<PosValues> storedValues(int32_t order = kOrder, int32_t company = kCompany) const;
    // Makes the database refuse (insert and update) any position with this description.
    void forbidDescription(const QString& description);
    void allowDescription();

    std::unique_ptr<TestDb> db_;
    std::vector<AdditionalPositionsPtr> sets_;
};

// Runs each test on SQLite and on PostgreSQL.
class PositionsTest : public PositionsBase, public ::testing::TestWithParam<Dbms> {
protected:
    void SetUp() override { open(GetParam()); }
    void TearDown() override { close(); }
};

// PostgreSQL only (session loss, ODBC).
class PgPositionsTest : public PositionsBase, public ::testing::Test {
protected:
    void SetUp() override { open(Dbms::PostgreSQL); }
    void TearDown() override { close(); }
};

std::string DbmsParamName(const ::testing::TestParamInfo<Dbms>& info);

// What two routes must agree on in a failure's text: our own sentences (what failed, and the
// kind's note) and the driver's code; the driver's message may be worded differently.
inline QString KindAndCode(const QString& text) {
    const qsizetype driver = text.indexOf(QLatin1String("Datenbankfehler:"));
    const qsizetype code = text.lastIndexOf(QLatin1String(" (Code "));
    QString out = driver >= 0 ? text.left(driver) : code >= 0 ? text.left(code) : text;
    if (code >= 0) out += text.mid(code);
    return out;
}

}  // namespace app::test
