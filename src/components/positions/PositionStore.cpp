#include "PositionStore.h"

#include "common/Error.h"
#include "components/db/DriverText.h"
#include "components/db/Reconnect.h"
#include "components/db/ServerEncoding.h"
#include "components/db/WriteTransaction.h"
#include "components/positions/NativeWrites.h"
#include "components/positions/PgPipeline.h"
#include "components/positions/PositionCodes.h"
#include "components/positions/SaveNotices.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <limits>

namespace app {
namespace {

// Also for SQLite behind ODBC, whose driver may give SQLite's code as its number (QSQLITE's busy is
// classified as such).
bool isSqliteBusy(const QSqlError& e) {
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok && (code & 0xff) == 5;   // SQLITE_BUSY and its extended forms
}

constexpr auto kPositionColumns =
    "PosCompanyId, PosOrderId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, PosUnitPrice, "
    "PosQuantity, PosUnit, PosProductClass, PosDescription";

void bindData(QSqlQuery& q, const PositionData& d) {
    q.addBindValue(NonNull(d.key));
    q.addBindValue(NonNull(d.keyKind));
    q.addBindValue(d.typeId);
    q.addBindValue(NonNull(d.partNumber));
    q.addBindValue(d.unitPrice);
    q.addBindValue(d.quantity);
    q.addBindValue(NonNull(d.unit));
    q.addBindValue(d.productClass);
    q.addBindValue(NonNull(d.description));
}

// The changed columns of an UPDATE, in table order, and their values bound in the same order.
struct ColumnOf {
    uint32_t bit;
    const char* name;
};
constexpr ColumnOf kUpdatable[] = {{PosColumn::KeyKind, "PosKeyKind"},       {PosColumn::TypeId, "PosTypeId"},
                                   {PosColumn::PartNumber, "PosPartNumber"}, {PosColumn::UnitPrice, "PosUnitPrice"},
                                   {PosColumn::Quantity, "PosQuantity"},     {PosColumn::Unit, "PosUnit"},
                                   {PosColumn::ProductClass, "PosProductClass"},
                                   {PosColumn::Description, "PosDescription"}};

QString updateSql(uint32_t columns) {
    QString sql = QStringLiteral("UPDATE App7316Position SET ");
    bool first = true;
    for (const ColumnOf& c : kUpdatable) {
        if (!(columns & c.bit)) continue;
        if (!first) sql += QStringLiteral(", ");
        sql += QLatin1String(c.name) + QStringLiteral(" = ?");
        first = false;
    }
    return sql + QStringLiteral(" WHERE PosRecordId = ? AND PosCompanyId = ? AND PosOrderId = ?");
}

void bindColumns(QSqlQuery& q, const PositionData& d, uint32_t columns) {
    if (columns & PosColumn::KeyKind) q.addBindValue(NonNull(d.keyKind));
    if (columns & PosColumn::TypeId) q.addBindValue(d.typeId);
    if (columns & PosColumn::PartNumber) q.addBindValue(NonNull(d.partNumber));
    if (columns & PosColumn::UnitPrice) q.addBindValue(d.unitPrice);
    if (columns & PosColumn::Quantity) q.addBindValue(d.quantity);
    if (columns & PosColumn::Unit) q.addBindValue(NonNull(d.unit));
    if (columns & PosColumn::ProductClass) q.addBindValue(d.productClass);
    if (columns & PosColumn::Description) q.addBindValue(NonNull(d.description));
}

}  // namespace
PositionStore::PositionStore(QString connectionName, Dbms dbms) : conn_(std::move(connectionName)), dbms_(dbms) {
    if (dbms_ == Dbms::Other)
        throw Error(ErrorNo::InvalidArgument,
                    QStringLiteral("Zusätzliche Positionen werden für dieses Datenbanksystem nicht unterstützt."));
    const QSqlDatabase db = QSqlDatabase::database(conn_, false);
    if (!db.isValid())
        throw Error(ErrorNo::InvalidArgument, QStringLiteral("Die Datenbankverbindung \"%1\" gibt es nicht.").arg(conn_));
}

// The connection is looked up by name for every operation, so the store holds no copy of it.
QSqlDatabase PositionStore::database() const {
    ReopenIfBroken(conn_);   // found broken before: opened again, once, before it is used
    QSqlDatabase db = QSqlDatabase::database(conn_, false);
    if (!db.isValid() || !db.isOpen())
        throw Error(ErrorNo::QueryFailed, QStringLiteral("Die Datenbankverbindung für die Positionen ist nicht geöffnet."));
    return db;
}

void PositionStore::fail(const QSqlError& e, const QString& what) const {
    const DbFailure failure = ClassifyFailure(conn_, e);
    if (failure.kind == FailureKind::Busy || (dbms_ == Dbms::SQLite && isSqliteBusy(e)))
        throw PositionRefusal{PosCode::Busy};
    if (IsCharacterRefusal(failure.code)) throw PositionRefusal{PosCode::Unstorable, KnownServerEncoding(conn_)};
    // A read repeats safely on the connection opened again; a write is only reported (after its
    // rollback), and the clerk's next attempt runs on the new connection.
    if (readMayRetry_ && failure.kind == FailureKind::Broken) throw BrokenRead{};
    QString text = failure.kind == FailureKind::Refused ? QStringLiteral("%1 %2").arg(what, failure.note)
                   : failure.note.isEmpty()
                       ? QStringLiteral("%1 Datenbankfehler: %2").arg(what, DriverTextWithoutRow(e))
                       : QStringLiteral("%1 %2 Datenbankfehler: %3").arg(what, failure.note, DriverTextWithoutRow(e));
    if (!e.nativeErrorCode().isEmpty()) text += QStringLiteral(" (Code %1)").arg(e.nativeErrorCode());
    throw Error(ErrorNo::QueryFailed, text);
}

QSqlQuery PositionStore::reader(QSqlDatabase& db, const QString& sql, const QString& what) const {
    KickAnswerWatch(conn_);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql)) fail(q.lastError(), what);
    BoundPreparedStatement(conn_, q);
    return q;
}

