// The position rows on PostgreSQL through the PGconn of the connection Qt SQL opened: unnamed
// statements with text parameters (no PREPARE and DEALLOCATE around each), the load in single-row
// mode. The transaction (BEGIN, COMMIT) stays the WriteTransaction's on the same connection.
#include "components/positions/PositionRows.h"

#include "components/db/NativeHandle.h"
#include "components/db/Reconnect.h"
#include "components/db/WriteTransaction.h"
#include "components/positions/PositionCodes.h"
#include "components/positions/PositionSql.h"
#include <QSqlDatabase>
#include <QStringEncoder>

#include <libpq-fe.h>

#include <charconv>
#include <cmath>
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
    if (!c) throw RowsFailure{{QString(), QStringLiteral("Die Verbindung ist nicht geöffnet."), QString(), true}};
    return c;
}

// The values of one statement as text parameters, in one buffer.
class Params {
public:
    void operator()(qint64 v) {
        char tmp[24];
        const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        buf_.append(tmp, r.ptr);
        end();
    }
    void operator()(int32_t v) { (*this)(static_cast<qint64>(v)); }
    // The shortest text that reads back as the same double. A zero is stored as 0, as the Qt SQL
    // route stores it, so that both routes store the same bits.
    void operator()(double v) {
        if (v == 0) {
            buf_ += '0';
        } else if (std::isnan(v)) {
            buf_ += "NaN";
        } else if (std::isinf(v)) {
            buf_ += v < 0 ? "-Infinity" : "Infinity";
        } else {
            char tmp[32];
            const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
            buf_.append(tmp, r.ptr);
        }
        end();
    }
    void operator()(const QString& s) {
        const qsizetype at = static_cast<qsizetype>(buf_.size());
        buf_.resize(static_cast<size_t>(at + enc_.requiredSpace(s.size())));
        char* last = enc_.appendToBuffer(buf_.data() + at, s);
        buf_.resize(static_cast<size_t>(last - buf_.data()));
        end();
    }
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
    void clear() {
        buf_.clear();
        ends_.clear();
    }

private:
    void end() {
        ends_.push_back(buf_.size());
        buf_.push_back('\0');
    }
    std::string buf_;
    std::vector<size_t> ends_;
    std::vector<const char*> values_;
    QStringEncoder enc_{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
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
    double real(int c) const {
        if (PQgetisnull(r, row, c)) return 0;
        const char* v = PQgetvalue(r, row, c);
        const char* end = v + PQgetlength(r, row, c);
        double d = 0;
        const auto [stop, ec] = std::from_chars(v, end, d);
        return ec == std::errc() && stop == end ? d : 0;
    }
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
public:
    const char* route() const override { return "pg"; }

    std::optional<qint64> readVersion(QSqlDatabase& db, const OrderRef& o) override {
        PGconn* c = ConnOf(db);
        KickAnswerWatch(db.connectionName());
        Params p;
        p(o.company);
        p(o.order);
        std::optional<DriverFailure> failure;
        Result r = Exec(c, possql::Numbered(possql::kSelectVersion), p, failure);
        if (failure) throw RowsFailure{*failure};
        if (PQntuples(r.get()) == 0 || PQgetisnull(r.get(), 0, 0)) return std::nullopt;
        return PgRow{r.get()}.whole(0);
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

    std::vector<int32_t> write(WriteTransaction& tx, const RowsSave& s) override {
        PGconn* c = PgConnOf(tx.database());
        if (!c) tx.fail(DriverFailure{QString(), QStringLiteral("Die Verbindung ist nicht geöffnet."), QString(), true});
        const OrderRef& o = s.order;
        Params p;
        p(o.company);
        p(o.order);
        if (s.version) p(*s.version);
        if (run(tx, c, possql::Numbered(s.version ? std::string(possql::kBumpVersion)
                                                   : possql::FirstVersionSql(Dbms::PostgreSQL)),
                p) != 1)
            throw PositionRefusal{PosCode::ChangedByOther};
        // The other clerks' windows on this order learn of the save when it commits.
        p(QStringLiteral("%1:%2:%3").arg(o.company).arg(o.order).arg(s.version ? *s.version + 1 : 1));
        run(tx, c, "SELECT pg_notify('app7316_auftrag', $1)", p);
        if (s.changed)
            for (const PositionStore::Changed& ch : *s.changed) {
                possql::ForEachChanged(*ch.data, ch.columns, [&p](const auto& v) { p(v); });
                p(ch.recordId);
                p(o.company);
                p(o.order);
                if (run(tx, c, possql::Numbered(possql::UpdateSql(ch.columns)), p) != 1)
                    throw PositionRefusal{PosCode::ChangedByOther};
            }
        std::vector<int32_t> ids;
        if (s.news && !s.news->empty()) ids = insert(tx, c, o, *s.news, p);
        if (s.removeOne) {
            p(*s.removeOne);
            p(o.company);
            p(o.order);
            if (run(tx, c, possql::Numbered(possql::kDeleteOne), p) != 1) throw PositionRefusal{PosCode::ChangedByOther};
        }
        if (s.removeAll) {
            p(o.company);
            p(o.order);
            run(tx, c, possql::Numbered(possql::kDeleteAll), p);
        }
        return ids;
    }

private:
    // Record ids drawn from the column's sequence first, then INSERTs of up to 500 rows: each id
    // belongs to its position without relying on row order.
    static std::vector<int32_t> insert(WriteTransaction& tx, PGconn* c, const OrderRef& o,
                                       const std::vector<const PositionData*>& news, Params& p) {
        std::vector<int32_t> ids;
        ids.reserve(news.size());
        {
            p(static_cast<qint64>(news.size()));
            Result r = exec(tx, c,
                            "SELECT nextval(pg_get_serial_sequence('app7316position', 'posrecordid')) "
                            "FROM generate_series(1, CAST($1 AS INTEGER))",
                            p);
            for (int i = 0, n = PQntuples(r.get()); i < n; ++i) {
                qint64 v = 0;
                const char* t = PQgetvalue(r.get(), i, 0);
                const auto [stop, ec] = std::from_chars(t, t + PQgetlength(r.get(), i, 0), v);
                ids.push_back(NewRecordId(v, ec == std::errc() && *stop == '\0'));
            }
            if (ids.size() != news.size()) throw NewIdRefused{true};
        }
        constexpr size_t kBatch = 500;   // 6000 parameters a statement
        std::string sql;
        size_t sqlRows = 0;
        for (size_t from = 0; from < news.size(); from += kBatch) {
            const size_t n = std::min(kBatch, news.size() - from);
            if (n != sqlRows) {
                sql = possql::Numbered(possql::InsertSql(n, true));
                sqlRows = n;
            }
            for (size_t i = from; i < from + n; ++i) {
                p(ids[i]);
                p(o.company);
                p(o.order);
                possql::ForEachNew(*news[i], [&p](const auto& v) { p(v); });
            }
            run(tx, c, sql, p);
        }
        return ids;
    }

    static Result exec(WriteTransaction& tx, PGconn* c, const std::string& sql, Params& p) {
        tx.step();
        std::optional<DriverFailure> failure;
        Result r = Exec(c, sql, p, failure);
        p.clear();
        if (failure) {
            r.reset();
            tx.fail(*failure);
        }
        return r;
    }
    // The rows the statement changed.
    static qint64 run(WriteTransaction& tx, PGconn* c, const std::string& sql, Params& p) {
        Result r = exec(tx, c, sql, p);
        return std::atoll(PQcmdTuples(r.get()));
    }
};

}  // namespace

std::unique_ptr<PositionRows> MakePgRows() { return std::make_unique<PgRows>(); }

}  // namespace app
