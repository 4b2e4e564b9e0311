// The position rows through Qt SQL: ODBC (SQL Server, SQLite or PostgreSQL behind it), and any
// connection whose driver handle is not ours to take.
#include "components/positions/PositionRows.h"

#include "common/Error.h"
#include "components/db/Reconnect.h"
#include "components/db/WriteTransaction.h"
#include "components/positions/PositionCodes.h"
#include "components/positions/PositionSql.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <limits>

namespace app {
namespace {

QString Sql(const char* sql) { return QString::fromLatin1(sql); }
// For the statements built at run time; the overload lets callers treat them like the constant
// ones.
QString Sql(const std::string& sql) { return QString::fromStdString(sql); }

// A column of the current row as MapRow reads it.
struct QtRow {
    // Refers to the query rather than copying values, so one QtRow follows the query from row to
    // row. It must not outlive the query, and next() must have succeeded before a column is read.
    QSqlQuery& q;
    qint64 recordId() const { return q.value(possql::RecordId).toLongLong(); }
    QString text(int c) const { return q.value(c).toString(); }
    double real(int c) const { return q.value(c).toDouble(); }
    // The variant is passed on unconverted. Narrowing it here would lose a number outside 32 bits
    // before StoredId could judge it; order, record and column go along because the value alone
    // does not tell where it came from.
    int32_t id(int c, const OrderRef& o, qint64 rec, const char* column) const {
        return StoredId(o, rec, column, q.value(c));
    }
};

// Binds by position, so the order of the calls has to match the placeholders of the statement.
// Texts go through NonNull because Qt binds a null QString as SQL NULL.
struct BindQt {
    QSqlQuery& q;
    void operator()(const QString& v) const { q.addBindValue(NonNull(v)); }
    void operator()(int32_t v) const { q.addBindValue(v); }
    void operator()(double v) const { q.addBindValue(v); }
};

// Keeps no state but the database kind, which selects the first-version statement, the way new
// rows get their ids, and whether a notification is sent. Reads run directly on the connection and
// report RowsFailure; writes run inside the caller's transaction.
class QtRows final : public PositionRows {
public:
    explicit QtRows(Dbms dbms) : dbms_(dbms) {}
    const char* route() const override { return "qt"; }

    // None means that the order has no version row yet. Passed back as the version of a save, that
    // none makes bumpVersion create the first one.
    std::optional<qint64> readVersion(QSqlDatabase& db, const OrderRef& o) override {
        QSqlQuery q = query(db, Sql(possql::kSelectVersion), {o.company, o.order});
        std::optional<qint64> v;
        if (q.next()) v = q.value(0).toLongLong();
        q.finish();
        return v;
    }

    // Hands over the rows one at a time as they arrive. If the read breaks off, the sink has
    // already received some of them, so the caller must not take them for the whole order.
    void readRows(QSqlDatabase& db, const OrderRef& o, const PositionStore::RowSink& row) override {
        QSqlQuery q = query(db, Sql(possql::kSelectRows), {o.company, o.order});
        possql::RowTexts texts;
        QtRow r{q};
        while (q.next()) {
            int32_t id = 0;
            PositionData d = possql::MapRow(r, o, texts, id);
            row(id, std::move(d));
        }
        // next() returns false at the end and on an error alike. Without this check a connection
        // lost halfway would look like a shorter order.
        if (q.lastError().isValid()) throw RowsFailure{FailureOf(q.lastError())};
        q.finish();
    }

    std::optional<RecentPartValues> readRecent(QSqlDatabase& db, int32_t company, const QString& partNumber) override {
        // The company is bound twice because placeholders are positional and the statement uses it
        // in two places.
        QSqlQuery q = query(db, Sql(possql::kSelectRecent), {company, company, partNumber});
        std::optional<RecentPartValues> found;
        QtRow r{q};
        if (q.next()) {
            found = possql::MapRecent(r, company);
        } else if (q.lastError().isValid()) {
            throw RowsFailure{FailureOf(q.lastError())};
        }
        q.finish();
        return found;
    }

