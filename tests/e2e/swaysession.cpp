/*
 * Brings up a headless sway desktop in a temporary folder, drives it and reads its screen. start()
 * must succeed first: it fills in the sockets, display names, output name and origin from which
 * clientEnvironment() builds the surroundings of later processes. startPortal() is optional and
 * launchProgram() comes after it if the program is to use that bus. Input goes as text lines to
 * the pattern client, while pixels come back through grim and window state through swaymsg. Steps
 * that can fail return false and put the reason in `why`.
 */
#include "swaysession.h"

#include "wlpeer_pattern.h"
#include "usersession.h"
#include "xharness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using UserSession::asRoot;
using UserSession::gone;
using UserSession::kUid;

} // namespace

SwaySession::~SwaySession()
{
    // Clients stop before what they are connected to: the program first, then the services from
    // last to first so that the bus outlives its users, then the pattern client, and sway at the
    // end. The temporary folder, a member, is removed only after this body has run.
    stopProcess(m_program.get());
    for (auto it = m_services.rbegin(); it != m_services.rend(); ++it)
        stopProcess(it->get());
    stopProcess(m_peer.get());
    stopProcess(m_sway.get());
}

void SwaySession::stopProcess(QProcess *p)
{
    UserSession::stop(p);
}

QProcessEnvironment SwaySession::clientEnvironment() const
{
    // Starts empty instead of copying the test runner's environment, so a display or bus of the
    // desktop the tests run on does not leak into the session.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), m_dir->path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // The next three are still empty while sway itself is being started, and are left out then;
    // later processes get them once start() has found the values.
    if (!m_waylandDisplay.isEmpty())
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_waylandDisplay);
    if (!m_display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), m_display);
    if (!m_swaysock.isEmpty())
        env.insert(QStringLiteral("SWAYSOCK"), m_swaysock);
    return env;
}

bool SwaySession::startAsUser(QProcess &process, const QString &command, const QStringList &args,
                              const QProcessEnvironment &extra) const
{
    QProcessEnvironment env = clientEnvironment();
    // Inserted after the base values, so an entry in `extra` replaces one of the same name.
    for (const QString &k : extra.keys())
        env.insert(k, extra.value(k));
    return UserSession::start(process, command, args, env, m_dir->path());
}

QString SwaySession::runnable(const QString &file) const
{
    // The build tree may be closed to the session's user. The program that
    // vellicor loads lies beside it and goes along.
    QStringList files{file};
    const QFileInfo info(file);
    if (info.fileName() == QLatin1String("vellicor"))
        files << info.dir().filePath(QStringLiteral("vellicor-program.so"));
    for (const QString &f : files) {
        const QString copy = m_dir->filePath(QFileInfo(f).fileName());
        // Each file name is copied once per session. A later call with another file of the same
        // name gets the first copy.
        if (!QFileInfo::exists(copy)) {
            QFile::copy(f, copy);
            // Mode 0755, set explicitly so that the copy can be read and run by the session's user
            // even if the source was closed to others.
            QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                            | QFileDevice::ExeOther);
        }
    }
    return m_dir->filePath(info.fileName());
}