void PositionStore::run(QSqlQuery& q, const QString& what) const {
    KickAnswerWatch(conn_);
    if (!q.exec()) {
        NoteStatementFailure(conn_, q);
        fail(q.lastError(), what);
    }
}

void PositionStore::reading(const std::function<void()>& body) const {
    for (int round = 0; round < 2; ++round) {
        ReopenIfBroken(conn_);
        AnswerWatch watch(conn_);
        readMayRetry_ = round == 0;
        try {
            body();
            readMayRetry_ = false;
            DeliverQueuedSaveNotices(conn_);   // what libpq took in beside the native reads
            return;
        } catch (const BrokenRead&) {
            readMayRetry_ = false;
        } catch (...) {
            readMayRetry_ = false;
            throw;
        }
    }
}
// ---------------------------------------------------------------------------------------------
// Writing

qint64 PositionStore::write(const OrderRef& o, std::optional<qint64> version, const QString& what,
                            const std::function<void(WriteTransaction&)>& body) {
    QSqlDatabase db = database();
    AnswerWatch watch(conn_);
    WriteTransaction tx(db, dbms_, [this, &what](const QSqlError& e) { fail(e, what); });
    // Under the write lock: the path must still name the file that was opened, or the rows would
    // go into a file that nobody opens again.
    if (dbms_ == Dbms::SQLite) {
        const QString replaced = ReplacedSqliteFile(conn_);
        if (!replaced.isEmpty()) throw PositionRefusal{PosCode::FileReplaced, replaced};
    }
    bumpVersion(tx, o, version);
    body(tx);
    const qint64 next = version ? *version + 1 : 1;
    if (dbms_ == Dbms::PostgreSQL) tx.exec(SaveNoticeStatement(o, next));   // told at the commit
    try {
        tx.commit();
    } catch (const CommitOutcomeUnknown&) {
        throw PositionRefusal{PosCode::OutcomeUnknown};
    }
    DeliverQueuedSaveNotices(conn_);
    return next;
}

