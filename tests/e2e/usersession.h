#pragma once
// What the Wayland compositor sessions of the tests (headless sway, headless
// KWin) share: the compositor, Xwayland and their clients run as one
// unprivileged user (sway will not run as root, and Xwayland refuses clients
// of another uid), and the pattern client takes its commands line by line.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace UserSession {

inline constexpr int kUid = 65534; // nobody

bool asRoot();
// Whether the process has ended; a zombie counts (PID 1 here may reap late).
bool gone(qint64 pid);
// Starts `command` in `folder` with `env`, as kUid when running as root.
bool start(QProcess &process, const QString &command, const QStringList &args, const QProcessEnvironment &env,
           const QString &folder);
// Ends `process`: asked first, then killed.
void stop(QProcess *process);
// Starts a private session bus (as kUid when running as root) on the Unix
// socket at `socket`, and waits until it listens. What the bus starts gets
// `env`. Null, and `why` said, when it did not start.
std::unique_ptr<QProcess> startSessionBus(const QString &socket, const QProcessEnvironment &env, const QString &folder,
                                          QString *why);
// Sends one command line to the pattern client and waits for its "ok".
bool peerCommand(QProcess *peer, const QByteArray &line);

} // namespace UserSession
