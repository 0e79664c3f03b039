#include "gnomesession.h"

#include "programfacts.h"
#include "usersession.h"
#include "xharness.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

using UserSession::asRoot;
using UserSession::kUid;

void writeFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text);
}

QString errnoText(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// The mount namespace a process is in ("mnt:[N]"); empty when it is gone.
QByteArray mountNamespace(const QByteArray &pid)
{
    char target[64];
    const QByteArray link = "/proc/" + pid + "/ns/mnt";
    const ssize_t n = readlink(link.constData(), target, sizeof target);
    return n > 0 ? QByteArray(target, int(n)) : QByteArray();
}

// Processes in this process's mount namespace other than itself: all of them
// were started by this test (the namespace is its own).
QList<pid_t> namespaceProcesses()
{
    QList<pid_t> pids;
    const QByteArray mine = mountNamespace("self");
    const pid_t self = getpid();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number || pid == self)
            continue;
        if (mountNamespace(entry.toLatin1()) == mine && !UserSession::gone(pid))
            pids.append(pid);
    }
    return pids;
}

} // namespace

bool GnomeSession::enterPrivateNamespace(const QStringList &keep, QString *why)
{
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        *why = errnoText("unshare of the mount and network namespaces");
        return false;
    }
    // Nothing mounted here reaches the machine's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = errnoText("making the mounts private");
        return false;
    }
    // The folders to keep that the new /tmp would hide, each by its top
    // folder in /tmp (a clone in /tmp/x holds both the sources and the
    // build), held open to be mounted again inside the new /tmp (opened
    // here, inside the namespace: a mount is bound only within its own).
    std::vector<std::pair<int, QByteArray>> kept;
    for (const QString &path : keep) {
        const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        if (!clean.startsWith(QLatin1String("/tmp/")))
            continue;
        const QByteArray top = QFile::encodeName(QStringLiteral("/tmp/") + clean.mid(5).section(QLatin1Char('/'), 0, 0));
        if (std::any_of(kept.begin(), kept.end(), [&](const auto &k) { return k.second == top; }))
            continue;
        const int fd = open(top.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            *why = errnoText(QByteArray("opening " + top).constData());
            return false;
        }
        kept.emplace_back(fd, top);
    }
    const auto closeKept = [&] {
        for (const auto &k : kept)
            close(k.first);
    };
    if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        *why = errnoText("a /tmp of its own");
        closeKept();
        return false;
    }
    for (const auto &[fd, top] : kept) {
        const QByteArray from = "/proc/self/fd/" + QByteArray::number(fd);
        if (mkdir(top.constData(), 0755) != 0 || mount(from.constData(), top.constData(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            *why = errnoText(QByteArray("keeping " + top).constData());
            closeKept();
            return false;
        }
    }
    closeKept();
    if (mkdir("/tmp/.X11-unix", 01777) != 0 || chmod("/tmp/.X11-unix", 01777) != 0) {
        *why = errnoText("/tmp/.X11-unix");
        return false;
    }
    // No systemd, so no logind for mutter to look for.
    if (QFileInfo(QStringLiteral("/run/systemd")).isDir()
        && mount("tmpfs", "/run/systemd", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0) {
        *why = errnoText("an empty /run/systemd");
        return false;
    }
    return true;
}

GnomeSession::~GnomeSession()
{
    UserSession::stop(m_program.get());
    UserSession::stop(m_peer.get());
    UserSession::stop(m_shell.get());
    UserSession::stop(m_bus.get());
    UserSession::stop(m_systemBus.get());
    // What the buses started (the portals, the permission store, dconf) ends
    // with them; anything left over is ended here, so that the next session
    // starts clean.
    xh::waitUntil([] { return namespaceProcesses().isEmpty(); }, 5000, 100);
    endLeftovers();
}

void GnomeSession::endLeftovers()
{
    for (int sig : {SIGTERM, SIGKILL, SIGKILL}) {
        for (pid_t pid : namespaceProcesses())
            ::kill(pid, sig);
        if (xh::waitUntil([] { return namespaceProcesses().isEmpty(); }, 3000, 50))
            return;
    }
}

QProcessEnvironment GnomeSession::clientEnvironment() const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), m_home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    env.insert(QStringLiteral("XDG_SESSION_DESKTOP"), QStringLiteral("gnome"));
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_waylandDisplay);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_runtime + QStringLiteral("/bus"));
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + m_dir->filePath(QStringLiteral("system_bus")));
    env.insert(QStringLiteral("XDG_DATA_DIRS"), m_prefix + QStringLiteral("/share:/usr/share"));
    if (!m_display.isEmpty()) {
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("XAUTHORITY"), m_xauthority);
    }
    return env;
}

