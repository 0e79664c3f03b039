#include "kwinsession.h"

#include "programfacts.h"
#include "usersession.h"
#include "xharness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using UserSession::asRoot;
using UserSession::gone;
using UserSession::kUid;

// A listening X socket, abstract (`abstract`) or in /tmp/.X11-unix.
int listenX(int n, bool abstract)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = QByteArray("/tmp/.X11-unix/X") + QByteArray::number(n);
    socklen_t len;
    if (abstract) {
        addr.sun_path[0] = '\0';
        memcpy(addr.sun_path + 1, path.constData(), size_t(path.size()));
        len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(path.size()));
    } else {
        memcpy(addr.sun_path, path.constData(), size_t(path.size()) + 1);
        len = socklen_t(sizeof addr);
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    if (!abstract)
        chmod(path.constData(), 0777);
    return fd;
}

void writeFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text);
}

} // namespace

KWinSession::~KWinSession()
{
    stopProcess(m_program.get());
    stopProcess(m_peer.get());
    stopProcess(m_kwin.get());
    stopProcess(m_bus.get());
    for (int &fd : m_xSockets)
        if (fd >= 0)
            close(fd);
    if (m_displayNumber >= 0) {
        QFile::remove(QStringLiteral("/tmp/.X11-unix/X%1").arg(m_displayNumber));
        QFile::remove(QStringLiteral("/tmp/.X%1-lock").arg(m_displayNumber));
    }
}

void KWinSession::stopProcess(QProcess *p)
{
    UserSession::stop(p);
}

QProcessEnvironment KWinSession::clientEnvironment() const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), m_dir->path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_waylandDisplay);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_runtime + QStringLiteral("/bus"));
    // KWin looks the caller's desktop entry up here: the program's, as
    // installed, and the screen reader's.
    env.insert(QStringLiteral("XDG_DATA_DIRS"), m_prefix + QStringLiteral("/share:") + m_toolData + QStringLiteral(":/usr/share"));
    if (!m_display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), m_display);
    return env;
}

bool KWinSession::startAsUser(QProcess &process, const QString &command, const QStringList &args,
                              const QProcessEnvironment &extra) const
{
    QProcessEnvironment env = clientEnvironment();
    for (const QString &k : extra.keys())
        env.insert(k, extra.value(k));
    return UserSession::start(process, command, args, env, m_dir->path());
}

