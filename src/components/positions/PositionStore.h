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
class PgPipeline;
struct PgFailure;
struct PgWriteResult;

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
    PositionStore(QString connectionName, Dbms dbms);
    Dbms dbms() const { return dbms_; }
    const QString& connectionName() const { return conn_; }

    bool orderExists(const OrderRef& o, const QString& what) const;
    std::optional<qint64> readVersion(const OrderRef& o, const QString& what) const;
    // Each row in record id order, handed over as it is read.
    using RowSink = std::function<void(int32_t, PositionData&&)>;
    void readRows(const OrderRef& o, const QString& what, const RowSink& row) const;
    // The rows through the connection's own PGconn (PositionStorePg.cpp) or sqlite3 handle
    // (PositionStoreSqlite.cpp), the same values and failures; false keeps every read on Qt SQL
    // (the tests compare the two). ODBC routes always read through Qt SQL.
    bool nativeReads = true;
    // Whether the order is listed, then (only then) its version and rows: on QPSQL one pipeline
    // (PositionStorePipeline.cpp), elsewhere the three reads above.
    bool readOrder(const OrderRef& o, const QString& what, std::optional<qint64>& version, const RowSink& row) const;
    // False sends every read and write of a QPSQL connection through Qt SQL (the tests compare).
    bool pipelined = true;
    PositionCatalog readCatalog(int32_t company) const;
    // Which of these record ids are stored for the order (a write whose answer was lost).
    std::vector<int32_t> storedIds(const OrderRef& o, const std::vector<int32_t>& ids, const QString& what) const;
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
    // The libpq pipeline of a QPSQL connection that has its PGconn; nothing elsewhere.
    std::unique_ptr<PgPipeline> pipeline() const;
    [[noreturn]] void failPg(const PgFailure& f, const QString& what) const;
    qint64 writePg(const OrderRef& o, std::optional<qint64> version, const QString& what,
                   const std::function<PgWriteResult()>& write);
    PositionCatalog readCatalogPg(PgPipeline& p, int32_t company) const;
    // A read found the connection broken before it read anything: it may run again.
    struct BrokenRead {};
    // Kinds and units mostly repeat from row to row: equal texts share one copy.
    struct RowTexts {
        QString lastKind = QStringLiteral(""), lastUnit = QStringLiteral("");
        static QString shared(const QString& text, QString& last) {
            if (text != last) last = NonNull(text);
            return last;
        }
        QString kind(const QString& text) { return shared(text, lastKind); }
        QString unit(const QString& text) { return shared(text, lastUnit); }
    };
    // False when the read is not for this path (not QPSQL, another schema, a failure Qt SQL words).
    bool readRowsPg(const OrderRef& o, const QString& what, const RowSink& row) const;
    // False when the connection is not QSQLITE on this process's SQLite.
    bool readRowsSqlite(const QString& sql, const OrderRef& o, const QString& what, const RowSink& row) const;
    QSqlDatabase database() const;
    [[noreturn]] void fail(const QSqlError& e, const QString& what) const;
    // Forward-only, for reading outside a write.
    QSqlQuery reader(QSqlDatabase& db, const QString& sql, const QString& what) const;
    void run(QSqlQuery& q, const QString& what) const;
    // Runs sql with the order's company and order id bound, in that order.
    QSqlQuery readOrder(const QString& sql, const OrderRef& o, const QString& what) const;
    // Runs body in one write transaction whose first statement moves the order's version on.
    qint64 write(const OrderRef& o, std::optional<qint64> version, const QString& what,
                 const std::function<void(WriteTransaction&)>& body);
    void bumpVersion(WriteTransaction& tx, const OrderRef& o, std::optional<qint64> version);
    // One place per dialect for new rows: their record ids come back differently on each.
    std::vector<int32_t> insertBatched(WriteTransaction& tx, const OrderRef& o,
                                       const std::vector<const PositionData*>& news, const QString& what);
    std::vector<int32_t> insertEach(WriteTransaction& tx, const OrderRef& o,
                                    const std::vector<const PositionData*>& news, const QString& what);

    QString conn_;
    Dbms dbms_;
    mutable bool readMayRetry_ = false;
};

}  // namespace app
