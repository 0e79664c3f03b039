// The program on the screens users have beyond one plain monitor:
// compositing managers that show a window for a frame or a fade after it is
// unmapped, two monitors with the primary one on the right, and a screen
// whose resolution changes while the card is docked.
//
// The board is a copy of the screen without the program's own window in it,
// whatever the compositor does; the card, the board and the options dialog
// place; and the card follows the screen's lower-right corner. Input that
// comes while the window is out of the picture for a copy goes to the board,
// never to another program.
#include "boardsession.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <vector>

using namespace xh;

namespace {

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// A tool the test cannot do without: under CI its absence is a failure,
// elsewhere the case is skipped.
#define REQUIRE_TOOL(name)                                                                                             \
    do {                                                                                                               \
        if (QStandardPaths::findExecutable(QStringLiteral(name)).isEmpty()) {                                          \
            if (qEnvironmentVariableIsSet("CI"))                                                                       \
                QFAIL(name " is not installed (scripts/deps.sh installs it)");                                         \
            QSKIP(name " is not installed");                                                                           \
        }                                                                                                              \
    } while (false)

// A server with helper programs (a window manager, a compositing manager)
// that took the screen before the program started. The helpers end after the
// program and before the server.
struct ScreenSession : BoardSession
{
    using BoardSession::BoardSession;
    ~ScreenSession()
    {
        program.stop();
        for (auto it = helpers.rbegin(); it != helpers.rend(); ++it)
            (*it)->stop();
    }

    // Starts a session bus of the session's own, which ends with it.
    bool startBus(QString *why)
    {
        helpers.push_back(std::make_unique<Program>());
        Program &daemon = *helpers.back();
        if (!daemon.start(server, QStringLiteral("dbus-daemon"),
                          {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")})) {
            *why = QStringLiteral("cannot run dbus-daemon");
            return false;
        }
        if (!waitUntil([&] { return daemon.output().contains(QLatin1Char('\n')) || !daemon.isRunning(); })
            || !daemon.isRunning()) {
            *why = QStringLiteral("dbus-daemon gave no address: ") + daemon.output();
            return false;
        }
        busAddress = daemon.output().section(QLatin1Char('\n'), 0, 0).trimmed();
        return true;
    }

    // Starts `command` and waits until it manages the windows (when
    // `manager`) and composites the screen (when `compositor`). With `bus`,
    // it gets a session bus of its own (xfwm4 reads its settings over one).
    bool startHelper(const QStringList &command, bool manager, bool compositor, bool bus, QString *why)
    {
        QProcessEnvironment env;
        if (bus) {
            if (busAddress.isEmpty() && !startBus(why))
                return false;
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        }
        // No accessibility bus for xfwm4 to wait for.
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        helpers.push_back(std::make_unique<Program>());
        Program &helper = *helpers.back();
        if (!helper.start(server, command.first(), command.mid(1), env)) {
            *why = QStringLiteral("cannot run ") + command.join(QLatin1Char(' '));
            return false;
        }
        const bool up = waitUntil(
            [&] {
                bool ok = true;
                if (manager) {
                    // A window manager names its check window in the root's
                    // _NET_SUPPORTING_WM_CHECK and in the window's own.
                    const QList<unsigned long> check =
                        server.cardinals(server.rootWindow(), "_NET_SUPPORTING_WM_CHECK");
                    ok = !check.isEmpty() && server.cardinals(check.first(), "_NET_SUPPORTING_WM_CHECK") == check;
                }
                if (compositor)
                    ok = ok && server.selectionOwner("_NET_WM_CM_S0") != 0;
                return ok || !helper.isRunning();
            },
            20000);
        if (!up || !helper.isRunning()) {
            *why = QStringLiteral("%1 did not take the screen; it said:\n%2")
                       .arg(command.join(QLatin1Char(' ')), helper.output());
            return false;
        }
        // Whatever it did to the root's background, put the picture back.
        server.paintRoot(background);
        return true;
    }

    std::vector<std::unique_ptr<Program>> helpers;
    QString busAddress;
};

// A helper program for a data row: its command line, what to wait for
// (`manager`, `compositor`), and whether it needs a session bus.
struct Helper
{
    QStringList command;
    bool manager = false;
    bool compositor = false;
    bool bus = false;
};
using Helpers = QList<Helper>;

const Helper openbox{{QStringLiteral("openbox"), QStringLiteral("--config-file"),
                      QStringLiteral("/etc/xdg/openbox/rc.xml")},
                     true,
                     false};

bool startHelpers(ScreenSession &s, const Helpers &helpers, QString *why)
{
    for (const Helper &h : helpers)
        if (!s.startHelper(h.command, h.manager, h.compositor, h.bus, why))
            return false;
    return true;
}

} // namespace

Q_DECLARE_METATYPE(Helpers)

class ScreensTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void compositedBoardHoldsNoWindow_data();
    void compositedBoardHoldsNoWindow();
    void primaryMonitorOnTheRight_data();
    void primaryMonitorOnTheRight();
    void dockedCardFollowsScreenSize_data();
    void dockedCardFollowsScreenSize();
    void inputDuringFreezeGoesToBoard_data();
    void inputDuringFreezeGoesToBoard();
    void optionsFollowScreenChange_data();
    void optionsFollowScreenChange();
    void optionsFollowPrimaryMonitor();
    void freezeTheProjector();

private:
    // Waits until the screen equals `expected`; "" or what differs.
    QString waitForPicture(BoardSession &s, const QImage &expected, const QString &name);
    // Waits until the docked window is at `place` and shows the card.
    QString waitForCard(BoardSession &s, const QRect &place, const QString &name);

