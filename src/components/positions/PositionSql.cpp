/*
 * Builds the statements whose text depends on the database system, the changed columns or the
 * number of rows. Row values stay out of the text as '?' and are bound by position, so the column
 * order here and the bind order in ForEachChanged() and ForEachNew() have to change together.
 * Numbered() works on a finished statement.
 */
#include "components/positions/PositionSql.h"

namespace app::possql {
namespace {

struct ColumnOf {
    uint32_t bit;
    const char* name;
};
// Table order; ForEachChanged binds in the same order.
constexpr ColumnOf kUpdatable[] = {{PosColumn::KeyKind, "PosKeyKind"},       {PosColumn::TypeId, "PosTypeId"},
                                   {PosColumn::PartNumber, "PosPartNumber"}, {PosColumn::UnitPrice, "PosUnitPrice"},
                                   {PosColumn::Quantity, "PosQuantity"},     {PosColumn::Unit, "PosUnit"},
                                   {PosColumn::ProductClass, "PosProductClass"},
                                   {PosColumn::Description, "PosDescription"}};

}  // namespace

std::string FirstVersionSql(Dbms dbms) {
    switch (dbms) {
    case Dbms::SQLite:
        return "INSERT OR IGNORE INTO App7316PositionVersion (PvCompanyId, PvOrderId, PvVersion) VALUES (?, ?, 1)";
    case Dbms::PostgreSQL:
        return "INSERT INTO App7316PositionVersion (PvCompanyId, PvOrderId, PvVersion) VALUES (?, ?, 1) "
               "ON CONFLICT DO NOTHING";
    default:
        // The two lock hints keep the checked key range locked until the transaction ends, so two
        // savers cannot both find the row missing and insert it.
        return "INSERT INTO App7316PositionVersion (PvCompanyId, PvOrderId, PvVersion) SELECT ?, ?, 1 WHERE NOT "
               "EXISTS (SELECT 1 FROM App7316PositionVersion WITH (UPDLOCK, HOLDLOCK) WHERE PvCompanyId = ? AND "
               "PvOrderId = ?)";
    }
}

// Needs at least one known bit, as 0 would leave SET without a column. UnitPrice and Unit (8 + 32
// = 40) give "SET PosUnitPrice = ?, PosUnit = ?".
std::string UpdateSql(uint32_t columns) {
    std::string sql = "UPDATE App7316Position SET ";
    bool first = true;
    for (const ColumnOf& c : kUpdatable) {
        if (!(columns & c.bit)) continue;
        if (!first) sql += ", ";
        sql += c.name;
        sql += " = ?";
        first = false;
    }
    return sql + " WHERE PosRecordId = ? AND PosCompanyId = ? AND PosOrderId = ?";
}

std::string InsertSql(size_t rows, bool withRecordId) {
    std::string sql = "INSERT INTO App7316Position (";
    if (withRecordId) sql += "PosRecordId, ";
    sql += kInsertColumns;
    sql += ") VALUES ";
    std::string one = "(";
    // Eleven placeholders, or twelve with the record id in front.
    for (int i = 0; i < kInsertValues + (withRecordId ? 1 : 0); ++i) one += i ? ", ?" : "?";
    one += ')';
    sql.reserve(sql.size() + rows * (one.size() + 2));
    for (size_t i = 0; i < rows; ++i) {
        if (i) sql += ", ";
        sql += one;
    }
    return sql;
}

std::string InsertOutputIdSql() {
    std::string sql = InsertSql(1, false);
    // OUTPUT has to stand between the column list and VALUES.
    sql.insert(sql.find(" VALUES"), " OUTPUT INSERTED.PosRecordId");
    return sql;
}

std::string Numbered(const std::string& sql) {
    std::string out;
    out.reserve(sql.size() + sql.size() / 4);
    int n = 0;
    for (char c : sql) {
        // "a = ? AND b = ?" becomes "a = $1 AND b = $2".
        if (c != '?') {
            out += c;
            continue;
        }
        out += '$';
        out += std::to_string(++n);
    }
    return out;
}

}  // namespace app::possql