bool GnomeSession::startAsUser(QProcess &process, const QString &command, const QStringList &args) const
{
    return UserSession::start(process, command, args, clientEnvironment(), m_home);
}

QString GnomeSession::runTool(const QString &tool, const QStringList &args) const
{
    QProcess p;
    if (!startAsUser(p, tool, args))
        return {};
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

bool GnomeSession::start(const QString &buildDir, QSize size, QString *why)
{
    m_size = size;
    m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/vellicor-gnome-XXXXXX"));
    if (!m_dir->isValid()) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    chmod(QFile::encodeName(m_dir->path()).constData(), 0755);
    m_runtime = m_dir->filePath(QStringLiteral("runtime"));
    m_home = m_dir->filePath(QStringLiteral("home"));
    m_prefix = m_dir->filePath(QStringLiteral("prefix"));
    m_shots = m_dir->filePath(QStringLiteral("shots"));
    for (const QString &d : {m_runtime, m_home, m_shots})
        QDir().mkpath(d);
    chmod(QFile::encodeName(m_runtime).constData(), 0700);

    // The program as `cmake --install` lays it out.
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(CMAKE_EXECUTABLE), {QStringLiteral("--install"), buildDir, QStringLiteral("--prefix"), m_prefix});
    if (!install.waitForFinished(60000) || install.exitCode() != 0) {
        *why = QStringLiteral("cmake --install failed: %1").arg(QString::fromLocal8Bit(install.readAll()));
        return false;
    }
    const QString peer = m_dir->filePath(QStringLiteral("vellicor_gnomepeer"));
    QFile::copy(QStringLiteral(GNOMEPEER_EXE), peer);
    chmod(QFile::encodeName(peer).constData(), 0755);
    // A system bus of the session's own: the shell's services look for one.
    const QString systemConf = m_dir->filePath(QStringLiteral("system.conf"));
    writeFile(systemConf,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>system</type><listen>unix:path="
                  + QFile::encodeName(m_dir->filePath(QStringLiteral("system_bus")))
                  + "</listen><auth>EXTERNAL</auth>"
                    "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                    "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
    if (asRoot()) {
        QProcess chown;
        chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(kUid), m_dir->path()});
        if (!chown.waitForFinished(10000) || chown.exitCode() != 0) {
            *why = QStringLiteral("cannot hand the session's folder to uid %1").arg(kUid);
            return false;
        }
    }

    // Now and then, more often on a busy machine, GNOME Shell 43 stops
    // short in its start (its log ends after the policy kit's absence, and
    // Xwayland never starts); a fresh start goes through.
    for (int attempt = 1;; ++attempt) {
        if (startDesktop(systemConf, why))
            break;
        stopDesktop();
        if (attempt == 3)
            return false;
        qWarning("GNOME Shell did not come up (attempt %d), starting it again: %s", attempt, qPrintable(*why));
    }

    m_peer = std::make_unique<QProcess>();
    QProcessEnvironment peerEnv = clientEnvironment();
    peerEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (!UserSession::start(*m_peer, peer, {}, peerEnv, m_home)) {
        *why = QStringLiteral("the session's client did not start");
        return false;
    }
    if (!xh::waitUntil([&] { return m_peer->canReadLine() || m_peer->state() == QProcess::NotRunning; }, 30000)
        || !m_peer->readLine().startsWith("ready")) {
        *why = QStringLiteral("the session's client did not come up: %1").arg(QString::fromLocal8Bit(m_peer->readAllStandardError()));
        return false;
    }
    // GNOME opens with its overview; Escape leaves it for the desktop.
    if (!key(1)) {
        *why = QStringLiteral("no input through mutter's remote desktop: %1").arg(m_peerError);
        return false;
    }
    return true;
}