    QImage m_card;
};

void ScreensTest::initTestCase()
{
    const QString missing = prepareRun(&m_card);
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

QString ScreensTest::waitForPicture(BoardSession &s, const QImage &expected, const QString &name)
{
    QImage screen;
    if (waitUntil([&] { return imagesEqual(screen = s.server.grabScreen(), expected); }))
        return {};
    return QStringLiteral("%1 pixels differ from the expected picture\n").arg(countDifferences(screen, expected))
        + s.evidence(screen, expected, name);
}

QString ScreensTest::waitForCard(BoardSession &s, const QRect &place, const QString &name)
{
    if (!s.server.waitForWindowAt(boardTitle, place))
        return QStringLiteral("the docked window is not at %1; ").arg(rectText(place)) + s.state();
    const QImage card = m_card.copy(QRect(QPoint(0, 0), place.size()));
    QImage shown;
    if (waitUntil([&] { return imagesEqual(shown = s.server.grabRect(place), card); }))
        return {};
    saveArtifact(shown, name + QStringLiteral("-shown"));
    return QStringLiteral("the window at %1 does not show the card (%2 pixels differ); ")
               .arg(rectText(place))
               .arg(countDifferences(shown, card))
        + s.state();
}

void ScreensTest::compositedBoardHoldsNoWindow_data()
{
    QTest::addColumn<Helpers>("helpers");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<bool>("xorg");
    QTest::newRow("openbox + xcompmgr -f")
        << Helpers{openbox, Helper{{QStringLiteral("xcompmgr"), QStringLiteral("-f")}, false, true}}
        << QStringLiteral("xcompmgr") << false;
    QTest::newRow("xfwm4 --compositor=on")
        << Helpers{Helper{{QStringLiteral("xfwm4"), QStringLiteral("--compositor=on")}, true, true, true}}
        << QStringLiteral("xfwm4") << false;
    // The packaged sample configuration adds shadows and translucency; the
    // fade alone is what matters here.
    const Helper picomFading{{QStringLiteral("picom"), QStringLiteral("--config"), QStringLiteral("/dev/null"),
                              QStringLiteral("--backend"), QStringLiteral("xrender"), QStringLiteral("--fading")},
                             false,
                             true};
    QTest::newRow("openbox + picom --fading") << Helpers{openbox, picomFading} << QStringLiteral("picom") << false;
    // No frame between the window and the compositor: the window's own
    // shape and opacity are what it reads.
    QTest::newRow("picom --fading alone") << Helpers{picomFading} << QStringLiteral("picom") << false;
    QTest::newRow("xcompmgr -f alone")
        << Helpers{Helper{{QStringLiteral("xcompmgr"), QStringLiteral("-f")}, false, true}}
        << QStringLiteral("xcompmgr") << false;
    // Through OpenGL (Mesa's software renderer here): the compositor draws
    // windows from textures bound to their pixmaps rather than from the
    // pixmaps themselves.
    QTest::newRow("picom --backend glx --fading alone")
        << Helpers{Helper{{QStringLiteral("picom"), QStringLiteral("--config"), QStringLiteral("/dev/null"),
                           QStringLiteral("--backend"), QStringLiteral("glx"), QStringLiteral("--fading")},
                          false,
                          true}}
        << QStringLiteral("picom") << false;
    // A real X server (Xorg with the dummy video driver) beside Xvfb.
    QTest::newRow("Xorg: openbox + picom --fading") << Helpers{openbox, picomFading} << QStringLiteral("picom") << true;
    QTest::newRow("Xorg: xcompmgr -f alone")
        << Helpers{Helper{{QStringLiteral("xcompmgr"), QStringLiteral("-f")}, false, true}}
        << QStringLiteral("xcompmgr") << true;
}

void ScreensTest::compositedBoardHoldsNoWindow()
{
    QFETCH(Helpers, helpers);
    QFETCH(QString, tool);
    QFETCH(bool, xorg);
    REQUIRE_TOOL("openbox");
    REQUIRE_TOOL("dbus-daemon");
    if (xorg)
        REQUIRE_TOOL("Xorg");
    if (QStandardPaths::findExecutable(tool).isEmpty()) {
        if (qEnvironmentVariableIsSet("CI"))
            QFAIL(qPrintable(tool + QStringLiteral(" is not installed (scripts/deps.sh installs it)")));
        QSKIP(qPrintable(tool + QStringLiteral(" is not installed")));
    }

    ScreenSession s;
    s.server.setXorg(xorg);
    s.beforeProgram = [&](QString *why) { return startHelpers(s, helpers, why); };
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    // The compositor fades the card in; the board must hold none of it.
    E2E_VERIFY(s.openBoard(&why), why);

    // Each clear copies the screen afresh: neither the stroke nor the board
    // that showed it may be in the copy. The first comes while the board may
    // still be fading in, and the board is hidden for it. Every compositor
    // here takes a board that has finished appearing out of the picture
    // while it stays mapped: it is not unmapped for the second clear (no new
    // pixmap, no window manager, no fade), nor for a third right behind it.
    const XWindow board = s.server.waitForWindowAt(boardTitle, s.server.screenRect());
    E2E_VERIFY(board, QStringLiteral("no board; ") + s.state());
    for (int round = 1; round <= 3; ++round) {
        if (round == 2) {
            QTest::qWait(700); // a board older than any fade-in
            s.server.unmappings(board);
        }
        const QPoint from(100 + 40 * round, 200), to(600, 300 + 60 * round);
        s.server.drag(from, to, 20);
        const QString stroke = s.waitForScreen(s.background, strokeBand({QLineF(from, to)}, kInner, kOuter),
                                               solid(red), QStringLiteral("composited-stroke-%1").arg(round));
        E2E_VERIFY(stroke.isEmpty(), QStringLiteral("round %1, the stroke: ").arg(round) + stroke);
        E2E_VERIFY(s.waitForKeyboard(&why), why);
        s.server.keyTapKeycode(keyLeftOf1);
        const QString cleared = waitForPicture(s, s.background, QStringLiteral("composited-clear-%1").arg(round));
        E2E_VERIFY(cleared.isEmpty(), QStringLiteral("round %1, the board after the clear key: ").arg(round) + cleared);
        // The stroke has gone, so the window left the picture: wait for the
        // board to come back before drawing on it.
        E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.server.screenRect()),
                   QStringLiteral("round %1, the board did not come back after the clear key; ").arg(round)
                       + s.state());
        E2E_VERIFY(s.waitForKeyboard(&why), why);
        const QString back = waitForPicture(s, s.background, QStringLiteral("composited-back-%1").arg(round));
        E2E_VERIFY(back.isEmpty(), QStringLiteral("round %1, the board back after the clear key: ").arg(round) + back);
        E2E_VERIFY(round == 1 || s.server.unmappings(board) == 0,
                   QStringLiteral("round %1, the board was unmapped for the clear key").arg(round));
    }
    {
        // A clear with nothing drawn since the last: the board looks just
        // like the screen beneath it, so no change on the screen tells that
        // it has left the picture. Each compositor here has shown by then how
        // soon it takes the board out, so the board stays mapped for this
        // one too. It comes back whole all the same, as a stroke on it shows
        // (the stroke waits for the clear to end).
        s.server.keyTapKeycode(keyLeftOf1);
        E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.server.screenRect()),
                   QStringLiteral("the board did not come back after a clear with nothing drawn; ") + s.state());
        E2E_VERIFY(s.waitForKeyboard(&why), why);
        const QPoint from(900, 120), to(500, 700);
        s.server.drag(from, to, 20);
        const QString stroke = s.waitForScreen(s.background, strokeBand({QLineF(from, to)}, kInner, kOuter),
                                               solid(red), QStringLiteral("composited-clear-again-stroke"));
        E2E_VERIFY(stroke.isEmpty(), QStringLiteral("a stroke after a clear with nothing drawn: ") + stroke);
        E2E_VERIFY(s.server.unmappings(board) == 0,
                   QStringLiteral("the board was unmapped for a clear with nothing drawn"));
    }
    {
        // Nothing drawn again, but the desktop beneath the board has changed
        // meanwhile: the new copy shows it, with no trace of the old one.
        s.server.keyTapKeycode(keyLeftOf1);
        const QString cleared = waitForPicture(s, s.background, QStringLiteral("composited-clear-5"));
        E2E_VERIFY(cleared.isEmpty(), QStringLiteral("the board after the fifth clear: ") + cleared);
        E2E_VERIFY(s.waitForKeyboard(&why), why);
        const QImage changed = testPattern(s.server.size(), 1);
        s.server.paintRoot(changed);
        QTest::qWait(100); // the compositor has had the change; the board still covers it
        s.server.keyTapKeycode(keyLeftOf1);
        E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.server.screenRect()),
                   QStringLiteral("the board did not come back after the desktop changed; ") + s.state());
        E2E_VERIFY(s.waitForKeyboard(&why), why);
        // A stroke shows that the board is back; round it, the new copy.
        const QPoint from(300, 650), to(800, 150);
        s.server.drag(from, to, 20);
        const QString fresh = s.waitForScreen(changed, strokeBand({QLineF(from, to)}, kInner, kOuter), solid(red),
                                              QStringLiteral("composited-changed-beneath"));
        E2E_VERIFY(fresh.isEmpty(), QStringLiteral("a clear after the desktop changed beneath: ") + fresh);
        E2E_VERIFY(s.server.unmappings(board) == 0,
                   QStringLiteral("the board was unmapped for a clear after the desktop changed beneath"));
        // Drawn on, and the desktop beneath changed back meanwhile: the
        // screen never shows the last copy, and the new one is the desktop.
        s.server.paintRoot(s.background);
        QTest::qWait(100);
        E2E_VERIFY(s.waitForKeyboard(&why), why);
        s.server.keyTapKeycode(keyLeftOf1);
        const QString drawnAndChanged =
            waitForPicture(s, s.background, QStringLiteral("composited-drawn-and-changed-beneath"));
        E2E_VERIFY(drawnAndChanged.isEmpty(),
                   QStringLiteral("a clear with a stroke after the desktop changed beneath: ") + drawnAndChanged);
        E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.server.screenRect()),
                   QStringLiteral("the board did not come back after a stroke and a change beneath; ") + s.state());
    }

    // Back to the card, shown whole (its fade-in over), and again to the
    // board: the card leaves the screen while still mapped, and the board
    // holds none of it, nor of the strokes.
    s.server.keyTap(XvfbServer::keysym("Escape"));
    const QString card = waitForCard(s, s.dockedPlace(), QStringLiteral("composited-card"));
    E2E_VERIFY(card.isEmpty(), QStringLiteral("after Esc: ") + card);
    QTest::qWait(700); // a card older than any fade-in
    s.server.doubleClick(s.dockedPlace().center());
    const XWindow boardAgain = s.server.waitForWindowAt(boardTitle, s.server.screenRect());
    E2E_VERIFY(boardAgain, QStringLiteral("the board did not come up again; ") + s.state());
    const QString again = waitForPicture(s, s.background, QStringLiteral("composited-again"));
    E2E_VERIFY(again.isEmpty(), QStringLiteral("the board taken again from the card: ") + again);
    // A clear with nothing drawn on the board just taken from the card
    // (once it is older than any fade-in) stays in place as well; the
    // stroke below shows that it came back.
    QTest::qWait(700);
    const int unmappedBefore = s.server.unmappings(boardAgain);
    E2E_VERIFY(s.waitForKeyboard(&why), why);
    s.server.keyTapKeycode(keyLeftOf1);
    // And it is drawn on, as it shows.
    const QPoint from(700, 150), to(300, 650);
    s.server.drag(from, to, 20);
    const QString drawn = s.waitForScreen(s.background, strokeBand({QLineF(from, to)}, kInner, kOuter), solid(red),
                                          QStringLiteral("composited-again-stroke"));
    E2E_VERIFY(drawn.isEmpty(), QStringLiteral("a stroke on the board taken again: ") + drawn);
    E2E_VERIFY(s.server.unmappings(boardAgain) == unmappedBefore,
               QStringLiteral("the board taken from the card was unmapped for a clear with nothing drawn"));
    E2E_VERIFY(s.program.isRunning(), s.state());
}

