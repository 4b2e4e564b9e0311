// What the company's last stored position with a part number held: the values a new position
// with that part number is filled from.
#include "PositionStore.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace app {

std::optional<RecentPartValues> PositionStore::readRecent(int32_t company, const QString& partNumber) const {
    std::optional<RecentPartValues> found;
    if (partNumber.isEmpty()) return found;
    try {
        reading([&] { found = readRecentOnce(company, partNumber); });
    } catch (const PositionRefusal&) {
        // Busy or refused: the clerk types the values as before.
        found.reset();
    }
    return found;
}

std::optional<RecentPartValues> PositionStore::readRecentOnce(int32_t company, const QString& partNumber) const {
    const QString what = QStringLiteral("Die Werte zur Teilenummer konnten nicht gelesen werden.");
    // The highest record id is the most recent row; the subquery keeps the text free of any
    // dialect's row limit.
    const QString sql = QStringLiteral(
        "SELECT PosDescription, PosUnit, PosUnitPrice, PosTypeId, PosProductClass FROM App7316Position "
        "WHERE PosCompanyId = ? AND PosRecordId = (SELECT MAX(PosRecordId) FROM App7316Position "
        "WHERE PosCompanyId = ? AND PosPartNumber = ?)");
    QSqlDatabase db = database();
    QSqlQuery q = reader(db, sql, what);
    q.addBindValue(company);
    q.addBindValue(company);
    q.addBindValue(partNumber);
    run(q, what);
    std::optional<RecentPartValues> found;
    if (q.next()) {
        const OrderRef o{company, 0};
        RecentPartValues v;
        v.description = NonNull(q.value(0).toString());
        v.unit = NonNull(q.value(1).toString());
        v.unitPrice = q.value(2).toDouble();
        v.typeId = StoredId(o, 0, "PosTypeId", q.value(3));
        v.productClass = StoredId(o, 0, "PosProductClass", q.value(4));
        found = std::move(v);
    } else if (q.lastError().isValid()) {
        fail(q.lastError(), what);
    }
    q.finish();
    return found;
}

}  // namespace app
