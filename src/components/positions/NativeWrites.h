#pragma once
// New positions written through the driver's own handle of the very connection Qt SQL opened,
// inside the caller's write transaction. Going through QSqlQuery costs more than the insert itself
// (a placeholder name formatted and looked up and a QVariant per value; QPSQL sends every value
// as a literal inside EXECUTE). Each writes exactly what the Qt SQL path writes, and fails with a
// QSqlError made the way the Qt driver makes it, so every message stays the same.
#include "components/positions/PositionSet.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pg_result;
typedef struct pg_result PGresult;
struct pg_conn;
typedef struct pg_conn PGconn;

namespace app {

class WriteTransaction;

// SQLite: one prepared INSERT, bound by position and stepped per row. The record ids in order,
// or nothing when the connection has no handle of our libsqlite3 or the statement cannot be
// prepared here (Qt SQL then runs the insert and reports any failure in its own words).
std::optional<std::vector<int32_t>> InsertSqliteNative(WriteTransaction& tx, int32_t company, int32_t order,
                                                       const std::vector<const PositionData*>& news);

// PostgreSQL: multi-row INSERTs with the record ids drawn before (ids[i] for news[i]), each batch
// one PQexecParams. False when the connection has no PGconn (nothing was sent).
bool InsertPgNative(WriteTransaction& tx, int32_t company, int32_t order, const std::vector<int32_t>& ids,
                    const std::vector<const PositionData*>& news);

// PostgreSQL: statements with text parameters ($1, $2, ...) on the connection's own handle, one
// PQsendQueryParams each, inside the transaction. A failure goes to the transaction as QPSQL
// would have reported it.
class PgWriter {
public:
    explicit PgWriter(WriteTransaction& tx);
    ~PgWriter();
    PgWriter(const PgWriter&) = delete;
    PgWriter& operator=(const PgWriter&) = delete;
    // False when the connection has no PGconn: Qt SQL runs the statements then.
    bool usable() const { return conn_ != nullptr; }

    // The next parameter.
    PgWriter& add(qint64 v);
    PgWriter& add(int32_t v) { return add(static_cast<qint64>(v)); }
    PgWriter& add(double v);
    PgWriter& add(const QString& v);
    // Runs sql with the parameters added since the last statement: the rows it changed.
    qint64 exec(const std::string& sql);

private:
    class Params;
    PGresult* run(const std::string& sql);
    WriteTransaction& tx_;
    PGconn* conn_;
    std::unique_ptr<Params> params_;
};

// For the tests that compare both paths: false sends every write through Qt SQL.
void SetNativeWritesForTests(bool on);
bool NativeWritesEnabled();

}  // namespace app
