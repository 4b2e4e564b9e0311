#pragma once
#include <QStringList>

namespace app {

// app7316-admin check: opens the connection in force and proves the database usable for App7316 with
// its login; prints what it checked on stdout and each problem as a line "Fehler: …" on stderr.
// 0 when the program will work, 1 otherwise. secrets receives the connect string's passwords.
int RunCheck(QStringList& secrets);

}  // namespace app
