/*
 * Keeps a registry of named database connections and uses it to bound waits, recognise lost
 * connections and open them again. RegisterConnection stores an Entry; an AnswerWatch around an
 * operation then arms the Watchdog, whose thread shuts the socket down when the deadline passes.
 * The blocked driver call fails, and ClassifyFailure or the watch's destructor sets the entry's
 * broken flag, which the next ReopenIfBroken acts on. For ODBC, NoteStatementFailure has to run
 * before ClassifyFailure, and ClassifyFailure while the AnswerWatch still lives. The registry has
 * no lock; the two threads share only the Watchdog's members, under its mutex.
 */
#include "components/db/Reconnect.h"

#include "components/db/ConnectionSocket.h"
#include "components/db/NativeHandle.h"
#include "components/db/SqliteFailure.h"

#include "common/Error.h"
#include "components/db/OpenFailed.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlDriver>

#include <QSqlResult>

#include <libpq-fe.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

// What is known of one connection name. Once set, broken stays set until ReopenIfBroken succeeds
// or the name is registered again, which replaces the whole entry and starts the reopen count at
// 0.
struct Entry {
    DbTimeouts timeouts;
    std::function<QString(const QString&)> scrub;
    std::function<QString(QSqlDatabase&)> afterOpen;
    QString sqliteFile;
    bool haveIdentity = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool broken = false;
    int reopened = 0;
    long watch = 0;   // token of the operation being watched, 0 for none
    ConnectionSocket odbcSocket;   // ODBC: the connection's socket where it is certain (QPSQL asks libpq)
    QString sqlState;   // ODBC: of the last failed statement, until it is classified
};

QHash<QString, Entry>& Registry() {
    static QHash<QString, Entry> entries;   // used on the UI thread only
    return entries;
}

// The pointer leads into the hash, so it is good only until a connection is registered or
// unregistered. Look it up again rather than keep it.
Entry* Find(const QString& name) {
    auto it = Registry().find(name);
    return it == Registry().end() ? nullptr : &*it;
}

// The one thread that gives up on silent servers: neither libpq nor psqlODBC has a timeout of its
// own for a server that keeps the socket open but never answers (a stopped backend, a frozen host).
class Watchdog {
public:
    static Watchdog& Instance() {
        static Watchdog w;
        return w;
    }
    // Tokens start at 1, which leaves 0 free to mean "no watch". The first call starts the thread
    // while holding the mutex, so Run sees the new watch as soon as it gets the lock and needs no
    // wake.
    long Arm(const ConnectionSocket& socket, int ms) {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        const long token = ++next_;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
        watches_[token] = Watch{socket, std::chrono::milliseconds(ms), deadline, false};
        // Wake the thread only when it sleeps past this deadline: a watch per row of a result must
        // not cost a thread switch per row.
        if (deadline < sleepingUntil_) wake_.notify_all();
        return token;
    }
    // The thread still wakes at the old deadline, finds the new one and sleeps on. With a span of
    // 20000 ms, armed at 0 and kicked at 12000, it wakes at 20000 and sleeps until 32000. A watch
    // that has fired stays fired.
    void Kick(long token) {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(token);
        if (it != watches_.end()) it->second.deadline = Clock::now() + it->second.span;   // later: no wake
    }
    bool Fired(long token) {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(token);
        return it != watches_.end() && it->second.fired;
    }
    // Reads the result and removes the watch under one lock, so it cannot fire in between. As the
    // shutdown runs under the same mutex, the socket is not touched for this watch once this has
    // returned.
    bool Disarm(long token) {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(token);
        if (it == watches_.end()) return false;
        const bool fired = it->second.fired;
        watches_.erase(it);
        return fired;
    }
    // The lock is released before the join, because Run needs the mutex to leave its wait and see
    // stop_.
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            wake_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    struct Watch {
        ConnectionSocket socket;
        std::chrono::milliseconds span;
        Clock::time_point deadline;
        bool fired;
    };
    // Holds the mutex except while waiting. Each pass picks the earliest watch that has not fired;
    // after firing one it loops without sleeping, so several overdue watches are dealt with in a
    // row.
    void Run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            Watch* next = nullptr;
            for (auto& [token, w] : watches_)
                if (!w.fired && (!next || w.deadline < next->deadline)) next = &w;
            if (!next) {
                // Every real deadline is earlier than this, so the next Arm wakes the thread.
                sleepingUntil_ = Clock::time_point::max();
                wake_.wait(lock);
                continue;
            }
            // A copy: the UI thread may disarm the watch (erase its node) while this one sleeps.
            const Clock::time_point deadline = next->deadline;
            if (Clock::now() < deadline) {
                sleepingUntil_ = deadline;
                wake_.wait_until(lock, deadline);
                continue;
            }
            // shutdown, not close: the descriptor stays the driver's, the blocked read returns at once.
            if (StillOpen(next->socket)) ::shutdown(next->socket.fd, SHUT_RDWR);
            // Set even when the socket was no longer open; otherwise the loop would pick the same
            // overdue watch again and spin. The watch stays in the map so that Fired and Disarm
            // can still report it.
            next->fired = true;
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<long, Watch> watches_;
    long next_ = 0;
    bool stop_ = false;
    Clock::time_point sleepingUntil_ = Clock::time_point::min();   // until the thread has run once
    std::thread thread_;
};

