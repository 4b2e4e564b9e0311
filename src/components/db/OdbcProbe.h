#pragma once
// Which DBMS an open connection talks to, as its driver says; never guessed from the connect string.
#include "components/db/DbInterfaces.h"
#include <QSqlDatabase>

namespace app {

// QSQLITE and QPSQL name their DBMS; behind QODBC the driver is asked (SQLGetInfo, SQL_DBMS_NAME).
Dbms DetectDbms(const QSqlDatabase& db);

}  // namespace app