    // The version goes first, so a save by someone else is refused before any position is touched.
    // A refusal leaves by exception and nothing is committed here: the caller ends the
    // transaction. The returned ids stand in the order of s.news, and the list is empty when there
    // are no new positions.
    std::vector<int32_t> write(WriteTransaction& tx, const RowsSave& s) override {
        bumpVersion(tx, s.order, s.version);
        if (s.changed) updates(tx, s.order, *s.changed);
        std::vector<int32_t> ids;
        if (s.news && !s.news->empty())
            ids = dbms_ == Dbms::PostgreSQL ? insertBatched(tx, s.order, *s.news) : insertEach(tx, s.order, *s.news);
        if (s.removeOne) {
            QSqlQuery q = tx.prepare(Sql(possql::kDeleteOne), false);
            q.addBindValue(*s.removeOne);
            q.addBindValue(s.order.company);
            q.addBindValue(s.order.order);
            tx.run(q);
            // Company and order are part of the condition, so a record already deleted, or one of
            // another order, gives a count of 0 and is refused.
            if (q.numRowsAffected() != 1) throw PositionRefusal{PosCode::ChangedByOther};
        }
        // Unlike the single delete, the row count is not checked: an order without positions is an
        // acceptable starting point.
        if (s.removeAll) {
            QSqlQuery q = tx.prepare(Sql(possql::kDeleteAll), false);
            q.addBindValue(s.order.company);
            q.addBindValue(s.order.order);
            tx.run(q);
        }
        return ids;
    }

private:
    QSqlQuery query(QSqlDatabase& db, const QString& sql, const QVariantList& values) const {
        KickAnswerWatch(db.connectionName());
        QSqlQuery q(db);
        // Has to be set before exec. Rows are then read once from front to back, which spares the
        // driver from caching the result.
        q.setForwardOnly(true);
        if (!q.prepare(sql)) throw RowsFailure{FailureOf(q.lastError())};
        BoundPreparedStatement(db.connectionName(), q);
        for (const QVariant& v : values) q.addBindValue(v);
        if (!q.exec()) {
            // Noted before the throw, while the query still holds its error, so that a broken
            // connection can be opened again.
            NoteStatementFailure(db.connectionName(), q);
            throw RowsFailure{FailureOf(q.lastError())};
        }
        return q;
    }

    // Optimistic locking: the save goes through only if the stored version is still the one
    // loaded. If this set loaded 7 and another user has meanwhile stored 8, the update for 7
    // matches no row and ChangedByOther is thrown. Without a loaded version the first version row
    // is written instead.
    void bumpVersion(WriteTransaction& tx, const OrderRef& o, std::optional<qint64> version) {
        QSqlQuery q(tx.database());
        if (version) {
            q = tx.prepare(Sql(possql::kBumpVersion), false);
            q.addBindValue(o.company);
            q.addBindValue(o.order);
            q.addBindValue(*version);
        } else {
            q = tx.prepare(Sql(possql::FirstVersionSql(dbms_)), false);
            q.addBindValue(o.company);
            q.addBindValue(o.order);
            // The SQL Server form of this statement has four placeholders, so company and order
            // are bound a second time.
            if (dbms_ == Dbms::SqlServer) {
                q.addBindValue(o.company);
                q.addBindValue(o.order);
            }
        }
        tx.run(q);
        if (q.numRowsAffected() != 1) throw PositionRefusal{PosCode::ChangedByOther};
        if (dbms_ == Dbms::PostgreSQL) {
            // The other clerks' windows on this order learn of the save when it commits.
            QSqlQuery n = tx.prepare(QStringLiteral("SELECT pg_notify('%1', ?)").arg(QLatin1String(possql::kOrderChannel)), true);
            // The payload carries the new version, in the form ParseSaveNotice splits at the
            // colons: company 3, order 1200 and loaded version 7 give 3:1200:8, and a first save
            // ends in 1. Listeners ignore a version not above their own, so sending the old one
            // would go unnoticed.
            n.addBindValue(QStringLiteral("%1:%2:%3").arg(o.company).arg(o.order).arg(version ? *version + 1 : 1));
            tx.run(n);
            n.finish();
        }
    }

    // One statement per set of changed columns: only what the clerk changed is written, so a value
    // this program cannot read exactly keeps its stored bytes.
    void updates(WriteTransaction& tx, const OrderRef& o, const std::vector<PositionStore::Changed>& changed) {
        // One prepared statement for each column mask. If 200 positions changed only in price, one
        // statement is prepared and run 200 times.
        std::vector<std::pair<uint32_t, QSqlQuery>> prepared;
        for (const PositionStore::Changed& c : changed) {
            auto it = std::find_if(prepared.begin(), prepared.end(), [&](const auto& u) { return u.first == c.columns; });
            if (it == prepared.end()) {
                prepared.emplace_back(c.columns, tx.prepare(Sql(possql::UpdateSql(c.columns)), false));
                // Taken anew, because emplace_back may move the elements and leave the old
                // iterator dangling.
                it = prepared.end() - 1;
            }
            QSqlQuery& q = it->second;
            // The changed values come first, then record, company and order for the condition.
            // After a run Qt counts bound values from the first placeholder again, so the same
            // query serves the next position.
            possql::ForEachChanged(*c.data, c.columns, BindQt{q});
            q.addBindValue(c.recordId);
            q.addBindValue(o.company);
            q.addBindValue(o.order);
            tx.run(q);
            // The version said nobody else wrote; a missing row means someone did without it.
            if (q.numRowsAffected() != 1) throw PositionRefusal{PosCode::ChangedByOther};
        }
    }