void ScreensTest::primaryMonitorOnTheRight_data()
{
    QTest::addColumn<bool>("withoutShm");
    QTest::newRow("mit-shm") << false;
    QTest::newRow("without mit-shm") << true;
}

void ScreensTest::primaryMonitorOnTheRight()
{
    QFETCH(bool, withoutShm);
    REQUIRE_TOOL("xrandr");

    const QRect left(0, 0, 1600, 1080), right(1600, 0, 1600, 1080);
    ScreenSession s(QSize(3200, 1080));
    if (withoutShm)
        s.environment.insert(QStringLiteral("VELLICOR_NO_MITSHM"), QStringLiteral("1"));
    s.docked = dockedGeometry(right.size()).translated(right.topLeft());
    s.beforeProgram = [&](QString *why) {
        // The output goes with the left monitor; the right one is primary.
        return s.server.xrandr({QStringLiteral("--setmonitor"), QStringLiteral("left"),
                                QStringLiteral("1600/423x1080/286+0+0"), QStringLiteral("screen")},
                               why)
            && s.server.xrandr({QStringLiteral("--setmonitor"), QStringLiteral("*right"),
                                QStringLiteral("1600/423x1080/286+1600+0"), QStringLiteral("none")},
                               why);
    };
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    QCOMPARE(s.docked, QRect(3033, 780, 159, 233));
    QString problem = waitForCard(s, s.docked, QStringLiteral("monitors-card"));
    E2E_VERIFY(problem.isEmpty(), problem);

    // The board covers the right monitor and shows its own pixels; the left
    // monitor keeps the root picture.
    s.server.doubleClick(s.docked.center());
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, right),
               QStringLiteral("the board does not cover the primary monitor %1; ").arg(rectText(right)) + s.state());
    problem = waitForPicture(s, s.background, QStringLiteral("monitors-board"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("the board: ") + problem);

    // A stroke lands where it is drawn.
    const QPoint from(1700, 200), to(2900, 900);
    s.server.drag(from, to, 20);
    problem = s.waitForScreen(s.background, strokeBand({QLineF(from, to)}, kInner, kOuter), solid(red),
                              QStringLiteral("monitors-stroke"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("the stroke: ") + problem);

    // The options dialog is centred on the primary monitor.
    E2E_VERIFY(s.waitForKeyboard(&why), why);
    s.server.keyTap(XvfbServer::keysym("o"));
    const XWindow dialog = s.server.waitForWindow(optionsTitle);
    E2E_VERIFY(dialog, QStringLiteral("O did not open the options dialog; ") + s.state());
    QRect place;
    const bool centred = waitUntil([&] {
        place = s.server.windowGeometry(dialog);
        const QPoint off = place.center() - right.center();
        return qAbs(off.x()) <= 1 && qAbs(off.y()) <= 1;
    });
    E2E_VERIFY(centred, QStringLiteral("the options dialog at %1 is not centred on %2; ")
                            .arg(rectText(place), rectText(right))
                            + s.state());
    E2E_VERIFY(s.program.isRunning(), s.state());
}

void ScreensTest::dockedCardFollowsScreenSize_data()
{
    QTest::addColumn<Helpers>("helpers");
    QTest::newRow("no window manager") << Helpers{};
    QTest::newRow("openbox") << Helpers{openbox};
}

void ScreensTest::dockedCardFollowsScreenSize()
{
    QFETCH(Helpers, helpers);
    REQUIRE_TOOL("xrandr");
    if (!helpers.isEmpty())
        REQUIRE_TOOL("openbox");

    const QSize large(1920, 1080), small(1280, 720);
    ScreenSession s(large);
    s.beforeProgram = [&](QString *why) { return startHelpers(s, helpers, why); };
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    QCOMPARE(dockedGeometry(large), QRect(1753, 780, 159, 233));
    QCOMPARE(dockedGeometry(small), QRect(1113, 420, 159, 233));

    // Smaller, larger again, and smaller once more.
    int step = 0;
    for (const QSize &size : {small, large, small}) {
        ++step;
        E2E_VERIFY(s.server.resizeScreen(size, &why), why);
        const QString problem =
            waitForCard(s, dockedGeometry(size), QStringLiteral("resized-card-%1").arg(step));
        E2E_VERIFY(problem.isEmpty(), QStringLiteral("after the screen became %1x%2: ")
                                          .arg(size.width())
                                          .arg(size.height())
                                          + problem);
    }

    // And the card still opens the board on the new screen.
    s.background = testPattern(small, 1);
    s.server.paintRoot(s.background);
    E2E_VERIFY(s.openBoard(&why), why);
    E2E_VERIFY(s.program.isRunning(), s.state());
}

void ScreensTest::inputDuringFreezeGoesToBoard_data()
{
    QTest::addColumn<Helpers>("helpers");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<int>("delayMs");
    const Helper xcompmgr{{QStringLiteral("xcompmgr"), QStringLiteral("-f")}, false, true};
    const Helper picom{{QStringLiteral("picom"), QStringLiteral("--config"), QStringLiteral("/dev/null"),
                        QStringLiteral("--backend"), QStringLiteral("xrender"), QStringLiteral("--fading")},
                       false,
                       true};
    for (int delay : {10, 50, 100}) {
        QTest::addRow("openbox, %d ms", delay) << Helpers{openbox} << QStringLiteral("openbox") << delay;
        QTest::addRow("openbox + xcompmgr -f, %d ms", delay) << Helpers{openbox, xcompmgr} << QStringLiteral("xcompmgr")
                                                             << delay;
        QTest::addRow("openbox + picom --fading, %d ms", delay) << Helpers{openbox, picom} << QStringLiteral("picom")
                                                                << delay;
    }
}

void ScreensTest::inputDuringFreezeGoesToBoard()
{
    QFETCH(Helpers, helpers);
    QFETCH(QString, tool);
    QFETCH(int, delayMs);
    REQUIRE_TOOL("openbox");
    if (QStandardPaths::findExecutable(tool).isEmpty()) {
        if (qEnvironmentVariableIsSet("CI"))
            QFAIL(qPrintable(tool + QStringLiteral(" is not installed (scripts/deps.sh installs it)")));
        QSKIP(qPrintable(tool + QStringLiteral(" is not installed")));
    }

    // Another program's window under the board, as a slideshow would be:
    // it reports every click and key it gets.
    ScreenSession s;
    Program slides;
    // The window manager may place it elsewhere (openbox centres it).
    const QRect slidesPlace(0, 0, 600, 700);
    QImage desk;
    s.beforeProgram = [&](QString *why) { return startHelpers(s, helpers, why); };
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    // Beside the card, not over it.
    QVERIFY(slides.start(s.server, QStringLiteral(XPROBE_EXE),
                         {QStringLiteral("--title"), QStringLiteral("slides"), QStringLiteral("--geometry"),
                          QStringLiteral("%1,%2,%3,%4")
                              .arg(slidesPlace.x())
                              .arg(slidesPlace.y())
                              .arg(slidesPlace.width())
                              .arg(slidesPlace.height()),
                          QStringLiteral("--pattern")}));
    E2E_VERIFY(waitUntil([&] { return slides.output().contains(QStringLiteral("mapped")); }, 20000),
               QStringLiteral("the probe's window did not show; ") + s.state());
    // The desktop as the board must show it, settled; where the card is,
    // the board shows what lies beneath it, which is not checked.
    QImage last;
    int same = 0;
    waitUntil(
        [&] {
            const QImage now = s.server.grabScreen();
            same = imagesEqual(now, last) ? same + 1 : 0;
            last = now;
            return same >= 5;
        },
        10000, 50);
    desk = last;
    // The window manager's frame round the slides changes its colour with
    // the keyboard focus: not checked.
    const XWindow slidesWindow = s.server.findWindow(QStringLiteral("slides"));
    QVERIFY(slidesWindow);
    const QRect client = s.server.windowGeometry(slidesWindow);
    const QRegion frame =
        QRegion(s.server.windowGeometry(s.server.topLevel(slidesWindow))).united(client.adjusted(-8, -30, 8, 8))
        - client;
    const auto onSlides = [&](QPoint p) { return client.adjusted(20, 20, -20, -20).contains(p); };

    // Input `delayMs` after the start of the freeze: a stroke over the
    // slides, or Esc.
    QElapsedTimer clock;
    const auto waitUntilDelay = [&] { settle(int(std::max<qint64>(0, delayMs - clock.elapsed()))); };
    const auto stroke = [&](QPoint from, QPoint to) {
        s.server.moveTo(from);
        waitUntilDelay();
        s.server.press();
        for (int i = 1; i <= 10; ++i)
            s.server.moveTo(from + (to - from) * i / 10);
        s.server.release();
    };
    const auto nothingReachedSlides = [&](const QString &when) {
        const QString heard = slides.output();
        const bool clean = !heard.contains(QStringLiteral("button-")) && !heard.contains(QStringLiteral("key-"));
        return clean ? QString()
                     : QStringLiteral("%1: input went to the window beneath the board:\n%2").arg(when, heard);
    };

    // The compositor fades the card in: wait until it shows whole.
    const QString shown = waitForCard(s, s.dockedPlace(), QStringLiteral("freeze-input-card"));
    E2E_VERIFY(shown.isEmpty(), shown);

    // 1. The double-click on the card, then a stroke.
    const QPoint a = client.topLeft() + QPoint(60, 80), b = client.topLeft() + QPoint(450, 400);
    QVERIFY(onSlides(a) && onSlides(b));
    s.server.doubleClick(s.dockedPlace().center());
    clock.start();
    stroke(a, b);
    QString problem = nothingReachedSlides(QStringLiteral("the stroke after the double-click"));
    E2E_VERIFY(problem.isEmpty(), problem);
    // Whether the copy holds none of the card's fade is for the test above
    // (and the desk was taken with the card up); here it is where the input
    // went.
    problem = s.waitForScreen(desk, outside(frame + s.dockedPlace(), strokeBand({QLineF(a, b)}, kInner, kOuter)),
                              solid(red), QStringLiteral("freeze-input-dblclick"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("the stroke after the double-click: ") + problem);
    s.window = s.server.waitForWindowAt(boardTitle, s.server.screenRect());
    E2E_VERIFY(s.window, QStringLiteral("no board; ") + s.state());

    // 2. The clear key, then a stroke: the first stroke goes, the second
    // stays.
    const QPoint c = client.topLeft() + QPoint(40, 600), d = client.topLeft() + QPoint(520, 60);
    QVERIFY(onSlides(c) && onSlides(d));
    E2E_VERIFY(s.waitForKeyboard(&why), why);
    s.server.keyTapKeycode(keyLeftOf1);
    clock.start();
    stroke(c, d);
    problem = nothingReachedSlides(QStringLiteral("the stroke after the clear key"));
    E2E_VERIFY(problem.isEmpty(), problem);
    problem = s.waitForScreen(desk, outside(frame + s.dockedPlace(), strokeBand({QLineF(c, d)}, kInner, kOuter)),
                              solid(red), QStringLiteral("freeze-input-clear"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("the stroke after the clear key: ") + problem);

    // 3. The clear key, then Esc: the card comes back.
    E2E_VERIFY(s.waitForKeyboard(&why), why);
    s.server.keyTapKeycode(keyLeftOf1);
    clock.start();
    waitUntilDelay();
    s.server.keyTap(XvfbServer::keysym("Escape"));
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.dockedPlace()),
               QStringLiteral("Esc after the clear key did not dock the board; ") + s.state());
    problem = nothingReachedSlides(QStringLiteral("Esc after the clear key"));
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(s.program.isRunning(), s.state());
    slides.stop();
}

void ScreensTest::optionsFollowScreenChange_data()
{
    QTest::addColumn<Helpers>("helpers");
    // How far off centre the dialog may be: under a window manager the
    // frame's size may not be known yet when it is placed (its title bar).
    QTest::addColumn<int>("slack");
    QTest::newRow("no window manager") << Helpers{} << 1;
    QTest::newRow("openbox") << Helpers{openbox} << 16;
}

void ScreensTest::optionsFollowScreenChange()
{
    QFETCH(Helpers, helpers);
    QFETCH(int, slack);
    REQUIRE_TOOL("xrandr");
    if (!helpers.isEmpty())
        REQUIRE_TOOL("openbox");

    const QSize large(1280, 800), small(1024, 768);
    ScreenSession s(large);
    s.beforeProgram = [&](QString *why) { return startHelpers(s, helpers, why); };
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    // Where the dialog's centre is, and whether it is the screen's.
    QRect place;
    const auto centredOn = [&](XWindow dialog, const QRect &screen) {
        return waitUntil([&] {
            place = s.server.windowGeometry(dialog) | s.server.windowGeometry(s.server.topLevel(dialog));
            const QPoint off = place.center() - screen.center();
            return qAbs(off.x()) <= slack && qAbs(off.y()) <= slack;
        });
    };

    E2E_VERIFY(s.openBoard(&why), why);
    E2E_VERIFY(s.waitForKeyboard(&why), why);
    XWindow dialog = s.openOptions(&why);
    E2E_VERIFY(dialog, why);
    E2E_VERIFY(centredOn(dialog, QRect(QPoint(0, 0), large)),
               QStringLiteral("the dialog at %1 is not centred on %2; ").arg(rectText(place), rectText(QRect(QPoint(0, 0), large)))
                   + s.state());
    // "关闭", then Esc: the card is back.
    s.server.click(s.server.windowGeometry(dialog).topLeft() + closeButton.center());
    E2E_VERIFY(waitUntil([&] { return !s.server.isViewable(dialog); }), QStringLiteral("关闭 left the dialog up; ") + s.state());
    E2E_VERIFY(s.waitForKeyboard(&why), why);
    s.server.keyTap(XvfbServer::keysym("Escape"));
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, dockedGeometry(large)), QStringLiteral("Esc did not dock; ") + s.state());

    // Another resolution; the card follows, and the dialog opens centred on
    // the new screen.
    E2E_VERIFY(s.server.resizeScreen(small, &why), why);
    const QString problem = waitForCard(s, dockedGeometry(small), QStringLiteral("options-resized-card"));
    E2E_VERIFY(problem.isEmpty(), problem);
    s.background = testPattern(small, 1);
    s.server.paintRoot(s.background);
    E2E_VERIFY(s.openBoard(&why), why);
    E2E_VERIFY(s.waitForKeyboard(&why), why);
    dialog = s.openOptions(&why);
    E2E_VERIFY(dialog, why);
    E2E_VERIFY(centredOn(dialog, QRect(QPoint(0, 0), small)),
               QStringLiteral("after the change to %1x%2 the dialog at %3 is not centred; ")
                       .arg(small.width())
                       .arg(small.height())
                       .arg(rectText(place))
                   + s.state());
    E2E_VERIFY(s.program.isRunning(), s.state());
}

