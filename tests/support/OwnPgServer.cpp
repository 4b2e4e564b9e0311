#include "support/OwnPgServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <stdexcept>

namespace app::test {

namespace {
QString ReadLine(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(("cannot read " + path).toStdString());
    return QString::fromUtf8(f.readAll()).trimmed();
}
}  // namespace

OwnPgServer::OwnPgServer() : dir_(QStringLiteral("/tmp/app7316-ownpg.XXXXXX")) {
    if (!dir_.isValid()) throw std::runtime_error("no temporary folder for the server");
    // The server's user must be able to enter the folder.
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
    // Under a loaded machine a start can fail (a port taken between the script's check and the
    // server's bind, say): start afresh a few times before giving up with the server's log.
    for (int attempt = 1;; ++attempt) {
        try {
            Script(QStringLiteral("start"));
            break;
        } catch (const std::exception&) {
            if (attempt == 3) throw;
            try {
                Script(QStringLiteral("stop"));
            } catch (...) {
            }
            QDir(dir_.filePath(QStringLiteral("data"))).removeRecursively();
        }
    }
    address_.host = QStringLiteral("127.0.0.1");
    address_.port = ReadLine(dir_.filePath(QStringLiteral("port"))).toInt();
    address_.user = QStringLiteral("app7316");
    address_.password = ReadLine(dir_.filePath(QStringLiteral("pw")));
    address_.database = QStringLiteral("app7316test");
}

OwnPgServer::~OwnPgServer() {
    try {
        Script(QStringLiteral("stop"));
    } catch (...) {
    }
}

void OwnPgServer::Restart() { Script(QStringLiteral("restart")); }
void OwnPgServer::Stop() { Script(QStringLiteral("stop")); }
void OwnPgServer::Start() { Script(QStringLiteral("resume")); }

int OwnPgServer::PostmasterPid() const {
    // Its first line is the postmaster's process id.
    const int pid = ReadLine(dir_.filePath(QStringLiteral("data/postmaster.pid"))).section(u'\n', 0, 0).toInt();
    if (pid <= 0) throw std::runtime_error("no postmaster.pid");
    return pid;
}

void OwnPgServer::Script(const QString& command) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), {QStringLiteral(APP7316_SOURCE_DIR "/scripts/pg-test-server.sh"), command, dir_.path()});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        QFile log(dir_.filePath(QStringLiteral("server.log")));
        const QString serverSays = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(2000)) : QString();
        throw std::runtime_error(("pg-test-server.sh " + command + " failed: " + QString::fromUtf8(p.readAll()) +
                                  "\nserver.log: " + serverSays)
                                     .toStdString());
    }
}

}  // namespace app::test
