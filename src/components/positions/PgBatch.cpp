#include "components/positions/PgBatch.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <charconv>
#include <cmath>

namespace app {

namespace {
constexpr Oid kParamInt4 = 23, kParamInt8 = 20, kParamFloat8 = 701, kParamText = 25;

QString Sqlstate(const PGresult* r) {
    const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return s ? QString::fromLatin1(s) : QString();
}

QString PrimaryMessage(PGconn* conn, const PGresult* r) {
    if (const char* m = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr) return QString::fromUtf8(m);
    return QString::fromUtf8(PQerrorMessage(conn)).trimmed();
}
}  // namespace

PgFailure::Kind PgKindOf(const QString& s, bool connectionBad) {
    using K = PgFailure::Kind;
    if (connectionBad || s.startsWith(u"08") || s == u"57P01" || s == u"57P02" || s == u"57P03") return K::Broken;
    if (s == u"57014") return K::NoAnswer;   // statement_timeout (or a cancel)
    if (s == u"40001" || s == u"40P01" || s == u"55P03") return K::Busy;
    if (s.startsWith(u"23") || s == u"25006" || s == u"42501" || s.startsWith(u"53")) return K::Refused;
    return K::Invalid;
}

// ---------------------------------------------------------------------------------------------

PgParams& PgParams::push(std::string v, Oid type) {
    values_.push_back(std::move(v));
    types_.push_back(type);
    return *this;
}
PgParams& PgParams::add(int32_t v) { return push(std::to_string(v), kParamInt4); }
PgParams& PgParams::add(qint64 v) { return push(std::to_string(v), kParamInt8); }
PgParams& PgParams::add(double v) {
    if (v == 0) return push("0", kParamFloat8);
    if (std::isnan(v)) return push("NaN", kParamFloat8);
    if (std::isinf(v)) return push(v < 0 ? "-Infinity" : "Infinity", kParamFloat8);
    char tmp[32];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    return push(std::string(tmp, r.ptr), kParamFloat8);
}
PgParams& PgParams::add(const QString& v) {
    const QByteArray utf8 = v.toUtf8();
    return push(std::string(utf8.constData(), static_cast<size_t>(utf8.size())), kParamText);
}
const char* const* PgParams::values() {
    pointers_.clear();
    for (const std::string& v : values_) pointers_.push_back(v.c_str());
    return pointers_.data();
}

// ---------------------------------------------------------------------------------------------

PgBatch::PgBatch(PGconn* conn, const PgBounds& bounds) : conn_(conn), bounds_(bounds) {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK || PQisBusy(conn_) ||
        PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) {
        failConnection(PgFailure::Kind::Broken, QStringLiteral("connection not idle"));
        sendFailed_ = true;
        return;
    }
    wasNonBlocking_ = PQisnonblocking(conn_) == 1;
    if (PQsetnonblocking(conn_, 1) != 0 || PQenterPipelineMode(conn_) != 1) {
        failConnection(PgFailure::Kind::Broken, QString::fromUtf8(PQerrorMessage(conn_)).trimmed());
        sendFailed_ = true;
        PQsetnonblocking(conn_, wasNonBlocking_ ? 1 : 0);
        return;
    }
    entered_ = true;
}

PgBatch::~PgBatch() {
    if (!entered_) return;
    if (!synced_) run();   // a batch never run still reads its answers
    // A lost connection may still hold the error results libpq made of it.
    for (int i = 0; PQstatus(conn_) == CONNECTION_BAD && i < 4 && PQpipelineStatus(conn_) != PQ_PIPELINE_OFF; ++i) {
        if (PQexitPipelineMode(conn_) == 1) break;
        while (PGresult* r = PQgetResult(conn_)) PQclear(r);
    }
    PQexitPipelineMode(conn_);
    PQsetnonblocking(conn_, wasNonBlocking_ ? 1 : 0);
}

bool PgBatch::queue(const std::string& sql, PgParams& params, Role role, Rows onRows, bool singleRow) {
    if (sendFailed_ || !entered_) return false;
    if (!PQsendQueryParams(conn_, sql.c_str(), params.count(), params.types(), params.values(), nullptr, nullptr, 0)) {
        sendFailed_ = true;
        failConnection(PgKindOf(QString(), PQstatus(conn_) == CONNECTION_BAD),
                       QString::fromUtf8(PQerrorMessage(conn_)).trimmed());
        return false;
    }
    queued_.push_back({role, std::move(onRows), singleRow});
    return true;
}

void PgBatch::failConnection(PgFailure::Kind kind, const QString& message) {
    if (!failure_) failure_ = PgFailure{kind, QString(), message};
}

int PgBatch::Slice() const { return std::max(1, bounds_.noAnswerMs / 4); }

bool PgBatch::flush() {
    using Clock = std::chrono::steady_clock;
    auto quiet = Clock::now();
    for (;;) {
        const int f = PQflush(conn_);
        if (f == 0) return true;
        if (f < 0) return false;
        const int left = bounds_.noAnswerMs - int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quiet).count());
        if (left <= 0) {
            failConnection(PgFailure::Kind::NoAnswer, QStringLiteral("the server stopped reading"));
            return false;
        }
        if (bounds_.progress) bounds_.progress();
        pollfd p{PQsocket(conn_), POLLIN | POLLOUT, 0};
        const int n = ::poll(&p, 1, std::min(left, Slice()));
        if (n < 0 && errno != EINTR) return false;
        // The server answers while it reads: its answers are taken in so it never stops reading.
        if (n > 0 && (p.revents & POLLIN) && !PQconsumeInput(conn_)) return false;
        if (n > 0) {
            quiet = Clock::now();
            if (bounds_.progress) bounds_.progress();
        }
    }
}

