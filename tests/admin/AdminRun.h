#pragma once
// Runs the real app7316-admin binary in an environment of the test's own; asNobody runs it as the
// unprivileged user nobody when the suite runs as root (else as this user, who is unprivileged).
#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace app::test {

struct AdminOutcome {
    int exitCode = -1;
    QString out;
    QString err;
    // The lines on stderr ("Fehler: …"), without their line breaks.
    QStringList errorLines() const { return err.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

inline bool RunsAsRoot() { return ::geteuid() == 0; }

inline AdminOutcome RunAdmin(const QStringList& args, const QMap<QString, QString>& env, bool asNobody = false,
                             const QByteArray& input = {}) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (auto it = env.cbegin(); it != env.cend(); ++it) e.insert(it.key(), it.value());
    p.setProcessEnvironment(e);
    QString program = QStringLiteral(APP7316_ADMIN_BINARY);
    QStringList arguments = args;
    if (asNobody && RunsAsRoot()) {
        arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), program} + args;
        program = QStringLiteral("setpriv");
    }
    p.start(program, arguments);
    if (!p.waitForStarted(10000)) return {};
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    AdminOutcome r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace app::test
