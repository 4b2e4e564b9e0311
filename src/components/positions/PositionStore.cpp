/*
 * Reads and writes an order's positions over a named Qt connection, leaving the statements to
 * rows_, the object made for the chosen route. A read run inside reading() gets a second round if
 * the connection turns out broken. save(), remove() and removeAll() only fill a RowsSave and meet
 * in write(), which makes one attempt, either as a whole or inside a WriteTransaction. Driver
 * failures end in fail(), which turns them into a refusal, a retry signal or an error text.
 */
#include "PositionStore.h"

#include "common/Error.h"
#include "components/db/DriverFailure.h"
#include "components/db/Reconnect.h"
#include "components/db/ServerEncoding.h"
#include "components/db/WriteTransaction.h"
#include "components/positions/PositionCodes.h"
#include "components/positions/PositionRows.h"
#include "components/positions/SaveNotices.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace app {
namespace {

// Also for SQLite behind ODBC, whose driver may give SQLite's code as its number.
bool isSqliteBusy(const DriverFailure& e) {
    bool ok = false;
    const int code = e.code.toInt(&ok);
    // Extended codes keep the basic one in their low byte: 517 & 0xff is 5. A code that is not a
    // number, or is empty, leaves ok false.
    return ok && (code & 0xff) == 5;   // SQLITE_BUSY and its extended forms
}

Error newIdError(const NewIdRefused& r, const QString& what) {
    return Error(ErrorNo::QueryFailed, r.tooFew ? QStringLiteral("%1 Die Datenbank hat zu wenige neue RecordIDs geliefert.").arg(what)
                                                : QStringLiteral("%1 Die Datenbank hat keine gültige RecordID geliefert.").arg(what));
}

}  // namespace

PositionStore::PositionStore(QString connectionName, Dbms dbms, const QString& route)
    : conn_(std::move(connectionName)), dbms_(dbms) {
    if (dbms_ == Dbms::Other)
        throw Error(ErrorNo::InvalidArgument,
                    QStringLiteral("Zusätzliche Positionen werden für dieses Datenbanksystem nicht unterstützt."));
    // false looks the connection up without opening it, so a store can be made while the
    // connection is still closed; database() insists on an open one.
    const QSqlDatabase db = QSqlDatabase::database(conn_, false);
    if (!db.isValid())
        throw Error(ErrorNo::InvalidArgument, QStringLiteral("Die Datenbankverbindung \"%1\" gibt es nicht.").arg(conn_));
    rows_ = MakePositionRows(route.isEmpty() ? RouteFor(db) : route, dbms_);
}

PositionStore::~PositionStore() = default;

QString PositionStore::route() const { return QString::fromLatin1(rows_->route()); }

// The connection is looked up by name for every operation, so the store holds no copy of it.
QSqlDatabase PositionStore::database() const {
    ReopenIfBroken(conn_);   // found broken before: opened again, once, before it is used
    QSqlDatabase db = QSqlDatabase::database(conn_, false);
    if (!db.isValid() || !db.isOpen())
        throw Error(ErrorNo::QueryFailed, QStringLiteral("Die Datenbankverbindung für die Positionen ist nicht geöffnet."));
    return db;
}

void PositionStore::fail(const QSqlError& e, const QString& what) const { fail(FailureOf(e), what); }