void ScreensTest::optionsFollowPrimaryMonitor()
{
    REQUIRE_TOOL("xrandr");
    const QRect left(0, 0, 1600, 1080), right(1600, 0, 1600, 1080);
    ScreenSession s(QSize(3200, 1080));
    // Two monitors, the left one primary.
    const auto monitors = [&](bool rightPrimary, QString *why) {
        // Monitors are replaced by removing them first.
        if (rightPrimary
            && !(s.server.xrandr({QStringLiteral("--delmonitor"), QStringLiteral("right")}, why)
                 && s.server.xrandr({QStringLiteral("--delmonitor"), QStringLiteral("left")}, why)))
            return false;
        return s.server.xrandr({QStringLiteral("--setmonitor"), rightPrimary ? QStringLiteral("left") : QStringLiteral("*left"),
                                QStringLiteral("1600/423x1080/286+0+0"), QStringLiteral("screen")},
                               why)
            && s.server.xrandr({QStringLiteral("--setmonitor"), rightPrimary ? QStringLiteral("*right") : QStringLiteral("right"),
                                QStringLiteral("1600/423x1080/286+1600+0"), QStringLiteral("none")},
                               why);
    };
    s.docked = dockedGeometry(left.size());
    s.beforeProgram = [&](QString *why) { return monitors(false, why); };
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    QRect place;
    const auto centredOn = [&](XWindow dialog, const QRect &monitor) {
        return waitUntil([&] {
            place = s.server.windowGeometry(dialog);
            const QPoint off = place.center() - monitor.center();
            return qAbs(off.x()) <= 1 && qAbs(off.y()) <= 1;
        });
    };

    s.server.doubleClick(s.docked.center());
    s.window = s.server.waitForWindowAt(boardTitle, left);
    E2E_VERIFY(s.window, QStringLiteral("the board does not cover the left monitor; ") + s.state());
    E2E_VERIFY(s.waitForKeyboard(&why), why);
    XWindow dialog = s.openOptions(&why);
    E2E_VERIFY(dialog, why);
    E2E_VERIFY(centredOn(dialog, left), QStringLiteral("the dialog at %1 is not centred on the left monitor; ").arg(rectText(place))
                                            + s.state());
    s.server.click(s.server.windowGeometry(dialog).topLeft() + closeButton.center());
    E2E_VERIFY(waitUntil([&] { return !s.server.isViewable(dialog); }), QStringLiteral("关闭 left the dialog up; ") + s.state());
    E2E_VERIFY(s.waitForKeyboard(&why), why);
    s.server.keyTap(XvfbServer::keysym("Escape"));
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.docked), QStringLiteral("Esc did not dock; ") + s.state());

    // The right monitor becomes primary: the card goes there, and so does
    // the dialog.
    E2E_VERIFY(monitors(true, &why), why);
    s.docked = dockedGeometry(right.size()).translated(right.topLeft());
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.docked),
               QStringLiteral("the card did not move to the new primary monitor; ") + s.state());
    s.server.doubleClick(s.docked.center());
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, right),
               QStringLiteral("the board does not cover the right monitor; ") + s.state());
    E2E_VERIFY(s.waitForKeyboard(&why), why);
    dialog = s.openOptions(&why);
    E2E_VERIFY(dialog, why);
    E2E_VERIFY(centredOn(dialog, right),
               QStringLiteral("the dialog at %1 is not centred on the new primary monitor %2; ")
                       .arg(rectText(place), rectText(right))
                   + s.state());
}

