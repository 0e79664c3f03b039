// One program per display, driven from outside: later starts of the program
// with --board, --dock and --quit, the same actions as D-Bus methods, a
// crashed first start, a program that hangs, a flood of connections to its
// socket, and a window manager's key bound to `vellicor --board`. Then
// --board=MONITOR on a laptop with a projector beside it. Each case runs with a private session bus
// (a dbus-daemon of the test's own) and without any. Then the environments
// real sessions have: a runtime folder that cannot be used (after `su`),
// other spellings of the display, two displays on one bus, Qt's own options.
#include "boardsession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

using namespace xh;

namespace {

// The picture of `xprobe --pattern`, at window coordinates.
QImage probePicture(QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            img.setPixel(x, y, qRgb((x * 3 + y) & 255, (x ^ (y * 5)) & 255, (x + y * 7) & 255));
    return img;
}

// A session bus of the test's own, ended with the test.
struct PrivateBus
{
    ~PrivateBus() { stop(); }

    bool start(QString *why)
    {
        daemon.setProgram(QStringLiteral("dbus-daemon"));
        daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--print-address"), QStringLiteral("--nofork")});
        daemon.setProcessChannelMode(QProcess::SeparateChannels);
        daemon.start();
        if (!daemon.waitForStarted(10000)) {
            *why = QStringLiteral("cannot run dbus-daemon (scripts/deps.sh installs it): ") + daemon.errorString();
            return false;
        }
        if (!waitUntil([&] { return daemon.canReadLine(); })) {
            *why = QStringLiteral("dbus-daemon printed no address: ") + QString::fromLocal8Bit(daemon.readAllStandardError());
            return false;
        }
        address = QString::fromLocal8Bit(daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    void stop()
    {
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            if (!daemon.waitForFinished(5000))
                daemon.kill();
            daemon.waitForFinished(5000);
        }
    }
    // A connection of the test's own, as a desktop's shortcut daemon has.
    // Named anew each time: Qt hands out an existing connection of the same
    // name, which may be one to an earlier test's bus.
    QDBusConnection connect()
    {
        static int connections = 0;
        return QDBusConnection::connectToBus(address, QStringLiteral("test-%1").arg(++connections));
    }

    QProcess daemon;
    QString address;
};

// A display, a private runtime folder and, in the rows that have one, a
// private session bus; the program and later starts of it run in them.
struct InstanceSession : BoardSession
{
    explicit InstanceSession(bool withBus, QSize size = QSize(1024, 768))
        : BoardSession(size)
        , useBus(withBus)
    { }
    ~InstanceSession() { program.stop(); }

    bool prepare(QString *why)
    {
        if (!runtime.isValid()) {
            *why = QStringLiteral("no temporary folder");
            return false;
        }
        ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        if (useBus) {
            if (!bus.start(why))
                return false;
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
        }
        return true;
    }
    bool launchProgram(QString *why) { return prepare(why) && launch(QStringLiteral(VELLICOR_EXE), why); }

    // Runs `vellicor arguments` to its end; false when it does not end in
    // time. `output` gets what it wrote.
    bool runLater(const QStringList &arguments, int *exitCode, QString *output, int timeoutMs = 15000)
    {
        Program later;
        if (!later.start(server, QStringLiteral(VELLICOR_EXE), arguments, environment)) {
            *output = QStringLiteral("cannot start");
            return false;
        }
        const bool ended = later.waitForExit(timeoutMs);
        if (!ended)
            later.stop();
        *exitCode = later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1;
        *output = later.output();
        return ended;
    }
    // Runs it and checks that it handed its request over and ended with 0.
    QString handOver(const QStringList &arguments)
    {
        int code = -1;
        QString output;
        if (!runLater(arguments, &code, &output))
            return QStringLiteral("vellicor %1 did not end: %2; ").arg(arguments.join(QLatin1Char(' ')), output) + state();
        if (code != 0)
            return QStringLiteral("vellicor %1 ended with %2: %3; ").arg(arguments.join(QLatin1Char(' '))).arg(code).arg(output)
                + state();
        return {};
    }
    // The socket of the program for this display ("" when there is none).
    QString socketPath()
    {
        const QDir dir(runtime.path() + QStringLiteral("/vellicor"));
        const QStringList sockets = dir.entryList({QStringLiteral("*.socket")}, QDir::System);
        return sockets.size() == 1 ? dir.filePath(sockets.first()) : QString();
    }
    // The socket of the program for this display: gone, a later start can
    // reach the program over the bus alone.
    bool removeSocket()
    {
        const QDir dir(runtime.path() + QStringLiteral("/vellicor"));
        const QStringList sockets = dir.entryList({QStringLiteral("*.socket")}, QDir::System);
        for (const QString &s : sockets)
            QFile::remove(dir.filePath(s));
        return sockets.size() == 1;
    }
    bool boardShowing(const QImage &picture, QString *why)
    {
        const XWindow board = server.waitForWindowAt(boardTitle, server.screenRect(), 10000);
        if (!board) {
            *why = QStringLiteral("no board across the screen; ") + state();
            return false;
        }
        window = board;
        QImage screen;
        if (!waitUntil([&] { return imagesEqual(screen = server.grabScreen(), picture); })) {
            *why = QStringLiteral("the board is not the screen as it was: %1 pixels differ; ")
                       .arg(countDifferences(screen, picture))
                + evidence(screen, picture, QStringLiteral("instance-board"));
            return false;
        }
        return true;
    }

