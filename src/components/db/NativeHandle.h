#pragma once

// The driver's own handle of a connection that Qt SQL opened, for the few paths where going
// through QSqlQuery costs more than the work itself, and what libpq knows of a QPSQL connection.
// Built with the C libraries only (APP7316_NATIVE_DB): elsewhere every handle is nullptr and
// every answer "not known", so the callers keep to Qt SQL.

#include <QString>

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

// libpq says the QPSQL connection is gone.
bool PgConnectionBad(const QSqlDatabase& db);
// What libpq says of a QPSQL connection that is gone; empty while it is not.
QString PgBrokenText(const QSqlDatabase& db);
// The socket of a QPSQL connection that libpq holds open, or -1.
int PgSocketOf(const QSqlDatabase& db);
// A parameter the server reported when the connection was made (server_encoding, ...); empty
// when not known.
QString PgParameter(const QSqlDatabase& db, const char* name);

}  // namespace app
