#pragma once
// What the store runs per row and per save, one implementation per route, chosen once when the
// store is built: Qt SQL (ODBC, and wherever the driver's own handle is not ours to take), SQLite
// through sqlite3_* and PostgreSQL through libpq, each on the handle of the connection Qt SQL
// opened. The statements come from PositionSql.h; failures are DriverFailure values.
#include "components/db/DriverFailure.h"
#include "components/positions/PositionStore.h"
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QSqlDatabase;

namespace app {

class WriteTransaction;

// A read failed; the store classifies it.
struct RowsFailure {
    DriverFailure failure;
};

// The database gave no valid record id for a new row (or too few): nothing is stored.
struct NewIdRefused {
    bool tooFew = false;
};
// A new row's id, which must be a positive 32-bit number (a sequence past 32 bits is another
// program's schema: refused, never cut to another id).
inline int32_t NewRecordId(qint64 v, bool ok = true) {
    if (!ok || v <= 0 || !FitsInt32(v)) throw NewIdRefused{};
    return static_cast<int32_t>(v);
}

// One write: the version moved on first, then updates, inserts, deletes.
struct RowsSave {
    OrderRef order;
    std::optional<qint64> version;   // the one loaded; none: the order had no version row
    const std::vector<PositionStore::Changed>* changed = nullptr;
    const std::vector<const PositionData*>* news = nullptr;
    std::optional<int32_t> removeOne;
    bool removeAll = false;
};

class PositionRows {
public:
    virtual ~PositionRows() = default;
    // The route's name, as MakePositionRows takes it.
    virtual const char* route() const = 0;
    // The order's version row, or none. Throws RowsFailure.
    virtual std::optional<qint64> readVersion(QSqlDatabase& db, const OrderRef& o) = 0;
    // Each row in record id order, handed over as it is read. Throws RowsFailure or PositionRefusal.
    virtual void readRows(QSqlDatabase& db, const OrderRef& o, const PositionStore::RowSink& row) = 0;
    // The open's reads at once (whether the order is listed, then its version and rows): whether it
    // is listed; none when the route reads them one by one (or the rows are another schema's and
    // nothing was handed over). Throws RowsFailure.
    virtual std::optional<bool> readOrder(QSqlDatabase& db, const OrderRef& o, std::optional<qint64>& version,
                                          const PositionStore::RowSink& row);
    // The company's row with this part number and the highest record id (PositionSql's
    // kSelectRecent), or none. Throws RowsFailure or PositionRefusal (a number outside 32 bits).
    virtual std::optional<RecentPartValues> readRecent(QSqlDatabase& db, int32_t company,
                                                       const QString& partNumber) = 0;
    // Whether the order is listed (PositionSql's kOrderListed); none: the store reads it. Throws
    // RowsFailure.
    virtual std::optional<bool> readListed(QSqlDatabase& db, const OrderRef& o);
    // The order's record ids from lo to hi (PositionSql's kSelectIdsBetween); none: the store reads
    // them. Throws RowsFailure.
    virtual std::optional<std::vector<qint64>> readIdsBetween(QSqlDatabase& db, const OrderRef& o, int32_t lo,
                                                              int32_t hi);
    // The company's product classes and the part types at once; false: the store reads them.
    virtual bool readCatalog(QSqlDatabase& db, int32_t company, PositionCatalog& out);

    // Routes whose writes go through the store's WriteTransaction (BEGIN ... COMMIT on Qt SQL):
    // runs the save in tx (a failure goes to tx.fail). A version that moved on under us, or a row
    // another clerk deleted, is PositionRefusal(ChangedByOther). The new rows' ids, in order.
    virtual std::vector<int32_t> write(WriteTransaction& tx, const RowsSave& save);
    // Routes that run a whole write themselves, BEGIN to COMMIT in one round trip.
    virtual bool writesWhole() const { return false; }
    // Then: the save on the connection named; throws RowsFailure, PositionRefusal(ChangedByOther)
    // or CommitOutcomeUnknown (the connection marked broken). newIds: the new rows' ids, set
    // before the write goes out (a write whose answer is lost is found by them).
    virtual void writeWhole(QSqlDatabase& db, const QString& connection, const RowsSave& save,
                            std::vector<int32_t>& newIds);
};

// "qt", "sqlite" or "pg"; Error(InvalidArgument) for a name not known or not built here.
std::unique_ptr<PositionRows> MakePositionRows(const QString& route, Dbms dbms);
// The route that pays for the connection: sqlite on QSQLITE using this process's SQLite, pg on
// QPSQL, qt for everything else.
QString RouteFor(const QSqlDatabase& db);
// For the tests: every store built after this takes the given route ("" again: RouteFor's).
void SetPositionRouteForTests(const QString& route);
// For the tests: the route of the last read or write any store ran.
QString LastPositionRouteForTests();
void NoteRouteRan(const char* route);

// Route implementations (each in a file of its own).
std::unique_ptr<PositionRows> MakeQtRows(Dbms dbms);
std::unique_ptr<PositionRows> MakeSqliteRows();
std::unique_ptr<PositionRows> MakePgRows();

}  // namespace app