    bool useBus;
    QTemporaryDir runtime;
    PrivateBus bus;
};

// A laptop, the primary monitor with the card, and a projector beside it,
// as RandR monitors of one screen.
const QRect kLaptop(0, 0, 1280, 800);
const QRect kProjector(1280, 0, 1024, 800);

struct ProjectorSession : InstanceSession
{
    ProjectorSession()
        : InstanceSession(false, QSize(2304, 800))
    {
        docked = dockedGeometry(kLaptop.size());
        beforeProgram = [this](QString *why) {
            // The laptop takes the screen's output (Xvfb's "screen", the
            // dummy driver's "DUMMY0"), so that it is the only monitor there.
            QProcess query;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), server.displayName());
            query.setProcessEnvironment(env);
            query.start(QStringLiteral("xrandr"), {QStringLiteral("--query")});
            const QString outputs = query.waitForFinished(10000) ? QString::fromLocal8Bit(query.readAll()) : QString();
            const QString output = QRegularExpression(QStringLiteral("^(\\S+) connected"), QRegularExpression::MultilineOption)
                                       .match(outputs)
                                       .captured(1);
            if (output.isEmpty()) {
                *why = QStringLiteral("xrandr names no output: ") + outputs;
                return false;
            }
            return server.xrandr({QStringLiteral("--setmonitor"), QStringLiteral("*LAPTOP"),
                                  QStringLiteral("1280/339x800/212+0+0"), output},
                                 why)
                && server.xrandr({QStringLiteral("--setmonitor"), QStringLiteral("PROJ"),
                                  QStringLiteral("1024/271x800/212+1280+0"), QStringLiteral("none")},
                                 why);
        };
    }
    // The board over `monitor`, showing the screen as it was (the root
    // picture) everywhere.
    QString boardOver(const QRect &monitor, const QString &shotName)
    {
        if (!server.waitForWindowAt(boardTitle, monitor))
            return QStringLiteral("no board over %1,%2 %3x%4; ")
                       .arg(monitor.x())
                       .arg(monitor.y())
                       .arg(monitor.width())
                       .arg(monitor.height())
                + state();
        QImage screen;
        if (!waitUntil([&] { return imagesEqual(screen = server.grabScreen(), background); }))
            return QStringLiteral("the screen is not as it was: %1 pixels differ; ").arg(countDifferences(screen, background))
                + evidence(screen, background, shotName);
        return {};
    }
};

// The program's CPU time so far (user and system, all threads), in ms.
qint64 cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // After the command's name in parentheses: state is field 3, utime 14,
    // stime 15.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / ::sysconf(_SC_CLK_TCK);
}

qsizetype openDescriptors(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

} // namespace

class InstanceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commandLine_data();
    void commandLine();
    void secondStartLeavesOneCard_data() { buses(); }
    void secondStartLeavesOneCard();
    void boardOverFullScreenWindow_data() { buses(); }
    void boardOverFullScreenWindow();
    void dockAndQuitAsEscAndExitButton_data() { buses(); }
    void dockAndQuitAsEscAndExitButton();
    void busMethodsFreezeAndDock();
    void whiteboardFromALaterStart_data();
    void whiteboardFromALaterStart();
    void boardStartsProgramWhenNoneRuns_data() { buses(); }
    void boardStartsProgramWhenNoneRuns();
    void boardMovesToNamedMonitor_data();
    void boardMovesToNamedMonitor();
    void monitorNameIsExact_data();
    void monitorNameIsExact();
    void floodOfConnections_data();
    void floodOfConnections();
    void crashedFirstStartDoesNotBlock_data() { buses(); }
    void crashedFirstStartDoesNotBlock();
    void programThatDoesNotAnswer_data();
    void programThatDoesNotAnswer();
    void sessionBusThatNeverAnswers();
    void openboxKeyFreezesScreen();
    void unusableRuntimeFolder_data();
    void unusableRuntimeFolder();
    void otherSpellingOfDisplay_data();
    void otherSpellingOfDisplay();
    void twoDisplaysOneBus();
    void qtOptions();

private:
    static void buses();
    QImage m_card;
};

void InstanceTest::initTestCase()
{
    const QString missing = prepareRun(&m_card);
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    // The rows without a bus have none at all, whatever session runs the tests.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void InstanceTest::buses()
{
    QTest::addColumn<bool>("withBus");
    QTest::newRow("session bus") << true;
    QTest::newRow("no bus") << false;
}

void InstanceTest::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "--board" << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "vellicor 0." << "";
    QTest::newRow("unknown option") << QStringList{"--fullscreen"} << 2 << "" << "Unknown option 'fullscreen'";
    QTest::newRow("extra argument") << QStringList{"--board", "now"} << 2 << "" << "unexpected argument 'now'";
    // A key is refused before any desktop hears of it, and what was given
    // is shown, never played to the terminal.
    QTest::newRow("a key with escape and bell") << QStringList{"--bind-key", "\x1b[31mF12\a"} << 2 << ""
                                                << "'\\x1b[31mF12\\x07' is not a key";
    QTest::newRow("a key of 10,000 characters") << QStringList{"--bind-key", QString(10000, QLatin1Char('F'))} << 2 << ""
                                                << "at most 64 characters";
}

void InstanceTest::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // No display at all: these starts only print.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VELLICOR_EXE), arguments);
    QVERIFY(p.waitForFinished(15000));
    const QString stdoutText = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString stderrText = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    QVERIFY2(out.isEmpty() ? stdoutText.isEmpty() : stdoutText.contains(out), qPrintable(stdoutText));
    QVERIFY2(err.isEmpty() ? stderrText.isEmpty() : stderrText.contains(err), qPrintable(stderrText));
    QVERIFY2(!stderrText.contains(QChar(0x1b)) && !stderrText.contains(QChar(0x07)), qPrintable(stderrText));
    QVERIFY2(stderrText.size() < 400, qPrintable(stderrText.left(400)));
}

