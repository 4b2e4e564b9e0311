#pragma once
// What is kept per registered connection, shared by the files of the reconnect layer only.
#include "components/db/ConnectionSocket.h"
#include "components/db/Reconnect.h"

#include <QString>
#include <functional>
#include <sys/types.h>

namespace app {

struct RegistryEntry {
    DbTimeouts timeouts;
    std::function<QString(const QString&)> scrub;
    std::function<QString(QSqlDatabase&)> afterOpen;
    QString sqliteFile;
    bool haveIdentity = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool broken = false;
    int reopened = 0;
    long watch = 0;   // token of the operation being watched, 0 for none
    ConnectionSocket odbcSocket;   // ODBC: the connection's socket where it is certain (QPSQL asks libpq)
    QString sqlState;   // ODBC: of the last failed statement, until it is classified
};

// The entry of a registered connection; nullptr for any other. Used on the UI thread only.
RegistryEntry* FindRegistered(const QString& name);

// SQLite: records the identity of the entry's file; false when it cannot be read.
bool RecordSqliteIdentity(RegistryEntry& e);

// Whether the answer watch with this token gave up on its connection.
bool AnswerWatchFired(long token);

}  // namespace app
