#pragma once
// A failed statement as the driver reported it, by the driver's own codes: what the classifier
// (ClassifyFailure) and the German texts work on, on every route.
#include <QString>

class QSqlError;

namespace app {

struct DriverFailure {
    QString code;      // SQLite's extended result code, the SQLSTATE, ODBC's state or the driver's number
    QString message;   // the database's own message
    QString context;   // Qt SQL's sentence for what it was doing (empty on the native routes)
    bool connectionGone = false;   // the driver itself says the connection is gone
    bool silent = false;           // the route gave up on a server silent past the answer bound
};

// The value of a Qt SQL failure: nativeErrorCode, databaseText, driverText.
DriverFailure FailureOf(const QSqlError& e);

// The message and context for a text the clerk reads, without the row a refused statement would
// have written: PostgreSQL adds "DETAIL:  Failing row contains (...)" with the row's values.
QString FailureText(const DriverFailure& f);

}  // namespace app