void InstanceTest::secondStartLeavesOneCard()
{
    QFETCH(bool, withBus);
    InstanceSession s(withBus);
    QString why;
    E2E_VERIFY(s.launchProgram(&why), why);
    if (withBus)
        E2E_VERIFY(s.removeSocket(), QStringLiteral("no socket of the program's"));

    // As a second click in the menu: the running program takes it, the new
    // start ends at once.
    for (int i = 0; i < 2; ++i) {
        const QString problem = s.handOver({});
        E2E_VERIFY(problem.isEmpty(), problem);
    }
    E2E_VERIFY(s.program.isRunning(), s.state());
    QCOMPARE(s.server.findWindows(boardTitle).size(), 1);
    QCOMPARE(s.server.windowGeometry(s.window), s.dockedPlace());
}

void InstanceTest::boardOverFullScreenWindow()
{
    QFETCH(bool, withBus);
    InstanceSession s(withBus);
    QString why;
    E2E_VERIFY(s.launchProgram(&why), why);

    // A slideshow across the whole screen, over the card.
    Program slides;
    const QSize size = s.server.size();
    QVERIFY(slides.start(s.server, QStringLiteral(XPROBE_EXE),
                         {QStringLiteral("--title"), QStringLiteral("slides"), QStringLiteral("--geometry"),
                          QStringLiteral("0,0,%1,%2").arg(size.width()).arg(size.height()), QStringLiteral("--pattern")}));
    const QImage picture = probePicture(size);
    QImage screen;
    E2E_VERIFY(waitUntil([&] { return imagesEqual(screen = s.server.grabScreen(), picture); }),
               QStringLiteral("the slides do not cover the screen; ") + s.evidence(screen, picture, QStringLiteral("slides")));
    if (withBus)
        E2E_VERIFY(s.removeSocket(), QStringLiteral("no socket of the program's"));

    QString problem = s.handOver({QStringLiteral("--board")});
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(s.boardShowing(picture, &why), why);
    // The board is on top of the slides: a stroke shows.
    const QPoint a(100, 100), b(500, 300);
    s.server.drag(a, b, 20);
    problem = s.waitForScreen(picture, strokeBand({QLineF(a, b)}, kInner, kOuter), solid(red),
                              QStringLiteral("instance-stroke-1"));
    E2E_VERIFY(problem.isEmpty(), problem);

    // Once the board is up, --board changes nothing: no fresh copy wipes
    // the stroke (a stroke drawn after it would survive such a copy).
    problem = s.handOver({QStringLiteral("-b")});
    E2E_VERIFY(problem.isEmpty(), problem);
    const QPoint c(100, 600), d(700, 500);
    s.server.drag(c, d, 20);
    problem = s.waitForScreen(picture, strokeBand({QLineF(a, b), QLineF(c, d)}, kInner, kOuter), solid(red),
                              QStringLiteral("instance-stroke-2"));
    E2E_VERIFY(problem.isEmpty(), problem);
    QCOMPARE(s.server.findWindows(boardTitle).size(), 1);
    slides.stop();
}

void InstanceTest::dockAndQuitAsEscAndExitButton()
{
    QFETCH(bool, withBus);
    InstanceSession s(withBus);
    QString why;
    E2E_VERIFY(s.launchProgram(&why), why);
    E2E_VERIFY(s.openBoard(&why), why);
    // A stroke across where the card will show: docking clears it.
    const QPoint from(10, 10), to(150, 140);
    s.server.drag(from, to, 20);
    QString problem = s.waitForScreen(s.background, strokeBand({QLineF(from, to)}, kInner, kOuter), solid(red),
                                      QStringLiteral("instance-dock-stroke"));
    E2E_VERIFY(problem.isEmpty(), problem);
    if (withBus)
        E2E_VERIFY(s.removeSocket(), QStringLiteral("no socket of the program's"));

    problem = s.handOver({QStringLiteral("--dock")});
    E2E_VERIFY(problem.isEmpty(), problem);
    const QRect docked = s.dockedPlace();
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, docked), QStringLiteral("--dock did not dock; ") + s.state());
    QImage expected = s.background.copy();
    for (int y = 0; y < docked.height(); ++y)
        for (int x = 0; x < docked.width(); ++x)
            expected.setPixel(docked.x() + x, docked.y() + y, m_card.pixel(x, y));
    QImage screen;
    E2E_VERIFY(waitUntil([&] { return imagesEqual(screen = s.server.grabScreen(), expected); }),
               QStringLiteral("after --dock the card is not back clean; ")
                   + s.evidence(screen, expected, QStringLiteral("instance-docked")));

    problem = s.handOver({QStringLiteral("--quit")});
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(s.program.waitForExit(10000), QStringLiteral("--quit left the program running; ") + s.state());
    QCOMPARE(s.program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(s.program.exitCode(), 0);
    E2E_VERIFY(waitUntil([&] { return !s.server.findWindow(boardTitle); }), s.server.describeWindows());
    // With nothing running, --quit has nothing to end and starts nothing.
    problem = s.handOver({QStringLiteral("--quit")});
    E2E_VERIFY(problem.isEmpty(), problem);
    QVERIFY(!s.server.findWindow(boardTitle));
}

