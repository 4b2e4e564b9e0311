/*
 * Turns one environment variable into the time limits of a database connection and renders them as
 * the option texts that libpq, PostgreSQL and ODBC read. Defaults() fills the numbers; the other
 * methods format the fields of the object they are called on.
 */
#include "components/db/Reconnect.h"

#include <algorithm>

namespace app {

DbTimeouts DbTimeouts::Defaults() {
    DbTimeouts t;
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("APP7316_DB_TIMEOUT_MS", &ok);
    if (ok && ms > 0) {
        t.statementMs = ms;
        // With 3000 ms this gives noAnswerMs 4000 and connectSeconds 3; with 500 ms the lower
        // limits apply and give 1500 and 2.
        t.noAnswerMs = ms + std::max(1000, ms / 3);
        t.connectSeconds = std::max(2, (ms + 999) / 1000);   // libpq's smallest connect timeout
        t.sqliteBusyMs = std::min(t.sqliteBusyMs, ms);
    }
    return t;
}

QString DbTimeouts::PostgresOptions() const {
    // Keepalives find a dead peer while we wait; tcp_user_timeout ends a send that is never
    // acknowledged.
    return QStringLiteral("connect_timeout=%1;keepalives=1;keepalives_idle=5;keepalives_interval=2;"
                          "keepalives_count=3;tcp_user_timeout=%2")
        .arg(connectSeconds)
        .arg(statementMs);
}

QString DbTimeouts::PostgresTransactionSetup() const {
    // SET LOCAL ends with the transaction, so it has to run inside one.
    return QStringLiteral("SET LOCAL statement_timeout = %1").arg(statementMs);
}

QString DbTimeouts::PostgresStartupOption() const {
    return QStringLiteral("options='-c statement_timeout=%1'").arg(statementMs);
}

QString DbTimeouts::OdbcOptions() const {
    return QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%2")
        .arg(connectSeconds)
        .arg(StatementSeconds());
}

}  // namespace app
