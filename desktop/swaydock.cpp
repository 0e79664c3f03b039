// Talking to sway over its IPC socket (built with the Wayland code: the
// program's screen copy on sway is a Wayland one, so is its docking).

#include "desktop/swaydock.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char kMagic[] = "i3-ipc";
constexpr quint32 kRunCommand = 0;
constexpr int kTries = 40;
constexpr int kTryMs = 25;
// sway may still act on the window's earlier state (the end of full screen,
// a first mapping) after our move has succeeded, and centre it again: the
// move is said again a few times, a little later each time.
constexpr int kConfirms = 3;
constexpr int kConfirmMs = 150;

QString socketPath()
{
    return qEnvironmentVariable("SWAYSOCK");
}

// Writes or reads exactly `n` bytes within the time left.
bool transfer(int fd, char *buf, size_t n, bool writing, const QElapsedTimer &t, int budgetMs)
{
    size_t done = 0;
    while (done < n) {
        const int left = budgetMs - int(t.elapsed());
        pollfd p{fd, short(writing ? POLLOUT : POLLIN), 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return false;
        const ssize_t r = writing ? ::send(fd, buf + done, n - done, MSG_NOSIGNAL) : ::recv(fd, buf + done, n - done, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

// Sends one command and reads sway's answer; true when every part succeeded.
bool runCommand(const QByteArray &command)
{
    const QByteArray path = QFile::encodeName(socketPath());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    QElapsedTimer t;
    t.start();
    constexpr int budget = 300;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    QByteArray msg(kMagic, 6);
    const quint32 header[2] = {quint32(command.size()), kRunCommand};
    msg.append(reinterpret_cast<const char *>(header), sizeof header);
    msg.append(command);
    ok = ok && transfer(fd, msg.data(), size_t(msg.size()), true, t, budget);
    char head[14];
    ok = ok && transfer(fd, head, sizeof head, false, t, budget) && !std::memcmp(head, kMagic, 6);
    quint32 length = 0;
    if (ok)
        std::memcpy(&length, head + 6, 4);
    QByteArray payload(ok && length < (1u << 20) ? int(length) : 0, Qt::Uninitialized);
    ok = ok && length < (1u << 20) && transfer(fd, payload.data(), size_t(payload.size()), false, t, budget);
    close(fd);
    if (!ok)
        return false;
    const QJsonArray results = QJsonDocument::fromJson(payload).array();
    if (results.isEmpty())
        return false;
    for (const QJsonValue &r : results)
        if (!r.toObject().value(QStringLiteral("success")).toBool())
            return false;
    return true;
}

void tryPlace(QPointer<QWidget> window, QPoint where, QSize docked, int triesLeft, int confirmsLeft = kConfirms)
{
    // Only the card is placed: once the window has become the board (sway
    // may not report it as full screen, and a Wayland window's state follows
    // the compositor's last word), it is left where it is.
    const bool wayland = QGuiApplication::platformName() == QLatin1String("wayland");
    if (!window || !window->isVisible() || (window->windowState() & Qt::WindowFullScreen)
        || window->size() != docked)
        return;
    // sway's layout counts Xwayland's pixels, and Qt's may be scaled there;
    // a Wayland client's logical pixels are sway's own. sway tiles a Wayland
    // window of no fixed size: the card floats at its own size.
    const qreal dpr = wayland ? 1.0 : window->devicePixelRatioF();
    const QByteArray cmd = SwayDock::moveCommand(QCoreApplication::applicationPid(), window->windowTitle(),
                                                 qRound(where.x() * dpr), qRound(where.y() * dpr),
                                                 wayland ? docked : QSize());
    if (runCommand(cmd)) {
        if (confirmsLeft > 0)
            QTimer::singleShot(kConfirmMs * (kConfirms - confirmsLeft + 1), window,
                               [window, where, docked, confirmsLeft] { tryPlace(window, where, docked, 0, confirmsLeft - 1); });
        return;
    }
    if (triesLeft <= 0)
        return;
    QTimer::singleShot(kTryMs, window,
                       [window, where, docked, triesLeft, confirmsLeft] {
                           tryPlace(window, where, docked, triesLeft - 1, confirmsLeft);
                       });
}

} // namespace

namespace SwayDock {

bool available()
{
    const QString path = socketPath();
    const QString platform = QGuiApplication::platformName();
    if (path.isEmpty() || (platform != QLatin1String("xcb") && platform != QLatin1String("wayland")))
        return false;
    // Only a socket of our own user is sway's for us.
    struct stat st;
    return stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid();
}

void holdSize(QWidget *window, QSize size)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("wayland") || !available())
        return;
    if (size.isValid()) {
        window->setFixedSize(size);
    } else {
        window->setMinimumSize(0, 0);
        window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void bringUp(QWidget *window)
{
    if (!window || !window->isVisible() || !available())
        return;
    runCommand(focusCommand(QCoreApplication::applicationPid(), window->windowTitle()));
}

bool focuses(QWidget *window)
{
    return window && available()
        && runCommand(focusedCommand(QCoreApplication::applicationPid(), window->windowTitle()));
}

std::optional<QPoint> pointerAfterJump()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !available())
        return std::nullopt;
    if (!runCommand(pointerStepCommand()))
        return std::nullopt;
    // sway has sent Xwayland the pointer's new place before it answers, and
    // Xwayland takes in input before it serves the next request: the query
    // of the X pointer (QCursor asks the server each time) sees the step.
    return QCursor::pos();
}

void placeSoon(QWidget *window, const QPoint &where)
{
    if (!window || !available())
        return;
    QPointer<QWidget> w(window);
    const QSize docked = window->size();
    QTimer::singleShot(0, window, [w, where, docked] { tryPlace(w, where, docked, kTries); });
}

} // namespace SwayDock