void InstanceTest::busMethodsFreezeAndDock()
{
    InstanceSession s(true);
    QString why;
    E2E_VERIFY(s.launchProgram(&why), why);
    QDBusConnection bus = s.bus.connect();
    QVERIFY2(bus.isConnected(), qPrintable(bus.lastError().message()));
    E2E_VERIFY(waitUntil([&] { return bus.interface()->isServiceRegistered(busName).value(); }),
               QStringLiteral("the program does not own ") + busName);

    const auto call = [&](const QString &method) {
        const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(busName, QStringLiteral("/org/vellicor/Vellicor"),
                                                                           busName, method),
                                            QDBus::Block, 10000);
        return reply.type() == QDBusMessage::ReplyMessage ? QString() : method + QStringLiteral(": ") + reply.errorMessage();
    };
    QString problem = call(QStringLiteral("Board"));
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(s.boardShowing(s.background, &why), why);
    problem = call(QStringLiteral("Dock"));
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.dockedPlace()), QStringLiteral("Dock did not dock; ") + s.state());

    // BoardOn: a name that is no monitor's is refused with the names there
    // are; one of those freezes that monitor.
    const auto boardOn = [&](const QString &monitor) {
        QDBusMessage m = QDBusMessage::createMethodCall(busName, QStringLiteral("/org/vellicor/Vellicor"), busName,
                                                        QStringLiteral("BoardOn"));
        m << monitor;
        return bus.call(m, QDBus::Block, 10000);
    };
    const QDBusMessage refused = boardOn(QStringLiteral("nowhere"));
    E2E_VERIFY(refused.type() == QDBusMessage::ErrorMessage && refused.errorMessage().contains(QStringLiteral("there are: ")),
               refused.errorMessage());
    const QString monitor = refused.errorMessage().section(QStringLiteral("there are: "), 1).section(u',', 0, 0).trimmed();
    const QDBusMessage taken = boardOn(monitor);
    E2E_VERIFY(taken.type() == QDBusMessage::ReplyMessage, QStringLiteral("BoardOn(%1): %2").arg(monitor, taken.errorMessage()));
    E2E_VERIFY(s.boardShowing(s.background, &why), why);
    problem = call(QStringLiteral("Dock"));
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.dockedPlace()), QStringLiteral("Dock did not dock; ") + s.state());

    // Whiteboard and Blackboard: the board on that sheet.
    for (const auto &[method, colour] : {std::pair{QStringLiteral("Whiteboard"), QRgb(0xffffff)},
                                         std::pair{QStringLiteral("Blackboard"), black}}) {
        problem = call(method);
        E2E_VERIFY(problem.isEmpty(), problem);
        QImage bare(s.server.size(), QImage::Format_RGB32);
        bare.fill(QColor::fromRgb(colour));
        E2E_VERIFY(s.boardShowing(bare, &why), method + QStringLiteral(": ") + why);
    }
    problem = call(QStringLiteral("Dock"));
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.dockedPlace()), QStringLiteral("Dock did not dock; ") + s.state());

    problem = call(QStringLiteral("Quit"));
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(s.program.waitForExit(10000), QStringLiteral("Quit left the program running; ") + s.state());
    QCOMPARE(s.program.exitCode(), 0);
    // The name goes with the program.
    E2E_VERIFY(waitUntil([&] { return !bus.interface()->isServiceRegistered(busName).value(); }),
               busName + QStringLiteral(" is still owned"));
}

void InstanceTest::whiteboardFromALaterStart_data()
{
    QTest::addColumn<bool>("withBus");
    QTest::addColumn<QString>("option");
    QTest::addColumn<uint>("colour");
    QTest::newRow("--whiteboard, session bus") << true << QStringLiteral("--whiteboard") << uint(0xffffff);
    QTest::newRow("--whiteboard, no bus") << false << QStringLiteral("--whiteboard") << uint(0xffffff);
    QTest::newRow("--blackboard, session bus") << true << QStringLiteral("--blackboard") << uint(black);
}

void InstanceTest::whiteboardFromALaterStart()
{
    QFETCH(bool, withBus);
    QFETCH(QString, option);
    QFETCH(uint, colour);
    InstanceSession s(withBus);
    QString why;
    E2E_VERIFY(s.launchProgram(&why), why);
    if (withBus)
        E2E_VERIFY(s.removeSocket(), QStringLiteral("no socket of the program's"));

    QString problem = s.handOver({option});
    E2E_VERIFY(problem.isEmpty(), problem);
    QImage bare(s.server.size(), QImage::Format_RGB32);
    bare.fill(QColor::fromRgb(colour));
    E2E_VERIFY(s.boardShowing(bare, &why), why);
    const QPoint a(100, 100), b(500, 300);
    s.server.drag(a, b, 20);
    problem = s.waitForScreen(bare, strokeBand({QLineF(a, b)}, kInner, kOuter), solid(red),
                              QStringLiteral("instance-sheet-stroke"));
    E2E_VERIFY(problem.isEmpty(), problem);

    // Asked again, the board stays as it is; its key gives back the screen
    // frozen beneath it.
    problem = s.handOver({option});
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(s.waitForKeyboard(&why), why);
    s.server.keyTap(XvfbServer::keysym(option == QLatin1String("--whiteboard") ? "w" : "k"));
    E2E_VERIFY(s.boardShowing(s.background, &why), why);
    QCOMPARE(s.server.findWindows(boardTitle).size(), 1);
}

void InstanceTest::boardStartsProgramWhenNoneRuns()
{
    QFETCH(bool, withBus);
    InstanceSession s(withBus);
    QString why;
    E2E_VERIFY(s.prepare(&why), why);
    E2E_VERIFY(s.server.start(&why), why);
    s.background = testPattern(s.server.size(), 0);
    s.server.paintRoot(s.background);
    QVERIFY(s.program.start(s.server, QStringLiteral(VELLICOR_EXE), {QStringLiteral("--board")}, s.environment));
    E2E_VERIFY(s.boardShowing(s.background, &why), why);
    E2E_VERIFY(s.program.isRunning(), s.state());
    // It is the running program now.
    const QString problem = s.handOver({QStringLiteral("--dock")});
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.dockedPlace()), QStringLiteral("--dock did not dock; ") + s.state());
}

void InstanceTest::boardMovesToNamedMonitor_data()
{
    QTest::addColumn<bool>("xorg");
    QTest::addColumn<bool>("openbox");
    QTest::newRow("Xvfb") << false << false;
    QTest::newRow("Xorg") << true << false;
    QTest::newRow("Xvfb, openbox") << false << true;
}

