#include "components/positions/NativeWrites.h"

#include "components/db/NativeHandle.h"
#include "components/db/WriteTransaction.h"
#include <QCoreApplication>
#include <QSqlError>
#include <QStringEncoder>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace app {
namespace {

bool nativeWrites = true;

constexpr char kColumns[] =
    "PosCompanyId, PosOrderId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, PosUnitPrice, "
    "PosQuantity, PosUnit, PosProductClass, PosDescription";

struct Statement {
    sqlite3_stmt* st = nullptr;
    ~Statement() { sqlite3_finalize(st); }
};

// Texts bound as QSQLITE binds them: the QString's UTF-16 as it is (never a NULL: the columns
// are NOT NULL, and a null QString has no data).
int BindText(sqlite3_stmt* st, int i, const QString& s) {
    static const char16_t empty[1] = {0};
    const void* p = s.isEmpty() ? static_cast<const void*>(empty) : static_cast<const void*>(s.utf16());
    return sqlite3_bind_text16(st, i, p, static_cast<int>(s.size() * sizeof(QChar)), SQLITE_STATIC);
}

}  // namespace

void SetNativeWritesForTests(bool on) { nativeWrites = on; }
bool NativeWritesEnabled() { return nativeWrites; }

std::optional<std::vector<int32_t>> InsertSqliteNative(WriteTransaction& tx, int32_t company, int32_t order,
                                                       const std::vector<const PositionData*>& news) {
    if (!nativeWrites) return std::nullopt;
    sqlite3* h = SqliteHandleOf(tx.database());
    if (!h) return std::nullopt;
    const std::string sql = std::string("INSERT INTO App7316Position (") + kColumns +
                            ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    Statement s;
    if (sqlite3_prepare_v3(h, sql.c_str(), static_cast<int>(sql.size()), 0, &s.st, nullptr) != SQLITE_OK || !s.st)
        return std::nullopt;
    std::vector<int32_t> ids;
    ids.reserve(news.size());
    for (const PositionData* d : news) {
        tx.step();
        // Binding by position into a statement prepared just now cannot fail but for lack of memory,
        // which the step reports then.
        sqlite3_bind_int(s.st, 1, company);
        sqlite3_bind_int(s.st, 2, order);
        BindText(s.st, 3, d->key);
        BindText(s.st, 4, d->keyKind);
        sqlite3_bind_int(s.st, 5, d->typeId);
        BindText(s.st, 6, d->partNumber);
        sqlite3_bind_double(s.st, 7, d->unitPrice);
        sqlite3_bind_double(s.st, 8, d->quantity);
        BindText(s.st, 9, d->unit);
        sqlite3_bind_int(s.st, 10, d->productClass);
        BindText(s.st, 11, d->description);
        const int rc = sqlite3_step(s.st);
        if (rc != SQLITE_DONE) {
            // As QSQLITE does it: a generic error or a constraint gives its specific code and
            // message only after the reset.
            QSqlError e;
            if (rc == SQLITE_ERROR || rc == SQLITE_CONSTRAINT) {
                const int code = sqlite3_reset(s.st);
                e = SqliteErrorAsQsqlite(h, "Unable to fetch row", QSqlError::ConnectionError, code);
            } else {
                e = SqliteErrorAsQsqlite(h, "Unable to fetch row", QSqlError::ConnectionError, rc);
                sqlite3_reset(s.st);
            }
            tx.fail(e);
        }
        sqlite3_reset(s.st);
        const sqlite3_int64 id = sqlite3_last_insert_rowid(h);
        // The caller checks the range, as it does for the id Qt SQL gives.
        ids.push_back(id > 0 && id <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(id) : 0);
    }
    return ids;
}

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

