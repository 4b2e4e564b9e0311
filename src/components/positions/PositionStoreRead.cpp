// Reading an order's positions, its version and the catalog the rules need, through Qt SQL (the
// connection's own handle where PositionStorePg.cpp / PositionStoreSqlite.cpp can take it).
#include "PositionStore.h"

#include "common/Error.h"
#include "components/db/Reconnect.h"
#include "components/positions/PgPipeline.h"
#include "components/positions/PositionCodes.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

namespace app {

int32_t StoredId(const OrderRef& o, qint64 recordId, const char* column, qint64 value) {
    if (FitsInt32(value)) return static_cast<int32_t>(value);
    throw PositionRefusal{PosCode::IdOutOfRange,
                          QStringLiteral("RecordID %1, Feld „%2“: %3").arg(recordId).arg(QLatin1String(column)).arg(value),
                          o.order};
}

int32_t StoredId(const OrderRef& o, qint64 recordId, const char* column, const QVariant& value) {
    if (value.isNull()) return 0;
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max()) return value.toInt();
        throw PositionRefusal{PosCode::IdOutOfRange,
                              QStringLiteral("RecordID %1, Feld „%2“: %3")
                                  .arg(recordId)
                                  .arg(QLatin1String(column), QString::number(d, 'g', 17)),
                              o.order};
    }
    default: {
        bool ok = false;
        const qint64 v = value.toLongLong(&ok);
        if (ok) return StoredId(o, recordId, column, v);
        return value.toInt();   // no whole number at all (text in the column): read as before, never written back
    }
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

QSqlQuery PositionStore::readOrder(const QString& sql, const OrderRef& o, const QString& what) const {
    QSqlDatabase db = database();
    QSqlQuery q = reader(db, sql, what);
    q.addBindValue(o.company);
    q.addBindValue(o.order);
    run(q, what);
    return q;
}

bool PositionStore::orderExists(const OrderRef& o, const QString& what) const {
    QSqlQuery q = readOrder(QStringLiteral("SELECT MaPrProcessId FROM Q7316_Auftrags_Liste_G_Status "
                                           "WHERE MaPrCompanyId = ? AND MaPrProcessId = ?"),
                            o, what);
    const bool exists = q.next();
    q.finish();
    return exists;
}

std::optional<qint64> PositionStore::readVersion(const OrderRef& o, const QString& what) const {
    QSqlQuery q = readOrder(QStringLiteral("SELECT PvVersion FROM App7316PositionVersion "
                                           "WHERE PvCompanyId = ? AND PvOrderId = ?"),
                            o, what);
    std::optional<qint64> v;
    if (q.next()) v = q.value(0).toLongLong();
    q.finish();
    return v;
}

void PositionStore::readRows(const OrderRef& o, const QString& what, const RowSink& row) const {
    const QString sql = QStringLiteral("SELECT PosRecordId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, "
                                       "PosUnitPrice, PosQuantity, PosUnit, PosProductClass, PosDescription "
                                       "FROM App7316Position WHERE PosCompanyId = ? AND PosOrderId = ? "
                                       "ORDER BY PosRecordId");
    if (nativeReads && dbms_ == Dbms::PostgreSQL && readRowsPg(o, what, row)) return;
    if (nativeReads && dbms_ == Dbms::SQLite && readRowsSqlite(sql, o, what, row)) return;
    QSqlQuery q = readOrder(sql, o, what);
    RowTexts texts;
    while (q.next()) {
        PositionData d;
        d.key = NonNull(q.value(1).toString());
        d.keyKind = texts.kind(q.value(2).toString());
        const qint64 id = q.value(0).toLongLong();
        d.typeId = StoredId(o, id, "PosTypeId", q.value(3));
        d.partNumber = NonNull(q.value(4).toString());
        d.unitPrice = q.value(5).toDouble();
        d.quantity = q.value(6).toDouble();
        d.unit = texts.unit(q.value(7).toString());
        d.productClass = StoredId(o, id, "PosProductClass", q.value(8));
        d.description = NonNull(q.value(9).toString());
        row(StoredId(o, id, "PosRecordId", q.value(0)), std::move(d));
    }
    if (q.lastError().isValid()) fail(q.lastError(), what);
    q.finish();
}

PositionCatalog PositionStore::readCatalog(int32_t company) const {
    if (nativeReads)
        if (std::unique_ptr<PgPipeline> p = pipeline()) return readCatalogPg(*p, company);
    const QString what = QStringLiteral("Die Positionen konnten nicht geprüft werden.");
    QSqlDatabase db = database();
    // The numbers of one column; a value outside 32 bits matches no position's, so it is left out,
    // never truncated into another.
    const auto numbers = [&](const QString& sql, const QVariantList& values) {
        QSet<int32_t> out;
        QSqlQuery q = reader(db, sql, what);
        for (const QVariant& v : values) q.addBindValue(v);
        run(q, what);
        while (q.next()) {
            bool ok = false;
            const qint64 v = q.value(0).toLongLong(&ok);
            if (ok && FitsInt32(v)) out.insert(static_cast<int32_t>(v));
        }
        q.finish();
        return out;
    };
    PositionCatalog c;
    c.classes = numbers(QStringLiteral("SELECT PrKlProduktClass FROM ProduktKlassen WHERE PrKlCompId = ?"), {company});
    c.types = numbers(QStringLiteral("SELECT CBItItemId FROM CB_Items WHERE CBItTabellenName = ? AND CBItFeldName = ?"),
                      {QStringLiteral("SpareParts"), QStringLiteral("SpPaTypeNumber")});
    return c;
}

std::vector<int32_t> PositionStore::storedIds(const OrderRef& o, const std::vector<int32_t>& ids,
                                              const QString& what) const {
    if (ids.empty()) return {};
    const auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
    QSqlDatabase db = database();
    QSqlQuery q = reader(db,
                         QStringLiteral("SELECT PosRecordId FROM App7316Position WHERE PosCompanyId = ? AND "
                                        "PosOrderId = ? AND PosRecordId >= ? AND PosRecordId <= ?"),
                         what);
    q.addBindValue(o.company);
    q.addBindValue(o.order);
    q.addBindValue(*lo);
    q.addBindValue(*hi);
    run(q, what);
    std::vector<int32_t> out;
    while (q.next()) {
        const qint64 v = q.value(0).toLongLong();
        if (std::find(ids.begin(), ids.end(), v) != ids.end()) out.push_back(static_cast<int32_t>(v));
    }
    if (q.lastError().isValid()) fail(q.lastError(), what);
    q.finish();
    return out;
}

}  // namespace app
