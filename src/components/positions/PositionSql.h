#pragma once
// The statements of the position rows, written once for every route and the schema check: the
// column list, the load's SELECTs, the UPDATE of changed columns and the INSERT of new rows.
// Placeholders are '?'; PostgreSQL's own route numbers them ($1, $2, ...).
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

// Whether the order is listed (company, order).
inline constexpr char kOrderListed[] =
    "SELECT MaPrProcessId FROM Q7316_Auftrags_Liste_G_Status WHERE MaPrCompanyId = ? AND MaPrProcessId = ?";

// The company's product classes (company), and the part types (table and field name, kTypeTable/kTypeField).
inline constexpr char kSelectClasses[] = "SELECT PrKlProduktClass FROM ProduktKlassen WHERE PrKlCompId = ?";
inline constexpr char kSelectTypes[] = "SELECT CBItItemId FROM CB_Items WHERE CBItTabellenName = ? AND CBItFeldName = ?";
inline constexpr char kTypeTable[] = "SpareParts";
inline constexpr char kTypeField[] = "SpPaTypeNumber";

// The company's row with this part number and the highest record id (company, company, part
// number); the columns are RecentCol. The subquery keeps the text free of any dialect's row limit.
inline constexpr char kSelectRecent[] =
    "SELECT PosDescription, PosUnit, PosUnitPrice, PosTypeId, PosProductClass FROM App7316Position "
    "WHERE PosCompanyId = ? AND PosRecordId = (SELECT MAX(PosRecordId) FROM App7316Position "
    "WHERE PosCompanyId = ? AND PosPartNumber = ?)";
enum RecentCol { RecentDescription, RecentUnit, RecentUnitPrice, RecentTypeId, RecentProductClass };

// The order's record ids from lo to hi (company, order, lo, hi): which rows a write whose answer
// was lost stored.
inline constexpr char kSelectIdsBetween[] =
    "SELECT PosRecordId FROM App7316Position WHERE PosCompanyId = ? AND PosOrderId = ? AND PosRecordId >= ? AND "
    "PosRecordId <= ?";

// PostgreSQL: n (an integer) record ids drawn from the position table's sequence.
inline constexpr char kDrawIds[] =
    "SELECT nextval(pg_get_serial_sequence('app7316position', 'posrecordid')) FROM generate_series(1, CAST(? AS INTEGER))";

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
// SQL Server: one new row (no record id) that answers with the id it got (OUTPUT).
std::string InsertOutputIdSql();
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

// The row of kSelectRecent, through a reader as MapRow takes it (the record id is not read: 0).
template <class Row>
RecentPartValues MapRecent(Row& r, int32_t company) {
    const OrderRef o{company, 0};
    RecentPartValues v;
    v.description = NonNull(r.text(RecentDescription));
    v.unit = NonNull(r.text(RecentUnit));
    v.unitPrice = r.real(RecentUnitPrice);
    v.typeId = r.id(RecentTypeId, o, 0, "PosTypeId");
    v.productClass = r.id(RecentProductClass, o, 0, "PosProductClass");
    return v;
}

// The notification a committed write on PostgreSQL sends: channel and payload
// "<company>:<order>:<version>" (SaveNotices.h reads it).
inline constexpr char kOrderChannel[] = "app7316_auftrag";

}  // namespace app::possql