void ScreensTest::freezeTheProjector()
{
    // A laptop (the primary monitor, with the card) and a projector beside
    // it. Each board shows its own monitor's pixels; the other monitor keeps
    // the root picture.
    REQUIRE_TOOL("xrandr");
    const QRect laptop(0, 0, 1280, 800), projector(1280, 0, 1024, 800);
    ScreenSession s(QSize(2304, 800));
    s.docked = dockedGeometry(laptop.size());
    s.beforeProgram = [&](QString *why) {
        return s.server.xrandr({QStringLiteral("--setmonitor"), QStringLiteral("*laptop"),
                                QStringLiteral("1280/339x800/212+0+0"), QStringLiteral("screen")},
                               why)
            && s.server.xrandr({QStringLiteral("--setmonitor"), QStringLiteral("projector"),
                                QStringLiteral("1024/271x800/212+1280+0"), QStringLiteral("none")},
                               why);
    };
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    QString problem = waitForCard(s, s.docked, QStringLiteral("projector-card"));
    E2E_VERIFY(problem.isEmpty(), problem);

    // A later start of the program, as a desktop shortcut runs it.
    const auto later = [&](const QStringList &arguments, QString *output) {
        Program start;
        if (!start.start(s.server, QStringLiteral(VELLICOR_EXE), arguments, s.environment) || !start.waitForExit(10000))
            return -1;
        *output = start.output();
        return start.exitCode();
    };
    const auto boardOn = [&](const QRect &monitor, const QString &name) {
        if (!s.server.waitForWindowAt(boardTitle, monitor))
            return QStringLiteral("no board over %1 (%2); ").arg(name, rectText(monitor)) + s.state();
        const QString shown = waitForPicture(s, s.background, QStringLiteral("projector-") + name);
        return shown.isEmpty() ? QString() : QStringLiteral("the board over %1: ").arg(name) + shown;
    };
    const auto dock = [&] {
        s.server.keyTap(XvfbServer::keysym("Escape"));
        return waitForCard(s, s.docked, QStringLiteral("projector-docked"));
    };

    // --help names both monitors, as --board=MONITOR takes them.
    QString output;
    QCOMPARE(later({QStringLiteral("--help")}, &output), 0);
    E2E_VERIFY(output.contains(QStringLiteral("laptop")) && output.contains(QStringLiteral("projector")), output);

    // --board: the monitor under the pointer.
    s.server.moveTo(projector.center());
    QCOMPARE(later({QStringLiteral("--board")}, &output), 0);
    problem = boardOn(projector, QStringLiteral("projector"));
    E2E_VERIFY(problem.isEmpty(), problem);
    problem = dock();
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("Esc: ") + problem);

    // --board=NAME: that monitor, wherever the pointer is.
    QCOMPARE(later({QStringLiteral("--board=laptop")}, &output), 0);
    problem = boardOn(laptop, QStringLiteral("laptop"));
    E2E_VERIFY(problem.isEmpty(), problem);
    problem = dock();
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("Esc: ") + problem);

    // A name that is no monitor's: refused, and nothing freezes.
    QCOMPARE(later({QStringLiteral("--board=nowhere")}, &output), 2);
    E2E_VERIFY(output.contains(QStringLiteral("projector")), output);

    // A double-click on the card: the card's own monitor.
    s.server.doubleClick(s.docked.center());
    problem = boardOn(laptop, QStringLiteral("card"));
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(s.program.isRunning(), s.state());
}

QTEST_GUILESS_MAIN(ScreensTest)
#include "tst_e2e_screens.moc"
