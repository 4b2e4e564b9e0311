/*
 * Runs each operation on the two servers as one command of a shell script, with the temporary
 * folder as the common ground. The constructor starts the pair and then reads the password and
 * both ports from files in that folder, so the order of these steps matters. Later commands find
 * the same servers through the same folder.
 */
#include "support/OwnPgPair.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <stdexcept>

namespace app::test {

namespace {
// Returns the whole file without surrounding white space, so a trailing newline does not end up in
// the password.
QString ReadLine(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(("cannot read " + path).toStdString());
    return QString::fromUtf8(f.readAll()).trimmed();
}
}  // namespace

OwnPgPair::OwnPgPair(bool synchronous) : dir_(QStringLiteral("/tmp/app7316-ownpair.XXXXXX")), synchronous_(synchronous) {
    if (!dir_.isValid()) throw std::runtime_error("no temporary folder for the servers");
    // The servers' user must be able to enter the folder.
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
    Script(QStringLiteral("pair"));
    first_.host = second_.host = QStringLiteral("127.0.0.1");
    first_.user = second_.user = QStringLiteral("app7316");
    first_.password = second_.password = ReadLine(dir_.filePath(QStringLiteral("pw")));
    first_.database = second_.database = QStringLiteral("app7316test");
    first_.port = ReadLine(dir_.filePath(QStringLiteral("port"))).toInt();
    second_.port = ReadLine(dir_.filePath(QStringLiteral("standby.port"))).toInt();
}

OwnPgPair::~OwnPgPair() {
    try {
        // Runs before dir_ is destroyed, while the folder still exists. Exceptions stop here
        // because one leaving a destructor would end the test program.
        Script(QStringLiteral("stop-pair"));
    } catch (...) {
    }
}

void OwnPgPair::Stall() { Script(QStringLiteral("stall")); }
void OwnPgPair::Unstall() { Script(QStringLiteral("unstall")); }
void OwnPgPair::Crash() { Script(QStringLiteral("crash")); }
void OwnPgPair::Promote() { Script(QStringLiteral("promote")); }
void OwnPgPair::Rejoin() { Script(QStringLiteral("rejoin")); }

void OwnPgPair::Script(const QString& command) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for each command, not just the first, so the script sees the same mode throughout the
    // pair's life.
    env.insert(QStringLiteral("APP7316_PG_SYNC"), synchronous_ ? QStringLiteral("1") : QStringLiteral("0"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("bash"), {QStringLiteral(APP7316_SOURCE_DIR "/scripts/pg-test-server.sh"), command, dir_.path()});
    // Waits up to 180 seconds; a timeout, a crash or a nonzero exit code throws. With the channels
    // merged, the message includes the script's error output.
    if (!p.waitForFinished(180000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(("pg-test-server.sh " + command + " failed: " + QString::fromUtf8(p.readAll())).toStdString());
}

}  // namespace app::test
