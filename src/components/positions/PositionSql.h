#pragma once
// The statements of the position rows, written once for every route: the column list, the load's
// SELECT, the UPDATE of changed columns and the INSERT of new rows. Placeholders are '?';
// PostgreSQL's own route numbers them ($1, $2, ...).
#include "components/db/DbInterfaces.h"
#include "components/positions/PositionSet.h"
#include "components/positions/PositionStore.h"
#include <QString>
#include <cstdint>
#include <string>

namespace app::possql {

// The columns of a new row after its record id, in the order every INSERT binds them.
inline constexpr char kInsertColumns[] =
    "PosCompanyId, PosOrderId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, PosUnitPrice, "
    "PosQuantity, PosUnit, PosProductClass, PosDescription";
inline constexpr int kInsertValues = 11;

// The rows of an order (company, order bound), in record id order; the columns are Col below.
inline constexpr char kSelectRows[] =
    "SELECT PosRecordId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, PosUnitPrice, PosQuantity, PosUnit, "
    "PosProductClass, PosDescription FROM App7316Position WHERE PosCompanyId = ? AND PosOrderId = ? "
    "ORDER BY PosRecordId";
enum Col { RecordId, Key, KeyKind, TypeId, PartNumber, UnitPrice, Quantity, Unit, ProductClass, Description };

inline constexpr char kSelectVersion[] =
    "SELECT PvVersion FROM App7316PositionVersion WHERE PvCompanyId = ? AND PvOrderId = ?";
// company, order, version loaded
inline constexpr char kBumpVersion[] =
    "UPDATE App7316PositionVersion SET PvVersion = PvVersion + 1 "
    "WHERE PvCompanyId = ? AND PvOrderId = ? AND PvVersion = ?";
// No version row at load: whoever inserts it first wins; the other sees 0 rows (a conflict).
// company, order (SQL Server: twice).
std::string FirstVersionSql(Dbms dbms);
// record id, company, order
inline constexpr char kDeleteOne[] =
    "DELETE FROM App7316Position WHERE PosRecordId = ? AND PosCompanyId = ? AND PosOrderId = ?";
inline constexpr char kDeleteAll[] = "DELETE FROM App7316Position WHERE PosCompanyId = ? AND PosOrderId = ?";

// The changed columns (PosColumn bits) in table order, then record id, company, order.
std::string UpdateSql(uint32_t columns);
// rows new rows of kInsertValues each, after the record id when withRecordId.
std::string InsertSql(size_t rows, bool withRecordId);
// The same statement with $1, $2, ... for each '?' (none of ours has a '?' in a literal).
std::string Numbered(const std::string& sql);

// The values of one row for an UPDATE of columns, in UpdateSql's order, handed to bind(v) for
// each: v is const QString&, int32_t or double.
template <class Bind>
void ForEachChanged(const PositionData& d, uint32_t columns, Bind&& bind) {
    if (columns & PosColumn::KeyKind) bind(d.keyKind);
    if (columns & PosColumn::TypeId) bind(d.typeId);
    if (columns & PosColumn::PartNumber) bind(d.partNumber);
    if (columns & PosColumn::UnitPrice) bind(d.unitPrice);
    if (columns & PosColumn::Quantity) bind(d.quantity);
    if (columns & PosColumn::Unit) bind(d.unit);
    if (columns & PosColumn::ProductClass) bind(d.productClass);
    if (columns & PosColumn::Description) bind(d.description);
}
// The values of a new row after company and order, in kInsertColumns' order.
template <class Bind>
void ForEachNew(const PositionData& d, Bind&& bind) {
    bind(d.key);
    bind(d.keyKind);
    bind(d.typeId);
    bind(d.partNumber);
    bind(d.unitPrice);
    bind(d.quantity);
    bind(d.unit);
    bind(d.productClass);
    bind(d.description);
}

// Kinds and units mostly repeat from row to row: equal texts share one copy.
struct RowTexts {
    QString lastKind = QStringLiteral(""), lastUnit = QStringLiteral("");
    static QString shared(QString text, QString& last) {
        if (text != last) last = NonNull(std::move(text));
        return last;
    }
};

// One row of kSelectRows as a position, through the route's reader r: r.text(col), r.real(col),
// r.id(col) (the whole number, exact, as StoredId takes it) and r.recordId().
template <class Row>
PositionData MapRow(Row& r, const OrderRef& o, RowTexts& texts, int32_t& recordId) {
    const qint64 id = r.recordId();
    PositionData d;
    d.key = NonNull(r.text(Key));
    d.keyKind = RowTexts::shared(r.text(KeyKind), texts.lastKind);
    d.typeId = r.id(TypeId, o, id, "PosTypeId");
    d.partNumber = NonNull(r.text(PartNumber));
    d.unitPrice = r.real(UnitPrice);
    d.quantity = r.real(Quantity);
    d.unit = RowTexts::shared(r.text(Unit), texts.lastUnit);
    d.productClass = r.id(ProductClass, o, id, "PosProductClass");
    d.description = NonNull(r.text(Description));
    recordId = r.id(RecordId, o, id, "PosRecordId");
    return d;
}

// The notification a committed write on PostgreSQL sends: channel and payload
// "<company>:<order>:<version>" (SaveNotices.h reads it).
inline constexpr char kOrderChannel[] = "app7316_auftrag";

}  // namespace app::possql
