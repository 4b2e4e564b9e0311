#pragma once
// The order position component on Qt SQL.
#include "components/db/DbInterfaces.h"
#include "components/positions/PositionCodes.h"
#include "components/positions/Positions.h"

namespace app {

// Creates the component bound to an open connection (the one of the application state).
// The connection is looked up by name for every operation, so the component holds no copy of it.
// Dbms picks the SQL dialect and how a write transaction begins (BEGIN IMMEDIATE on SQLite).
// listenForSaves: on PostgreSQL, LISTEN for other clerks' saves; false where the connection goes
// through a pooler in transaction pooling (no session keeps the LISTEN): the version is compared.
AdditionalPositionsPtr CreateDbAdditionalPositions(const QString& connectionName, Dbms dbms,
                                                   bool listenForSaves = true);

}  // namespace app
