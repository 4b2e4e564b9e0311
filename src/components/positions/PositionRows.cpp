/*
 * Chooses the route that reads and writes position rows, and answers for the calls a route does
 * not override. RouteFor turns a connection into a route name, and MakePositionRows turns that
 * name into an implementation or throws. The defaults of the optional reads hand the work back to
 * the caller, while both write defaults throw.
 */
#include "components/positions/PositionRows.h"

#include "common/Error.h"
#include "components/db/NativeHandle.h"
#include <QSqlDatabase>
#include <stdexcept>

namespace app {
namespace {
// Empty means nothing is forced, and RouteFor goes by the driver.
QString forcedRoute;
QString lastRoute;
}  // namespace

void NoteRouteRan(const char* route) { lastRoute = QString::fromLatin1(route); }
QString LastPositionRouteForTests() { return lastRoute; }

// Name and DBMS must fit together: "pg" with Dbms::SQLite throws, while "qt" is taken for any
// DBMS.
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

std::optional<bool> PositionRows::readOrder(QSqlDatabase&, const OrderRef&, std::optional<qint64>&,
                                            const PositionStore::RowSink&) {
    // None is not false here: false would say the order is not listed.
    return std::nullopt;
}

std::optional<bool> PositionRows::readListed(QSqlDatabase&, const OrderRef&) { return std::nullopt; }

std::optional<std::vector<qint64>> PositionRows::readIdsBetween(QSqlDatabase&, const OrderRef&, int32_t, int32_t) {
    return std::nullopt;
}

bool PositionRows::readCatalog(QSqlDatabase&, int32_t, PositionCatalog&) { return false; }

std::vector<int32_t> PositionRows::write(WriteTransaction&, const RowsSave&) {
    // Reached only when a caller ignores writesWhole().
    throw std::logic_error("this route writes whole transactions");
}

void PositionRows::writeWhole(QSqlDatabase&, const QString&, const RowsSave&, std::vector<int32_t>&) {
    throw std::logic_error("this route writes in the store's transaction");
}

void SetPositionRouteForTests(const QString& route) { forcedRoute = route; }

}  // namespace app
