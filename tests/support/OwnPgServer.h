#pragma once
// A PostgreSQL server of a test's own (scripts/pg-test-server.sh on a free loopback port), for the
// tests that restart or stop it; never the shared server of the test command.
#include "support/TestDb.h"
#include <QString>
#include <QTemporaryDir>

namespace app::test {

class OwnPgServer {
public:
    OwnPgServer();    // starts it; std::runtime_error when that fails
    ~OwnPgServer();   // stops it and removes its folder
    OwnPgServer(const OwnPgServer&) = delete;
    OwnPgServer& operator=(const OwnPgServer&) = delete;

    PgServerAddress Address() const { return address_; }
    void Restart();   // fast shutdown (sessions are ended), then up again on the same port
    void Stop();
    void Start();     // again, after Stop
    int PostmasterPid() const;   // of the running server, for a test that freezes it

private:
    void Script(const QString& command);
    QTemporaryDir dir_;
    PgServerAddress address_;
};

}  // namespace app::test
