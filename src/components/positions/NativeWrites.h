#pragma once
// New positions written through the driver's own handle of the very connection Qt SQL opened,
// inside the caller's write transaction. Going through QSqlQuery costs more than the insert itself
// (a placeholder name formatted and looked up and a QVariant per value; QPSQL sends every value
// as a literal inside EXECUTE). Each writes exactly what the Qt SQL path writes, and fails with a
// QSqlError made the way the Qt driver makes it, so every message stays the same.
#include "components/positions/PositionSet.h"
#include <optional>
#include <vector>

namespace app {

class WriteTransaction;

// SQLite: one prepared INSERT, bound by position and stepped per row. The record ids in order,
// or nothing when the connection has no handle of our libsqlite3 or the statement cannot be
// prepared here (Qt SQL then runs the insert and reports any failure in its own words).
std::optional<std::vector<int32_t>> InsertSqliteNative(WriteTransaction& tx, int32_t company, int32_t order,
                                                       const std::vector<const PositionData*>& news);

// PostgreSQL: multi-row INSERTs with the record ids drawn before (ids[i] for news[i]), each batch
// one PQsendQueryParams. False when the connection has no PGconn (nothing was sent).
bool InsertPgNative(WriteTransaction& tx, int32_t company, int32_t order, const std::vector<int32_t>& ids,
                    const std::vector<const PositionData*>& news);

// For the tests that compare both paths: false sends every write through Qt SQL (also the
// store's PostgreSQL pipeline, PositionStorePipeline.cpp).
void SetNativeWritesForTests(bool on);
bool NativeWritesEnabled();

}  // namespace app
