// The position rows on PostgreSQL through the PGconn of the connection Qt SQL opened: the open's
// reads, the catalog and each write as one libpq pipeline (PgPipeline.h); the version and the rows
// alone (a read run again, another schema's column types) as unnamed statements in single-row
// mode. Nothing is prepared, so nothing outlives a statement.
#include "components/positions/PositionRows.h"

#include "components/db/NativeHandle.h"
#include "components/db/Reconnect.h"
#include "components/db/WriteTransaction.h"
#include "components/positions/PgPipeline.h"
#include "components/positions/PositionCodes.h"
#include "components/positions/PositionSql.h"
#include <QSqlDatabase>

#include <libpq-fe.h>

#include <charconv>
#include <memory>
#include <string>
#include <vector>

namespace app {
namespace {

struct Clear {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, Clear>;

// From the result of a failed statement when there is one, else from the connection; the SQLSTATE
// and libpq's message as they are.
DriverFailure PgFailureOf(PGconn* c, const PGresult* r) {
    DriverFailure f;
    if (r) {
        if (const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE)) f.code = QString::fromLatin1(code);
        f.message = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
    }
    if (f.message.isEmpty()) f.message = QString::fromUtf8(PQerrorMessage(c)).trimmed();
    f.connectionGone = PQstatus(c) == CONNECTION_BAD;
    return f;
}

PGconn* ConnOf(QSqlDatabase& db) {
    PGconn* c = PgConnOf(db);
    if (!c) throw RowsFailure{{QString(), QStringLiteral("Die Verbindung ist nicht geöffnet."), QString(), true, false}};
    return c;
}

// The whole numbers of one read as text parameters, in one buffer.
class Params {
public:
    void operator()(qint64 v) {
        char tmp[24];
        const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        buf_.append(tmp, r.ptr);
        end();
    }
    void operator()(int32_t v) { (*this)(static_cast<qint64>(v)); }
    // Pointers into the buffer, valid until the next value.
    const std::vector<const char*>& values() {
        values_.resize(ends_.size());
        size_t from = 0;
        for (size_t i = 0; i < ends_.size(); ++i) {
            values_[i] = buf_.data() + from;
            from = ends_[i] + 1;
        }
        return values_;
    }
private:
    void end() {
        ends_.push_back(buf_.size());
        buf_.push_back('\0');
    }
    std::string buf_;
    std::vector<size_t> ends_;
    std::vector<const char*> values_;
};

bool Send(PGconn* c, const std::string& sql, Params& p) {
    const std::vector<const char*>& v = p.values();
    return PQsendQueryParams(c, sql.c_str(), static_cast<int>(v.size()), nullptr, v.data(), nullptr, nullptr, 0) == 1;
}

// Runs one statement to its end: its result, or the failure. The first error's SQLSTATE counts: a
// backend that was ended sends its FATAL error with a code, and the lost connection then adds a
// result without one.
Result Exec(PGconn* c, const std::string& sql, Params& p, std::optional<DriverFailure>& failure) {
    if (!Send(c, sql, p)) {
        failure = PgFailureOf(c, nullptr);
        return nullptr;
    }
    Result last;
    while (PGresult* r = PQgetResult(c)) {
        const ExecStatusType st = PQresultStatus(r);
        if (!failure && st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) failure = PgFailureOf(c, r);
        last.reset(r);
        if (PQstatus(c) == CONNECTION_BAD) break;
    }
    if (!failure && !last) failure = PgFailureOf(c, nullptr);
    if (failure) failure->connectionGone = failure->connectionGone || PQstatus(c) == CONNECTION_BAD;
    return last;
}

// A column of a row of the load: texts as UTF-8, numbers by their text in the C locale.
struct PgRow {
    const PGresult* r;
    int row = 0;
    qint64 whole(int c) const {
        const char* v = PQgetvalue(r, row, c);
        qint64 out = 0;
        std::from_chars(v, v + PQgetlength(r, row, c), out);
        return out;
    }
    qint64 recordId() const { return whole(possql::RecordId); }
    QString text(int c) const {
        if (PQgetisnull(r, row, c)) return QString();
        return QString::fromUtf8(PQgetvalue(r, row, c), PQgetlength(r, row, c));
    }
    double real(int c) const { return PgRealAt(r, row, c); }
    int32_t id(int c, const OrderRef& o, qint64 rec, const char* column) const {
        if (PQgetisnull(r, row, c)) return 0;
        const char* v = PQgetvalue(r, row, c);
        const char* end = v + PQgetlength(r, row, c);
        qint64 out = 0;
        const auto [stop, ec] = std::from_chars(v, end, out);
        if (ec == std::errc() && stop == end) return StoredId(o, rec, column, out);
        // Not a whole number in 64 bits (numeric, a real number): exact in 32 bits or refused.
        return StoredId(o, rec, column, QVariant(real(c)));
    }
};

class PgRows final : public PositionRows {
    // One statement with the order's company and order id bound, in that order.
    static Result orderQuery(QSqlDatabase& db, const OrderRef& o, const char* sql) {
        PGconn* c = ConnOf(db);
        KickAnswerWatch(db.connectionName());
        Params p;
        p(o.company);
        p(o.order);
        std::optional<DriverFailure> failure;
        Result r = Exec(c, possql::Numbered(sql), p, failure);
        if (failure) throw RowsFailure{*failure};
        return r;
    }

public:
    const char* route() const override { return "pg"; }