// KWin starts Xwayland on sockets it is handed: the display's abstract and
// file system sockets, and a lock file that keeps other X servers off the
// number.
bool KWinSession::reserveXDisplay(QString *why)
{
    QDir().mkpath(QStringLiteral("/tmp/.X11-unix"));
    for (int n = 240; n < 400; ++n) {
        const QString lock = QStringLiteral("/tmp/.X%1-lock").arg(n);
        if (QFileInfo::exists(lock) || QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            continue;
        const int fd = open(QFile::encodeName(lock).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (fd < 0)
            continue;
        const QByteArray pid = QByteArray::number(getpid()).rightJustified(10, ' ') + '\n';
        const bool written = write(fd, pid.constData(), size_t(pid.size())) == pid.size();
        close(fd);
        m_xSockets[0] = listenX(n, true);
        m_xSockets[1] = m_xSockets[0] >= 0 && written ? listenX(n, false) : -1;
        if (m_xSockets[1] >= 0) {
            m_displayNumber = n;
            m_display = QStringLiteral(":%1").arg(n);
            return true;
        }
        if (m_xSockets[0] >= 0)
            close(m_xSockets[0]);
        m_xSockets[0] = -1;
        QFile::remove(lock);
    }
    *why = QStringLiteral("no free X display number");
    return false;
}

bool KWinSession::start(const QString &buildDir, QSize size, QString *why, double scale, bool fine)
{
    const QString kwin = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
    if (kwin.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("Xwayland")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty()) {
        *why = QStringLiteral("kwin_wayland, Xwayland or xwininfo is not installed (scripts/deps.sh installs them)");
        return false;
    }
    m_size = size;
    m_pixels = (QSizeF(size) * scale).toSize();
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vellicor-kwin-XXXXXX"));
    if (!m_dir->isValid()) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    chmod(QFile::encodeName(m_dir->path()).constData(), 0755);
    m_runtime = m_dir->filePath(QStringLiteral("runtime"));
    m_prefix = m_dir->filePath(QStringLiteral("prefix"));
    m_toolData = m_dir->filePath(QStringLiteral("tools"));
    QDir().mkpath(m_runtime);
    QDir().mkpath(m_toolData + QStringLiteral("/applications"));
    chmod(QFile::encodeName(m_runtime).constData(), 0700);

    // The program as `cmake --install` lays it out, desktop entry and all.
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(CMAKE_EXECUTABLE), {QStringLiteral("--install"), buildDir, QStringLiteral("--prefix"), m_prefix});
    if (!install.waitForFinished(60000) || install.exitCode() != 0) {
        *why = QStringLiteral("cmake --install failed: %1").arg(QString::fromLocal8Bit(install.readAll()));
        return false;
    }
    // The screen reader, with an entry that lets it call KWin's screenshots.
    m_captureTool = m_dir->filePath(QStringLiteral("vellicor_capturetool"));
    QFile::copy(QStringLiteral(CAPTURETOOL_EXE), m_captureTool);
    chmod(QFile::encodeName(m_captureTool).constData(), 0755);
    writeFile(m_toolData + QStringLiteral("/applications/vellicor-capturetool.desktop"),
              "[Desktop Entry]\nType=Application\nName=Screen reader of the tests\nExec=" + QFile::encodeName(m_captureTool)
                  + "\nNoDisplay=true\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n");
    QFile::copy(QStringLiteral(WLPEER_EXE), m_dir->filePath(QStringLiteral("vellicor_wlpeer")));
    chmod(QFile::encodeName(m_dir->filePath(QStringLiteral("vellicor_wlpeer"))).constData(), 0755);
    // The packaged kwin_wayland carries a file capability a container may
    // refuse to grant; a plain copy has none.
    const QString kwinCopy = m_dir->filePath(QStringLiteral("kwin_wayland"));
    QFile::copy(kwin, kwinCopy);
    chmod(QFile::encodeName(kwinCopy).constData(), 0755);
    if (asRoot()) {
        QProcess chown;
        chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(kUid), m_dir->path()});
        if (!chown.waitForFinished(10000) || chown.exitCode() != 0) {
            *why = QStringLiteral("cannot hand the session's folder to uid %1").arg(kUid);
            return false;
        }
    }
    if (!reserveXDisplay(why))
        return false;

    m_bus = UserSession::startSessionBus(m_runtime + QStringLiteral("/bus"), clientEnvironment(), m_dir->path(), why);
    if (!m_bus)
        return false;

    m_kwin = std::make_unique<QProcess>();
    m_kwin->setProcessChannelMode(QProcess::MergedChannels);
    const int a = m_xSockets[0], f = m_xSockets[1];
    // Only KWin gets the X sockets (Xwayland takes them from it).
    m_kwin->setChildProcessModifier([a, f] {
        fcntl(a, F_SETFD, 0);
        fcntl(f, F_SETFD, 0);
    });
    QProcessEnvironment kenv;
    kenv.insert(QStringLiteral("KWIN_WAYLAND_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
    kenv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    kenv.remove(QStringLiteral("DISPLAY"));
    const QString display = m_display;
    m_display.clear(); // KWin itself is no X client
    QStringList kwinArgs{QStringLiteral("--virtual"), QStringLiteral("--width"), QString::number(size.width()),
                         QStringLiteral("--height"), QString::number(size.height()), QStringLiteral("--socket"),
                         m_waylandDisplay, QStringLiteral("--no-lockscreen"), QStringLiteral("--xwayland"),
                         QStringLiteral("--xwayland-fd"), QString::number(a), QStringLiteral("--xwayland-fd"),
                         QString::number(f), QStringLiteral("--xwayland-display"), display};
    if (scale != 1)
        kwinArgs << QStringLiteral("--scale") << QString::number(scale);
    const bool started = startAsUser(*m_kwin, kwinCopy, kwinArgs, kenv);
    m_display = display;
    if (!started) {
        *why = QStringLiteral("kwin_wayland did not start");
        return false;
    }
    // Up once Xwayland answers through it.
    const bool up = xh::waitUntil(
        [&] {
            if (m_kwin->state() == QProcess::NotRunning)
                return true;
            QProcess probe;
            startAsUser(probe, QStringLiteral("xwininfo"), {QStringLiteral("-root")});
            return probe.waitForFinished(5000) && probe.exitCode() == 0;
        },
        30000, 200);
    if (!up || m_kwin->state() == QProcess::NotRunning) {
        *why = QStringLiteral("KWin and its Xwayland did not come up: %1").arg(kwinOutput());
        return false;
    }

    m_peer = std::make_unique<QProcess>();
    QStringList peerArgs{QStringLiteral("--scale"), QString::number(scale)};
    if (fine)
        peerArgs << QStringLiteral("--fine");
    if (!startAsUser(*m_peer, m_dir->filePath(QStringLiteral("vellicor_wlpeer")), peerArgs)) {
        *why = QStringLiteral("the pattern client did not start");
        return false;
    }
    if (!xh::waitUntil([&] { return m_peer->canReadLine() || m_peer->state() == QProcess::NotRunning; }, 10000)
        || !m_peer->readLine().startsWith("ready")) {
        *why = QStringLiteral("the pattern client did not come up: %1").arg(QString::fromLocal8Bit(m_peer->readAllStandardError()));
        return false;
    }
    return true;
}

QString KWinSession::kwinOutput()
{
    if (m_kwin)
        m_kwinLog += m_kwin->readAll();
    return QString::fromLocal8Bit(m_kwinLog.right(3000));
}

bool KWinSession::runProgram(const QStringList &args, QString *why)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    if (!startAsUser(*p, installedProgram(), args, m_programEnv)) {
        *why = QStringLiteral("the program did not start");
        return false;
    }
    if (!m_program) {
        m_program = std::move(p);
        return true;
    }
    // A later start hands its request to the first one and ends.
    const bool ended = p->waitForFinished(15000);
    m_programLog += p->readAll();
    if (!ended || p->exitCode() != 0) {
        *why = QStringLiteral("a later start did not end well: %1").arg(programOutput());
        return false;
    }
    return true;
}

