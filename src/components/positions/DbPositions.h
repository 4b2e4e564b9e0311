#pragma once
// The order position component on Qt SQL.
#include "components/db/QtDb.h"
#include "components/positions/Positions.h"
#include <QSqlDatabase>

namespace app {

// Refusal codes (0 = success); ErrorText gives the German text.
namespace PosCode {
constexpr int32_t NotConfigured = 1001;     // ApplicationNumber/CompanyId/OrderId not set before LoadPositions
constexpr int32_t OrderNotFound = 1002;     // the order does not exist for the company
constexpr int32_t NotLoaded = 1003;         // save/delete before a successful LoadPositions
constexpr int32_t UnknownRecord = 1004;     // DeletePosition with an unknown record id
constexpr int32_t ChangedByOther = 1005;    // another user changed the order's positions since loading
constexpr int32_t Busy = 1006;              // the database stayed locked by another writer
constexpr int32_t FileReplaced = 1007;      // SQLite: the path no longer names the file that was opened
constexpr int32_t NotFinite = 1101;         // quantity or unit price not finite
constexpr int32_t Empty = 1102;             // neither part number nor description
constexpr int32_t UnknownProductClass = 1103;
constexpr int32_t UnknownTypeId = 1104;
constexpr int32_t TooLong = 1105;           // a text longer than its column
}  // namespace PosCode

// Column widths of App7316Position (characters; UTF-16 units on SQL Server).
namespace PosWidth {
constexpr int Key = 50;
constexpr int KeyKind = 20;
constexpr int PartNumber = 50;
constexpr int Unit = 20;
constexpr int Description = 500;
}  // namespace PosWidth

// Creates the component bound to an open connection (the one of the application state).
// The connection is looked up by name for every operation, so the component holds no copy of it.
// Dbms picks the SQL dialect; the driver (QSQLITE, QPSQL, QODBC) picks how transactions are run.
AdditionalPositionsPtr CreateDbAdditionalPositions(const QString& connectionName, Dbms dbms);

}  // namespace app