void PositionStore::bumpVersion(WriteTransaction& tx, const OrderRef& o, std::optional<qint64> version) {
    QSqlQuery q(tx.database());
    if (version) {
        q = tx.prepare(QStringLiteral("UPDATE App7316PositionVersion SET PvVersion = PvVersion + 1 "
                                      "WHERE PvCompanyId = ? AND PvOrderId = ? AND PvVersion = ?"),
                       false);
        q.addBindValue(o.company);
        q.addBindValue(o.order);
        q.addBindValue(*version);
    } else {
        // No row at load: whoever inserts it first wins; the other sees 0 rows (a conflict).
        QString sql;
        switch (dbms_) {
        case Dbms::SQLite:
            sql = QStringLiteral("INSERT OR IGNORE INTO App7316PositionVersion (PvCompanyId, PvOrderId, PvVersion) "
                                 "VALUES (?, ?, 1)");
            break;
        case Dbms::PostgreSQL:
            sql = QStringLiteral("INSERT INTO App7316PositionVersion (PvCompanyId, PvOrderId, PvVersion) "
                                 "VALUES (?, ?, 1) ON CONFLICT DO NOTHING");
            break;
        default:
            sql = QStringLiteral("INSERT INTO App7316PositionVersion (PvCompanyId, PvOrderId, PvVersion) "
                                 "SELECT ?, ?, 1 WHERE NOT EXISTS (SELECT 1 FROM App7316PositionVersion "
                                 "WITH (UPDLOCK, HOLDLOCK) WHERE PvCompanyId = ? AND PvOrderId = ?)");
            break;
        }
        q = tx.prepare(sql, false);
        q.addBindValue(o.company);
        q.addBindValue(o.order);
        if (dbms_ == Dbms::SqlServer) {
            q.addBindValue(o.company);
            q.addBindValue(o.order);
        }
    }
    tx.run(q);
    if (q.numRowsAffected() != 1) throw PositionRefusal{PosCode::ChangedByOther};
}

qint64 PositionStore::save(const OrderRef& o, std::optional<qint64> version, const std::vector<Changed>& changed,
                           const std::vector<const PositionData*>& news, std::vector<int32_t>& newIds,
                           const QString& what) {
    if (std::unique_ptr<PgPipeline> p = pipeline()) {
        if (!news.empty()) {
            std::vector<qint64> drawn;
            WriteStepOutsideTransaction();
            if (const std::optional<PgFailure> f = p->drawIds(news.size(), drawn)) failPg(*f, what);
            newIds.clear();
            for (qint64 v : drawn) {
                // A sequence past 32 bits (another program's schema): refused, never cut to another id.
                if (v <= 0 || !FitsInt32(v))
                    throw Error(ErrorNo::QueryFailed,
                                QStringLiteral("%1 Die Datenbank hat keine gültige RecordID geliefert.").arg(what));
                newIds.push_back(static_cast<int32_t>(v));
            }
            if (newIds.size() != news.size())
                throw Error(ErrorNo::QueryFailed,
                            QStringLiteral("%1 Die Datenbank hat zu wenige neue RecordIDs geliefert.").arg(what));
        }
        return writePg(o, version, what, [&] { return p->save(o, version, changed, news, newIds); });
    }
    return write(o, version, what, [&](WriteTransaction& tx) {
        // One statement per set of changed columns: only what the clerk changed is written, so a
        // value this program cannot read exactly keeps its stored bytes.
        std::vector<std::pair<uint32_t, QSqlQuery>> updates;
        for (const Changed& c : changed) {
            auto it = std::find_if(updates.begin(), updates.end(), [&](const auto& u) { return u.first == c.columns; });
            if (it == updates.end()) {
                updates.emplace_back(c.columns, tx.prepare(updateSql(c.columns), false));
                it = updates.end() - 1;
            }
            QSqlQuery& q = it->second;
            bindColumns(q, *c.data, c.columns);
            q.addBindValue(c.recordId);
            q.addBindValue(o.company);
            q.addBindValue(o.order);
            tx.run(q);
            // The version said nobody else wrote; a missing row means someone did without it.
            if (q.numRowsAffected() != 1) throw PositionRefusal{PosCode::ChangedByOther};
        }
        newIds = news.empty() ? std::vector<int32_t>{}
                 : dbms_ == Dbms::PostgreSQL ? insertBatched(tx, o, news, what)
                                             : insertEach(tx, o, news, what);
    });
}