bool PgBatch::awaitResult() {
    using Clock = std::chrono::steady_clock;
    auto quiet = Clock::now();
    while (PQisBusy(conn_)) {
        if (PQstatus(conn_) == CONNECTION_BAD) return false;
        const int left = bounds_.noAnswerMs - int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quiet).count());
        if (bounds_.progress) bounds_.progress();
        pollfd p{PQsocket(conn_), POLLIN, 0};
        const int n = left > 0 ? ::poll(&p, 1, std::min(left, Slice())) : 0;
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 && left > Slice()) continue;   // a slice of the bound passed: still waiting
        if (n == 0) {
            // Silent past the bound: the socket is shut, so the connection is bad for every user
            // of it and is opened again before its next use.
            ::shutdown(PQsocket(conn_), SHUT_RDWR);
            PQconsumeInput(conn_);
            failConnection(PgFailure::Kind::NoAnswer, QStringLiteral("no answer"));
            return false;
        }
        // A connection that ended may still have left the server's last word (a FATAL error).
        if (n < 0 || !PQconsumeInput(conn_)) return !PQisBusy(conn_);
        quiet = Clock::now();
        if (bounds_.progress) bounds_.progress();
    }
    return true;
}

void PgBatch::noteError(const PGresult* r, Role role) {
    const QString state = Sqlstate(r);
    if (role == Role::Guard && state == u"22012") {
        conflict_ = true;
        definite_ = true;
        return;
    }
    const bool bad = PQstatus(conn_) == CONNECTION_BAD;
    PgFailure f{PgKindOf(state, bad), state, PrimaryMessage(conn_, r)};
    // The server's failure of a statement before the COMMIT aborts the transaction for certain; the
    // COMMIT's own failure too, unless the connection went with it (then it may have been stored).
    // A failure libpq made itself (no SQLSTATE) is a lost connection: it proves nothing.
    if (!state.isEmpty() &&
        (role != Role::Commit || (f.kind != PgFailure::Kind::Broken && f.kind != PgFailure::Kind::NoAnswer)))
        definite_ = true;
    // The server's word over one libpq made of a lost connection before it.
    if (!failure_ || (failure_->sqlstate.isEmpty() && !f.sqlstate.isEmpty())) failure_ = std::move(f);
}

void PgBatch::run() {
    if (!entered_ || synced_) return;
    synced_ = true;
    if (PQpipelineSync(conn_) != 1 || !flush()) {
        // Part of it may have gone: the connection cannot be trusted with another statement. What
        // the server answered before is still read below (its failure tells more than ours).
        if (PQstatus(conn_) != CONNECTION_BAD) {
            ::shutdown(PQsocket(conn_), SHUT_RDWR);
            PQconsumeInput(conn_);
        }
    }
    bool lost = false;
    for (Queued& q : queued_) {
        if (q.singleRow) PQsetSingleRowMode(conn_);
        for (;;) {
            if (!awaitResult()) {
                lost = true;
                break;
            }
            PGresult* r = PQgetResult(conn_);
            if (!r) break;   // this statement's answers are complete
            switch (PQresultStatus(r)) {
            case PGRES_COMMAND_OK:
                if (q.role == Role::Commit) committed_ = true;
                break;
            case PGRES_TUPLES_OK:
            case PGRES_SINGLE_TUPLE:
                if (q.onRows && !failure_ && !conflict_) q.onRows(r);
                break;
            case PGRES_PIPELINE_ABORTED:
                break;   // skipped after an earlier failure
            default:
                noteError(r, q.role);
                break;
            }
            PQclear(r);
            if (PQstatus(conn_) == CONNECTION_BAD) {
                lost = true;
                break;
            }
        }
        if (lost) break;
    }
    if (lost) {
        failConnection(PgFailure::Kind::Broken, QString::fromUtf8(PQerrorMessage(conn_)).trimmed());
        return;
    }
    // The Sync's own answer.
    if (awaitResult())
        if (PGresult* r = PQgetResult(conn_)) PQclear(r);
    if (PQstatus(conn_) == CONNECTION_BAD) {
        failConnection(PgFailure::Kind::Broken, QString::fromUtf8(PQerrorMessage(conn_)).trimmed());
        return;
    }
    endTransaction();
}

void PgBatch::endTransaction() {
    const PGTransactionStatusType t = PQtransactionStatus(conn_);
    if (t != PQTRANS_INERROR && t != PQTRANS_INTRANS) return;
    // Still in pipeline mode: the ROLLBACK is one more pipeline of one statement.
    if (!PQsendQueryParams(conn_, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 0) || PQpipelineSync(conn_) != 1 ||
        !flush()) {
        failConnection(PgFailure::Kind::Broken, QString::fromUtf8(PQerrorMessage(conn_)).trimmed());
        return;
    }
    for (int answers = 0; answers < 3; ++answers) {   // ROLLBACK's result, its end, the Sync
        if (!awaitResult()) return;
        PGresult* r = PQgetResult(conn_);
        const bool sync = r && PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        PQclear(r);
        if (sync) return;
    }
}

}  // namespace app