// Every path throws, and callers such as readVersion() rely on that by having no return after the
// call. The special cases come first because the general error at the end would hide them from
// callers that react to a busy database or an unstorable character.
void PositionStore::fail(const DriverFailure& e, const QString& what) const {
    const DbFailure failure = ClassifyFailure(conn_, e);
    if (failure.kind == FailureKind::Busy || (dbms_ == Dbms::SQLite && isSqliteBusy(e)))
        throw PositionRefusal{PosCode::Busy};
    if (IsCharacterRefusal(failure.code)) throw PositionRefusal{PosCode::Unstorable, KnownServerEncoding(conn_)};
    // A read repeats safely on the connection opened again; a write is only reported (after its
    // rollback), and the clerk's next attempt runs on the new connection.
    if (readMayRetry_ && failure.kind == FailureKind::Broken) throw BrokenRead{};
    // Three forms follow: our note alone where it says enough, the driver's text alone where there
    // is no note, otherwise both.
    const bool noteSuffices = failure.kind == FailureKind::Refused || failure.noteSuffices;
    QString text = noteSuffices ? QStringLiteral("%1 %2").arg(what, failure.note)
                   : failure.note.isEmpty()
                       ? QStringLiteral("%1 Datenbankfehler: %2").arg(what, FailureText(e))
                       : QStringLiteral("%1 %2 Datenbankfehler: %3").arg(what, failure.note, FailureText(e));
    // Where only our sentence is shown, the code it was told by (ODBC's SQLSTATE, not the driver's number).
    const QString code = failure.noteSuffices && !failure.code.isEmpty() ? failure.code : e.code;
    if (!code.isEmpty()) text += QStringLiteral(" (Code %1)").arg(code);
    throw Error(ErrorNo::QueryFailed, text);
}

QSqlQuery PositionStore::reader(QSqlDatabase& db, const QString& sql, const QString& what) const {
    KickAnswerWatch(conn_);
    QSqlQuery q(db);
    // Has to be set before the query runs. The rows can then be read once, front to back, which
    // spares the driver from keeping those already passed.
    q.setForwardOnly(true);
    if (!q.prepare(sql)) fail(q.lastError(), what);
    BoundPreparedStatement(conn_, q);
    return q;
}

void PositionStore::run(QSqlQuery& q, const QString& what) const {
    KickAnswerWatch(conn_);
    if (!q.exec()) {
        // Comes before fail(), which throws.
        NoteStatementFailure(conn_, q);
        fail(q.lastError(), what);
    }
}

// body may run twice, so it must start its results afresh: rows handed out before the break come
// again in the second round.
void PositionStore::reading(const std::function<void()>& body) const {
    for (int round = 0; round < 2; ++round) {
        ReopenIfBroken(conn_);
        AnswerWatch watch(conn_);
        // Only the first round may ask for a repeat. In the second a broken connection becomes an
        // ordinary error, so the loop cannot run out without a result or an exception.
        readMayRetry_ = round == 0;
        try {
            body();
            readMayRetry_ = false;
            DeliverQueuedSaveNotices(conn_);   // what libpq took in beside our own reads
            return;
        } catch (const BrokenRead&) {
            readMayRetry_ = false;
        } catch (...) {
            // The flag must not survive the read: a later write that met a broken connection would
            // throw BrokenRead, which write() does not catch.
            readMayRetry_ = false;
            throw;
        }
    }
}

std::optional<qint64> PositionStore::readVersion(const OrderRef& o, const QString& what) const {
    QSqlDatabase db = database();
    NoteRouteRan(rows_->route());
    try {
        return rows_->readVersion(db, o);
    } catch (const RowsFailure& f) {
        fail(f.failure, what);
    }
}

void PositionStore::readRows(const OrderRef& o, const QString& what, const RowSink& row) const {
    QSqlDatabase db = database();
    NoteRouteRan(rows_->route());
    try {
        rows_->readRows(db, o, row);
    } catch (const RowsFailure& f) {
        fail(f.failure, what);
    }
}