qint64 PositionStore::remove(const OrderRef& o, std::optional<qint64> version, int32_t recordId, const QString& what) {
    if (std::unique_ptr<PgPipeline> p = pipeline())
        return writePg(o, version, what, [&] { return p->remove(o, version, recordId); });
    return write(o, version, what, [&](WriteTransaction& tx) {
        QSqlQuery q = tx.prepare(QStringLiteral("DELETE FROM App7316Position "
                                                "WHERE PosRecordId = ? AND PosCompanyId = ? AND PosOrderId = ?"),
                                 false);
        q.addBindValue(recordId);
        q.addBindValue(o.company);
        q.addBindValue(o.order);
        tx.run(q);
        if (q.numRowsAffected() != 1) throw PositionRefusal{PosCode::ChangedByOther};
    });
}

qint64 PositionStore::removeAll(const OrderRef& o, std::optional<qint64> version, const QString& what) {
    if (std::unique_ptr<PgPipeline> p = pipeline())
        return writePg(o, version, what, [&] { return p->removeAll(o, version); });
    return write(o, version, what, [&](WriteTransaction& tx) {
        QSqlQuery q = tx.prepare(QStringLiteral("DELETE FROM App7316Position WHERE PosCompanyId = ? AND PosOrderId = ?"),
                                 false);
        q.addBindValue(o.company);
        q.addBindValue(o.order);
        tx.run(q);
    });
}

// ---------------------------------------------------------------------------------------------
// New rows, per dialect

// PostgreSQL: ids drawn from the column's sequence first, then multi-row INSERTs: a few round trips
// for thousands of rows, and each id belongs to its position without relying on row order.
std::vector<int32_t> PositionStore::insertBatched(WriteTransaction& tx, const OrderRef& o,
                                                  const std::vector<const PositionData*>& news, const QString& what) {
    std::vector<int32_t> ids;
    ids.reserve(news.size());
    {
        QSqlQuery q = tx.prepare(QStringLiteral("SELECT nextval(pg_get_serial_sequence('app7316position', "
                                                "'posrecordid')) FROM generate_series(1, CAST(? AS INTEGER))"),
                                 true);
        q.addBindValue(static_cast<int>(news.size()));
        tx.run(q);
        while (q.next()) {
            // A sequence past 32 bits (another program's schema): refused, never cut to another id.
            const qint64 v = q.value(0).toLongLong();
            if (v <= 0 || !FitsInt32(v))
                throw Error(ErrorNo::QueryFailed,
                            QStringLiteral("%1 Die Datenbank hat keine gültige RecordID geliefert.").arg(what));
            ids.push_back(static_cast<int32_t>(v));
        }
        if (q.lastError().isValid()) tx.fail(q.lastError());
        q.finish();
        if (ids.size() != news.size())
            throw Error(ErrorNo::QueryFailed,
                        QStringLiteral("%1 Die Datenbank hat zu wenige neue RecordIDs geliefert.").arg(what));
    }
    if (InsertPgNative(tx, o.company, o.order, ids, news)) return ids;
    const QString columns = QString::fromLatin1(kPositionColumns);
    const QString marks = QStringLiteral("?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?");
    constexpr size_t kBatch = 500;   // 6000 parameters a statement
    QSqlQuery batch(tx.database());
    size_t batchRows = 0;
    for (size_t from = 0; from < news.size(); from += kBatch) {
        const size_t n = std::min(kBatch, news.size() - from);
        if (n != batchRows) {
            QString sql = QStringLiteral("INSERT INTO App7316Position (PosRecordId, %1) VALUES ").arg(columns);
            for (size_t i = 0; i < n; ++i) {
                if (i) sql += QStringLiteral(", ");
                sql += QStringLiteral("(?, ") + marks + QLatin1Char(')');
            }
            batch = tx.prepare(sql, false);
            batchRows = n;
        }
        for (size_t i = from; i < from + n; ++i) {
            batch.addBindValue(ids[i]);
            batch.addBindValue(o.company);
            batch.addBindValue(o.order);
            bindData(batch, *news[i]);
        }
        tx.run(batch);
    }
    return ids;
}

