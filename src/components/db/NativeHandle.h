#pragma once

// The driver's own handle of a connection that Qt SQL opened, for the few paths where going
// through QSqlQuery costs more than the work itself. Each returns nullptr when the connection is
// not of that driver (or not open), so the caller keeps its Qt SQL path.

#include <QSqlError>
#include <QString>

class QSqlDatabase;
struct sqlite3;
struct sqlite3_stmt;
struct pg_conn;
typedef struct pg_conn PGconn;

namespace app {

// Only when the QSQLITE plugin calls the very libsqlite3 that this program links: a handle of
// another copy of SQLite (one built into the plugin) must never reach our sqlite3_* calls.
sqlite3* SqliteHandleOf(const QSqlDatabase& db);

PGconn* PgConnOf(const QSqlDatabase& db);

// Whether SqliteHandleOf can ever answer in this process (the plugin's check, made once).
bool SqliteHandleUsable();

// What QSQLITE would give, for the paths that step a statement on the handle themselves:
// its error of a failed prepare or step (its own words, SQLite's message, the code as text) ...
QSqlError SqliteErrorAsQsqlite(sqlite3* h, const char* what, QSqlError::ErrorType type, int code);
// ... and a TEXT column (utf8/bytes: sqlite3_column_text/_bytes of it), which QSQLITE reads as
// UTF-16. The stored UTF-8 is read as it is; where it is not valid UTF-8 (a replacement character
// comes out) or starts with a byte order mark (fromUtf8 drops it), SQLite's own conversion decides;
// that frees SQLite's UTF-8 buffer of the column, so utf8 must not be read after the call (or be a copy).
QString SqliteTextAsQsqlite(sqlite3_stmt* s, int column, const char* utf8, int bytes);

}  // namespace app
