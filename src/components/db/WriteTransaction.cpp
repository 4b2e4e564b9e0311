#include "WriteTransaction.h"

#include "common/Error.h"
#include "components/db/Reconnect.h"
#include <QSqlError>

namespace app {

namespace {
void (*writeStepHook)() = nullptr;
void WriteStep() {
    if (writeStepHook) writeStepHook();
}
}  // namespace

void SetWriteStepHookForTests(void (*hook)()) { writeStepHook = hook; }

namespace {
bool (*commitAnswerLost)() = nullptr;
}  // namespace

CommitOutcomeUnknown::CommitOutcomeUnknown()
    : Error(ErrorNo::QueryFailed,
            QStringLiteral("Die Verbindung zur Datenbank ist abgebrochen, während die Änderungen gespeichert "
                           "wurden; ob sie gespeichert sind, ist nicht bekannt.")) {}

void SetCommitAnswerLostForTests(bool (*lost)()) { commitAnswerLost = lost; }

void WriteStepOutsideTransaction() { WriteStep(); }
bool CommitAnswerLostOutsideTransaction() { return commitAnswerLost && commitAnswerLost(); }

WriteTransaction::WriteTransaction(QSqlDatabase db, Dbms dbms, FailureHandler onFailure)
    : db_(std::move(db)), dbms_(dbms), onFailure_(std::move(onFailure)) {
    WriteStep();
    if (dbms_ == Dbms::SQLite) {
        // A deferred BEGIN (what QSQLITE's transaction() runs) fails at the first write when another
        // connection wrote after our first read.
        QSqlQuery q(db_);
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) fail(q.lastError());
    } else if (db_.driverName() == QLatin1String("QPSQL")) {
        // The statement bound for this transaction only, in the same round trip as the BEGIN.
        // Open before it runs: when the SET fails, the BEGIN went through and is rolled back.
        open_ = true;
        QSqlQuery q(db_);
        if (!q.exec(QStringLiteral("BEGIN; ") + TimeoutsOf(db_.connectionName()).PostgresTransactionSetup()))
            fail(q.lastError());
    } else if (!db_.transaction()) {
        fail(db_.lastError());
    }
    open_ = true;
}

WriteTransaction::~WriteTransaction() { rollback(); }

void WriteTransaction::exec(const QString& sql) {
    WriteStep();
    QSqlQuery q(db_);
    if (!q.exec(sql)) fail(q.lastError());
}

QSqlQuery WriteTransaction::prepare(const QString& sql, bool forwardOnly) {
    KickAnswerWatch(db_.connectionName());
    QSqlQuery q(db_);
    q.setForwardOnly(forwardOnly);
    if (!q.prepare(sql)) {
        // psqlODBC may find the connection lost here already: classified the same as at execute.
        NoteStatementFailure(db_.connectionName(), q);
        fail(q.lastError());
    }
    BoundPreparedStatement(db_.connectionName(), q);
    return q;
}

void WriteTransaction::run(QSqlQuery& q) {
    WriteStep();
    KickAnswerWatch(db_.connectionName());
    if (!q.exec()) {
        NoteStatementFailure(db_.connectionName(), q);
        fail(q.lastError());
    }
}

void WriteTransaction::step() {
    WriteStep();
    KickAnswerWatch(db_.connectionName());
}

void WriteTransaction::commit() {
    WriteStep();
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
    if (!ok) {
        // A COMMIT whose answer is lost may have been stored: that is no failure to roll back.
        const DbFailure f = ClassifyFailure(db_.connectionName(), err);
        // A server that refuses writes has certainly stored nothing.
        if ((f.kind == FailureKind::Broken && !ServerTakesNoWrites(f.code)) || f.kind == FailureKind::NoAnswer) {
            open_ = false;
            throw CommitOutcomeUnknown();
        }
        fail(err);
    }
    open_ = false;
    if (commitAnswerLost && commitAnswerLost()) {
        MarkBroken(db_.connectionName());
        throw CommitOutcomeUnknown();
    }
    WriteStep();
}

void WriteTransaction::fail(const QSqlError& e) {
    // Stop at the first failure on every driver: psqlODBC rolls back only the failed statement and
    // a later commit would store the rest. PostgreSQL also cannot free a prepared statement inside
    // an aborted transaction, so this runs while the failed query still lives.
    rollback();
    if (onFailure_) onFailure_(e);
    QString text = e.text().trimmed();
    if (text.isEmpty()) text = QStringLiteral("unbekannter Datenbankfehler");
    throw Error(ErrorNo::QueryFailed, text);
}

void WriteTransaction::rollback() noexcept {
    if (!open_) return;
    open_ = false;
    try {
        if (dbms_ == Dbms::SQLite) {
            QSqlQuery q(db_);
            q.exec(QStringLiteral("ROLLBACK"));   // fails harmlessly when SQLite already ended it
        } else {
            db_.rollback();
        }
    } catch (...) {
    }
}

}  // namespace app