    // PostgreSQL: ids drawn from the column's sequence first, then multi-row INSERTs, so each id
    // belongs to its position without relying on row order.
    std::vector<int32_t> insertBatched(WriteTransaction& tx, const OrderRef& o, const std::vector<const PositionData*>& news) {
        std::vector<int32_t> ids = drawIds(tx, news.size());
        constexpr size_t kBatch = 500;   // 6000 parameters a statement
        QSqlQuery batch(tx.database());
        size_t batchRows = 0;
        for (size_t from = 0; from < news.size(); from += kBatch) {
            const size_t n = std::min(kBatch, news.size() - from);
            // Prepared again only when the batch size changes: 1200 positions go as 500, 500 and
            // 200 with two prepares, 1000 with one.
            if (n != batchRows) {
                batch = tx.prepare(Sql(possql::InsertSql(n, true)), false);
                batchRows = n;
            }
            for (size_t i = from; i < from + n; ++i) {
                batch.addBindValue(ids[i]);
                batch.addBindValue(o.company);
                batch.addBindValue(o.order);
                possql::ForEachNew(*news[i], BindQt{batch});
            }
            tx.run(batch);
        }
        return ids;
    }

    // Fetches all ids with one statement. NewRecordId gets the 64-bit value together with the
    // conversion flag, so the value is not narrowed here.
    std::vector<int32_t> drawIds(WriteTransaction& tx, size_t count) {
        std::vector<int32_t> ids;
        ids.reserve(count);
        QSqlQuery q = tx.prepare(Sql(possql::kDrawIds), true);
        q.addBindValue(static_cast<int>(count));
        tx.run(q);
        while (q.next()) {
            bool ok = false;
            const qint64 v = q.value(0).toLongLong(&ok);
            ids.push_back(NewRecordId(v, ok));
        }
        if (q.lastError().isValid()) tx.fail(q.lastError());
        q.finish();
        // insertBatched uses the same index for ids and positions, so a shorter list would be read
        // past its end.
        if (ids.size() != count) throw NewIdRefused{true};
        return ids;
    }

    // SQLite and SQL Server: one prepared INSERT reused for every row, in the one transaction.
    std::vector<int32_t> insertEach(WriteTransaction& tx, const OrderRef& o, const std::vector<const PositionData*>& news) {
        std::vector<int32_t> ids;
        ids.reserve(news.size());
        const bool sqlServer = dbms_ == Dbms::SqlServer;
        QSqlQuery q = tx.prepare(Sql(sqlServer ? possql::InsertOutputIdSql() : possql::InsertSql(1, false)), sqlServer);   // OUTPUT gives a row to read
        const bool qtSqlite = tx.database().driverName() == QLatin1String("QSQLITE");
        for (const PositionData* d : news) {
            q.addBindValue(o.company);
            q.addBindValue(o.order);
            possql::ForEachNew(*d, BindQt{q});
            tx.run(q);
            QVariant id;
            bool ok = false;
            if (sqlServer) {
                // If no row comes back, id stays invalid and the conversion below sets ok to
                // false. The result must be finished before the statement can run for the next
                // position.
                if (q.next()) id = q.value(0);
                q.finish();
            } else if (qtSqlite) {
                id = q.lastInsertId();
            } else {
                // QODBC knows no last insert id for SQLite; the connection's own rowid does.
                QSqlQuery last(tx.database());
                // Asked after every insert on the transaction's own connection, since the next
                // insert overwrites the value.
                if (!last.exec(QStringLiteral("SELECT last_insert_rowid()")) || !last.next()) throw NewIdRefused{};
                id = last.value(0);
            }
            const qint64 v = id.toLongLong(&ok);
            ids.push_back(NewRecordId(v, ok));
        }
        return ids;
    }

    Dbms dbms_;
};

}  // namespace

std::unique_ptr<PositionRows> MakeQtRows(Dbms dbms) { return std::make_unique<QtRows>(dbms); }

}  // namespace app
