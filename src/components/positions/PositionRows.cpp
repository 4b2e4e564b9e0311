#include "components/positions/PositionRows.h"

#include "common/Error.h"
#include "components/db/NativeHandle.h"
#include <QSqlDatabase>

namespace app {
namespace {
QString forcedRoute;
QString lastRoute;
}  // namespace

void NoteRouteRan(const char* route) { lastRoute = QString::fromLatin1(route); }
QString LastPositionRouteForTests() { return lastRoute; }

std::unique_ptr<PositionRows> MakePositionRows(const QString& route, Dbms dbms) {
    if (route == u"qt") return MakeQtRows(dbms);
#if APP7316_NATIVE_DB
    if (route == u"sqlite" && dbms == Dbms::SQLite) return MakeSqliteRows();
    if (route == u"pg" && dbms == Dbms::PostgreSQL) return MakePgRows();
#endif
    throw Error(ErrorNo::InvalidArgument,
                QStringLiteral("Den Zugriffsweg „%1“ gibt es für %2 nicht.").arg(route, DbmsName(dbms)));
}

QString RouteFor(const QSqlDatabase& db) {
    if (!forcedRoute.isEmpty()) return forcedRoute;
#if APP7316_NATIVE_DB
    if (db.driverName() == u"QSQLITE" && SqliteHandleUsable()) return QStringLiteral("sqlite");
    if (db.driverName() == u"QPSQL") return QStringLiteral("pg");
#else
    (void)db;
#endif
    return QStringLiteral("qt");
}

void SetPositionRouteForTests(const QString& route) { forcedRoute = route; }

}  // namespace app
