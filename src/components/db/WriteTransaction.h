#pragma once
// One write transaction on a Qt SQL connection: rolled back at the first failure and on every exit
// that is not an explicit commit.
#include "common/Error.h"
#include "components/db/DbInterfaces.h"
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <functional>

class QSqlError;

namespace app {

// The COMMIT went out but its answer did not come back (the connection broke, or the server did not
// answer in time): whether the transaction is stored is not known. Thrown by commit() after the
// connection was marked broken; an Error too, so a caller that cannot find out reports it as one.
struct CommitOutcomeUnknown : Error {
    CommitOutcomeUnknown();
};

class WriteTransaction {
public:
    // Turns a driver error into the caller's exception; it runs after the rollback and must throw
    // (if it returns, an Error(QueryFailed) with the driver's text is raised).
    using FailureHandler = std::function<void(const QSqlError&)>;

    // Begins at once; on SQLite (also behind ODBC) with BEGIN IMMEDIATE, which takes the write lock now.
    WriteTransaction(QSqlDatabase db, Dbms dbms, FailureHandler onFailure);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    QSqlDatabase& database() { return db_; }
    void exec(const QString& sql);
    // Forward-only is set before prepare, as QPSQL needs. On QPSQL it also puts writes into
    // single-row mode, which slows batched INSERTs: pass false for those.
    QSqlQuery prepare(const QString& sql, bool forwardOnly = true);
    // Runs a prepared statement with the values bound so far.
    void run(QSqlQuery& q);
    // A statement that goes to the driver's own handle instead of a QSqlQuery is about to run:
    // the same step as run() takes before it (test hook, answer watch).
    void step();
    void commit();
    // Rolls back before the caller frees the failed query, then hands the error to the handler.
    [[noreturn]] void fail(const QSqlError& e);

private:
    void rollback() noexcept;

    QSqlDatabase db_;
    Dbms dbms_;
    FailureHandler onFailure_;
    bool open_ = false;
};

// For the kill-point tests only (the program never sets it): called at each step of a write
// transaction, before its BEGIN, each statement and the COMMIT, and once after the COMMIT.
void SetWriteStepHookForTests(void (*hook)());
// A write that does not go through WriteTransaction (a pipeline) takes the same hooks: a step
// before each round trip and one after its COMMIT; true from the second: its answer counts as lost.
void WriteStepOutsideTransaction();
bool CommitAnswerLostOutsideTransaction();
// For the tests only: asked after every COMMIT that went through; true makes commit() behave as if
// the answer to that COMMIT had been lost on the way (CommitOutcomeUnknown, the transaction stored).
void SetCommitAnswerLostForTests(bool (*lost)());

}  // namespace app