bool SwaySession::start(const SwayLayout &layout, QString *why)
{
    const QSize mode = layout.mode;
    const double scale = layout.scale;
    // Looked up before anything is created or started, so a missing tool is reported by name and
    // not as a timeout further on.
    for (const char *tool : {"sway", "Xwayland", "grim", "swaymsg"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            *why = QStringLiteral("%1 is not installed (scripts/deps.sh installs it)").arg(QLatin1String(tool));
            return false;
        }
    }
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vellicor-sway-XXXXXX"));
    if (!m_dir->isValid()) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    // QTemporaryDir creates its folder for the owner alone; the session's user must be able to
    // enter it to reach the config and the copied programs.
    chmod(QFile::encodeName(m_dir->path()).constData(), 0755);
    m_runtime = m_dir->filePath(QStringLiteral("runtime"));
    QDir().mkdir(m_runtime);
    // The runtime folder has to belong to its user and be closed to everyone else, as
    // XDG_RUNTIME_DIR requires. Hence the change of owner below when the tests run as root.
    chmod(QFile::encodeName(m_runtime).constData(), 0700);
    if (asRoot()) {
        if (chown(QFile::encodeName(m_runtime).constData(), kUid, kUid) != 0
            || chown(QFile::encodeName(m_dir->path()).constData(), kUid, kUid) != 0) {
            *why = QStringLiteral("cannot hand the session's folders to uid %1").arg(kUid);
            return false;
        }
    }
    const QString config = m_dir->filePath(QStringLiteral("sway.config"));
    {
        // The inner scope closes the file, which flushes it to disk before sway reads it.
        QFile f(config);
        f.open(QIODevice::WriteOnly);
        // Without borders a window's pixels begin at its own corner. The exec line reports the X
        // display number, which is chosen at run time, through a file that start() reads further
        // down.
        f.write("xwayland enable\n"
                "default_border none\n"
                "default_floating_border none\n"
                "focus_follows_mouse no\n"
                "exec sh -c 'echo \"$DISPLAY\" > \"$XDG_RUNTIME_DIR/x-display\"'\n");
    }
    m_sway = std::make_unique<QProcess>();
    // Both channels go into one stream, so the readAll() in the failure message below also has
    // what sway wrote to stderr.
    m_sway->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment extra;
    // Outputs without hardware, drawn by the CPU: neither a graphics card nor input devices are
    // needed.
    extra.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    extra.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    extra.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    // At least one output, even if the layout asks for none. The loop that sets the modes uses the
    // same lower bound.
    extra.insert(QStringLiteral("WLR_HEADLESS_OUTPUTS"), QString::number(qMax(1, layout.outputs)));
    if (!startAsUser(*m_sway, QStringLiteral("sway"), {QStringLiteral("-c"), config}, extra)) {
        *why = QStringLiteral("sway did not start");
        return false;
    }
    const QString displayFile = m_runtime + QStringLiteral("/x-display");
    const bool up = xh::waitUntil(
        [&] {
            // A sway that has died ends the wait at once instead of using up the 15 seconds; the
            // test after the wait tells this case from success.
            if (m_sway->state() == QProcess::NotRunning)
                return true;
            const QDir rt(m_runtime);
            // Sockets are listed only with QDir::System. The single-character wildcard in the next
            // pattern takes wayland-1 but not its lock file wayland-1.lock.
            const QStringList ipc = rt.entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
            const QStringList wl = rt.entryList({QStringLiteral("wayland-?")}, QDir::System);
            // The size counts, not the existence: the shell creates x-display before echo has
            // written to it, and an empty file would give an empty DISPLAY.
            if (ipc.isEmpty() || wl.isEmpty() || !QFileInfo(displayFile).size())
                return false;
            m_swaysock = rt.filePath(ipc.first());
            m_waylandDisplay = wl.first();
            return true;
        },
        15000);
    if (!up || m_sway->state() == QProcess::NotRunning) {
        *why = QStringLiteral("sway did not come up: %1").arg(QString::fromLocal8Bit(m_sway->readAll()));
        return false;
    }
    {
        QFile f(displayFile);
        f.open(QIODevice::ReadOnly);
        // Trimmed because echo ends the value with a newline.
        m_display = QString::fromLatin1(f.readAll().trimmed());
    }
    // Give the headless outputs the size asked for; the board's output
    // comes last in the layout.
    m_physical = mode;
    // QSize division rounds each side: 1920x1080 at scale 1.5 gives 1280x720 logical pixels.
    m_logical = mode / scale;
    if (layout.outputs <= 1) {
        const QByteArray outputs = swaymsg({QStringLiteral("-t"), QStringLiteral("get_outputs"), QStringLiteral("-r")});
        // The search text is nine characters long, so the name starts at `at + 9` and runs to the
        // next quote.
        const qsizetype at = outputs.indexOf("\"name\": \"");
        m_outputName = QString::fromLatin1(at < 0 ? QByteArray("HEADLESS-1")
                                                  : outputs.mid(at + 9, outputs.indexOf('"', at + 9) - at - 9));
    } else {
        // boardOutput counts from 0 and sway's names from 1, so output 1 is HEADLESS-2. Its origin
        // is the width of all the others: with two outputs 1280 wide it lies at x = 1280.
        m_outputName = QStringLiteral("HEADLESS-%1").arg(layout.boardOutput + 1);
        m_origin = QPoint(m_logical.width() * (layout.outputs - 1), 0);
    }
    for (int i = 0, left = 0; i < qMax(1, layout.outputs); ++i) {
        const QString name = layout.outputs <= 1 ? m_outputName : QStringLiteral("HEADLESS-%1").arg(i + 1);
        // `left` advances only for outputs other than the board's, so those close up from x = 0
        // without a gap. With three outputs 1280 wide and boardOutput 0, HEADLESS-2 goes to 0,
        // HEADLESS-3 to 1280 and HEADLESS-1 to 2560.
        const int x = name == m_outputName ? m_origin.x() : m_logical.width() * left++;
        swaymsg({QStringLiteral("output"), name, QStringLiteral("mode"),
                 QStringLiteral("%1x%2").arg(mode.width()).arg(mode.height()), QStringLiteral("scale"),
                 QString::number(scale), QStringLiteral("pos"), QString::number(x), QStringLiteral("0")});
    }
    if (layout.outputs > 1) {
        swaymsg({QStringLiteral("focus"), QStringLiteral("output"), m_outputName});
        // Xwayland's first monitor is the program's screen unless another
        // is primary: make the board's output the primary one.
        const QString place = QStringLiteral("+%1+%2 ").arg(m_origin.x()).arg(m_origin.y());
        QString monitor;
        // Asked repeatedly, since Xwayland may learn of the new layout later than sway. The space
        // that ends `place` makes the whole y offset match, and the last word of the matching line
        // is the monitor's name.
        const bool listed = xh::waitUntil(
            [&] {
                QProcess p;
                startAsUser(p, QStringLiteral("xrandr"), {QStringLiteral("--listmonitors")});
                p.waitForFinished(5000);
                for (const QString &line : QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char('\n')))
                    if (line.contains(place))
                        monitor = line.section(QLatin1Char(' '), -1).trimmed();
                return !monitor.isEmpty();
            },
            10000, 100);
        QProcess p;
        // A monitor that was not found ends the condition before xrandr is started with an empty
        // name.
        if (!listed || !startAsUser(p, QStringLiteral("xrandr"), {QStringLiteral("--output"), monitor, QStringLiteral("--primary")})
            || !p.waitForFinished(5000) || p.exitCode() != 0) {
            *why = QStringLiteral("Xwayland shows no monitor at %1").arg(place);
            return false;
        }
    }

    m_peer = std::make_unique<QProcess>();
    // The client is told the origin because move() later sends it positions relative to that
    // point.
    if (!startAsUser(*m_peer, runnable(QStringLiteral(WLPEER_EXE)),
                     {QStringLiteral("--scale"), QString::number(scale), QStringLiteral("--pointer-at"),
                      QString::number(m_origin.x()), QString::number(m_origin.y()),
                      layout.fine ? QStringLiteral("--fine") : QStringLiteral("--coarse")})) {
        *why = QStringLiteral("the pattern client did not start");
        return false;
    }
    // The client's first line must begin with "ready". If it exits instead, the wait ends early
    // and readLine() yields nothing that matches. Its stderr stays a separate channel, so messages
    // there cannot be taken for the answer.
    if (!xh::waitUntil([&] { return m_peer->canReadLine() || m_peer->state() == QProcess::NotRunning; }, 10000)
        || !m_peer->readLine().startsWith("ready")) {
        *why = QStringLiteral("the pattern client did not come up: %1").arg(QString::fromLocal8Bit(m_peer->readAllStandardError()));
        return false;
    }
    // The pattern is on screen once grim sees it.
    QImage shot;
    const bool shown = xh::waitUntil(
        [&] {
            shot = screen();
            // grim's picture starts at the output's corner, but the pattern runs on across the
            // whole layout in physical pixels. With the origin at x = 1280 and scale 1.5, the
            // picture's pixel 5 is the pattern's 1925.
            const QPoint at(5 + qRound(m_origin.x() * scale), 7 + qRound(m_origin.y() * scale));
            // The size is compared first: it shows that the mode has taken effect, and it keeps
            // pixel() from being called on the null image of a failed grim.
            return shot.size() == m_physical
                && shot.pixel(5, 7) == (layout.fine ? wlpeerFinePattern(at.x(), at.y()) : wlpeerPattern(at.x(), at.y()));
        },
        10000, 50);
    if (!shown) {
        *why = QStringLiteral("the pattern did not show (screen %1x%2)").arg(shot.width()).arg(shot.height());
        return false;
    }
    return true;
}

