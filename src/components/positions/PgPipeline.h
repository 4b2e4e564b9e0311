#pragma once
// An order's reads and each write of the store as one libpq pipeline on the PGconn that QPSQL
// opened: every statement is unnamed (nothing prepared outlives it, so a transaction-pooling
// PgBouncer may hand the session's server to another client), the bound of each statement is a
// SET LOCAL of the transaction, and the whole action costs one round trip.
// Every path reads all results and leaves the connection out of pipeline mode and blocking, as
// Qt SQL expects it; a failure is a PgFailure, never a driver's error object.
#include "components/positions/PositionRules.h"
#include "components/positions/PositionSet.h"
#include "components/positions/PositionSql.h"
#include "components/positions/PositionStore.h"
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct pg_conn;
typedef struct pg_conn PGconn;
struct pg_result;
typedef struct pg_result PGresult;

namespace app {

struct PgFailure {
    enum class Kind {
        Busy,       // a lock or a serialization conflict of the server: trying later may succeed
        Broken,     // the connection is gone (also ended by the server)
        NoAnswer,   // the statement bound ran out, or the server stayed silent past the answer bound
        Refused,    // a rule of the database: a constraint, a read-only server, a privilege, no space
        Invalid,    // anything else the server refused of the statement or its values
    };
    Kind kind = Kind::Invalid;
    QString sqlstate;   // empty when no answer carried one
    QString message;    // the server's primary message (no detail: that may echo a row's values)
};

// What a write came to.
enum class PgWriteStatus {
    Done,            // committed; the order has the new version
    Conflict,        // the version or a row was not as loaded: nothing stored
    Failed,          // a failure (see the result's failure); nothing stored
    CommitUnknown,   // all was sent but the answers were lost: stored or not is not known
};

struct PgWriteResult {
    PgWriteStatus status = PgWriteStatus::Failed;
    std::optional<PgFailure> failure;   // for Failed and CommitUnknown
};

struct PgOrderRead {
    bool exists = false;
    std::optional<qint64> version;
    // The rows' columns were not this schema's types: nothing was handed to the sink.
    bool otherSchema = false;
    std::optional<PgFailure> failure;
};

struct PgBounds {
    int statementMs = 15000;   // SET LOCAL statement_timeout of each transaction
    int noAnswerMs = 20000;    // silence of the server after which the connection is given up
    // Called at least every quarter of noAnswerMs while the pipeline waits: this bound is the one
    // that ends a silent wait, so another watch of the same connection is kept quiet by it.
    std::function<void()> progress;
};

class PgPipeline {
public:
    // conn: open, idle, in blocking mode, client encoding UTF-8 (as QPSQL leaves it).
    PgPipeline(PGconn* conn, PgBounds bounds);

    using RowSink = std::function<void(int32_t, PositionData&&)>;
    // Whether the order is listed, its version, and its rows in record id order (the rows only
    // when it is listed), in one round trip.
    PgOrderRead readOrder(const OrderRef& o, const RowSink& row);
    // The company's product classes and the part types (numbers outside 32 bits left out).
    std::optional<PgFailure> readCatalog(int32_t company, PositionCatalog& out);
    // The company's row with this part number and the highest record id (PositionSql's
    // kSelectRecent): its result goes to rows, in one round trip with the statement bound.
    std::optional<PgFailure> readRecent(int32_t company, const QString& partNumber,
                                        const std::function<void(const PGresult*)>& rows);
    // The order's record ids from lo to hi, in one round trip.
    std::optional<PgFailure> readIdsBetween(const OrderRef& o, int32_t lo, int32_t hi, std::vector<qint64>& ids);
    // n record ids drawn from the position table's sequence, for rows that are inserted later
    // (known before the write, so a write whose answer is lost can be found by them). As the
    // sequence gives them: the caller refuses what does not fit a record id.
    std::optional<PgFailure> drawIds(size_t n, std::vector<qint64>& ids);

    // version: the one loaded (none: the order had no version row). newIds[i] is news[i]'s id.
    PgWriteResult save(const OrderRef& o, std::optional<qint64> version,
                       const std::vector<PositionStore::Changed>& changed,
                       const std::vector<const PositionData*>& news, const std::vector<int32_t>& newIds);
    PgWriteResult remove(const OrderRef& o, std::optional<qint64> version, int32_t recordId);
    PgWriteResult removeAll(const OrderRef& o, std::optional<qint64> version);

    // The SQL of a save's UPDATE of these columns, as sent (for the tests and the floor).
    static std::string UpdateSql(uint32_t columns);

private:
    // BEGIN, the statement bound, body's statements, COMMIT: one round trip.
    PgWriteResult write(const OrderRef& o, std::optional<qint64> version,
                        const std::function<void(class PgBatch&)>& body);
    void begin(class PgBatch& b);

    PGconn* conn_;
    PgBounds bounds_;
};

// A real number of a result by its text (C locale, shortest round trip); NULL or anything that is
// not wholly a number reads as 0.
double PgRealAt(const PGresult* r, int row, int col);

}  // namespace app
