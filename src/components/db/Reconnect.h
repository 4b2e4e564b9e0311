#pragma once
// The faults of the world around a named Qt SQL connection: a connection found broken is opened
// again once before its next use, every wait is bounded, and a SQLite file is written only while
// its path still names the file that was opened.
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <functional>

namespace app {

struct DriverFailure;

// The bounds of every wait of a connection (the README's "Timeouts and recovery").
struct DbTimeouts {
    int connectSeconds = 15;   // PostgreSQL connect_timeout, ODBC login timeout
    int statementMs = 15000;   // PostgreSQL statement_timeout and tcp_user_timeout, ODBC query timeout
    int noAnswerMs = 20000;    // a PostgreSQL server silent this long is given up and its connection dropped
    int sqliteBusyMs = 5000;   // SQLite busy timeout

    // The defaults; APP7316_DB_TIMEOUT_MS=N sets the statement bound to N ms and derives the others.
    static DbTimeouts Defaults();
    // Connect options for QPSQL (connect timeout, keepalives, tcp_user_timeout).
    QString PostgresOptions() const;
    // PostgreSQL: the statement bound of one transaction, sent right after its BEGIN. Never a SET of
    // the session: a pooler in transaction mode would hand it on to other clients.
    QString PostgresTransactionSetup() const;
    // PostgreSQL: the same bound as a start-up option of the session, for reads outside a write
    // transaction (a lock wait then ends with 57014 and the connection stays). A pooler refuses or
    // drops it (PgBouncer: unless ignore_startup_parameters names it); it never reaches other clients.
    QString PostgresStartupOption() const;
    // Connect options for QODBC (login and connection timeouts).
    QString OdbcOptions() const;
    int StatementSeconds() const { return (statementMs + 999) / 1000; }
};

// What it takes to open a registered connection again.
struct Reopening {
    // Removes secrets from a driver's text.
    std::function<QString(const QString&)> scrub;
    // The session's setup after each open; returns the driver's failure text, or nothing.
    std::function<QString(QSqlDatabase&)> afterOpen;
    // SQLite: the file whose identity is kept.
    QString sqliteFile;
};
// Called by the factory for a connection it opened: it may be opened again with its own settings.
void RegisterConnection(const QString& name, const DbTimeouts& timeouts, Reopening reopening);
// A connection closed on purpose or removed is never opened again.
void UnregisterConnection(const QString& name);
bool IsRegistered(const QString& name);
// The bounds of a registered connection (the defaults for any other).
DbTimeouts TimeoutsOf(const QString& name);

// Before a load, save or delete: a registered connection found broken is opened again, once.
// Returns true when it was reopened. Failure: Error(DatabaseOpenFailed), nothing changed.
bool ReopenIfBroken(const QString& name);
// Whether the next ReopenIfBroken would open the connection again.
bool IsMarkedBroken(const QString& name);
// The connection is known to be gone (an answer lost on the way): opened again before its next use.
void MarkBroken(const QString& name);
// How many times a connection was opened again (for the tests and the log of a session).
int ReopenCount(const QString& name);

enum class FailureKind {
    Other,      // the statement failed; the connection is fine
    Broken,     // the connection is gone; it is opened again before the next use
    NoAnswer,   // the server did not answer in time (the connection may be gone too)
    Busy,       // SQLite: the file stayed locked by another writer past the busy timeout
    Refused,    // SQLite refused it for a cause the note names (full disk, read-only file, a rule or
                // trigger of the table); the connection is fine and nothing is run again
};
struct DbFailure {
    FailureKind kind = FailureKind::Other;
    QString note;   // the German sentence for the clerk; empty for Other. For Refused it says all
                    // there is to say (the driver's text need not follow).
    QString code;   // what it was classified by: the SQLSTATE (also ODBC's), else the driver's own code
    // The note says all there is to say (a read-only server, a pooler's refusal): the driver's
    // English text adds nothing for the clerk. Refused notes always do.
    bool noteSuffices = false;
};
// SQLSTATE 25006 (read-only transaction): the server is a standby, or a primary on its way to
// become one. No statement of the transaction is stored; a new connection may reach the primary.
bool ServerTakesNoWrites(const QString& sqlState);
// A connection pooler's refusal (PgBouncer gives all of them as 08P01, told apart only by its
// text): the German sentence that names it, or nothing when the text is no pooler's.
QString PoolerRefusal(const QString& driverText);
// Classifies a failed statement on the connection; a broken one is marked for reopening. SQLite
// by its own result code, the servers by SQLSTATE and the state of the connection; Qt's error
// type is never taken as proof (QSQLITE calls every failed step a ConnectionError). A server that
// takes no writes counts as broken: its connection is opened again before the next use.
// The native routes give their own value (DriverFailure.h); Qt SQL's error is read into one.
DbFailure ClassifyFailure(const QString& name, const DriverFailure& error);
DbFailure ClassifyFailure(const QString& name, const QSqlError& error);

// SQLite: empty while the path still names the file opened; else the path (for the message).
QString ReplacedSqliteFile(const QString& name);

// Watches one database operation of a PostgreSQL connection (QPSQL, or psqlODBC where the socket is
// certain, see FindOdbcSocket): when the server stays silent for noAnswerMs after the last
// KickAnswerWatch, the connection's socket is shut down, which ends the blocked call with an error
// and marks the connection for reopening. Nothing is watched on other connections.
class AnswerWatch {
public:
    explicit AnswerWatch(const QString& name);
    ~AnswerWatch();
    AnswerWatch(const AnswerWatch&) = delete;
    AnswerWatch& operator=(const AnswerWatch&) = delete;

private:
    QString name_;
    long token_ = 0;
};

// A statement of the operation being watched is about to go to the server.
void KickAnswerWatch(const QString& name);

// ODBC: gives a prepared statement of the connection the query timeout (the driver's own bound;
// psqlODBC runs it as the server's statement_timeout). Nothing on other drivers.
void BoundPreparedStatement(const QString& name, QSqlQuery& q);
// ODBC: after a statement of the connection failed, keeps its SQLSTATE for ClassifyFailure (QODBC
// gives only the driver's own number). Nothing on other drivers.
void NoteStatementFailure(const QString& name, const QSqlQuery& q);

}  // namespace app
