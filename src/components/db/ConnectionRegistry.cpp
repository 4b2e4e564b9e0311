/*
 * Keeps one entry per named connection and uses it to bring a lost connection back. An entry is
 * made once the connection is open, since the ODBC socket is looked up then. Later code sets the
 * broken flag, and ReopenIfBroken closes and opens the same QSqlDatabase, runs the stored
 * afterOpen step and only then clears the flag. A failure ends in an Error whose driver text has
 * gone through the stored scrub function.
 */
#include "components/db/ConnectionRegistry.h"

#include "components/db/NativeHandle.h"
#include "components/db/SqliteFailure.h"

#include "common/Error.h"
#include "components/db/OpenFailed.h"

#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>

#include <libpq-fe.h>

namespace app {

namespace {

QHash<QString, RegistryEntry>& Registry() {
    static QHash<QString, RegistryEntry> entries;   // used on the UI thread only
    return entries;
}

}  // namespace

RegistryEntry* FindRegistered(const QString& name) {
    // The pointer leads into the hash: adding or removing entries can make it invalid, so look it
    // up again afterwards.
    auto it = Registry().find(name);
    return it == Registry().end() ? nullptr : &*it;
}

void RegisterConnection(const QString& name, const DbTimeouts& timeouts, Reopening reopening) {
    RegistryEntry e;
    e.timeouts = timeouts;
    e.scrub = std::move(reopening.scrub);
    e.afterOpen = std::move(reopening.afterOpen);
    if (!reopening.sqliteFile.isEmpty()) {
        // Made absolute so that the later existence check does not depend on the working
        // directory.
        e.sqliteFile = QFileInfo(reopening.sqliteFile).absoluteFilePath();
        e.haveIdentity = RecordSqliteIdentity(e);
    }
    e.odbcSocket = FindOdbcSocket(QSqlDatabase::database(name, false));
    // Registering a name again replaces its entry, so the broken flag and the reopen count start
    // afresh.
    Registry().insert(name, std::move(e));
}

void UnregisterConnection(const QString& name) { Registry().remove(name); }

bool IsRegistered(const QString& name) { return FindRegistered(name) != nullptr; }

DbTimeouts TimeoutsOf(const QString& name) {
    const RegistryEntry* e = FindRegistered(name);
    return e ? e->timeouts : DbTimeouts::Defaults();
}

int ReopenCount(const QString& name) {
    const RegistryEntry* e = FindRegistered(name);
    return e ? e->reopened : 0;
}

bool IsMarkedBroken(const QString& name) {
    const RegistryEntry* e = FindRegistered(name);
    if (!e) return false;
    // With false, Qt does not open a closed connection by itself, which would hide the very state
    // asked for here.
    const QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.isValid()) return false;
    const PGconn* pg = PgConnOf(db);
    return e->broken || !db.isOpen() || (pg && PQstatus(pg) == CONNECTION_BAD);
}

void MarkBroken(const QString& name) {
    if (RegistryEntry* e = FindRegistered(name)) e->broken = true;
}

bool ReopenIfBroken(const QString& name) {
    if (!IsMarkedBroken(name)) return false;
    RegistryEntry* e = FindRegistered(name);
    QSqlDatabase db = QSqlDatabase::database(name, false);
    db.close();
    // The descriptor recorded belongs to the closed connection; a failed reopen must not leave it
    // behind.
    e->odbcSocket = {};
    QString failure;
    // SQLite opens read-write without create (the factory's URI): a file that has gone is refused
    // here, never made anew as an empty database.
    if (!db.open()) failure = db.lastError().text().trimmed();
    else if (e->afterOpen) failure = e->afterOpen(db);
    if (!failure.isEmpty() && !e->sqliteFile.isEmpty() && !QFileInfo::exists(e->sqliteFile))
        failure = SqliteFileMissing(e->sqliteFile);
    // Both are tested: open() can fail without a text, and afterOpen can fail on an open
    // connection.
    if (!db.isOpen() || !failure.isEmpty()) {
        QString text = e->scrub ? e->scrub(failure) : failure;
        if (const QString pooler = PoolerRefusal(failure); !pooler.isEmpty())
            text = pooler + QStringLiteral(" Meldung: ") + text;
        // The flag stays as it was and the connection is closed, so the next call tries again.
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

}  // namespace app