void InstanceTest::boardMovesToNamedMonitor()
{
    QFETCH(bool, xorg);
    QFETCH(bool, openbox);
    ProjectorSession s;
    s.server.setXorg(xorg);
    Program wm;
    if (openbox) {
        s.beforeProgram = [&, monitors = s.beforeProgram](QString *why) {
            if (!monitors(why))
                return false;
            if (!wm.start(s.server, QStringLiteral("openbox"), {}, s.environment)) {
                *why = QStringLiteral("cannot run openbox (scripts/deps.sh installs it)");
                return false;
            }
            if (!waitUntil([&] {
                    const QList<unsigned long> check = s.server.cardinals(s.server.rootWindow(), "_NET_SUPPORTING_WM_CHECK");
                    return !check.isEmpty() && s.server.cardinals(check.first(), "_NET_SUPPORTING_WM_CHECK") == check;
                })) {
                *why = QStringLiteral("openbox did not take the screen: ") + wm.output();
                return false;
            }
            s.server.paintRoot(s.background);
            return true;
        };
    }
    QString why;
    E2E_VERIFY(s.launchProgram(&why), why);
    QString problem = s.handOver({QStringLiteral("--board=PROJ")});
    E2E_VERIFY(problem.isEmpty(), problem);
    problem = s.boardOver(kProjector, QStringLiteral("named-projector"));
    E2E_VERIFY(problem.isEmpty(), problem);
    const QPoint a = kProjector.topLeft() + QPoint(100, 100), b = kProjector.topLeft() + QPoint(500, 300);
    s.server.drag(a, b, 20);
    problem = s.waitForScreen(s.background, strokeBand({QLineF(a, b)}, kInner, kOuter), solid(red),
                              QStringLiteral("named-projector-stroke"));
    E2E_VERIFY(problem.isEmpty(), problem);
    // Asked for the monitor it is on, the board stays as it is.
    problem = s.handOver({QStringLiteral("--board=PROJ")});
    E2E_VERIFY(problem.isEmpty(), problem);
    problem = s.waitForScreen(s.background, strokeBand({QLineF(a, b)}, kInner, kOuter), solid(red),
                              QStringLiteral("named-projector-again"));
    E2E_VERIFY(problem.isEmpty(), problem);

    // Asked for the laptop, it moves there: a fresh copy of the laptop,
    // and the projector shows the desktop again, without the stroke.
    problem = s.handOver({QStringLiteral("--board=LAPTOP")});
    E2E_VERIFY(problem.isEmpty(), problem);
    problem = s.boardOver(kLaptop, QStringLiteral("named-laptop"));
    E2E_VERIFY(problem.isEmpty(), problem);
    QCOMPARE(s.server.findWindows(boardTitle).size(), 1);
    // And back.
    problem = s.handOver({QStringLiteral("--board=PROJ")});
    E2E_VERIFY(problem.isEmpty(), problem);
    problem = s.boardOver(kProjector, QStringLiteral("named-projector-back"));
    E2E_VERIFY(problem.isEmpty(), problem);
    s.program.stop();
    wm.stop();
}

void InstanceTest::monitorNameIsExact_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("shown"); // the name as the message shows it
    for (bool running : {true, false}) {
        const char *r = running ? "program running" : "none running";
        QTest::addRow("unknown name, %s", r) << "NOWHERE" << running << "NOWHERE";
        QTest::addRow("a space after the name, %s", r) << "PROJ " << running << "PROJ ";
        QTest::addRow("a space before the name, %s", r) << " PROJ" << running << " PROJ";
        QTest::addRow("another case, %s", r) << "proj" << running << "proj";
        QTest::addRow("escape and bell, %s", r) << "P\x1b[2J\aROJ" << running << "P\\x1b[2J\\x07ROJ";
    }
}

void InstanceTest::monitorNameIsExact()
{
    QFETCH(QString, name);
    QFETCH(bool, running);
    QFETCH(QString, shown);
    ProjectorSession s;
    QString why;
    E2E_VERIFY(s.launchProgram(&why), why);
    if (!running) {
        const QString problem = s.handOver({QStringLiteral("--quit")});
        E2E_VERIFY(problem.isEmpty(), problem);
        E2E_VERIFY(s.program.waitForExit(10000), QStringLiteral("--quit left the program running; ") + s.state());
    }
    // Refused with status 2 and the names there are; with no program
    // running, the start ends (a desktop's key pressed again and again
    // leaves nothing behind) and shows no card.
    int code = -1;
    QString output;
    const bool ended = s.runLater({QStringLiteral("--board=") + name}, &code, &output, 10000);
    E2E_VERIFY(ended, QStringLiteral("vellicor --board=%1 did not end: %2; ").arg(shown, output) + s.state());
    E2E_VERIFY(code == 2, QStringLiteral("exit code %1, said: %2").arg(code).arg(output));
    const QString message = QStringLiteral("vellicor: there is no monitor '%1'; there are: LAPTOP, PROJ\n").arg(shown);
    E2E_VERIFY(output == message, QStringLiteral("said %1 rather than %2").arg(output, message));
    if (running) {
        QCOMPARE(s.server.findWindows(boardTitle).size(), 1);
        QCOMPARE(s.server.windowGeometry(s.window), s.dockedPlace());
        E2E_VERIFY(s.program.isRunning(), s.state());
    } else {
        E2E_VERIFY(!s.server.findWindow(boardTitle), s.server.describeWindows());
    }
}

void InstanceTest::floodOfConnections_data()
{
    QTest::addColumn<bool>("fewDescriptors");
    QTest::newRow("more connections than it takes at once") << false;
    QTest::newRow("out of file descriptors") << true;
}