QProcessEnvironment SwaySession::busEnvironment() const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_runtime + QStringLiteral("/bus"));
    // The wlroots backend serves sway; the GTK one answers the permission
    // questions the screenshot portal asks through it.
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway:gnome"));
    return env;
}

bool SwaySession::startPortal(const QString &probe, QString *why)
{
    // Started in this order after the bus and PipeWire, which have to be there before them.
    const QStringList services{QStringLiteral("/usr/libexec/xdg-desktop-portal"),
                               QStringLiteral("/usr/libexec/xdg-desktop-portal-wlr"),
                               QStringLiteral("/usr/libexec/xdg-desktop-portal-gtk")};
    // All five programs are checked before the first is started, so a missing one leaves no
    // half-built set of services.
    for (const QString &tool : services + QStringList{QStringLiteral("/usr/bin/pipewire"), QStringLiteral("/usr/bin/dbus-daemon")}) {
        if (!QFileInfo(tool).isExecutable()) {
            *why = QStringLiteral("%1 is not installed (scripts/deps.sh installs it)").arg(tool);
            return false;
        }
    }
    const QProcessEnvironment env = busEnvironment();
    auto start = [&](const QString &cmd, const QStringList &args) {
        // Stored before it is started, so the destructor also reaches services from a
        // startPortal() that fails halfway.
        m_services.push_back(std::make_unique<QProcess>());
        m_services.back()->setProcessChannelMode(QProcess::MergedChannels);
        return startAsUser(*m_services.back(), cmd, args, env);
    };
    // Without forking, the daemon stays the child that QProcess knows and can stop. A started
    // process is not yet listening, so the socket has to appear before a client is launched.
    if (!start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                                               QStringLiteral("--address=") + env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"))})
        || !xh::waitUntil([&] { return QFileInfo::exists(m_runtime + QStringLiteral("/bus")); }, 10000)) {
        *why = QStringLiteral("the session bus did not start");
        return false;
    }
    if (!start(QStringLiteral("pipewire"), {}))
        return *why = QStringLiteral("pipewire did not start"), false;
    for (const QString &s : services)
        if (!start(s, {}))
            return *why = QStringLiteral("%1 did not start").arg(s), false;
    const QString out = m_dir->filePath(QStringLiteral("portal-ready.png"));
    // Running services do not yet mean a working portal, so the test is a real 16 by 16 copy,
    // repeated until one succeeds.
    const bool ready = xh::waitUntil(
        [&] {
            QProcess p;
            // `probe` is run from where it is, without runnable(), so the caller passes a path
            // that the session's user can execute.
            startAsUser(p, probe, {QStringLiteral("portal"), QStringLiteral("16"), QStringLiteral("16"), out}, env);
            p.waitForFinished(20000);
            // The exit code means something only after a normal exit, so a crashed probe is ruled
            // out separately.
            return p.exitCode() == 0 && p.exitStatus() == QProcess::NormalExit;
        },
        20000, 200);
    if (!ready) {
        // The last 400 bytes of each service keep the message short while showing the most recent
        // errors.
        QString logs;
        for (const auto &p : m_services)
            logs += QString::fromLocal8Bit(p->readAll().right(400));
        *why = QStringLiteral("the screenshot portal did not answer: %1").arg(logs);
        return false;
    }
    return true;
}