bool GnomeSession::startDesktop(const QString &systemConf, QString *why)
{
    m_systemBus = std::make_unique<QProcess>();
    m_systemBus->setProcessChannelMode(QProcess::MergedChannels);
    if (!startAsUser(*m_systemBus, QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + systemConf, QStringLiteral("--nofork"), QStringLiteral("--nopidfile")})
        || !xh::waitUntil([&] { return QFileInfo::exists(m_dir->filePath(QStringLiteral("system_bus"))); }, 10000)) {
        *why = QStringLiteral("the system bus did not start");
        return false;
    }
    // The portals the session bus starts get its environment: the shell's
    // Wayland display and GNOME as the desktop.
    m_bus = UserSession::startSessionBus(m_runtime + QStringLiteral("/bus"), clientEnvironment(), m_home, why);
    if (!m_bus)
        return false;

    m_shell = std::make_unique<QProcess>();
    m_shell->setProcessChannelMode(QProcess::MergedChannels);
    if (!startAsUser(*m_shell, QStringLiteral("gnome-shell"),
                     {QStringLiteral("--headless"), QStringLiteral("--wayland"), QStringLiteral("--wayland-display"),
                      m_waylandDisplay, QStringLiteral("--virtual-monitor"),
                      QStringLiteral("%1x%2").arg(m_size.width()).arg(m_size.height())})) {
        *why = QStringLiteral("gnome-shell did not start");
        return false;
    }
    // Up once it says so and its Xwayland answers. Mutter writes the
    // display's cookie into the runtime folder.
    const bool started = xh::waitUntil(
        [&] {
            return m_shell->state() == QProcess::NotRunning
                || sessionOutput().contains(QLatin1String("GNOME Shell started at"));
        },
        30000, 200);
    const bool up = started && xh::waitUntil(
        [&] {
            if (m_shell->state() == QProcess::NotRunning)
                return true;
            // "Using public X11 display :N, (using :M for managed services)"
            static const QRegularExpression publicDisplay(QStringLiteral("Using public X11 display (:\\d+)"));
            const QRegularExpressionMatch named = publicDisplay.match(sessionOutput());
            const QStringList cookies = QDir(m_runtime).entryList({QStringLiteral(".mutter-Xwaylandauth.*")}, QDir::Files | QDir::Hidden);
            if (!named.hasMatch() || cookies.isEmpty())
                return false;
            m_display = named.captured(1);
            m_xauthority = m_runtime + QLatin1Char('/') + cookies.first();
            QProcess probe;
            startAsUser(probe, QStringLiteral("xwininfo"), {QStringLiteral("-root")});
            return probe.waitForFinished(5000) && probe.exitCode() == 0;
        },
        30000, 200);
    if (!up || m_shell->state() == QProcess::NotRunning) {
        m_display.clear();
        *why = QStringLiteral("GNOME Shell and its Xwayland did not come up: %1").arg(sessionOutput());
        return false;
    }

    return true;
}

void GnomeSession::stopDesktop()
{
    UserSession::stop(m_shell.get());
    UserSession::stop(m_bus.get());
    UserSession::stop(m_systemBus.get());
    endLeftovers();
    m_shell.reset();
    m_bus.reset();
    m_systemBus.reset();
    m_sessionLog.clear();
    m_display.clear();
    // Its sockets and the old display's cookie go with it.
    for (const QFileInfo &f : QDir(m_runtime).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        f.isDir() ? QDir(f.filePath()).removeRecursively() : QFile::remove(f.filePath());
}

QString GnomeSession::sessionOutput()
{
    if (m_shell)
        m_sessionLog += m_shell->readAll();
    // Without the shell's JavaScript warnings, which say nothing here.
    QStringList kept;
    const QStringList lines = QString::fromLocal8Bit(m_sessionLog).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &l = lines.at(i);
        if (l.contains(QLatin1String("Gjs-CRITICAL")) || l.contains(QLatin1String("offending signal"))
            || l.startsWith(QLatin1String("== Stack trace")) || l.trimmed().isEmpty())
            continue;
        kept << l;
    }
    return kept.join(QLatin1Char('\n')).right(4000);
}