    std::optional<qint64> readVersion(QSqlDatabase& db, const OrderRef& o) override {
        const Result r = orderQuery(db, o, possql::kSelectVersion);
        if (PQntuples(r.get()) == 0 || PQgetisnull(r.get(), 0, 0)) return std::nullopt;
        return PgRow{r.get()}.whole(0);
    }

    std::optional<bool> readListed(QSqlDatabase& db, const OrderRef& o) override {
        const Result r = orderQuery(db, o, possql::kOrderListed);
        return PQntuples(r.get()) > 0;
    }

    void readRows(QSqlDatabase& db, const OrderRef& o, const PositionStore::RowSink& row) override {
        PGconn* c = ConnOf(db);
        KickAnswerWatch(db.connectionName());
        Params p;
        p(o.company);
        p(o.order);
        if (!Send(c, possql::Numbered(possql::kSelectRows), p)) throw RowsFailure{PgFailureOf(c, nullptr)};
        PQsetSingleRowMode(c);
        possql::RowTexts texts;
        std::optional<DriverFailure> failure;
        std::exception_ptr refused;   // a row the store refuses (IdOutOfRange): the rest is drained first
        while (PGresult* raw = PQgetResult(c)) {
            Result r(raw);
            const ExecStatusType st = PQresultStatus(raw);
            if (failure || refused) continue;
            if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK) {
                failure = PgFailureOf(c, raw);
                continue;
            }
            try {
                for (int i = 0, n = PQntuples(raw); i < n; ++i) {
                    PgRow pr{raw, i};
                    int32_t id = 0;
                    PositionData d = possql::MapRow(pr, o, texts, id);
                    row(id, std::move(d));
                }
            } catch (...) {
                refused = std::current_exception();
            }
            KickAnswerWatch(db.connectionName());
        }
        if (refused) std::rethrow_exception(refused);
        if (failure) {
            failure->connectionGone = failure->connectionGone || PQstatus(c) == CONNECTION_BAD;
            throw RowsFailure{*failure};
        }
    }

    std::optional<bool> readOrder(QSqlDatabase& db, const OrderRef& o, std::optional<qint64>& version,
                                  const PositionStore::RowSink& row) override {
        PgPipeline p = pipeline(db);
        KickAnswerWatch(db.connectionName());
        const PgOrderRead r = p.readOrder(o, row);
        if (r.failure) throw RowsFailure{ValueOf(*r.failure)};
        if (r.otherSchema) return std::nullopt;   // read again column by column (readRows)
        version = r.version;
        return r.exists;
    }