// The values of one statement as libpq's text parameters, in one buffer.
class PgWriter::Params {
public:
    void clear() {
        buf_.clear();
        ends_.clear();
    }
    void add(qint64 v) {
        char tmp[24];
        const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        buf_.append(tmp, r.ptr);
        end();
    }
    // The shortest text that reads back as the same double, as QPSQL writes it (it writes -0 as 0).
    void add(double v) {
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
    void add(const QString& s) {
        const qsizetype at = static_cast<qsizetype>(buf_.size());
        buf_.resize(static_cast<size_t>(at + enc_.requiredSpace(s.size())));
        char* last = enc_.appendToBuffer(buf_.data() + at, s);
        buf_.resize(static_cast<size_t>(last - buf_.data()));
        end();
    }
    // Pointers into the buffer, valid until the next add.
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
    QStringEncoder enc_{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
};

namespace {

// QPSQL's error of a failed statement: its words, libpq's message with the SQLSTATE after it
// (parentheses only when there was a result).
QSqlError PgStatementError(PGconn* c, bool haveResult, const QString& code) {
    QString msg = QString::fromUtf8(PQerrorMessage(c));
    if (haveResult) msg += QStringLiteral("(%1)").arg(code);
    return QSqlError(QStringLiteral("QPSQL: ") + QCoreApplication::translate("QPSQLResult", "Unable to create query"),
                     msg, QSqlError::StatementError, code);
}

struct Result {
    PGresult* r = nullptr;
    ~Result() { PQclear(r); }
};

// Runs one statement with text parameters; on failure hands the error to the transaction.
// The results are read as PQexec reads them (the last one counts), but the SQLSTATE is the first
// error's: a backend that was ended sends its FATAL error with a code, and the lost connection
// then adds a result without one; the simple protocol that QPSQL speaks reports the first.
PGresult* ExecParams(WriteTransaction& tx, PGconn* c, const std::string& sql, const std::vector<const char*>& values) {
    if (!PQsendQueryParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0))
        tx.fail(PgStatementError(c, false, QString()));
    Result last;
    QString firstCode;
    bool haveFirst = false;
    while (PGresult* r = PQgetResult(c)) {
        if (!haveFirst && PQresultStatus(r) == PGRES_FATAL_ERROR) {
            if (const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE)) {
                firstCode = QString::fromLatin1(code);
                haveFirst = true;
            }
        }
        PQclear(last.r);
        last.r = r;
        if (PQstatus(c) == CONNECTION_BAD) break;
    }
    if (last.r && PQresultStatus(last.r) == PGRES_COMMAND_OK) return std::exchange(last.r, nullptr);
    if (!last.r) tx.fail(PgStatementError(c, false, QString()));
    tx.fail(PgStatementError(c, true, haveFirst ? firstCode : QString::fromLatin1(PQresultErrorField(last.r, PG_DIAG_SQLSTATE))));
}

}  // namespace

PgWriter::PgWriter(WriteTransaction& tx)
    : tx_(tx), conn_(nativeWrites ? PgConnOf(tx.database()) : nullptr), params_(std::make_unique<Params>()) {}

PgWriter::~PgWriter() = default;

PgWriter& PgWriter::add(qint64 v) {
    params_->add(v);
    return *this;
}
PgWriter& PgWriter::add(double v) {
    params_->add(v);
    return *this;
}
PgWriter& PgWriter::add(const QString& v) {
    params_->add(v);
    return *this;
}

PGresult* PgWriter::run(const std::string& sql) {
    const std::vector<const char*>& values = params_->values();
    tx_.step();
    PGresult* r = ExecParams(tx_, conn_, sql, values);
    params_->clear();
    return r;
}

qint64 PgWriter::exec(const std::string& sql) {
    Result r{run(sql)};
    return std::atoll(PQcmdTuples(r.r));
}

bool InsertPgNative(WriteTransaction& tx, int32_t company, int32_t order, const std::vector<int32_t>& ids,
                    const std::vector<const PositionData*>& news) {
    PgWriter pg(tx);
    if (!pg.usable()) return false;
    constexpr size_t kBatch = 500;   // 6000 parameters a statement
    constexpr int kPerRow = 12;
    std::string sql;
    size_t sqlRows = 0;
    for (size_t from = 0; from < news.size(); from += kBatch) {
        const size_t n = std::min(kBatch, news.size() - from);
        if (n != sqlRows) {
            sql = std::string("INSERT INTO App7316Position (PosRecordId, ") + kColumns + ") VALUES ";
            int p = 0;
            for (size_t i = 0; i < n; ++i) {
                sql += i ? ", (" : "(";
                for (int k = 0; k < kPerRow; ++k) {
                    if (k) sql += ", ";
                    sql += '$';
                    sql += std::to_string(++p);
                }
                sql += ')';
            }
            sqlRows = n;
        }
        for (size_t i = from; i < from + n; ++i) {
            const PositionData& d = *news[i];
            pg.add(ids[i]).add(company).add(order).add(d.key).add(d.keyKind).add(d.typeId).add(d.partNumber);
            pg.add(d.unitPrice).add(d.quantity).add(d.unit).add(d.productClass).add(d.description);
        }
        pg.exec(sql);
    }
    return true;
}

}  // namespace app
