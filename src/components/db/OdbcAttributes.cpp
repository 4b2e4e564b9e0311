/*
 * Reaches through Qt to the ODBC statement handle, to limit a statement's run time and to keep the
 * SQLSTATE of a failed one. Connections on other drivers are left alone.
 */
#include "components/db/ConnectionRegistry.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlResult>

#include <sql.h>
#include <sqlext.h>

namespace app {

void BoundPreparedStatement(const QString& name, QSqlQuery& q) {
    if (QSqlDatabase::database(name, false).driverName() != QLatin1String("QODBC")) return;
    const QSqlResult* result = q.result();
    if (!result) return;
    // The variant's type is checked before the cast, as reading another type as a handle would
    // yield a wild pointer.
    const QVariant h = result->handle();   // QODBC: the statement's SQLHANDLE
    if (!h.isValid() || h.metaType() != QMetaType::fromType<void*>()) return;
    SQLHANDLE stmt = *static_cast<const SQLHANDLE*>(h.constData());
    if (!stmt) return;
    const DbTimeouts t = TimeoutsOf(name);
    // ODBC takes this number in seconds, passed in the pointer argument itself.
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(t.StatementSeconds())), 0);
}

void NoteStatementFailure(const QString& name, const QSqlQuery& q) {
    RegistryEntry* e = FindRegistered(name);
    if (!e || QSqlDatabase::database(name, false).driverName() != QLatin1String("QODBC")) return;
    const QSqlResult* result = q.result();
    if (!result) return;
    const QVariant h = result->handle();
    if (!h.isValid() || h.metaType() != QMetaType::fromType<void*>()) return;
    SQLHANDLE stmt = *static_cast<const SQLHANDLE*>(h.constData());
    if (!stmt) return;
    // A SQLSTATE has five characters plus the terminating zero. Later ODBC calls on the handle
    // discard the diagnostics, so read them right after the failure.
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQL_SUCCEEDED(SQLGetDiagRecA(SQL_HANDLE_STMT, stmt, 1, state, &native, nullptr, 0, &length)))
        e->sqlState = QString::fromLatin1(reinterpret_cast<const char*>(state), 5);
}

}  // namespace app
