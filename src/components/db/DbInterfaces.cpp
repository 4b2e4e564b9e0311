#include "components/db/DbInterfaces.h"

namespace app {

QString DbmsName(Dbms d) {
    switch (d) {
    case Dbms::SQLite: return QStringLiteral("SQLite");
    case Dbms::PostgreSQL: return QStringLiteral("PostgreSQL");
    case Dbms::SqlServer: return QStringLiteral("SQL Server");
    case Dbms::Other: break;
    }
    return QStringLiteral("anderes Datenbanksystem");
}

}  // namespace app
