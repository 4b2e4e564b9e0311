/*
 * Finds out which DBMS an open connection talks to: from the Qt driver's name where that settles
 * it, otherwise by asking the ODBC driver.
 */
#include "components/db/OdbcProbe.h"

#include <QSqlDriver>
#include <QString>
#include <QVariant>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>

namespace app {

namespace {

Dbms DbmsFromOdbcName(const QString& name) {
    if (name.compare(u"PostgreSQL", Qt::CaseInsensitive) == 0) return Dbms::PostgreSQL;
    if (name.compare(u"Microsoft SQL Server", Qt::CaseInsensitive) == 0) return Dbms::SqlServer;
    // A prefix is enough here, so a name such as "SQLite3" matches too.
    if (name.startsWith(u"SQLite", Qt::CaseInsensitive)) return Dbms::SQLite;
    return Dbms::Other;
}

}  // namespace

Dbms DetectDbms(const QSqlDatabase& db) {
    const QString driver = db.driverName();
    if (driver == u"QSQLITE") return Dbms::SQLite;
    if (driver == u"QPSQL") return Dbms::PostgreSQL;
    if (driver != u"QODBC") return Dbms::Other;
    const QVariant h = db.driver()->handle();
    // The connection must be open to have a handle; whatever cannot be asked counts as Other.
    if (!h.isValid() || h.metaType() != QMetaType::fromType<void*>()) return Dbms::Other;
    SQLHANDLE hdbc = *static_cast<const SQLHANDLE*>(h.constData());
    if (!hdbc) return Dbms::Other;
    SQLCHAR name[256] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN r = SQLGetInfo(hdbc, SQL_DBMS_NAME, name, SQLSMALLINT(sizeof name), &length);
    if (!SQL_SUCCEEDED(r)) return Dbms::Other;
    // ODBC reports the full length even when it had to cut the name, so 300 becomes 255, the most
    // the buffer holds beside its zero.
    length = std::clamp<SQLSMALLINT>(length, 0, SQLSMALLINT(sizeof name - 1));
    return DbmsFromOdbcName(QString::fromUtf8(reinterpret_cast<const char*>(name), length).trimmed());
}

}  // namespace app