bool GnomeSession::runProgram(const QStringList &args, QString *why)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = clientEnvironment();
    for (const QString &k : m_programEnv.keys())
        env.insert(k, m_programEnv.value(k));
    if (!UserSession::start(*p, m_prefix + QStringLiteral("/bin/vellicor"), args, env, m_home)) {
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

QString GnomeSession::programOutput()
{
    if (m_program)
        m_programLog += m_program->readAll();
    return QString::fromLocal8Bit(m_programLog);
}

QList<GnomeSession::Window> GnomeSession::programWindows(bool states) const
{
    // Each line of the tree: id "name": ("instance" "class")  WxH+x+y  +X+Y,
    // the last pair on the screen.
    static const QRegularExpression line(
        QString::fromLatin1(R"re(^\s*(0x[0-9a-f]+) "(.*)": \("vellicor" "Vellicor"\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+?(-?\d+)\+?(-?\d+))re"),
        QRegularExpression::MultilineOption);
    QList<Window> windows;
    const QString tree = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    for (auto it = line.globalMatch(tree); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        Window w;
        w.id = m.captured(1);
        w.name = m.captured(2);
        w.rect = QRect(m.captured(5).toInt(), m.captured(6).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
        if (w.rect.width() <= 1) // the program's hidden leader window
            continue;
        if (!states) {
            windows.append(w);
            continue;
        }
        w.mapped = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), w.id}).contains(QLatin1String("Map State: IsViewable"));
        w.modal = runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), w.id, QStringLiteral("_NET_WM_STATE")})
                      .contains(QLatin1String("_NET_WM_STATE_MODAL"));
        windows.append(w);
    }
    return windows;
}

GnomeSession::Window GnomeSession::mainWindow() const
{
    for (const Window &w : programWindows())
        if (w.name == xh::boardTitle)
            return w;
    return {};
}

bool GnomeSession::command(const QByteArray &line)
{
    if (!m_peer || m_peer->state() != QProcess::Running)
        return false;
    m_peer->write(line + '\n');
    m_peer->waitForBytesWritten(1000);
    if (!xh::waitUntil([&] { return m_peer->canReadLine(); }, 30000, 2))
        return false;
    const QByteArray answer = m_peer->readLine().trimmed();
    m_peerError = QString::fromLocal8Bit(answer);
    return answer == "ok";
}

bool GnomeSession::move(int x, int y) { return command("move " + QByteArray::number(x) + ' ' + QByteArray::number(y)); }
bool GnomeSession::press(int button) { return command("press " + QByteArray::number(button)); }
bool GnomeSession::release(int button) { return command("release " + QByteArray::number(button)); }

bool GnomeSession::key(int code)
{
    return command("key " + QByteArray::number(code) + " 1") && command("key " + QByteArray::number(code) + " 0");
}

bool GnomeSession::doubleClick(int x, int y)
{
    // At a hand's pace: the first press on a window GNOME has not focused
    // yet goes through the window manager's focus-on-click first.
    auto pause = [](int ms) {
        xh::settle(ms);
        return true;
    };
    return move(x, y) && pause(100) && press() && pause(50) && release() && pause(120) && press() && pause(50) && release();
}

QImage GnomeSession::screen(QString *why) const
{
    static int n = 0;
    const QString file = m_shots + QStringLiteral("/screen%1.png").arg(++n);
    if (!const_cast<GnomeSession *>(this)->command("shot " + QFile::encodeName(file))) {
        if (why)
            *why = QStringLiteral("no copy of the shell's screen: %1").arg(m_peerError);
        return {};
    }
    QImage img(file);
    QFile::remove(file);
    if (img.isNull() && why)
        *why = QStringLiteral("the shell's copy does not load");
    return img.convertToFormat(QImage::Format_RGB32);
}

QStringList GnomeSession::picturesInHome() const
{
    QStringList found;
    QDirIterator it(m_home, {QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                             QStringLiteral("*.bmp"), QStringLiteral("*.webp")},
                    QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}