bool PositionStore::readOrder(const OrderRef& o, const QString& what, std::optional<qint64>& version,
                              const RowSink& row) const {
    {
        QSqlDatabase db = database();
        NoteRouteRan(rows_->route());
        try {
            // An empty answer means the route did not read the order in one go, and the separate
            // reads below take over; false means there is no such order.
            if (const std::optional<bool> exists = rows_->readOrder(db, o, version, row)) return *exists;
        } catch (const RowsFailure& f) {
            fail(f.failure, what);
        }
    }
    // The attempt above may have filled it already.
    version.reset();
    if (!orderExists(o, what)) return false;
    // The version is read before the rows. If another save falls between them, version 4 comes
    // with newer rows, and the next save finds no row with PvVersion = 4 and is a conflict. The
    // other way round, old rows would carry the new version and could overwrite that save
    // unnoticed.
    version = readVersion(o, what);
    readRows(o, what, row);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writing

qint64 PositionStore::write(const RowsSave& save, const QString& what, std::vector<int32_t>* newIds) {
    QSqlDatabase db = database();
    AnswerWatch watch(conn_);
    NoteRouteRan(rows_->route());
    // Such a route takes the whole save in one call, so no WriteTransaction is opened for it here.
    if (rows_->writesWhole()) {
        try {
            std::vector<int32_t> ids;
            // The local vector takes the ids when the caller passed null, as the removals do.
            rows_->writeWhole(db, conn_, save, newIds ? *newIds : ids);
        } catch (const RowsFailure& f) {
            fail(f.failure, what);
        } catch (const CommitOutcomeUnknown&) {
            // Neither saved nor failed: the commit was sent but its answer did not arrive. It gets
            // a code of its own because simply repeating the save could store new rows twice.
            throw PositionRefusal{PosCode::OutcomeUnknown};
        } catch (const NewIdRefused& r) {
            throw newIdError(r, what);
        }
        DeliverQueuedSaveNotices(conn_);   // what libpq took in while the pipeline read its answers
        // The new version follows from the old without another read: 7 becomes 8, and an order
        // without a version row gets its first one with 1.
        return save.version ? *save.version + 1 : 1;
    }
    // Driver failures inside the transaction take the same way through fail() as those of a read,
    // but outside reading() they never ask for a repeat.
    WriteTransaction tx(db, dbms_, WriteTransaction::ValueHandler([this, &what](const DriverFailure& e) { fail(e, what); }));
    // Under the write lock: the path must still name the file that was opened, or the rows would
    // go into a file that nobody opens again.
    if (dbms_ == Dbms::SQLite) {
        const QString replaced = ReplacedSqliteFile(conn_);
        if (!replaced.isEmpty()) throw PositionRefusal{PosCode::FileReplaced, replaced};
    }
    try {
        std::vector<int32_t> ids = rows_->write(tx, save);
        // Handed over before the commit, so the caller has the ids even when the outcome stays
        // unknown. Ids in newIds are therefore no sign of a finished save.
        if (newIds) *newIds = std::move(ids);
    } catch (const NewIdRefused& r) {
        throw newIdError(r, what);
    }
    try {
        tx.commit();
    } catch (const CommitOutcomeUnknown&) {
        throw PositionRefusal{PosCode::OutcomeUnknown};
    }
    DeliverQueuedSaveNotices(conn_);
    return save.version ? *save.version + 1 : 1;
}

qint64 PositionStore::save(const OrderRef& o, std::optional<qint64> version, const std::vector<Changed>& changed,
                           const std::vector<const PositionData*>& news, std::vector<int32_t>& newIds,
                           const QString& what) {
    // The lists are passed by address and must stay unchanged until write() returns.
    RowsSave s{o, version, &changed, &news, std::nullopt, false};
    return write(s, what, &newIds);
}

qint64 PositionStore::remove(const OrderRef& o, std::optional<qint64> version, int32_t recordId, const QString& what) {
    // No lists, just the one record id; the version is still passed along, so a removal counts as
    // a save and returns the next version.
    return write(RowsSave{o, version, nullptr, nullptr, recordId, false}, what, nullptr);
}

qint64 PositionStore::removeAll(const OrderRef& o, std::optional<qint64> version, const QString& what) {
    // Without a record id it is the last flag that asks for all rows of the order.
    return write(RowsSave{o, version, nullptr, nullptr, std::nullopt, true}, what, nullptr);
}

}  // namespace app
