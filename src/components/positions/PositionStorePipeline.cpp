// The store's work on a QPSQL connection as libpq pipelines on the connection's own PGconn
// (PgPipeline.h): the open's reads in one round trip, each write in one (new rows: one more for
// their ids). Failures are told from their kind and SQLSTATE in the store's German words.
#include "PositionStore.h"

#include "common/Error.h"
#include "components/db/NativeHandle.h"
#include "components/db/Reconnect.h"
#include "components/db/ServerEncoding.h"
#include "components/db/WriteTransaction.h"
#include "components/positions/NativeWrites.h"
#include "components/positions/PgPipeline.h"
#include "components/positions/SaveNotices.h"
#include "components/positions/PositionCodes.h"
#include <QSqlDatabase>

namespace app {

std::unique_ptr<PgPipeline> PositionStore::pipeline() const {
    if (dbms_ != Dbms::PostgreSQL || !pipelined || !NativeWritesEnabled()) return nullptr;
    QSqlDatabase db = database();
    if (db.driverName() != QLatin1String("QPSQL")) return nullptr;
    PGconn* pg = PgConnOf(db);
    if (!pg) return nullptr;
    const DbTimeouts t = TimeoutsOf(conn_);
    const QString name = conn_;
    return std::make_unique<PgPipeline>(pg, PgBounds{t.statementMs, t.noAnswerMs, [name] { KickAnswerWatch(name); }});
}

void PositionStore::failPg(const PgFailure& f, const QString& what) const {
    using K = PgFailure::Kind;
    if (f.kind == K::Busy) throw PositionRefusal{PosCode::Busy};
    if (IsCharacterRefusal(f.sqlstate)) throw PositionRefusal{PosCode::Unstorable, KnownServerEncoding(conn_)};
    const DbTimeouts t = TimeoutsOf(conn_);
    const auto seconds = [](int ms) {
        const int s = std::max(1, (ms + 999) / 1000);
        return s == 1 ? QStringLiteral("1 Sekunde") : QStringLiteral("%1 Sekunden").arg(s);
    };
    QString note;
    const bool gone = f.kind == K::Broken || (f.kind == K::NoAnswer && f.sqlstate.isEmpty());
    if (gone) {
        MarkBroken(conn_);   // opened again before its next use
        // A read repeats safely on the connection opened again; a write is only reported.
        if (readMayRetry_ && f.kind == K::Broken) throw BrokenRead{};
    }
    if (f.kind == K::Broken && !IsRegistered(conn_))
        note = QStringLiteral("Die Verbindung zum Datenbankserver ist abgebrochen.");   // nobody opens it again
    else if (f.kind == K::Broken)
        note = QStringLiteral("Die Verbindung zum Datenbankserver ist abgebrochen; sie wird beim nächsten Versuch neu "
                              "aufgebaut.");
    else if (f.kind == K::NoAnswer && f.sqlstate.isEmpty())
        note = QStringLiteral("Der Datenbankserver hat nicht innerhalb von %1 geantwortet. Die Verbindung wird beim "
                              "nächsten Versuch neu aufgebaut.")
                   .arg(seconds(t.noAnswerMs));
    else if (f.kind == K::NoAnswer)
        note = QStringLiteral("Der Datenbankserver hat nicht innerhalb von %1 geantwortet.").arg(seconds(t.statementMs));
    QString text = note.isEmpty() ? QStringLiteral("%1 Datenbankfehler: %2").arg(what, f.message)
                                  : QStringLiteral("%1 %2 Datenbankfehler: %3").arg(what, note, f.message);
    if (!f.sqlstate.isEmpty()) text += QStringLiteral(" (Code %1)").arg(f.sqlstate);
    throw Error(ErrorNo::QueryFailed, text);
}

bool PositionStore::readOrder(const OrderRef& o, const QString& what, std::optional<qint64>& version,
                              const RowSink& row) const {
    if (nativeReads)
        if (std::unique_ptr<PgPipeline> p = pipeline()) {
            KickAnswerWatch(conn_);
            PgOrderRead r = p->readOrder(o, row);
            if (r.failure) failPg(*r.failure, what);
            if (!r.otherSchema) {
                version = r.version;
                return r.exists;
            }
            // Another schema's column types: read and converted as Qt SQL reads them.
        }
    version.reset();
    if (!orderExists(o, what)) return false;
    version = readVersion(o, what);
    readRows(o, what, row);
    return true;
}

PositionCatalog PositionStore::readCatalogPg(PgPipeline& p, int32_t company) const {
    PositionCatalog c;
    KickAnswerWatch(conn_);
    if (const std::optional<PgFailure> f = p.readCatalog(company, c))
        failPg(*f, QStringLiteral("Die Positionen konnten nicht geprüft werden."));
    return c;
}

qint64 PositionStore::writePg(const OrderRef&, std::optional<qint64> version, const QString& what,
                              const std::function<PgWriteResult()>& write) {
    AnswerWatch watch(conn_);
    WriteStepOutsideTransaction();
    const PgWriteResult r = write();
    switch (r.status) {
    case PgWriteStatus::Done:
        break;
    case PgWriteStatus::Conflict:
        throw PositionRefusal{PosCode::ChangedByOther};
    case PgWriteStatus::CommitUnknown:
        MarkBroken(conn_);
        throw PositionRefusal{PosCode::OutcomeUnknown};
    case PgWriteStatus::Failed:
        failPg(*r.failure, what);
    }
    if (CommitAnswerLostOutsideTransaction()) {
        MarkBroken(conn_);
        throw PositionRefusal{PosCode::OutcomeUnknown};
    }
    WriteStepOutsideTransaction();
    DeliverQueuedSaveNotices(conn_);   // what libpq took in while the pipeline read its answers
    return version ? *version + 1 : 1;
}

}  // namespace app