void InstanceTest::floodOfConnections()
{
    QFETCH(bool, fewDescriptors);
    InstanceSession s(false);
    QString why;
    E2E_VERIFY(s.launchProgram(&why), why);
    const qint64 pid = s.program.pid();
    const QString path = s.socketPath();
    QVERIFY(!path.isEmpty());
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    QVERIFY(size_t(path.size()) < sizeof addr.sun_path);
    std::memcpy(addr.sun_path, QFile::encodeName(path).constData(), size_t(path.size()));
    const qsizetype descriptors = openDescriptors(pid);
    QVERIFY(descriptors > 0);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime in the program reads memory it checks through
    // a pipe of its own: with no descriptor left, that fails and it reports
    // a fault that is not there.
    if (fewDescriptors)
        QSKIP("a sanitized program cannot run out of descriptors");
#endif
    if (fewDescriptors) {
        // A few left: the program runs out of them while connections wait.
        rlimit limit {};
        QVERIFY(::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &limit) == 0);
        limit.rlim_cur = rlim_t(descriptors + 4);
        QVERIFY(::prlimit(pid_t(pid), RLIMIT_NOFILE, &limit, nullptr) == 0);
    }

    // Connections that say nothing and stay open, opened for a second (a
    // full queue is tried again a little later).
    std::vector<int> flood;
    const qint64 cpuBefore = cpuMs(pid);
    QElapsedTimer watch;
    watch.start();
    while (watch.elapsed() < 1000) {
        if (flood.size() < 300) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            QVERIFY(fd >= 0);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
                flood.push_back(fd);
                continue;
            }
            ::close(fd);
        }
        QTest::qSleep(5);
    }
    const qint64 cpu = cpuMs(pid) - cpuBefore;
    const qsizetype held = openDescriptors(pid) - descriptors;
    // Waiting is no work: the program must not spin on a queue it cannot
    // take from.
    E2E_VERIFY(cpu < 250, QStringLiteral("%1 ms of CPU time in a second of %2 connections; ").arg(cpu).arg(flood.size())
                              + s.state());
    // It keeps a bounded number of them at once.
    E2E_VERIFY(held <= 32, QStringLiteral("%1 descriptors more for %2 connections").arg(held).arg(flood.size()));
    QVERIFY2(flood.size() >= 20, qPrintable(QStringLiteral("only %1 connections").arg(flood.size())));

    // While they are all still open, a later start is served as ever.
    const QString problem = s.handOver({QStringLiteral("--board")});
    for (const int fd : flood)
        ::close(fd);
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(s.boardShowing(s.background, &why), why);
}

void InstanceTest::crashedFirstStartDoesNotBlock()
{
    QFETCH(bool, withBus);
    InstanceSession s(withBus);
    QString why;
    E2E_VERIFY(s.launchProgram(&why), why);
    QVERIFY(::kill(pid_t(s.program.pid()), SIGKILL) == 0);
    QVERIFY(s.program.waitForExit(10000));
    E2E_VERIFY(waitUntil([&] { return !s.server.findWindow(boardTitle); }), s.server.describeWindows());

    // Its socket (and, on the bus, its name) stayed behind; the next start
    // comes up all the same and serves later ones.
    QVERIFY(s.program.start(s.server, QStringLiteral(VELLICOR_EXE), {}, s.environment));
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.dockedPlace()),
               QStringLiteral("the start after a crash shows no card; ") + s.state());
    const QString problem = s.handOver({QStringLiteral("--board")});
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(s.boardShowing(s.background, &why), why);
    QCOMPARE(s.server.findWindows(boardTitle).size(), 1);
}

void InstanceTest::programThatDoesNotAnswer_data()
{
    QTest::addColumn<bool>("withBus");
    QTest::addColumn<bool>("socket");
    QTest::newRow("session bus") << true << true;
    QTest::newRow("no bus") << false << true;
    QTest::newRow("session bus, no socket") << true << false;
}

void InstanceTest::programThatDoesNotAnswer()
{
    QFETCH(bool, withBus);
    QFETCH(bool, socket);
    InstanceSession s(withBus);
    QString why;
    E2E_VERIFY(s.launchProgram(&why), why);
    if (withBus)
        E2E_VERIFY(waitUntil([&] {
                       QDBusConnection bus = s.bus.connect();
                       return bus.interface()->isServiceRegistered(busName).value();
                   }),
                   QStringLiteral("the program does not own ") + busName);
    if (!socket)
        E2E_VERIFY(s.removeSocket(), QStringLiteral("no socket of the program's"));
    // Hung: it holds its place, its socket and its name, and answers nothing.
    QVERIFY(s.program.suspend());
    int code = -1;
    QString output;
    const bool ended = s.runLater({QStringLiteral("--board")}, &code, &output);
    // The later start made no card of its own.
    const qsizetype cards = s.server.findWindows(boardTitle).size();
    QVERIFY(s.program.resume());
    E2E_VERIFY(ended, QStringLiteral("vellicor --board waits for ever: ") + output);
    E2E_VERIFY(code == 1, QStringLiteral("exit code %1, said: %2").arg(code).arg(output));
    E2E_VERIFY(output.contains(QStringLiteral("did not answer")), output);
    QCOMPARE(cards, qsizetype(1));

    // The caller gave up on its --board: back at work, the program drops
    // it. A request behind it is served, so the program has read both.
    const QString problem = s.handOver({});
    E2E_VERIFY(problem.isEmpty(), problem);
    QElapsedTimer watch;
    watch.start();
    const bool boardCame = waitUntil([&] { return s.server.findWindow(boardTitle) != s.window
                                                 || s.server.windowGeometry(s.window) != s.dockedPlace(); },
                                     1500);
    E2E_VERIFY(!boardCame, QStringLiteral("the --board given up on ran after %1 ms; ").arg(watch.elapsed()) + s.state());
}

