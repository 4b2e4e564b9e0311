#pragma once
// One libpq pipeline: statements queued as unnamed extended-protocol statements, one Sync, every
// answer read back within the answer bound. Used by PgPipeline only.
#include "components/positions/PgPipeline.h"
#include <libpq-fe.h>
#include <string>
#include <vector>

namespace app {

// The values of one statement as libpq's text parameters with their types.
class PgParams {
public:
    PgParams& add(int32_t v);
    PgParams& add(qint64 v);
    // The shortest text that reads back as the same double (0 for -0, as the Qt path writes it).
    PgParams& add(double v);
    PgParams& add(const QString& v);
    int count() const { return static_cast<int>(values_.size()); }
    const Oid* types() const { return types_.data(); }
    // Valid until the next add.
    const char* const* values();

private:
    PgParams& push(std::string v, Oid type);
    std::vector<std::string> values_;
    std::vector<Oid> types_;
    std::vector<const char*> pointers_;
};

class PgBatch {
public:
    // Enters pipeline mode (non-blocking while it lasts, so a long batch never waits on the
    // server's answers filling the socket). A connection not idle fails every later step.
    PgBatch(PGconn* conn, const PgBounds& bounds);
    // Leaves pipeline mode and blocking mode as it was, on every path.
    ~PgBatch();
    PgBatch(const PgBatch&) = delete;
    PgBatch& operator=(const PgBatch&) = delete;

    // What a statement's answer means to the caller.
    enum class Role {
        Plain,    // a command or a query whose rows are the caller's (onRows)
        Guard,    // fails with division_by_zero when the row it guards was not there: a conflict
        Commit,   // the COMMIT: its answer decides whether the write is stored
    };
    using Rows = std::function<void(const PGresult*)>;
    // Queues a statement; false once anything could not be queued (the rest is not sent).
    // singleRow: the rows come one result each (a long list without a copy of all of it).
    bool queue(const std::string& sql, PgParams& params, Role role = Role::Plain, Rows onRows = {},
               bool singleRow = false);
    bool queue(const std::string& sql) {
        PgParams none;
        return queue(sql, none);
    }

    // Sends the Sync and reads every answer up to it; ends an open transaction the server
    // left behind (a failure inside BEGIN ... COMMIT).
    void run();

    bool committed() const { return committed_; }
    bool conflict() const { return conflict_; }
    // The first failure: of a statement, of the connection, or the silence of the server.
    const std::optional<PgFailure>& failure() const { return failure_; }
    // A failure came as a statement's answer before the COMMIT ran: nothing was stored.
    bool abortedBeforeCommit() const { return definite_; }

private:
    struct Queued {
        Role role;
        Rows onRows;
        bool singleRow;
    };
    // Waits until a result can be taken without blocking; false when the connection is lost or
    // the server stayed silent past the bound (then the socket is shut and the connection bad).
    bool awaitResult();
    bool flush();
    int Slice() const;   // how long one poll waits before the other watch is kept quiet again
    void failConnection(PgFailure::Kind kind, const QString& message);
    void noteError(const PGresult* r, Role role);
    // After the pipeline: a transaction the failure left open is rolled back.
    void endTransaction();

    PGconn* conn_;
    const PgBounds& bounds_;
    std::vector<Queued> queued_;
    bool entered_ = false, wasNonBlocking_ = false, sendFailed_ = false, synced_ = false;
    bool committed_ = false, conflict_ = false, definite_ = false;
    std::optional<PgFailure> failure_;
};

// The kind of a failure with this SQLSTATE (connectionBad: the connection did not survive it).
PgFailure::Kind PgKindOf(const QString& sqlstate, bool connectionBad);

}  // namespace app
