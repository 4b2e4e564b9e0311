/*
 * Wraps one database transaction in which every reported failure goes through fail, which rolls
 * back and throws. The flag open_ carries the state: the constructor sets it after a successful
 * begin, commit and rollback clear it, and the destructor's rollback does nothing once it is
 * false. SQLite is driven by SQL statements, the other systems by the calls of QSqlDatabase.
 */
#include "SchemaTransaction.h"

#include "common/Error.h"
#include <QSqlError>

namespace app {

SchemaTransaction::SchemaTransaction(QSqlDatabase db, Dbms dbms, QString context)
    : db_(std::move(db)), dbms_(dbms), context_(std::move(context)) {
    if (dbms_ == Dbms::SQLite) {
        // A deferred BEGIN would fail at the first write if another connection wrote meanwhile.
        QSqlQuery q(db_);
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) fail(q.lastError());
    } else if (!db_.transaction()) {
        fail(db_.lastError());
    }
    // Set only now, so after a failed begin fail throws without trying a rollback.
    open_ = true;
}

SchemaTransaction::~SchemaTransaction() { rollback(); }

void SchemaTransaction::exec(const QString& sql) {
    QSqlQuery q(db_);
    if (!q.exec(sql)) fail(q.lastError());
}

QSqlQuery SchemaTransaction::prepare(const QString& sql) {
    QSqlQuery q(db_);
    // Has to come before prepare to take effect; rows can then be read only once, from first to
    // last.
    q.setForwardOnly(true);
    if (!q.prepare(sql)) fail(q.lastError());
    return q;
}

void SchemaTransaction::run(QSqlQuery& q) {
    if (!q.exec()) fail(q.lastError());
}

void SchemaTransaction::commit() {
    bool ok;
    QSqlError err;
    if (dbms_ == Dbms::SQLite) {
        QSqlQuery q(db_);
        ok = q.exec(QStringLiteral("COMMIT"));
        err = q.lastError();
    } else {
        ok = db_.commit();
        err = db_.lastError();
    }
    // open_ is still true here, so a failed commit is rolled back before the throw.
    if (!ok) fail(err);
    open_ = false;
}

void SchemaTransaction::fail(const QSqlError& e) {
    // Stop at the first failure: psqlODBC would otherwise commit the statements around it.
    rollback();
    QString text = e.text().trimmed();
    if (text.isEmpty()) text = QStringLiteral("unbekannter Datenbankfehler");
    throw Error(ErrorNo::QueryFailed, QStringLiteral("%1: %2").arg(context_, text));
}

void SchemaTransaction::rollback() noexcept {
    if (!open_) return;
    // Cleared first, so the destructor does not repeat a rollback that fail has already tried.
    open_ = false;
    if (dbms_ == Dbms::SQLite) {
        QSqlQuery q(db_);
        q.exec(QStringLiteral("ROLLBACK"));
    } else {
        db_.rollback();
    }
}

}  // namespace app