void InstanceTest::sessionBusThatNeverAnswers()
{
    InstanceSession s(false);
    QString why;
    E2E_VERIFY(s.launchProgram(&why), why);
    // The address of a bus that takes the connection and never says a word.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QLocalServer mute;
    QVERIFY(mute.listen(dir.filePath(QStringLiteral("bus"))));
    s.environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + mute.fullServerName());
    // The display's socket serves first: the bus is not asked.
    QString problem = s.handOver({QStringLiteral("--dock")});
    E2E_VERIFY(problem.isEmpty(), problem);
    // Without the socket the bus is the way left, and it costs no more than
    // the time a later start waits.
    E2E_VERIFY(s.removeSocket(), QStringLiteral("no socket of the program's"));
    int code = -1;
    QString output;
    const bool ended = s.runLater({QStringLiteral("--board")}, &code, &output);
    E2E_VERIFY(ended, QStringLiteral("vellicor --board waits for ever: ") + output);
    E2E_VERIFY(code == 1, QStringLiteral("exit code %1, said: %2").arg(code).arg(output));
    E2E_VERIFY(output.contains(QStringLiteral("session bus did not answer")), output);
    QCOMPARE(s.server.findWindows(boardTitle).size(), 1);
    E2E_VERIFY(s.program.isRunning(), s.state());
}

void InstanceTest::openboxKeyFreezesScreen()
{
    InstanceSession s(true);
    QString why;
    E2E_VERIFY(s.prepare(&why), why);
    QTemporaryDir config;
    QVERIFY(config.isValid());
    const QString rc = config.filePath(QStringLiteral("rc.xml"));
    {
        QFile f(rc);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                               "  <keyboard>\n"
                               "    <keybind key=\"C-F12\">\n"
                               "      <action name=\"Execute\"><command>%1 --board</command></action>\n"
                               "    </keybind>\n"
                               "  </keyboard>\n"
                               "</openbox_config>\n")
                    .arg(QStringLiteral(VELLICOR_EXE))
                    .toUtf8());
    }
    Program wm;
    s.beforeProgram = [&](QString *whyNot) {
        if (!wm.start(s.server, QStringLiteral("openbox"), {QStringLiteral("--config-file"), rc}, s.environment)) {
            *whyNot = QStringLiteral("cannot run openbox (scripts/deps.sh installs it)");
            return false;
        }
        const bool up = waitUntil([&] {
            const QList<unsigned long> check = s.server.cardinals(s.server.rootWindow(), "_NET_SUPPORTING_WM_CHECK");
            return !check.isEmpty() && s.server.cardinals(check.first(), "_NET_SUPPORTING_WM_CHECK") == check;
        });
        if (!up) {
            *whyNot = QStringLiteral("openbox did not take the screen: ") + wm.output();
            return false;
        }
        s.server.paintRoot(s.background);
        return true;
    };
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);

    // The key as a presenter would press it: Ctrl+F12.
    s.server.keyPress(XvfbServer::keysym("Control_L"));
    s.server.keyTap(XvfbServer::keysym("F12"));
    s.server.keyRelease(XvfbServer::keysym("Control_L"));
    E2E_VERIFY(s.boardShowing(s.background, &why), why + QStringLiteral("\nopenbox said: ") + wm.output());
    QCOMPARE(s.server.findWindows(boardTitle).size(), 1);
    s.program.stop();
    wm.stop();
}

void InstanceTest::unusableRuntimeFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("withBus");
    for (bool bus : {true, false}) {
        const char *b = bus ? "session bus" : "no bus";
        QTest::addRow("missing folder, %s", b) << "missing" << bus;
        QTest::addRow("a regular file, %s", b) << "file" << bus;
        QTest::addRow("another user's folder, %s", b) << "other" << bus;
    }
}

void InstanceTest::unusableRuntimeFolder()
{
    QFETCH(QString, kind);
    QFETCH(bool, withBus);
    InstanceSession s(withBus);
    QString why;
    E2E_VERIFY(s.prepare(&why), why);
    const QString runtime = s.runtime.filePath(QStringLiteral("runtime"));
    if (kind == QLatin1String("file")) {
        QFile f(runtime);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("other")) {
        // As after `su`: the first user's folder, private to that user.
        QVERIFY(QDir().mkdir(runtime));
        QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
        if (::geteuid() != 0)
            QSKIP("making a folder another user's takes root");
        QVERIFY(::chown(QFile::encodeName(runtime).constData(), 65534, 65534) == 0);
    }
    s.environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);

    // Two more starts and a --board: one card, then the board.
    for (int i = 0; i < 2; ++i) {
        const QString problem = s.handOver({});
        E2E_VERIFY(problem.isEmpty(), problem);
    }
    QCOMPARE(s.server.findWindows(boardTitle).size(), 1);
    const QString problem = s.handOver({QStringLiteral("--board")});
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(s.boardShowing(s.background, &why), why);
    QCOMPARE(s.server.findWindows(boardTitle).size(), 1);
    E2E_VERIFY(!s.program.output().contains(QStringLiteral("running on its own")), s.program.output());
    // Nothing of ours went into a folder that is not ours (root could).
    QVERIFY(!QFileInfo::exists(runtime + QStringLiteral("/vellicor")));
}

void InstanceTest::otherSpellingOfDisplay_data()
{
    QTest::addColumn<QString>("spelling"); // %1: the display's number
    QTest::addColumn<bool>("withBus");
    for (bool bus : {true, false})
        for (const char *spelling : {"unix:%1", "unix:%1.0", "unix/:%1", ":%1.0"})
            QTest::addRow("%s, %s", QString::fromLatin1(spelling).arg(QLatin1Char('N')).toLatin1().constData(),
                          bus ? "session bus" : "no bus")
                << QString::fromLatin1(spelling) << bus;
}