bool SwaySession::launchProgram(const QString &executable, const QProcessEnvironment &extra, QString *why)
{
    m_program = std::make_unique<QProcess>();
    m_program->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = extra;
    // Without a bus from the caller the address names a socket that nothing here creates. Leaving
    // the variable out would let a D-Bus library fall back to the runtime folder's own bus, which
    // startPortal() may have put there.
    if (!env.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")))
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_runtime + QStringLiteral("/no-bus"));
    if (!startAsUser(*m_program, runnable(executable), {}, env)) {
        *why = QStringLiteral("the program did not start");
        return false;
    }
    // The card is up once sway lists an Xwayland window of ours.
    const bool shown = xh::waitUntil(
        [&] {
            // An exit also ends the wait and is sorted out below. The tree is fetched a second
            // time only if the class was not in the first one.
            return m_program->state() == QProcess::NotRunning
                || swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")}).contains("\"class\": \"Vellicor\"")
                || swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")}).contains("\"name\": \"Form1\"");
        },
        15000, 50);
    if (!shown || m_program->state() == QProcess::NotRunning) {
        *why = QStringLiteral("the card did not show: %1").arg(programOutput());
        return false;
    }
    return true;
}

QString SwaySession::programOutput()
{
    // readAll() empties the process's buffer, so the output is collected in a member and each call
    // returns the whole log, not just the newest part.
    if (m_program)
        m_programLog += m_program->readAll();
    return QString::fromLocal8Bit(m_programLog);
}

