#pragma once
// Proves a database usable for App7316 with the login of its connection: the tables and views the
// program reads and writes, their columns and column types, the record id's sequence or identity, the
// login's rights, and a write of the position tables that is rolled back. Every problem is one German
// line that names it and the statement that fixes it.
#include "components/db/DbInterfaces.h"
#include <QSqlDatabase>
#include <QStringList>

namespace app {

struct CheckResult {
    QString login;          // whose rights were checked (SQLite: the system user)
    QStringList problems;   // empty: App7316 works with this database and this login
};
// writeProbe false: no write (a SQLite file already known not writable).
CheckResult CheckDatabase(QSqlDatabase db, Dbms dbms, bool writeProbe = true);

// SQLite writes its journal (-journal, or -wal and -shm) beside the file: the file and its folder must
// be writable by this process's user. The problems, each with the command that fixes it.
QStringList SqliteFileProblems(const QString& path);

}  // namespace app
