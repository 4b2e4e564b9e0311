#pragma once

// The driver's own handle of a connection that Qt SQL opened, for the few paths where going
// through QSqlQuery costs more than the work itself. Each returns nullptr when the connection is
// not of that driver (or not open), so the caller keeps its Qt SQL path.

class QSqlDatabase;
struct sqlite3;
struct pg_conn;
typedef struct pg_conn PGconn;

namespace app {

// Only when the QSQLITE plugin calls the very libsqlite3 that this program links: a handle of
// another copy of SQLite (one built into the plugin) must never reach our sqlite3_* calls.
sqlite3* SqliteHandleOf(const QSqlDatabase& db);

PGconn* PgConnOf(const QSqlDatabase& db);

// Whether SqliteHandleOf can ever answer in this process (the plugin's check, made once).
bool SqliteHandleUsable();

}  // namespace app