bool SwaySession::command(const QByteArray &line)
{
    return UserSession::peerCommand(m_peer.get(), line);
}

bool SwaySession::move(int x, int y)
{
    // Turns layout coordinates into positions on the board's output: with the origin at (1280, 0),
    // the point (1300, 40) is sent as "move 20 40".
    return command("move " + QByteArray::number(x - m_origin.x()) + ' ' + QByteArray::number(y - m_origin.y()));
}
bool SwaySession::press(int button) { return command("press " + QByteArray::number(button)); }
bool SwaySession::release(int button) { return command("release " + QByteArray::number(button)); }
bool SwaySession::key(int code, bool down) { return command("key " + QByteArray::number(code) + (down ? " 1" : " 0")); }

bool SwaySession::setBackground(QRgb colour)
{
    // The mask drops the alpha byte, and the number goes out in hex without leading zeros:
    // 0xff000080 is sent as "solid 80".
    return command("solid " + QByteArray::number(colour & 0xffffffu, 16));
}

bool SwaySession::doubleClick(int x, int y)
{
    // One move serves both clicks, so they fall on the same point, and the chain stops at the
    // first command that fails.
    return move(x, y) && press() && release() && press() && release();
}

bool SwaySession::drag(QPoint from, QPoint to, int steps)
{
    if (!move(from.x(), from.y()) || !press())
        return false;
    for (int i = 1; i <= steps; ++i) {
        // Each point is computed from the start, so rounding does not add up and the last step
        // lands exactly on `to`. Over 100 pixels in 12 steps the first is at 8 and the sixth at
        // 50. With `steps` at 0 or below nothing moves between press and release.
        const QPoint p = from + (to - from) * i / steps;
        if (!move(p.x(), p.y()))
            return false;
    }
    return release();
}

QImage SwaySession::screen(QString *why) const
{
    QProcess grim;
    // Only the board's output is captured, and as uncompressed PPM on stdout, so no file is left
    // behind.
    const_cast<SwaySession *>(this)->startAsUser(grim, QStringLiteral("grim"),
                                                 {QStringLiteral("-o"), m_outputName, QStringLiteral("-t"),
                                                  QStringLiteral("ppm"), QStringLiteral("-")});
    grim.waitForFinished(10000);
    QImage img;
    img.loadFromData(grim.readAllStandardOutput(), "PPM");
    if (img.isNull() && why)
        *why = QStringLiteral("grim: %1").arg(QString::fromLocal8Bit(grim.readAllStandardError()));
    // One fixed format makes pixels comparable with the expected colours. A null image stays null
    // here, which is how a caller that passes no `why` recognises a failure.
    return img.convertToFormat(QImage::Format_RGB32);
}

QByteArray SwaySession::swaymsg(const QStringList &args) const
{
    // Finds sway through SWAYSOCK, so it works only once start() has set m_swaysock. The exit code
    // is not passed on: callers judge by the text, which is empty if swaymsg could not run.
    QProcess p;
    startAsUser(p, QStringLiteral("swaymsg"), args);
    p.waitForFinished(5000);
    return p.readAllStandardOutput();
}
