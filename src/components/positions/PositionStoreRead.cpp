// What the store reads through Qt SQL on every route: whether the order exists, the catalog the
// rules need, and which new rows a write whose answer was lost stored. The rows and the version
// are the route's (PositionRows.h).
#include "PositionStore.h"

#include "common/Error.h"
#include "components/db/Reconnect.h"
#include "components/positions/PositionCodes.h"
#include "components/positions/PositionRows.h"
#include "components/positions/PositionSql.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

namespace app {

// Each read here asks rows_ first and runs its own Qt SQL query only when rows_ gives no answer. A
// RowsFailure is not such a case: it goes to fail, which never returns, so no fallback query
// follows it. The StoredId overloads stand apart from this: they turn column values into 32-bit
// ids or throw a PositionRefusal naming record, column and value.
int32_t StoredId(const OrderRef& o, qint64 recordId, const char* column, qint64 value) {
    if (FitsInt32(value)) return static_cast<int32_t>(value);
    throw PositionRefusal{PosCode::IdOutOfRange,
                          QStringLiteral("RecordID %1, Feld „%2“: %3").arg(recordId).arg(QLatin1String(column)).arg(value),
                          o.order};
}

// Null reads as 0, real numbers are range-checked here, and whatever parses as a qint64 goes
// through the exact overload.
int32_t StoredId(const OrderRef& o, qint64 recordId, const char* column, const QVariant& value) {
    if (value.isNull()) return 0;
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // The check comes before the conversion: 2147483648.0 is refused, and so is NaN, which
        // fails both comparisons.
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
        // The text "3000000000" parses here and is then refused by the overload, being above
        // 2147483647.
        if (ok) return StoredId(o, recordId, column, v);
        return value.toInt();   // no whole number at all (text in the column): read as before, never written back
    }
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

QSqlQuery PositionStore::readOrder(const QString& sql, const OrderRef& o, const QString& what) const {
    // The query comes back executed but before its first row, so the caller must call next(). The
    // company is bound first, so sql needs its placeholders in that order.
    QSqlDatabase db = database();
    QSqlQuery q = reader(db, sql, what);
    q.addBindValue(o.company);
    q.addBindValue(o.order);
    run(q, what);
    return q;
}

bool PositionStore::orderExists(const OrderRef& o, const QString& what) const {
    {
        QSqlDatabase db = database();
        try {
            // An empty optional means no answer, while a contained false is a real "not listed"
            // and ends the search.
            if (const std::optional<bool> listed = rows_->readListed(db, o)) return *listed;
        } catch (const RowsFailure& f) {
            fail(f.failure, what);
        }
    }
    QSqlQuery q = readOrder(QString::fromLatin1(possql::kOrderListed), o, what);
    const bool exists = q.next();
    q.finish();
    return exists;
}

PositionCatalog PositionStore::readCatalog(int32_t company) const {
    const QString what = QStringLiteral("Die Positionen konnten nicht geprüft werden.");
    QSqlDatabase db = database();
    {
        PositionCatalog c;
        try {
            if (rows_->readCatalog(db, company, c)) return c;
        } catch (const RowsFailure& f) {
            fail(f.failure, what);
        }
    }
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
            // Truncated, 4294967297 would become 1 and make class or type 1 look present.
            if (ok && FitsInt32(v)) out.insert(static_cast<int32_t>(v));
        }
        q.finish();
        return out;
    };
    // A fresh catalog, so nothing a declined rows_ read may have put into its own is carried over.
    PositionCatalog c;
    c.classes = numbers(QString::fromLatin1(possql::kSelectClasses), {company});
    // The types are selected by table and field name; the company is not bound here.
    c.types = numbers(QString::fromLatin1(possql::kSelectTypes),
                      {QString::fromLatin1(possql::kTypeTable), QString::fromLatin1(possql::kTypeField)});
    return c;
}

std::vector<int32_t> PositionStore::storedIds(const OrderRef& o, const std::vector<int32_t>& ids,
                                              const QString& what) const {
    // minmax_element on an empty list gives end iterators, which must not be dereferenced below.
    if (ids.empty()) return {};
    const auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
    QSqlDatabase db = database();
    std::optional<std::vector<qint64>> between;
    try {
        between = rows_->readIdsBetween(db, o, *lo, *hi);
    } catch (const RowsFailure& f) {
        fail(f.failure, what);
    }
    // An empty list from rows_ is an answer (none stored); only a missing one leads to the query.
    if (!between) {
        between.emplace();
        QSqlQuery q = reader(db, QString::fromLatin1(possql::kSelectIdsBetween), what);
        q.addBindValue(o.company);
        q.addBindValue(o.order);
        q.addBindValue(*lo);
        q.addBindValue(*hi);
        run(q, what);
        while (q.next()) between->push_back(q.value(0).toLongLong());
        // next() returns false at the end and on an error alike; unchecked, a read cut short would
        // pass for ids not stored.
        if (q.lastError().isValid()) fail(q.lastError(), what);
        q.finish();
    }
    std::vector<int32_t> out;
    // The range also catches rows nobody asked about: for ids 7, 12, 9 and stored rows 7, 8, 12
    // the result is 7, 12. The cast loses nothing, since v equals one of the 32-bit ids.
    for (const qint64 v : *between)
        if (std::find(ids.begin(), ids.end(), v) != ids.end()) out.push_back(static_cast<int32_t>(v));
    return out;
}

}  // namespace app
