// What the company's last stored position with a part number held: the values a new position
// with that part number is filled from.
#include "PositionStore.h"

#include "components/positions/PositionRows.h"
#include <QSqlDatabase>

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
    QSqlDatabase db = database();
    NoteRouteRan(rows_->route());
    try {
        return rows_->readRecent(db, company, partNumber);
    } catch (const RowsFailure& f) {
        fail(f.failure, what);
    }
}

}  // namespace app
