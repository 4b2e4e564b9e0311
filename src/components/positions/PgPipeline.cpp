/*
 * Builds each read or write of an order as one PgBatch: BEGIN, the statement bound, the statements
 * themselves and COMMIT are queued first, and run() then sends the Sync and reads the answers in
 * queue order. Reads deliver through callbacks that run() calls while answers arrive, so a failure
 * can follow rows already handed over. Writes share write(), which puts a version check ahead of
 * the caller's statements and the notification and COMMIT after them. Outcome then turns the
 * batch's flags into a status.
 */
#include "components/positions/PgPipeline.h"

#include "components/positions/PgBatch.h"
#include "components/positions/PositionSql.h"

#include <array>
#include <charconv>
#include <cstdlib>

namespace app {
namespace {

constexpr Oid kInt4 = 23, kText = 25, kVarchar = 1043, kFloat8 = 701;
// PosRecordId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, PosUnitPrice, PosQuantity, PosUnit,
// PosProductClass, PosDescription as this schema has them.
constexpr std::array<Oid, 10> kRowTypes = {kInt4, kText, kText, kInt4, kText, kFloat8, kFloat8, kText, kInt4, kText};

// Looks only at column metadata, which a result without rows carries too, so an empty order is
// checked as well. VARCHAR passes where TEXT is wanted, as both arrive as the same text.
bool RowTypes(const PGresult* r) {
    if (PQnfields(r) != int(kRowTypes.size())) return false;
    for (int c = 0; c < PQnfields(r); ++c) {
        const Oid t = PQftype(r, c), want = kRowTypes[size_t(c)];
        if (t != want && !(want == kText && t == kVarchar)) return false;
    }
    return true;
}

// The columns are NOT NULL INTEGER / DOUBLE PRECISION here (RowTypes); NULL from a view of
// another program reads as 0, as through Qt SQL.
int32_t IntAt(const PGresult* r, int row, int col) {
    return PQgetisnull(r, row, col) ? 0 : static_cast<int32_t>(std::strtol(PQgetvalue(r, row, col), nullptr, 10));
}
// A NULL field has length 0 and so becomes an empty text.
QString TextAt(const PGresult* r, int row, int col) {
    return QString::fromUtf8(PQgetvalue(r, row, col), PQgetlength(r, row, col));
}
// NULL would read as 0 here, so a caller for whom NULL differs from 0 tests it first, as readOrder
// does for the version. 64 bits keep a sequence value too large for a record id visible to the
// caller.
qint64 Int64At(const PGresult* r, int row, int col) {
    return std::strtoll(PQgetvalue(r, row, col), nullptr, 10);
}

// A statement that changes exactly one row, or ends the transaction with division_by_zero: the
// COMMIT is already on its way in the pipeline, so a missing row must abort on the server.
std::string Guarded(const std::string& dml) { return "WITH g AS (" + dml + " RETURNING 1) SELECT 1 / count(*) FROM g"; }

// A position's values as the pipeline's parameters; texts never NULL (the columns are NOT NULL).
struct BindPg {
    PgParams& p;
    void operator()(const QString& v) const { p.add(NonNull(v)); }
    void operator()(int32_t v) const { p.add(v); }
    void operator()(double v) const { p.add(v); }
};

// The order of the tests matters. A COMMIT that was answered is Done even if the connection broke
// right after it and left a failure in the batch. A conflict comes next because a failed guard
// sets no failure of its own.
PgWriteResult Outcome(const PgBatch& b, bool commitQueued) {
    if (b.committed()) return {PgWriteStatus::Done, std::nullopt};
    if (b.conflict()) return {PgWriteStatus::Conflict, std::nullopt};
    PgFailure f = b.failure().value_or(PgFailure{PgFailure::Kind::Broken, QString(), QStringLiteral("no answer")});
    // Without the server's word that it aborted, a COMMIT that may have gone out may have run.
    if (commitQueued && !b.abortedBeforeCommit()) return {PgWriteStatus::CommitUnknown, std::move(f)};
    // Reached when the COMMIT was never queued, or when the server's own error proves the
    // transaction aborted.
    return {PgWriteStatus::Failed, std::move(f)};
}

// Reads queue no Guard statement, so a failure is their only bad end. What the callbacks collected
// before it may be incomplete.
std::optional<PgFailure> ReadFailure(const PgBatch& b) {
    if (b.failure()) return b.failure();
    return std::nullopt;
}

}  // namespace

// The whole text must parse: "12.5" gives 12.5, while "12.5x" stops early and gives 0, as does a
// number out of a double's range.
double PgRealAt(const PGresult* r, int row, int col) {
    if (PQgetisnull(r, row, col)) return 0;
    const char* v = PQgetvalue(r, row, col);
    const char* end = v + PQgetlength(r, row, col);
    double d = 0;
    const auto [stop, ec] = std::from_chars(v, end, d);
    return ec == std::errc() && stop == end ? d : 0;
}

// The connection is borrowed and not closed here. Each PgBatch keeps a reference to bounds_, so
// this object must outlive its batches.
PgPipeline::PgPipeline(PGconn* conn, PgBounds bounds) : conn_(conn), bounds_(std::move(bounds)) {}

// save() wraps this text in Guarded before queueing it.
std::string PgPipeline::UpdateSql(uint32_t columns) { return possql::Numbered(possql::UpdateSql(columns)); }

// Must come first in a batch, since the bound only lasts inside the transaction. The results of
// queue() can be ignored: after one failure PgBatch refuses every later statement and keeps the
// failure.
void PgPipeline::begin(PgBatch& b) {
    b.queue("BEGIN");
    // SET LOCAL as a function, so the bound is a parameter; it ends with the transaction, and so
    // never reaches another client of a pooler's server connection.
    PgParams bound;
    // set_config takes text, and statement_timeout reads a bare number as milliseconds, so 15000
    // means 15 seconds.
    bound.add(QString::number(bounds_.statementMs));
    b.queue("SELECT set_config('statement_timeout', $1, true)", bound);
}

PgOrderRead PgPipeline::readOrder(const OrderRef& o, const RowSink& row) {
    PgOrderRead out;
    PgBatch b(conn_, bounds_);
    begin(b);
    PgParams key;
    key.add(o.company).add(o.order);
    // Queued ahead of the rows because the row callback below relies on out.exists being settled.
    b.queue(possql::Numbered(possql::kOrderListed), key, PgBatch::Role::Plain, [&out](const PGresult* r) { out.exists = out.exists || PQntuples(r) > 0; });
    // Read before the rows: if another write commits between the two statements, the result is an
    // old version with newer rows, and a later save ends in a conflict. The other order could pair
    // old rows with the new version and overwrite silently.
    b.queue(possql::Numbered(possql::kSelectVersion), key,
            PgBatch::Role::Plain, [&out](const PGresult* r) {
                if (PQntuples(r) > 0 && !PQgetisnull(r, 0, 0)) out.version = Int64At(r, 0, 0);
            });
    bool typesKnown = false;
    // Kinds and units mostly repeat from row to row: equal texts share one copy.
    QString lastKind, lastUnit;
    b.queue(possql::Numbered(possql::kSelectRows), key, PgBatch::Role::Plain,
            [&](const PGresult* r) {
                // In single-row mode this runs once per row and once more for the closing empty
                // result, so the types are checked on the first call only.
                if (!typesKnown) {
                    typesKnown = true;
                    out.otherSchema = !RowTypes(r);
                }
                if (out.otherSchema || !out.exists) return;
                for (int i = 0, n = PQntuples(r); i < n; ++i) {
                    PositionData d;
                    d.key = TextAt(r, i, 1);
                    QString kind = TextAt(r, i, 2), unit = TextAt(r, i, 7);
                    // Units "pcs", "pcs", "m" keep two buffers, not three, because assigning a
                    // QString shares its data.
                    if (kind != lastKind) lastKind = kind;
                    if (unit != lastUnit) lastUnit = unit;
                    d.keyKind = lastKind;
                    d.unit = lastUnit;
                    d.typeId = IntAt(r, i, 3);
                    d.partNumber = TextAt(r, i, 4);
                    d.unitPrice = PgRealAt(r, i, 5);
                    d.quantity = PgRealAt(r, i, 6);
                    d.productClass = IntAt(r, i, 8);
                    d.description = TextAt(r, i, 9);
                    row(IntAt(r, i, 0), std::move(d));
                }
            },
            true);
    b.queue("COMMIT");
    b.run();
    out.failure = ReadFailure(b);
    return out;
}

// Numbers are added to the sets in out; what they already hold is not cleared.
std::optional<PgFailure> PgPipeline::readCatalog(int32_t company, PositionCatalog& out) {
    const auto into = [](QSet<int32_t>& set) {
        return [&set](const PGresult* r) {
            for (int i = 0, n = PQntuples(r); i < n; ++i) {
                if (PQgetisnull(r, i, 0)) continue;
                const char* v = PQgetvalue(r, i, 0);
                // "3000000000" overflows and "12.0" stops at the point, so neither is inserted.
                int32_t x = 0;
                const auto [stop, ec] = std::from_chars(v, v + PQgetlength(r, i, 0), x);
                // Outside 32 bits (or not a whole number) it matches no position's: left out.
                if (ec == std::errc() && stop == v + PQgetlength(r, i, 0)) set.insert(x);
            }
        };
    };
    PgBatch b(conn_, bounds_);
    begin(b);
    PgParams c;
    c.add(company);
    b.queue(possql::Numbered(possql::kSelectClasses), c, PgBatch::Role::Plain, into(out.classes));
    PgParams t;
    t.add(QString::fromLatin1(possql::kTypeTable)).add(QString::fromLatin1(possql::kTypeField));
    b.queue(possql::Numbered(possql::kSelectTypes), t, PgBatch::Role::Plain, into(out.types));
    b.queue("COMMIT");
    b.run();
    return ReadFailure(b);
}

// rows is also called with an empty result when nothing matches, so it must check the row count.
std::optional<PgFailure> PgPipeline::readRecent(int32_t company, const QString& partNumber,
                                                const std::function<void(const PGresult*)>& rows) {
    PgBatch b(conn_, bounds_);
    begin(b);
    PgParams p;
    p.add(company).add(company).add(partNumber);
    b.queue(possql::Numbered(possql::kSelectRecent), p, PgBatch::Role::Plain, rows);
    b.queue("COMMIT");
    b.run();
    return ReadFailure(b);
}

std::optional<PgFailure> PgPipeline::readIdsBetween(const OrderRef& o, int32_t lo, int32_t hi,
                                                    std::vector<qint64>& ids) {
    ids.clear();
    PgBatch b(conn_, bounds_);
    begin(b);
    PgParams p;
    p.add(o.company).add(o.order).add(lo).add(hi);
    b.queue(possql::Numbered(possql::kSelectIdsBetween), p, PgBatch::Role::Plain, [&ids](const PGresult* r) {
        for (int i = 0, rows = PQntuples(r); i < rows; ++i) ids.push_back(Int64At(r, i, 0));
    });
    b.queue("COMMIT");
    b.run();
    return ReadFailure(b);
}

// Sequence values are not given back by a rollback, so ids drawn but not used leave gaps.
std::optional<PgFailure> PgPipeline::drawIds(size_t n, std::vector<qint64>& ids) {
    ids.clear();
    PgBatch b(conn_, bounds_);
    begin(b);
    PgParams count;
    count.add(static_cast<qint64>(n));
    b.queue(possql::Numbered(possql::kDrawIds), count, PgBatch::Role::Plain, [&ids](const PGresult* r) {
                for (int i = 0, rows = PQntuples(r); i < rows; ++i) ids.push_back(Int64At(r, i, 0));
            });
    b.queue("COMMIT");
    b.run();
    return ReadFailure(b);
}

PgWriteResult PgPipeline::write(const OrderRef& o, std::optional<qint64> version,
                                const std::function<void(PgBatch&)>& body) {
    PgBatch b(conn_, bounds_);
    begin(b);
    PgParams bump;
    bump.add(o.company).add(o.order);
    if (version) {
        bump.add(*version);
        // A version that no longer matches changes no row, count(*) is 0 and the division fails.
        // The server then skips everything up to the Sync, so the body's statements and the COMMIT
        // never run.
        b.queue(Guarded(possql::Numbered(possql::kBumpVersion)), bump, PgBatch::Role::Guard);
    } else {
        // No row at load: whoever inserts it first wins; the other finds none inserted.
        b.queue(Guarded(possql::Numbered(possql::FirstVersionSql(Dbms::PostgreSQL))), bump, PgBatch::Role::Guard);
    }
    // The body only queues; no answer has been read yet, so it cannot depend on one.
    body(b);
    // Loaded at version 7, company 3 and order 120 give the payload "3:120:8"; without a version
    // row it ends in 1. PostgreSQL delivers a notification only on commit, so an aborted write
    // announces nothing.
    const qint64 next = version ? *version + 1 : 1;
    PgParams notice;
    notice.add(QString::fromLatin1(possql::kOrderChannel)).add(QStringLiteral("%1:%2:%3").arg(o.company).arg(o.order).arg(next));
    b.queue("SELECT pg_notify($1, $2)", notice);
    PgParams none;
    // False if any earlier statement could not be queued, which proves to Outcome that no COMMIT
    // went out.
    const bool commitQueued = b.queue("COMMIT", none, PgBatch::Role::Commit);
    b.run();
    return Outcome(b, commitQueued);
}

PgWriteResult PgPipeline::save(const OrderRef& o, std::optional<qint64> version,
                               const std::vector<PositionStore::Changed>& changed,
                               const std::vector<const PositionData*>& news, const std::vector<int32_t>& newIds) {
    // Checked before anything is sent, as the insert loop indexes newIds by the position in news.
    if (newIds.size() != news.size())
        return {PgWriteStatus::Failed, PgFailure{PgFailure::Kind::Invalid, QString(), QStringLiteral("ids for new rows")}};
    return write(o, version, [&](PgBatch& b) {
        // Only the columns the clerk changed, so a value this program cannot read exactly keeps
        // its stored bytes.
        for (const PositionStore::Changed& c : changed) {
            PgParams p;
            // The changed values take the first placeholders and the row's keys the last three, so
            // this order must match the UPDATE built from the same column mask.
            possql::ForEachChanged(*c.data, c.columns, BindPg{p});
            p.add(c.recordId).add(o.company).add(o.order);
            b.queue(Guarded(UpdateSql(c.columns)), p, PgBatch::Role::Guard);
        }
        constexpr size_t kBatch = 500;   // 6000 parameters a statement
        std::string sql;
        size_t sqlRows = 0;
        for (size_t from = 0; from < news.size(); from += kBatch) {
            // 1200 new rows go as 500, 500 and 200, and the SQL is rebuilt only when the count
            // changes, here twice. At 12 parameters a row, 500 rows stay well below the protocol's
            // limit of 65535.
            const size_t n = std::min(kBatch, news.size() - from);
            if (n != sqlRows) sql = possql::Numbered(possql::InsertSql(sqlRows = n, true));
            PgParams p;
            for (size_t i = from; i < from + n; ++i) {
                p.add(newIds[i]).add(o.company).add(o.order);
                possql::ForEachNew(*news[i], BindPg{p});
            }
            b.queue(sql, p);
        }
    });
}

// A row already gone is a conflict, and the version bump is rolled back with it.
PgWriteResult PgPipeline::remove(const OrderRef& o, std::optional<qint64> version, int32_t recordId) {
    return write(o, version, [&](PgBatch& b) {
        PgParams p;
        p.add(recordId).add(o.company).add(o.order);
        b.queue(Guarded(possql::Numbered(possql::kDeleteOne)), p, PgBatch::Role::Guard);
    });
}

PgWriteResult PgPipeline::removeAll(const OrderRef& o, std::optional<qint64> version) {
    return write(o, version, [&](PgBatch& b) {
        PgParams p;
        p.add(o.company).add(o.order);
        // Not guarded, so an order without rows is no conflict; changes by others are caught by
        // the version check alone.
        b.queue(possql::Numbered(possql::kDeleteAll), p);
    });
}

}  // namespace app
