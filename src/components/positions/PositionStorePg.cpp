// The positions of an order on PostgreSQL through the PGconn of the very connection Qt SQL opened:
// the same query in single-row mode as QPSQL runs it, without a QVariant of every column and
// without QPSQL's PREPARE, EXECUTE and DEALLOCATE round trips. The values are converted as QPSQL
// converts them; a failure is reported with QPSQL's texts, or the read goes to the Qt SQL path.
#include "PositionStore.h"

#include "components/db/NativeHandle.h"
#include "components/db/Reconnect.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>

#include <libpq-fe.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <optional>

namespace app {
namespace {

constexpr Oid kInt4 = 23, kText = 25, kVarchar = 1043, kFloat8 = 701;
// PosRecordId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, PosUnitPrice, PosQuantity, PosUnit,
// PosProductClass, PosDescription: the types this path reads; any other schema goes through Qt SQL.
constexpr std::array<Oid, 10> kColumnTypes = {kInt4, kText, kText, kInt4, kText, kFloat8, kFloat8, kText, kInt4, kText};

bool ExpectedColumns(const PGresult* r) {
    if (PQnfields(r) != int(kColumnTypes.size())) return false;
    for (int c = 0; c < PQnfields(r); ++c) {
        const Oid t = PQftype(r, c);
        if (t != kColumnTypes[size_t(c)] && !(kColumnTypes[size_t(c)] == kText && t == kVarchar)) return false;
    }
    return true;
}

// QPSQL: atoi; a NULL is a null int, which reads as 0.
int IntAt(const PGresult* r, int row, int col) {
    return PQgetisnull(r, row, col) ? 0 : std::atoi(PQgetvalue(r, row, col));
}

// QPSQL: the C locale's number, NaN and (-)Infinity; anything else (and NULL) reads as 0.
double DoubleAt(const PGresult* r, int row, int col) {
    if (PQgetisnull(r, row, col)) return 0;
    const char* v = PQgetvalue(r, row, col);
    const char* end = v + PQgetlength(r, row, col);
    double d = 0;
    const auto [stop, ec] = std::from_chars(v, end, d);
    return ec == std::errc() && stop == end ? d : 0;
}

// QPSQL on a UTF-8 connection: fromUtf8; a NULL is a null text.
QString TextAt(const PGresult* r, int row, int col) {
    if (PQgetisnull(r, row, col)) return QString();
    return QString::fromUtf8(PQgetvalue(r, row, col), PQgetlength(r, row, col));
}

// QPSQL's error: its sentence, libpq's message with the SQLSTATE in brackets when there is a result.
QSqlError PgError(PGconn* pg, const char* what, const PGresult* r) {
    QString message = QString::fromUtf8(PQerrorMessage(pg));
    QString code;
    if (r) {
        code = QString::fromLatin1(PQresultErrorField(r, PG_DIAG_SQLSTATE));
        message += QStringLiteral("(%1)").arg(code);
    }
    return QSqlError(QStringLiteral("QPSQL: ") + QCoreApplication::translate("QPSQLResult", what), message,
                     QSqlError::StatementError, code);
}

void Drain(PGconn* pg) {
    while (PGresult* r = PQgetResult(pg)) PQclear(r);
}

}  // namespace

bool PositionStore::readRowsPg(const OrderRef& o, const QString& what, const RowSink& row) const {
    QSqlDatabase db = database();
    PGconn* pg = PgConnOf(db);
    if (!pg || PQstatus(pg) != CONNECTION_OK || PQisBusy(pg)) return false;
    KickAnswerWatch(conn_);
    const QByteArray company = QByteArray::number(o.company), order = QByteArray::number(o.order);
    const std::array<const char*, 2> params = {company.constData(), order.constData()};
    if (!PQsendQueryParams(pg,
                           "SELECT PosRecordId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, PosUnitPrice, "
                           "PosQuantity, PosUnit, PosProductClass, PosDescription FROM App7316Position "
                           "WHERE PosCompanyId = $1 AND PosOrderId = $2 ORDER BY PosRecordId",
                           2, nullptr, params.data(), nullptr, nullptr, 0))
        return false;   // not sent: Qt SQL runs it and tells what it finds
    PQsetSingleRowMode(pg);

    RowTexts texts;
    std::optional<QSqlError> error;
    bool any = false;   // a row (or the end) came
    while (PGresult* r = PQgetResult(pg)) {
        const ExecStatusType status = PQresultStatus(r);
        if (error) {
            // After a failure only the rest of the results is taken.
        } else if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
            if (!any && !ExpectedColumns(r)) {
                PQclear(r);
                Drain(pg);
                return false;   // another schema: read as Qt SQL reads it
            }
            any = true;
            for (int i = 0, n = PQntuples(r); i < n; ++i) {
                PositionData d;
                d.key = NonNull(TextAt(r, i, 1));
                d.keyKind = texts.kind(TextAt(r, i, 2));
                d.typeId = IntAt(r, i, 3);
                d.partNumber = NonNull(TextAt(r, i, 4));
                d.unitPrice = DoubleAt(r, i, 5);
                d.quantity = DoubleAt(r, i, 6);
                d.unit = texts.unit(TextAt(r, i, 7));
                d.productClass = IntAt(r, i, 8);
                d.description = NonNull(TextAt(r, i, 9));
                row(IntAt(r, i, 0), std::move(d));
            }
        } else if (any) {
            error = PgError(pg, "Unable to get result", r);   // QPSQL's text for a failure between rows
        } else if (PQstatus(pg) == CONNECTION_BAD ||
                   QLatin1String(PQresultErrorField(r, PG_DIAG_SQLSTATE)) == QLatin1String("57014")) {
            // The connection went (or the watch shut it), or the statement timeout ended a wait for
            // a lock: QPSQL meets these at its PREPARE, which takes the table's lock. Run again
            // they would wait once more, so they are reported here in QPSQL's words.
            error = PgError(pg, "Unable to prepare statement", r);
        } else {
            PQclear(r);
            Drain(pg);
            return false;   // any other failure: Qt SQL runs the read again and reports it in its words
        }
        PQclear(r);
    }
    if (error) fail(*error, what);
    return true;
}

}  // namespace app