void InstanceTest::otherSpellingOfDisplay()
{
    QFETCH(QString, spelling);
    QFETCH(bool, withBus);
    InstanceSession s(withBus);
    QString why;
    E2E_VERIFY(s.launchProgram(&why), why);
    // The program runs with DISPLAY=:N; later starts spell it otherwise.
    s.environment.insert(QStringLiteral("DISPLAY"), spelling.arg(s.server.displayNumber()));
    QString problem = s.handOver({});
    E2E_VERIFY(problem.isEmpty(), problem);
    problem = s.handOver({QStringLiteral("--board")});
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(s.boardShowing(s.background, &why), why);
    QCOMPARE(s.server.findWindows(boardTitle).size(), 1);
}

void InstanceTest::twoDisplaysOneBus()
{
    // One user, one bus, one runtime folder, two displays (an Xvfb beside
    // the desktop, a nested server, ssh -X): each display's commands reach
    // that display's program.
    InstanceSession s(true);
    QString why;
    E2E_VERIFY(s.launchProgram(&why), why);
    QDBusConnection bus = s.bus.connect();
    E2E_VERIFY(waitUntil([&] { return bus.interface()->isServiceRegistered(busName).value(); }),
               QStringLiteral("the first program does not own ") + busName);

    XvfbServer second;
    E2E_VERIFY(second.start(&why), why);
    const QImage secondPicture = testPattern(second.size(), 1);
    second.paintRoot(secondPicture);
    Program other;
    QVERIFY(other.start(second, QStringLiteral(VELLICOR_EXE), {}, s.environment));
    E2E_VERIFY(second.waitForWindowAt(boardTitle, dockedGeometry(second.size())),
               QStringLiteral("no card on the second display: ") + other.output() + second.describeWindows());

    const auto onSecond = [&](const QStringList &arguments) {
        Program later;
        if (!later.start(second, QStringLiteral(VELLICOR_EXE), arguments, s.environment))
            return QStringLiteral("cannot start");
        if (!later.waitForExit(15000)) {
            later.stop();
            return QStringLiteral("vellicor %1 on the second display did not end: %2")
                .arg(arguments.join(QLatin1Char(' ')), later.output());
        }
        if (later.exitCode() != 0)
            return QStringLiteral("vellicor %1 on the second display ended with %2: %3")
                .arg(arguments.join(QLatin1Char(' ')))
                .arg(later.exitCode())
                .arg(later.output());
        return QString();
    };
    const auto secondBoardUp = [&] {
        QImage screen;
        return second.waitForWindowAt(boardTitle, second.screenRect())
            && waitUntil([&] { return imagesEqual(screen = second.grabScreen(), secondPicture); });
    };

    // With the first program stopped, the second display's own is served.
    QVERIFY(s.program.suspend());
    QString problem = onSecond({QStringLiteral("--board")});
    const bool up = problem.isEmpty() && secondBoardUp();
    QVERIFY(s.program.resume());
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(up, QStringLiteral("no board on the second display: ") + other.output() + second.describeWindows());
    // The first display's card stayed as it was.
    QCOMPARE(s.server.windowGeometry(s.window), s.dockedPlace());

    // With both running, the second display's --dock docks its own board.
    problem = onSecond({QStringLiteral("--dock")});
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(second.waitForWindowAt(boardTitle, dockedGeometry(second.size())),
               QStringLiteral("--dock on the second display did not dock its board; ") + second.describeWindows());

    // Its own name on the bus reaches it directly.
    const QString secondName = QStringLiteral("org.vellicor.Vellicor.Display_3a%1").arg(second.displayNumber());
    E2E_VERIFY(waitUntil([&] { return bus.interface()->isServiceRegistered(secondName).value(); }),
               QStringLiteral("the second program does not own ") + secondName);
    const QDBusMessage reply = bus.call(
        QDBusMessage::createMethodCall(secondName, QStringLiteral("/org/vellicor/Vellicor"), busName, QStringLiteral("Board")),
        QDBus::Block, 10000);
    E2E_VERIFY(reply.type() == QDBusMessage::ReplyMessage, reply.errorMessage());
    E2E_VERIFY(secondBoardUp(), QStringLiteral("Board on ") + secondName + QStringLiteral(" did not freeze the second display"));
    QCOMPARE(s.server.windowGeometry(s.window), s.dockedPlace());
    other.stop();
}

void InstanceTest::qtOptions()
{
    InstanceSession s(false);
    QString why;
    E2E_VERIFY(s.prepare(&why), why);
    E2E_VERIFY(s.server.start(&why), why);
    s.background = testPattern(s.server.size(), 0);
    s.server.paintRoot(s.background);
    // The display comes from -display alone.
    s.environment.insert(QStringLiteral("DISPLAY"), QString());
    const QString display = s.server.displayName();
    QVERIFY(s.program.start(s.server, QStringLiteral(VELLICOR_EXE),
                            {QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("-display"), display,
                             QStringLiteral("-style"), QStringLiteral("Fusion")},
                            s.environment));
    s.window = s.server.waitForWindowAt(boardTitle, s.dockedPlace());
    E2E_VERIFY(s.window, QStringLiteral("no card with Qt's options; ") + s.state());

    // A later start on the display given by -display hands over to it.
    QString problem = s.handOver({QStringLiteral("--display"), display, QStringLiteral("--board")});
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(s.boardShowing(s.background, &why), why);
    QCOMPARE(s.server.findWindows(boardTitle).size(), 1);
    // An option of nobody's still ends with status 2.
    int code = -1;
    QString output;
    QVERIFY(s.runLater({QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--freeze")}, &code, &output));
    QCOMPARE(code, 2);
    E2E_VERIFY(output.contains(QStringLiteral("Unknown option 'freeze'")), output);
}

QTEST_GUILESS_MAIN(InstanceTest)
#include "tst_e2e_instance.moc"
