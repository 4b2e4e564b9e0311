#pragma once
// Where the positions of an order are stored: the rows, the order's version row, the catalog the
// rules need. Every write is one transaction that first moves the version on, so a writer that
// loaded an older version finds a conflict instead of overwriting.
#include "components/db/DbInterfaces.h"
#include "components/positions/PositionRules.h"
#include "components/positions/PositionSet.h"
#include <QString>
#include <QVariant>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

class QSqlDatabase;
class QSqlError;
class QSqlQuery;

namespace app {

class WriteTransaction;
class PositionRows;
struct DriverFailure;
struct RowsSave;

// A refusal the store meets (conflict, lock, a replaced file): becomes the member's result code;
// nothing is written. detail: what the text names (the file).
struct PositionRefusal {
    int32_t code;
    QString detail = QString();
    int limit = 0;   // the order (IdOutOfRange)
};

struct OrderRef {
    int32_t company = 0;
    int32_t order = 0;
};

inline bool FitsInt32(qint64 v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}
// A whole number read from a position row, exact in 32 bits; anything else refuses the load
// (IdOutOfRange): a truncated id would address another row. column: its name in the table.
int32_t StoredId(const OrderRef& o, qint64 recordId, const char* column, qint64 value);
// The same for a value that came as a real number or a text (SQLite keeps what it was given).
int32_t StoredId(const OrderRef& o, qint64 recordId, const char* column, const QVariant& value);

// Database failures are Error(QueryFailed) with the given "what" text first; a broken connection or
// a server that did not answer in time is said so in German after it. A connection found broken is
// opened again before the next read or write (Reconnect.h).
class PositionStore {
public:
    // Error(InvalidArgument) for a DBMS without a dialect here or a connection name not known.
    // route: the implementation of the rows (PositionRows.h); empty: the one that pays here.
    PositionStore(QString connectionName, Dbms dbms, const QString& route = QString());
    ~PositionStore();
    PositionStore(const PositionStore&) = delete;
    PositionStore& operator=(const PositionStore&) = delete;
    Dbms dbms() const { return dbms_; }
    // The route of the rows: "qt", "sqlite" or "pg".
    QString route() const;
    const QString& connectionName() const { return conn_; }

    bool orderExists(const OrderRef& o, const QString& what) const;
    std::optional<qint64> readVersion(const OrderRef& o, const QString& what) const;
    // Each row in record id order, handed over as it is read.
    using RowSink = std::function<void(int32_t, PositionData&&)>;
    void readRows(const OrderRef& o, const QString& what, const RowSink& row) const;
    // Whether the order is listed, then (only then) its version and rows: in one round trip where
    // the route reads them at once, else the three reads above.
    bool readOrder(const OrderRef& o, const QString& what, std::optional<qint64>& version, const RowSink& row) const;
    PositionCatalog readCatalog(int32_t company) const;
    // Which of these record ids are stored for the order (a write whose answer was lost).
    std::vector<int32_t> storedIds(const OrderRef& o, const std::vector<int32_t>& ids, const QString& what) const;
    // The company's stored position with this part number and the highest record id
    // (PositionStoreRecent.cpp); none also when the database is busy or refuses the read.
    std::optional<RecentPartValues> readRecent(int32_t company, const QString& partNumber) const;
    // Runs reads, watched for a silent server; when the connection is found broken at the first
    // statement, it is opened again and the reads run once more (they change nothing).
    void reading(const std::function<void()>& body) const;

    // Each returns the order's new version. version is the one the caller loaded.
    struct Changed {
        int32_t recordId;
        const PositionData* data;
        uint32_t columns;   // PosColumn bits: only these are written
    };
    qint64 save(const OrderRef& o, std::optional<qint64> version, const std::vector<Changed>& changed,
                const std::vector<const PositionData*>& news, std::vector<int32_t>& newIds, const QString& what);
    qint64 remove(const OrderRef& o, std::optional<qint64> version, int32_t recordId, const QString& what);
    qint64 removeAll(const OrderRef& o, std::optional<qint64> version, const QString& what);

private:
    std::optional<RecentPartValues> readRecentOnce(int32_t company, const QString& partNumber) const;
    // A read found the connection broken before it read anything: it may run again.
    struct BrokenRead {};
    QSqlDatabase database() const;
    [[noreturn]] void fail(const QSqlError& e, const QString& what) const;
    [[noreturn]] void fail(const DriverFailure& e, const QString& what) const;
    // Forward-only, for reading outside a write.
    QSqlQuery reader(QSqlDatabase& db, const QString& sql, const QString& what) const;
    void run(QSqlQuery& q, const QString& what) const;
    // Runs sql with the order's company and order id bound, in that order.
    QSqlQuery readOrder(const QString& sql, const OrderRef& o, const QString& what) const;
    // Runs the save in one write transaction whose first statement moves the order's version on.
    qint64 write(const RowsSave& save, const QString& what, std::vector<int32_t>* newIds);

    QString conn_;
    Dbms dbms_;
    std::unique_ptr<PositionRows> rows_;
    mutable bool readMayRetry_ = false;
};

}  // namespace app