// SQLite and SQL Server: one prepared INSERT reused for every row, in the one transaction.
std::vector<int32_t> PositionStore::insertEach(WriteTransaction& tx, const OrderRef& o,
                                               const std::vector<const PositionData*>& news, const QString& what) {
    const auto invalidId = [&what] {
        return Error(ErrorNo::QueryFailed, QStringLiteral("%1 Die Datenbank hat keine gültige RecordID geliefert.").arg(what));
    };
    if (dbms_ == Dbms::SQLite) {
        if (std::optional<std::vector<int32_t>> native = InsertSqliteNative(tx, o.company, o.order, news)) {
            for (int32_t id : *native)
                if (id <= 0) throw invalidId();
            return std::move(*native);
        }
    }
    std::vector<int32_t> ids;
    ids.reserve(news.size());
    const QString columns = QString::fromLatin1(kPositionColumns);
    const QString marks = QStringLiteral("?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?");
    const bool sqlServer = dbms_ == Dbms::SqlServer;
    QSqlQuery q = tx.prepare(sqlServer ? QStringLiteral("INSERT INTO App7316Position (%1) OUTPUT INSERTED.PosRecordId "
                                                        "VALUES (%2)")
                                             .arg(columns, marks)
                                       : QStringLiteral("INSERT INTO App7316Position (%1) VALUES (%2)").arg(columns, marks),
                             sqlServer);   // OUTPUT gives a row to read
    const bool qtSqlite = tx.database().driverName() == QLatin1String("QSQLITE");
    for (const PositionData* d : news) {
        q.addBindValue(o.company);
        q.addBindValue(o.order);
        bindData(q, *d);
        tx.run(q);
        QVariant id;
        if (sqlServer) {
            if (q.next()) id = q.value(0);
            q.finish();
        } else if (qtSqlite) {
            id = q.lastInsertId();
        } else {
            // QODBC knows no last insert id for SQLite; the connection's own rowid does.
            QSqlQuery last(tx.database());
            if (!last.exec(QStringLiteral("SELECT last_insert_rowid()")) || !last.next())
                throw Error(ErrorNo::QueryFailed,
                            QStringLiteral("%1 Die Datenbank hat keine gültige RecordID geliefert.").arg(what));
            id = last.value(0);
        }
        bool ok = false;
        const qint64 v = id.toLongLong(&ok);
        if (!ok || v <= 0 || v > std::numeric_limits<int32_t>::max())
            throw Error(ErrorNo::QueryFailed,
                        QStringLiteral("%1 Die Datenbank hat keine gültige RecordID geliefert.").arg(what));
        ids.push_back(static_cast<int32_t>(v));
    }
    return ids;
}

}  // namespace app