// Device and inode together name the file itself, whatever its path. When stat fails the caller
// keeps haveIdentity false, and ReplacedSqliteFile then reports the file as replaced.
bool RecordIdentity(Entry& e) {
    struct stat st {};
    if (::stat(QFile::encodeName(e.sqliteFile).constData(), &st) != 0) return false;
    e.device = st.st_dev;
    e.inode = st.st_ino;
    return true;
}

}  // namespace

// A missing, non-numeric, zero or negative value leaves the defaults. With 6000 the bounds are
// 6000 ms for a statement, 8000 ms for no answer, 6 s to connect and 5000 ms busy; with 1500 they
// are 1500, 2500, 2 s and 1500. The no-answer bound stays at least a second above the statement
// bound, so the server can report its own timeout before the socket is shut.
DbTimeouts DbTimeouts::Defaults() {
    DbTimeouts t;
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("APP7316_DB_TIMEOUT_MS", &ok);
    if (ok && ms > 0) {
        t.statementMs = ms;
        t.noAnswerMs = ms + std::max(1000, ms / 3);
        t.connectSeconds = std::max(2, (ms + 999) / 1000);   // libpq's smallest connect timeout
        t.sqliteBusyMs = std::min(t.sqliteBusyMs, ms);
    }
    return t;
}

// The units differ: connect_timeout is in seconds, tcp_user_timeout in milliseconds. The defaults
// give 15 and 15000.
QString DbTimeouts::PostgresOptions() const {
    // Keepalives find a dead peer while we wait; tcp_user_timeout ends a send that is never
    // acknowledged.
    return QStringLiteral("connect_timeout=%1;keepalives=1;keepalives_idle=5;keepalives_interval=2;"
                          "keepalives_count=3;tcp_user_timeout=%2")
        .arg(connectSeconds)
        .arg(statementMs);
}

QString DbTimeouts::PostgresSessionSetup() const {
    return QStringLiteral("SET statement_timeout = %1").arg(statementMs);
}

// Both attributes take whole seconds and 0 would mean no limit. StatementSeconds rounds up, so
// 1500 ms becomes 2 and a positive bound never becomes 0.
QString DbTimeouts::OdbcOptions() const {
    return QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%2")
        .arg(connectSeconds)
        .arg(StatementSeconds());
}

// Call it right after opening, since the file's identity and the socket are taken now. The path is
// made absolute so that a later change of working directory cannot point it at another file.
void RegisterConnection(const QString& name, const DbTimeouts& timeouts, Reopening reopening) {
    Entry e;
    e.timeouts = timeouts;
    e.scrub = std::move(reopening.scrub);
    e.afterOpen = std::move(reopening.afterOpen);
    if (!reopening.sqliteFile.isEmpty()) {
        e.sqliteFile = QFileInfo(reopening.sqliteFile).absoluteFilePath();
        e.haveIdentity = RecordIdentity(e);
    }
    e.odbcSocket = FindOdbcSocket(QSqlDatabase::database(name, false));
    Registry().insert(name, std::move(e));
}

void UnregisterConnection(const QString& name) { Registry().remove(name); }

bool IsRegistered(const QString& name) { return Find(name) != nullptr; }

DbTimeouts TimeoutsOf(const QString& name) {
    const Entry* e = Find(name);
    return e ? e->timeouts : DbTimeouts::Defaults();
}

int ReopenCount(const QString& name) {
    const Entry* e = Find(name);
    return e ? e->reopened : 0;
}

// The lookups pass false so that Qt does not open a closed connection by itself, which would skip
// afterOpen. PQstatus tells only what libpq has already noticed and asks the server nothing, so a
// loss not yet noticed is not seen here.
bool IsMarkedBroken(const QString& name) {
    const Entry* e = Find(name);
    if (!e) return false;
    const QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.isValid()) return false;
    const PGconn* pg = PgConnOf(db);
    return e->broken || !db.isOpen() || (pg && PQstatus(pg) == CONNECTION_BAD);
}

void MarkBroken(const QString& name) {
    if (Entry* e = Find(name)) e->broken = true;
}

