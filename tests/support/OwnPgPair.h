#pragma once
// A PostgreSQL primary with a streaming standby of a test's own (scripts/pg-test-server.sh pair),
// for the failover tests: the primary crashes, the standby takes over, the old primary comes back
// as the new one's standby.
#include "support/TestDb.h"
#include <QString>
#include <QTemporaryDir>

namespace app::test {

class OwnPgPair {
public:
    // synchronous: every COMMIT waits for the standby (synchronous_standby_names).
    explicit OwnPgPair(bool synchronous);   // std::runtime_error when a server does not start
    ~OwnPgPair();
    OwnPgPair(const OwnPgPair&) = delete;
    OwnPgPair& operator=(const OwnPgPair&) = delete;

    // The server first started, and the standby first started (their roles change, their ports not).
    PgServerAddress First() const { return first_; }
    PgServerAddress Second() const { return second_; }
    void Stall();     // the primary stops sending WAL (an asynchronous standby falls behind)
    void Unstall();
    void Crash();     // the primary stops at once
    void Promote();   // the standby takes over (a primary still running crashes first)
    void Rejoin();    // the old primary comes back as a standby of the new one

private:
    void Script(const QString& command);
    QTemporaryDir dir_;
    bool synchronous_;
    PgServerAddress first_, second_;
};

}  // namespace app::test