bool KWinSession::runToEnd(const QStringList &args, int *exitCode, QString *output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!startAsUser(p, installedProgram(), args, m_programEnv))
        return false;
    const bool ended = p.waitForFinished(20000);
    *output = QString::fromLocal8Bit(p.readAll());
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (!ended)
        stopProcess(&p);
    return ended;
}

QString KWinSession::programOutput()
{
    if (m_program)
        m_programLog += m_program->readAll();
    return QString::fromLocal8Bit(m_programLog);
}

QRect KWinSession::window(bool *mapped) const
{
    QProcess p;
    const_cast<KWinSession *>(this)->startAsUser(p, QStringLiteral("xwininfo"), {QStringLiteral("-name"), xh::boardTitle});
    p.waitForFinished(5000);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    auto value = [&](const QString &label) {
        const qsizetype at = out.indexOf(label);
        return at < 0 ? -1 : out.mid(at + label.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    if (mapped)
        *mapped = out.contains(QLatin1String("Map State: IsViewable"));
    const int w = value(QStringLiteral("Width:"));
    if (w <= 0)
        return {};
    return QRect(value(QStringLiteral("Absolute upper-left X:")), value(QStringLiteral("Absolute upper-left Y:")), w,
                 value(QStringLiteral("Height:")));
}

bool KWinSession::command(const QByteArray &line)
{
    return UserSession::peerCommand(m_peer.get(), line);
}

bool KWinSession::move(int x, int y) { return command("move " + QByteArray::number(x) + ' ' + QByteArray::number(y)); }
bool KWinSession::press(int button) { return command("press " + QByteArray::number(button)); }
bool KWinSession::release(int button) { return command("release " + QByteArray::number(button)); }
bool KWinSession::key(int code, bool down) { return command("key " + QByteArray::number(code) + (down ? " 1" : " 0")); }

bool KWinSession::setBackground(QRgb colour)
{
    return command("solid " + QByteArray::number(colour & 0xffffffu, 16));
}

bool KWinSession::showFullScreenWindow(QRgb colour)
{
    return command("fullscreen " + QByteArray::number(colour & 0xffffffu, 16));
}

bool KWinSession::doubleClick(int x, int y)
{
    return move(x, y) && press() && release() && press() && release();
}

QImage KWinSession::screen(QString *why) const
{
    const QString out = m_dir->filePath(QStringLiteral("screen.png"));
    QFile::remove(out);
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    startAsUser(tool, m_captureTool,
                {QStringLiteral("kwin"), QString::number(m_pixels.width()), QString::number(m_pixels.height()), out});
    tool.waitForFinished(15000);
    const_cast<KWinSession *>(this)->m_lastCopy = QString::fromLocal8Bit(tool.readAll()).trimmed();
    QImage img(out);
    if (img.isNull() && why)
        *why = QStringLiteral("no copy of KWin's screen: %1").arg(QString::fromLocal8Bit(tool.readAll()));
    return img.convertToFormat(QImage::Format_RGB32);
}