// Makes one attempt. After a failure the connection is left closed, which IsMarkedBroken counts as
// broken, so the next call tries again. The entry pointer is used after afterOpen has run, so that
// callback must not register or unregister connections. The recorded SQLite identity is not
// renewed.
bool ReopenIfBroken(const QString& name) {
    if (!IsMarkedBroken(name)) return false;
    Entry* e = Find(name);
    QSqlDatabase db = QSqlDatabase::database(name, false);
    db.close();
    // The descriptor goes with the closed connection and its number may be given to something
    // else, so it is forgotten before the new open and stays so if that fails.
    e->odbcSocket = {};
    QString failure;
    // SQLite opens read-write without create (the factory's URI): a file that has gone is refused
    // here, never made anew as an empty database.
    if (!db.open()) failure = db.lastError().text().trimmed();
    else if (e->afterOpen) failure = e->afterOpen(db);
    if (!failure.isEmpty() && !e->sqliteFile.isEmpty() && !QFileInfo::exists(e->sqliteFile))
        failure = SqliteFileMissing(e->sqliteFile);
    // Both tests are needed: open can fail without any text, and a failed afterOpen leaves the
    // connection open but not set up, so it is closed here.
    if (!db.isOpen() || !failure.isEmpty()) {
        QString text = e->scrub ? e->scrub(failure) : failure;
        db.close();
        throw Error(ErrorNo::DatabaseOpenFailed,
                    QStringLiteral("Die Verbindung zur Datenbank war abgebrochen und konnte nicht wieder hergestellt "
                                   "werden: %1")
                        .arg(text.isEmpty() ? QStringLiteral("unbekannter Fehler") : text));
    }
    e->odbcSocket = FindOdbcSocket(db);
    e->broken = false;
    ++e->reopened;
    return true;
}

// Rounds up and shows at least one second: 15000 gives 15, 1001 gives 2, and 0 gives "1 Sekunde".
static QString Seconds(int ms) {
    const int s = std::max(1, (ms + 999) / 1000);
    return s == 1 ? QStringLiteral("1 Sekunde") : QStringLiteral("%1 Sekunden").arg(s);
}

// The order of the tests decides the kind. A fired watch comes first, because the shutdown itself
// looks like a broken connection; the statement timeout comes next, and only then a plain break.
// The broken flag is set before any of these returns, so a failure reported as NoAnswer can still
// lead to a reopening.
DbFailure ClassifyFailure(const QString& name, const QSqlError& error) {
    Entry* e = Find(name);
    const QSqlDatabase db = QSqlDatabase::database(name, false);
    const DbTimeouts t = e ? e->timeouts : DbTimeouts::Defaults();
    const bool watchFired = e && e->watch && Watchdog::Instance().Fired(e->watch);
    if (db.driverName() == QLatin1String("QSQLITE")) {
        DbFailure f = ClassifySqliteFailure(error, !db.isOpen(), e != nullptr);
        if (f.kind == FailureKind::Broken && e) e->broken = true;
        return f;
    }
    QString code = error.nativeErrorCode();
    // The noted state is used once and cleared, so that a later failure without a note is not
    // judged by an old one.
    if (e && !e->sqlState.isEmpty()) {
        code = e->sqlState;   // ODBC's SQLSTATE rather than the driver's own number
        e->sqlState.clear();
    }
    const QString text = error.text();
    const PGconn* pg = PgConnOf(db);
    const bool broken = watchFired || code.startsWith(u"08") ||
                        code == u"57P01" || code == u"57P02" || code == u"57P03" ||
                        (pg && PQstatus(pg) == CONNECTION_BAD) || (db.isValid() && !db.isOpen()) ||
                        (db.driverName() == QLatin1String("QODBC") &&
                         (text.contains(u"08S01") || text.contains(u"08003") || text.contains(u"08006"))) ||
                        // psqlODBC gives the first failure after the server ended the session as HY000.
                        (e && e->odbcSocket.valid() && !Connected(e->odbcSocket));
    if (broken && e) e->broken = true;
    const QString noAnswer = QStringLiteral("Der Datenbankserver hat nicht innerhalb von %1 geantwortet.");
    if (watchFired)
        return {FailureKind::NoAnswer,
                noAnswer.arg(Seconds(t.noAnswerMs)) +
                    QStringLiteral(" Die Verbindung wird beim nächsten Versuch neu aufgebaut."),
                code};
    // 57014: statement_timeout (also how psqlODBC runs its query timeout); HYT00: ODBC's own.
    if (code == u"57014" || code == u"HYT00" || text.contains(u"HYT00"))
        return {FailureKind::NoAnswer, noAnswer.arg(Seconds(t.statementMs)), code};
    // Without an entry nothing will reopen the connection, so this note does not promise it.
    if (broken && !e)
        return {FailureKind::Broken, QStringLiteral("Die Verbindung zum Datenbankserver ist abgebrochen."), code};
    if (broken)
        return {FailureKind::Broken,
                QStringLiteral("Die Verbindung zum Datenbankserver ist abgebrochen; sie wird beim nächsten Versuch "
                               "neu aufgebaut."),
                code};
    return {FailureKind::Other, QString(), code};
}

