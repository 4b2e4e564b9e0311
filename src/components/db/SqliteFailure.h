#pragma once
// SQLite's failures by SQLite's own (extended) result code: there is no server, and only a file or
// handle that is gone makes opening the connection again worth anything.
#include "components/db/Reconnect.h"

#include <QSqlError>

namespace app {

// error: as QSQLITE (or a path stepping on its handle) gives it, nativeErrorCode the extended code.
// closed: the connection's handle is not open. registered: the connection is opened again when
// found broken (the note says so).
DbFailure ClassifySqliteFailure(const QSqlError& error, bool closed, bool registered);

}  // namespace app
