#pragma once
// SQLite's failures by SQLite's own (extended) result code: there is no server, and only a file or
// handle that is gone makes opening the connection again worth anything.
#include "components/db/Reconnect.h"

#include "components/db/DriverFailure.h"

namespace app {

// error.code: SQLite's extended result code, from QSQLITE or from our own sqlite3 calls.
// closed: the connection's handle is not open. registered: the connection is opened again when
// found broken (the note says so).
DbFailure ClassifySqliteFailure(const DriverFailure& error, bool closed, bool registered);

}  // namespace app