// Empty also for connections without a SQLite file. A copy renamed over the path has another inode
// and is reported even if its content is equal; so is a file that has gone.
QString ReplacedSqliteFile(const QString& name) {
    Entry* e = Find(name);
    if (!e || e->sqliteFile.isEmpty()) return QString();
    struct stat st {};
    const bool same = e->haveIdentity && ::stat(QFile::encodeName(e->sqliteFile).constData(), &st) == 0 &&
                      st.st_dev == e->device && st.st_ino == e->inode;
    return same ? QString() : e->sqliteFile;
}

// Only the outermost watch of a connection gets a token. A nested one keeps token_ at 0, and its
// destructor leaves the outer watch armed. The token is also stored in the entry, so that
// KickAnswerWatch and ClassifyFailure can find the watch by name.
AnswerWatch::AnswerWatch(const QString& name) : name_(name) {
    Entry* e = Find(name_);
    if (!e || e->watch) return;   // unknown, or an outer operation already watches it
    ConnectionSocket socket = e->odbcSocket;
    if (socket.valid()) {
        if (!StillOpen(socket)) return;
    } else {
        const PGconn* pg = PgConnOf(QSqlDatabase::database(name_, false));
        if (!pg || PQstatus(pg) != CONNECTION_OK) return;
        socket.fd = PQsocket(pg);   // libpq's own for as long as the connection lives
        if (socket.fd < 0) return;
    }
    token_ = Watchdog::Instance().Arm(socket, e->timeouts.noAnswerMs);
    e->watch = token_;
}

// Disarms before looking up the entry: even if the connection was unregistered meanwhile, no watch
// may stay behind and later shut down a descriptor.
AnswerWatch::~AnswerWatch() {
    if (!token_) return;
    const bool fired = Watchdog::Instance().Disarm(token_);
    if (Entry* e = Find(name_)) {
        e->watch = 0;
        // Even when the call came back in time, a shut socket is of no further use.
        if (fired) e->broken = true;
    }
}

// Needs a query that already has its statement handle. The variant's type is checked before its
// data is read as a handle, and without a usable handle nothing is set.
void BoundPreparedStatement(const QString& name, QSqlQuery& q) {
    if (QSqlDatabase::database(name, false).driverName() != QLatin1String("QODBC")) return;
    const QSqlResult* result = q.result();
    if (!result) return;
    const QVariant h = result->handle();   // QODBC: the statement's SQLHANDLE
    if (!h.isValid() || h.metaType() != QMetaType::fromType<void*>()) return;
    SQLHANDLE stmt = *static_cast<const SQLHANDLE*>(h.constData());
    if (!stmt) return;
    const DbTimeouts t = TimeoutsOf(name);
    // ODBC takes this integer by value in a pointer parameter, hence the casts; 15000 ms is passed
    // as 15.
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(t.StatementSeconds())), 0);
}

// Call it before the query is used again, because the diagnostics belong to the statement handle
// and the next ODBC call on it replaces them. Only the first record is read; if there is none,
// sqlState stays as it was.
void NoteStatementFailure(const QString& name, const QSqlQuery& q) {
    Entry* e = Find(name);
    if (!e || QSqlDatabase::database(name, false).driverName() != QLatin1String("QODBC")) return;
    const QSqlResult* result = q.result();
    if (!result) return;
    const QVariant h = result->handle();
    if (!h.isValid() || h.metaType() != QMetaType::fromType<void*>()) return;
    SQLHANDLE stmt = *static_cast<const SQLHANDLE*>(h.constData());
    if (!stmt) return;
    // Five characters of SQLSTATE and the terminating zero.
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQL_SUCCEEDED(SQLGetDiagRecA(SQL_HANDLE_STMT, stmt, 1, state, &native, nullptr, 0, &length)))
        e->sqlState = QString::fromLatin1(reinterpret_cast<const char*>(state), 5);
}

void KickAnswerWatch(const QString& name) {
    if (const Entry* e = Find(name); e && e->watch) Watchdog::Instance().Kick(e->watch);
}

// A nested watch has no token of its own and moves the outer watch's deadline instead.
void AnswerWatch::Kick() {
    if (token_) {
        Watchdog::Instance().Kick(token_);
    } else if (const Entry* e = Find(name_); e && e->watch) {
        Watchdog::Instance().Kick(e->watch);
    }
}

bool AnswerWatch::Fired() const {
    const Entry* e = Find(name_);
    const long t = token_ ? token_ : (e ? e->watch : 0);
    return t && Watchdog::Instance().Fired(t);
}

}  // namespace app
