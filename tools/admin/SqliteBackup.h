#pragma once
// Backup and restore of a SQLite database while programs have it open, through SQLite's online
// backup API: it takes SQLite's own locks, so a running program reads the restored content at its
// next read and writes into it. A file copied over a live WAL database is undone by the old -wal
// and -shm beside it; this never copies files.
#include <QString>

namespace app {

// Writes a consistent copy of the database into target (a file of its own, replaced as a whole
// only once the copy is complete). Returns what to tell the administrator. Error on failure.
QString BackupSqlite(const QString& database, const QString& target);

// Replaces the whole content of the database with the backup in one write transaction of the
// database; the database file stays the same file. Refuses a backup that is no SQLite database,
// is damaged or lacks the tables of the positions. Returns what to tell the administrator.
QString RestoreSqlite(const QString& backup, const QString& database);

}  // namespace app
