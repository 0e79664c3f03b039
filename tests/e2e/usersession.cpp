/*
 * Runs helper processes of the tests as one unprivileged user when the test itself is root, and as
 * the current user otherwise. The session bus goes through the same start and stop steps as every
 * other process here. Both wait by polling a condition while Qt's events keep running. A peer is
 * then driven line by line, one answer read for each line sent.
 */
#include "usersession.h"

#include "xharness.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <unistd.h>

namespace UserSession {

bool asRoot()
{
    return geteuid() == 0;
}

bool gone(qint64 pid)
{
    // Signal 0 only probes the process. Zero and negative ids are turned away first because kill()
    // would take them as process groups.
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray s = stat.readAll();
    // The command name sits in parentheses and may itself hold spaces or brackets, so the state
    // letter is looked for after the last one: "7 (a) b) Z 1" gives Z.
    const qsizetype close = s.lastIndexOf(')');
    return close > 0 && s.mid(close + 2, 1) == "Z";
}

bool start(QProcess &process, const QString &command, const QStringList &args, const QProcessEnvironment &env,
           const QString &folder)
{
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    if (asRoot()) {
        QStringList all{QStringLiteral("--reuid=%1").arg(kUid), QStringLiteral("--regid=%1").arg(kUid),
                        QStringLiteral("--clear-groups"), command};
        all += args;
        process.start(QStringLiteral("setpriv"), all);
    } else {
        process.start(command, args);
    }
    return process.waitForStarted(5000);
}

void stop(QProcess *p)
{
    if (!p || p->state() == QProcess::NotRunning)
        return;
    const qint64 pid = p->processId();
    p->terminate();
    // A zombie counts as ended here, so a late reap does not cost the full wait and a needless
    // kill.
    if (!xh::waitUntil([&] { return p->state() == QProcess::NotRunning || gone(pid); }, 3000)) {
        p->kill();
        xh::waitUntil([&] { return p->state() == QProcess::NotRunning || gone(pid); }, 3000);
    }
    p->waitForFinished(100);
}

std::unique_ptr<QProcess> startSessionBus(const QString &socket, const QProcessEnvironment &env, const QString &folder,
                                          QString *why)
{
    auto bus = std::make_unique<QProcess>();
    bus->setProcessChannelMode(QProcess::MergedChannels);
    if (!start(*bus, QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                QStringLiteral("--address=unix:path=") + socket},
               env, folder)
        || !xh::waitUntil([&] { return QFileInfo::exists(socket); }, 10000)) {
        // The process may be running without its socket, so it is ended before the pointer is
        // dropped.
        stop(bus.get());
        *why = QStringLiteral("the session bus did not start");
        return nullptr;
    }
    return bus;
}

bool peerCommand(QProcess *peer, const QByteArray &line)
{
    if (!peer || peer->state() != QProcess::Running)
        return false;
    // The peer reads whole lines, so the newline is what completes the command.
    peer->write(line + '\n');
    peer->waitForBytesWritten(1000);
    if (!xh::waitUntil([&] { return peer->canReadLine(); }, 5000, 2))
        return false;
    return peer->readLine().startsWith("ok");
}

} // namespace UserSession