    std::optional<RecentPartValues> readRecent(QSqlDatabase& db, int32_t company, const QString& partNumber) override {
        // A PostgreSQL text holds no NUL, and libpq's text parameter would end at it.
        if (partNumber.contains(QChar(0))) return std::nullopt;
        PgPipeline p = pipeline(db);
        KickAnswerWatch(db.connectionName());
        std::optional<RecentPartValues> found;
        std::exception_ptr refused;   // thrown after the pipeline has read all its answers
        const std::optional<PgFailure> f = p.readRecent(company, partNumber, [&](const PGresult* r) {
            if (PQntuples(r) == 0 || found || refused) return;
            try {
                PgRow row{r, 0};
                found = possql::MapRecent(row, company);
            } catch (...) {
                refused = std::current_exception();
            }
        });
        if (f) throw RowsFailure{ValueOf(*f)};
        if (refused) std::rethrow_exception(refused);
        return found;
    }

    std::optional<std::vector<qint64>> readIdsBetween(QSqlDatabase& db, const OrderRef& o, int32_t lo,
                                                      int32_t hi) override {
        PgPipeline p = pipeline(db);
        KickAnswerWatch(db.connectionName());
        std::vector<qint64> ids;
        if (const std::optional<PgFailure> f = p.readIdsBetween(o, lo, hi, ids)) throw RowsFailure{ValueOf(*f)};
        return ids;
    }

    bool readCatalog(QSqlDatabase& db, int32_t company, PositionCatalog& out) override {
        PgPipeline p = pipeline(db);
        KickAnswerWatch(db.connectionName());
        if (const std::optional<PgFailure> f = p.readCatalog(company, out)) throw RowsFailure{ValueOf(*f)};
        return true;
    }

    bool writesWhole() const override { return true; }

    // New rows' ids drawn first (one round trip), then the write in one more; the same test hooks
    // as a WriteTransaction's steps.
    void writeWhole(QSqlDatabase& db, const QString& connection, const RowsSave& s,
                    std::vector<int32_t>& ids) override {
        PgPipeline p = pipeline(db);
        ids.clear();
        const size_t news = s.news ? s.news->size() : 0;
        if (news) {
            std::vector<qint64> drawn;
            WriteStepOutsideTransaction();
            if (const std::optional<PgFailure> f = p.drawIds(news, drawn)) throw RowsFailure{ValueOf(*f)};
            std::vector<int32_t> checked;
            for (qint64 v : drawn) checked.push_back(NewRecordId(v));
            if (checked.size() != news) throw NewIdRefused{true};
            ids = std::move(checked);
        }
        WriteStepOutsideTransaction();
        static const std::vector<PositionStore::Changed> noChanges;
        static const std::vector<const PositionData*> noNews;
        const PgWriteResult r = s.removeAll    ? p.removeAll(s.order, s.version)
                                : s.removeOne ? p.remove(s.order, s.version, *s.removeOne)
                                              : p.save(s.order, s.version, s.changed ? *s.changed : noChanges,
                                                       s.news ? *s.news : noNews, ids);
        switch (r.status) {
        case PgWriteStatus::Done: break;
        case PgWriteStatus::Conflict: throw PositionRefusal{PosCode::ChangedByOther};
        case PgWriteStatus::CommitUnknown:
            MarkBroken(connection);
            throw CommitOutcomeUnknown();
        case PgWriteStatus::Failed: throw RowsFailure{ValueOf(*r.failure)};
        }
        if (CommitAnswerLostOutsideTransaction()) {
            MarkBroken(connection);
            throw CommitOutcomeUnknown();
        }
        WriteStepOutsideTransaction();
    }

private:
    static PgPipeline pipeline(QSqlDatabase& db) {
        const QString name = db.connectionName();
        const DbTimeouts t = TimeoutsOf(name);
        return PgPipeline(ConnOf(db), PgBounds{t.statementMs, t.noAnswerMs, [name] { KickAnswerWatch(name); }});
    }
    // The pipeline's failure as the classifier reads every route's.
    static DriverFailure ValueOf(const PgFailure& f) {
        DriverFailure d{f.sqlstate, f.message, QString(), f.kind == PgFailure::Kind::Broken, false};
        d.silent = f.kind == PgFailure::Kind::NoAnswer && f.sqlstate.isEmpty();
        return d;
    }
};

}  // namespace

std::unique_ptr<PositionRows> MakePgRows() { return std::make_unique<PgRows>(); }

}  // namespace app
