// The program under real window managers: openbox with its default
// configuration (which moves windows on Alt + drag) and icewm, with its
// taskbar along the bottom of the screen. The whole flow, from the card to
// the board, the options dialog, a clear and back, and the end through the
// dialog's button, also runs under every window manager of the table, on
// Xvfb and on a real Xorg server (dummy video driver), whose expose and
// window handling differ.
//
// The docked window and the board are frameless tool windows that ask for no
// taskbar or pager entry and are never kept above other windows; the board
// holds the pointer while Alt is down, so Alt + drag draws an arrow instead
// of moving the window; the options dialog is an ordinary framed window whose
// close box destroys it, and when it goes the board has the keyboard again;
// the message box is modal.
#include "boardsession.h"
#include "../missingtool.h"

#include <QDir>
#include <QFile>
#include <QRegion>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

using namespace xh;

class DesktopTest : public QObject
{
    Q_OBJECT

private slots:
    // Every test runs under each window manager of this table.
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanupTestCase();
    void wholeFlowShowsEveryWindow();
    void dockedWindowIsBareAndUnlisted();
    void boardCoversScreenUndecorated();
    void keysReachBoardAfterDoubleClickAndNote();
    void altDragDrawsArrowAndLeavesWindowInPlace();
    void optionsCloseBoxDestroysDialog();
    void keyboardReturnsToBoardWhenDialogGoes_data();
    void keyboardReturnsToBoardWhenDialogGoes();
    void messageBoxIsModalAndClosesWithReturn();

private:
    // The window manager of the current row: its command, with a home, a
    // session bus and settings of its own; and the row's name for the
    // names of screenshots.
    QStringList windowManager();
    static QString tag(const char *what);
    // A session with the current row's server and window manager.
    std::unique_ptr<DesktopSession> session();
    // Waits until `dialog` is on the screen with its own pixels: the
    // screen's pixels where its window is are the window's; and, `onBoard`,
    // that the board is still the whole screen.
    QString dialogOnScreen(DesktopSession &s, XWindow dialog, const QString &shot, bool onBoard = true);
    // Starts the window manager of the current row and the program.
    bool launch(DesktopSession &s, QString *why);
    // Starts them and double-clicks the docked window; waits until the board
    // is up at the top-left corner across the screen's width, shows the root
    // picture (outside the window manager's panels) and has the keyboard.
    bool openBoard(DesktopSession &s, QString *why);
    // Checks the window manager's view of the board's window: managed,
    // without a frame, not on any taskbar or pager, not kept above others.
    QString bareAndUnlisted(DesktopSession &s, const QRect &place);
    // Holds Alt, drags from `from` to `to`, lets Alt go.
    void altDrag(DesktopSession &s, QPoint from, QPoint to);

    QImage m_card;
    QTemporaryDir m_home;
    QProcess m_bus;
    QString m_busAddress;
};

void DesktopTest::initTestCase_data()
{
    QTest::addColumn<QString>("wm");
    QTest::addColumn<bool>("xorg");
    // Rows that run every test; the others run the whole flow only.
    QTest::addColumn<bool>("everyTest");
    QTest::newRow("openbox") << QStringLiteral("openbox") << false << true;
    QTest::newRow("icewm") << QStringLiteral("icewm") << false << true;
    const QStringList table{QStringLiteral("none"),     QStringLiteral("openbox"), QStringLiteral("icewm"),
                            QStringLiteral("fluxbox"),  QStringLiteral("i3"),      QStringLiteral("xfwm4"),
                            QStringLiteral("metacity"), QStringLiteral("marco"),   QStringLiteral("kwin_x11")};
    for (bool xorg : {false, true})
        for (const QString &wm : table)
            if (xorg || (wm != QLatin1String("openbox") && wm != QLatin1String("icewm")))
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(xorg ? "Xorg" : "Xvfb", wm)))
                    << wm << xorg << false;
}

void DesktopTest::initTestCase()
{
    const QString missing = prepareRun(&m_card);
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    QVERIFY(m_home.isValid());
    // fluxbox sets its style's wallpaper through fbsetbg, which asks in a
    // message window for a program to do so: one that does nothing.
    const QDir home(m_home.path());
    QVERIFY(home.mkpath(QStringLiteral("bin")));
    const auto write = [&](const QString &name, const QByteArray &text) {
        QFile file(home.filePath(name));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
    };
    QVERIFY(write(QStringLiteral("bin/fbsetbg"), "#!/bin/sh\nexit 0\n"));
    QVERIFY(QFile::setPermissions(home.filePath(QStringLiteral("bin/fbsetbg")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // i3 as installed: Debian's configuration as it ships, titles and
    // borders on floating windows, its bar and focus following the pointer.
    // As the user's own configuration it keeps the wizard that i3 starts for
    // a new user from asking anything.
    QFile i3Default(QStringLiteral("/etc/i3/config"));
    if (i3Default.open(QIODevice::ReadOnly)) {
        QVERIFY(home.mkpath(QStringLiteral(".config/i3")));
        QVERIFY(write(QStringLiteral(".config/i3/config"), i3Default.readAll()));
    }
    // xfwm4 and the GNOME window managers read their settings over a session
    // bus: one of the test's own.
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QVERIFY2(waitUntil([&] { return m_bus.canReadLine() || m_bus.state() == QProcess::NotRunning; }),
             "dbus-daemon gave no address");
    m_busAddress = QString::fromLocal8Bit(m_bus.readLine()).trimmed();
    QVERIFY2(!m_busAddress.isEmpty(), "cannot run dbus-daemon (scripts/deps.sh installs dbus-bin)");
}

void DesktopTest::cleanupTestCase()
{
    m_bus.terminate();
    if (!m_bus.waitForFinished(5000))
        m_bus.kill();
}

void DesktopTest::init()
{
    QFETCH_GLOBAL(bool, everyTest);
    if (!everyTest && qstrcmp(QTest::currentTestFunction(), "wholeFlowShowsEveryWindow") != 0)
        QSKIP("this row runs the whole flow only");
    QFETCH_GLOBAL(bool, xorg);
    if (xorg && QStandardPaths::findExecutable(QStringLiteral("Xorg")).isEmpty())
        SKIP_OR_FAIL_IN_CI("Xorg is not installed (scripts/deps.sh installs xserver-xorg-core)");
    QFETCH_GLOBAL(QString, wm);
    if (wm != QLatin1String("none") && QStandardPaths::findExecutable(wm).isEmpty()) {
        // Only the window managers Debian's desktops bring along are needed.
        if (wm == QLatin1String("kwin_x11"))
            QSKIP("kwin_x11 is not installed");
        SKIP_OR_FAIL_IN_CI(qPrintable(wm + QStringLiteral(" is not installed (scripts/deps.sh installs it)")));
    }
}

QStringList DesktopTest::windowManager()
{
    QFETCH_GLOBAL(QString, wm);
    if (wm == QLatin1String("none"))
        return {};
    const QDir home(m_home.path());
    QStringList command{QStringLiteral("env"),
                        QStringLiteral("HOME=") + home.path(),
                        QStringLiteral("PATH=%1:%2").arg(home.filePath(QStringLiteral("bin")), qEnvironmentVariable("PATH")),
                        QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + m_busAddress,
                        QStringLiteral("GSETTINGS_BACKEND=memory"),
                        QStringLiteral("NO_AT_BRIDGE=1"),
                        wm};
    if (wm == QLatin1String("openbox"))
        command << QStringLiteral("--config-file") << QStringLiteral("/etc/xdg/openbox/rc.xml");
    else if (wm == QLatin1String("kwin_x11"))
        command << QStringLiteral("--replace");
    return command;
}

QString DesktopTest::tag(const char *what)
{
    QFETCH_GLOBAL(QString, wm);
    QFETCH_GLOBAL(bool, xorg);
    return QStringLiteral("wm-%1-%2%3").arg(QLatin1String(what), QLatin1String(xorg ? "Xorg-" : ""), wm);
}

std::unique_ptr<DesktopSession> DesktopTest::session()
{
    QFETCH_GLOBAL(bool, xorg);
    const QStringList command = windowManager();
    auto s = std::make_unique<DesktopSession>(command);
    if (command.isEmpty())
        s->beforeProgram = nullptr;
    QFETCH_GLOBAL(QString, wm);
    if (wm == QLatin1String("i3")) {
        // i3 starts its bar a moment after it takes the screen: the program
        // starts once the bar is there, so the board's snapshot has it.
        DesktopSession *session = s.get();
        s->beforeProgram = [session, start = s->beforeProgram](QString *why) {
            if (!start(why))
                return false;
            const QRect screen = session->server.screenRect();
            const bool bar = waitUntil([&] {
                for (const QRect &r : session->panels())
                    if (r.bottom() == screen.bottom() && r.width() == screen.width() && r.height() < 60)
                        return true;
                return false;
            });
            if (!bar)
                *why = QStringLiteral("i3 showed no bar; ") + session->state();
            return bar;
        };
    }
    s->server.setXorg(xorg);
    return s;
}

bool DesktopTest::launch(DesktopSession &s, QString *why)
{
    return s.launch(QStringLiteral(VELLICOR_EXE), why);
}

bool DesktopTest::openBoard(DesktopSession &s, QString *why)
{
    return launch(s, why) && s.openBoardAmong([&] { return s.panels(); }, tag("open-board"), why);
}

QString DesktopTest::bareAndUnlisted(DesktopSession &s, const QRect &place)
{
    const XWindow w = s.window;
    const XWindow frame = s.server.topLevel(w);
    QStringList wrong;
    if (!s.server.cardinals(s.server.rootWindow(), "_NET_CLIENT_LIST").contains(w))
        wrong << QStringLiteral("the window manager does not manage the window");
    if (s.server.windowGeometry(w) != place)
        wrong << QStringLiteral("the window is not at its place");
    // A frame with borders or a title bar would be larger than the window.
    if (s.server.windowGeometry(frame) != s.server.windowGeometry(w))
        wrong << QStringLiteral("the frame is larger than the window");
    const QList<unsigned long> extents = s.server.cardinals(w, "_NET_FRAME_EXTENTS");
    if (!extents.isEmpty() && extents != QList<unsigned long>{0, 0, 0, 0})
        wrong << QStringLiteral("_NET_FRAME_EXTENTS are not all 0");
    const QStringList state = s.server.atomNames(w, "_NET_WM_STATE");
    for (const char *needed : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        if (!state.contains(QLatin1String(needed)))
            wrong << QStringLiteral("no %1").arg(QLatin1String(needed));
    if (state.contains(QStringLiteral("_NET_WM_STATE_ABOVE")))
        wrong << QStringLiteral("kept above other windows");
    const QStringList type = s.server.atomNames(w, "_NET_WM_WINDOW_TYPE");
    for (const char *wrongType : {"_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP"})
        if (type.contains(QLatin1String(wrongType)))
            wrong << QStringLiteral("of type %1").arg(QLatin1String(wrongType));
    if (wrong.isEmpty())
        return {};
    return QStringLiteral("%1 (expected at %2,%3 %4x%5): %6; ")
               .arg(wrong.join(QStringLiteral(", ")))
               .arg(place.x())
               .arg(place.y())
               .arg(place.width())
               .arg(place.height())
               .arg(s.describe(w))
        + s.state();
}

void DesktopTest::altDrag(DesktopSession &s, QPoint from, QPoint to)
{
    s.server.moveTo(from);
    // As a user does, Alt goes down a moment before the button.
    s.server.keyPress(XvfbServer::keysym("Alt_L"));
    settle(150);
    s.server.press(1);
    const int steps = std::max(1, int(QLineF(from, to).length() / 8));
    for (int i = 1; i <= steps; ++i)
        s.server.moveTo(from + (to - from) * i / steps);
    settle(20);
    s.server.release(1);
    s.server.keyRelease(XvfbServer::keysym("Alt_L"));
}

QString DesktopTest::dialogOnScreen(DesktopSession &s, XWindow dialog, const QString &shot, bool onBoard)
{
    QRect place;
    QImage own, screen;
    const bool shown = waitUntil([&] {
        place = s.server.windowGeometry(dialog);
        own = s.server.grabWindow(dialog);
        screen = s.server.grabRect(place);
        return !own.isNull() && place.isValid() && s.server.screenRect().contains(place) && imagesEqual(screen, own);
    });
    // Over the board, which stays as it was: the whole screen.
    if (shown && onBoard && s.server.windowGeometry(s.window) != s.server.screenRect())
        return QStringLiteral("with the dialog up, the board is no longer the screen: ") + s.describe(s.window)
            + QLatin1Char('\n') + s.state();
    if (shown)
        return {};
    return QStringLiteral("the dialog at %1,%2 %3x%4 is not on the screen with its own pixels (%5 differ); ")
               .arg(place.x())
               .arg(place.y())
               .arg(place.width())
               .arg(place.height())
               .arg(countDifferences(screen, own))
        + s.describe(dialog) + QLatin1Char('\n') + s.evidence(screen, own, tag(qPrintable(shot)));
}

void DesktopTest::wholeFlowShowsEveryWindow()
{
    const auto owned = session();
    DesktopSession &s = *owned;
    QString why;
    // The card, double-clicked: the board covers exactly the screen. The
    // window manager's panels, as they were at the snapshot and as they are
    // now, are left out of the pixel checks, with their borders.
    E2E_VERIFY(launch(s, &why), why);
    const QRegion panelsBefore = s.panels();
    const auto panels = [&] {
        QRegion area;
        for (const QRect &r : panelsBefore + s.panels())
            area += r.adjusted(-2, -2, 2, 2);
        return area;
    };
    E2E_VERIFY(s.openBoardAmong(panels, tag("flow-board"), &why), why);
    const auto boardCoversScreen = [&] {
        return s.server.windowGeometry(s.window) == s.server.screenRect()
            && s.server.windowGeometry(s.server.topLevel(s.window)) == s.server.screenRect();
    };
    E2E_VERIFY(waitUntil(boardCoversScreen), QStringLiteral("the board is not the screen: ") + s.describe(s.window));

    // O: the dialog is on the screen with the pixels it drew, above the board.
    XWindow dialog = s.openOptions(&why);
    E2E_VERIFY(dialog, why);
    QString problem = dialogOnScreen(s, dialog, "dialog-on-board");
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("after O on the board: ") + problem);

    // Green, picked with the keyboard, a note and a stroke beside the dialog.
    const auto others = [&](XWindow dialogNow) {
        // A compositing window manager's shadow round the dialog, too.
        return panels() + s.server.windowGeometry(s.server.topLevel(dialogNow)).adjusted(-48, -48, 48, 48);
    };
    s.server.keyTap(XvfbServer::keysym("Down"));
    E2E_VERIFY(s.placeNote(QPoint(700, 580), QStringLiteral("Hi"), &why), why);
    const QPoint a(100, 600), b(330, 660);
    s.server.drag(a, b, 30);
    problem = s.waitForScreen(s.background, outside(others(dialog) + QRect(700, 580, 133, 40), strokeBand({QLineF(a, b)}, kInner, kOuter)),
                              solid(green), tag("flow-stroke"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("the stroke: ") + problem);

    // O brings the dialog back over the board that the clicks raised.
    E2E_VERIFY(s.waitForKeyboard(&why), QStringLiteral("after the stroke: ") + why);
    dialog = s.openOptions(&why);
    E2E_VERIFY(dialog, QStringLiteral("after the stroke: ") + why);
    problem = dialogOnScreen(s, dialog, "dialog-after-note");
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("after a note, a stroke and O: ") + problem);
    // The key left of 1 clears the board: back where it was, the whole
    // screen, the stroke gone, the dialog still over it, and the keyboard
    // still on the board. Several times: a window manager that hands the
    // keyboard to the dialog does so now and then, not every time.
    for (int clear = 1; clear <= 6; ++clear) {
        const QString after = QStringLiteral("after clear %1: ").arg(clear);
        // A click on the board gives it the keyboard again; each somewhere
        // else, or two in a row would be a double-click.
        s.server.click(b + QPoint(20 * clear, 0));
        E2E_VERIFY(s.waitForKeyboard(&why), after + why);
        s.server.keyTapKeycode(49);
        E2E_VERIFY(waitUntil(boardCoversScreen), after + s.describe(s.window) + QLatin1Char('\n') + s.state());
        problem = s.waitForScreen(s.background, outside(others(dialog), unchanged), solid(0), tag("flow-cleared"));
        E2E_VERIFY(problem.isEmpty(), after + QStringLiteral("the board: ") + problem);
        E2E_VERIFY(s.waitForKeyboard(&why), after + why);
        problem = dialogOnScreen(s, dialog, "dialog-over-cleared");
        E2E_VERIFY(problem.isEmpty(), after + problem);
    }

    // O again: the dialog comes back on the screen and answers its buttons.
    dialog = s.openOptions(&why);
    E2E_VERIFY(dialog, QStringLiteral("after the clear key: ") + why);
    problem = dialogOnScreen(s, dialog, "dialog-after-clear");
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("after the clear key and O: ") + problem);
    s.server.click(s.server.windowGeometry(dialog).topLeft() + closeButton.center());
    E2E_VERIFY(waitUntil([&] { return !s.server.isViewable(dialog); }),
               QStringLiteral("\"关闭\" did not hide the dialog; ") + s.state());
    E2E_VERIFY(s.waitForKeyboard(&why), QStringLiteral("after \"关闭\": ") + why);

    // Esc docks the board: the card again, where it belongs.
    s.server.keyTap(XvfbServer::keysym("Escape"));
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.dockedPlace()),
               QStringLiteral("Esc did not dock the board; ") + s.describe(s.window) + QLatin1Char('\n') + s.state());

    // O on the card, and the dialog's "退出程序" ends the program.
    E2E_VERIFY(s.waitForKeyboard(&why), QStringLiteral("the docked card: ") + why);
    dialog = s.openOptions(&why);
    E2E_VERIFY(dialog, QStringLiteral("from the card: ") + why);
    problem = dialogOnScreen(s, dialog, "dialog-from-card", false);
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("after O on the card: ") + problem);
    s.server.click(s.server.windowGeometry(dialog).topLeft() + exitButton.center());
    E2E_VERIFY(s.program.waitForExit(10000),
               QStringLiteral("\"退出程序\" did not end the program; ") + s.state());
    QCOMPARE(s.program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(s.program.exitCode(), 0);
}

void DesktopTest::dockedWindowIsBareAndUnlisted()
{
    const auto owned = session();
    DesktopSession &s = *owned;
    QString why;
    E2E_VERIFY(launch(s, &why), why);

    // The window manager places the window where the program asks: from the
    // screen's size, not from the work area left by panels.
    const QRect dock = dockedGeometry(s.server.size());
    QCOMPARE(dock, QRect(857, 468, 159, 233));
    QString problem;
    E2E_VERIFY(waitUntil([&] { return (problem = bareAndUnlisted(s, dock)).isEmpty(); }), problem);

    // On the screen: the card at that place and no border around it.
    QImage expected = s.background.copy();
    for (int y = 0; y < dock.height(); ++y)
        for (int x = 0; x < dock.width(); ++x)
            expected.setPixel(dock.topLeft() + QPoint(x, y), m_card.pixel(x, y));
    const QRegion panels = s.panels();
    QImage screen;
    E2E_VERIFY(waitUntil([&] {
                   screen = s.server.grabScreen();
                   problem = checkPixels(screen, expected, outside(panels, unchanged), solid(0));
                   return problem.isEmpty();
               }),
               QStringLiteral("the docked card: ") + problem + QLatin1Char('\n')
                   + s.evidence(screen, expected, tag("docked")));
}

void DesktopTest::boardCoversScreenUndecorated()
{
    const auto owned = session();
    DesktopSession &s = *owned;
    QString why;
    E2E_VERIFY(openBoard(s, &why), why);

    // The whole screen, whatever work area the panels leave; the window
    // keeps its hints through the hiding and showing.
    QString problem;
    E2E_VERIFY(waitUntil([&] { return (problem = bareAndUnlisted(s, s.server.screenRect())).isEmpty(); }),
               QStringLiteral("the board: ") + problem);
    // The window manager's panels, left out of the pixel checks, take only
    // a small part of the screen.
    const QRect panels = s.panels().boundingRect();
    E2E_VERIFY(panels.width() * panels.height() * 8 < s.server.size().width() * s.server.size().height(),
               QStringLiteral("windows over the board: ") + s.state());
}

void DesktopTest::keysReachBoardAfterDoubleClickAndNote()
{
    const auto owned = session();
    DesktopSession &s = *owned;
    QString why;
    E2E_VERIFY(openBoard(s, &why), why);

    // The second double-click opens the note editor, which takes the keys.
    const QPoint noteAt(200, 200);
    E2E_VERIFY(s.placeNote(noteAt, QStringLiteral("Hi"), &why), why);
    const QRect noteRoom(noteAt, QSize(60, 40));
    // The picture with the other windows' pixels where they are.
    const QImage screen = s.server.grabScreen();
    QImage picture = s.background.copy();
    for (const QRect &r : s.panels())
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                picture.setPixel(x, y, screen.pixel(x, y));
    int blackPixels = 0;
    const QString text = checkBlackText(screen, picture, noteRoom, &blackPixels);
    E2E_VERIFY(text.isEmpty() && blackPixels >= 8,
               QStringLiteral("the note: %1 (%2 black pixels); ").arg(text).arg(blackPixels) + s.state());

    // After the note's Enter the board has the keyboard again: Esc docks it.
    s.server.keyTap(XvfbServer::keysym("Escape"));
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, dockedGeometry(s.server.size())),
               QStringLiteral("Esc after the note did not dock the window; ") + s.describe(s.window) + QLatin1Char('\n')
                   + s.state());
    E2E_VERIFY(s.server.windowGeometry(s.server.topLevel(s.window)) == dockedGeometry(s.server.size()),
               QStringLiteral("the docked window's frame: ") + s.describe(s.window));
}

void DesktopTest::altDragDrawsArrowAndLeavesWindowInPlace()
{
    const auto owned = session();
    DesktopSession &s = *owned;
    QString why;
    E2E_VERIFY(openBoard(s, &why), why);

    const QPoint press(300, 420), release(620, 250);
    altDrag(s, press, release);
    QImage screen;
    QString problem;
    const auto shape = outside(s.panels(), arrowShape(press, release));
    if (!waitUntil([&] {
            screen = s.server.grabScreen();
            problem = checkPixels(screen, s.background, shape, solid(red));
            return problem.isEmpty();
        }))
        QFAIL(qPrintable(QStringLiteral("the Alt + drag: ") + problem + QLatin1Char('\n')
                         + s.evidence(screen, expectedPicture(s.background, shape, solid(red)),
                                      tag("arrow"))));
    // Neither the window nor its frame moved.
    const QRect g = s.server.windowGeometry(s.window);
    const QRect f = s.server.windowGeometry(s.server.topLevel(s.window));
    E2E_VERIFY(g.topLeft() == QPoint(0, 0) && f.topLeft() == QPoint(0, 0),
               QStringLiteral("the board moved: ") + s.describe(s.window));
}

void DesktopTest::optionsCloseBoxDestroysDialog()
{
    const auto owned = session();
    DesktopSession &s = *owned;
    QString why;
    E2E_VERIFY(openBoard(s, &why), why);

    // O on the board after the double-click opens the dialog.
    const XWindow dialog = s.openOptions(&why);
    E2E_VERIFY(dialog, why);

    // In a frame with a title bar that offers to close it.
    const XWindow frame = s.server.topLevel(dialog);
    const QRect client = s.server.windowGeometry(dialog);
    const QRect framed = s.server.windowGeometry(frame);
    const QList<unsigned long> extents = s.server.cardinals(dialog, "_NET_FRAME_EXTENTS");
    const int titleBar = extents.size() == 4 ? int(extents[2]) : client.top() - framed.top();
    E2E_VERIFY(frame != dialog && titleBar > 0 && framed.contains(client),
               QStringLiteral("the dialog has no title bar: ") + s.describe(dialog));
    E2E_VERIFY(s.server.atomNames(dialog, "_NET_WM_ALLOWED_ACTIONS").contains(QStringLiteral("_NET_WM_ACTION_CLOSE")),
               QStringLiteral("the window manager offers no close box: ") + s.describe(dialog));
    // Above the board, which is never kept on top. (O over the board may
    // show the dialog anew, in a new frame.)
    const auto dialogAboveBoard = [&] {
        const QList<XWindow> order = s.server.stackingOrder();
        return order.indexOf(s.server.topLevel(dialog)) > order.indexOf(s.server.topLevel(s.window));
    };
    E2E_VERIFY(dialogAboveBoard(), QStringLiteral("the dialog is below the board: ") + s.state());

    // Green, picked with the keyboard, draws the next stroke.
    s.server.keyTap(XvfbServer::keysym("Down"));
    const QPoint a(100, 600), b(330, 660);
    s.server.drag(a, b, 30);
    QRegion skip = s.panels() + framed;
    QString problem = s.waitForScreen(s.background, outside(skip, strokeBand({QLineF(a, b)}, kInner, kOuter)),
                                      solid(green), tag("green"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("the stroke after picking green: ") + problem);
    // The click on the board may have raised it over the dialog; once the
    // board has the keys, O brings the dialog back to the front.
    E2E_VERIFY(s.waitForKeyboard(&why), why);
    s.server.keyTap(XvfbServer::keysym("o"));
    E2E_VERIFY(waitUntil(dialogAboveBoard), QStringLiteral("O left the dialog below the board: ") + s.state());
    // The board as it is now, with the picture where the dialog is.
    QImage drawn = s.server.grabScreen();
    for (int y = framed.top(); y <= framed.bottom(); ++y)
        for (int x = framed.left(); x <= framed.right(); ++x)
            drawn.setPixel(x, y, s.background.pixel(x, y));

    // The close box, through the window manager: the dialog is destroyed.
    s.server.requestClose(dialog);
    E2E_VERIFY(waitUntil([&] { return !s.server.windowExists(dialog); }),
               QStringLiteral("the close box did not destroy the dialog: ") + s.describe(dialog) + QLatin1Char('\n')
                   + s.state());
    // The board shows whole again where the dialog was.
    QImage screen;
    E2E_VERIFY(waitUntil([&] {
                   screen = s.server.grabScreen();
                   return checkPixels(screen, drawn, outside(s.panels(), unchanged), solid(0)).isEmpty();
               }),
               QStringLiteral("the board did not come back whole; ")
                   + s.evidence(screen, drawn, tag("closed")));

    // The settings stay until the dialog is made anew: a stroke drawn now is
    // still green. Its click gives the board the keyboard.
    const QPoint c(420, 560), d(700, 600);
    s.server.drag(c, d, 30);
    problem = s.waitForScreen(drawn, outside(s.panels(), strokeBand({QLineF(c, d)}, kInner, kOuter)),
                              solid(green), tag("after-close"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("the stroke after the dialog was closed: ") + problem);
    drawn = s.server.grabScreen();
    E2E_VERIFY(s.waitForKeyboard(&why), why);

    // O again: a new dialog with the start values, so the next stroke is red.
    const XWindow again = s.openOptions(&why);
    E2E_VERIFY(again, QStringLiteral("after the close box: ") + why);
    const QPoint e(100, 680), f(360, 720);
    s.server.drag(e, f, 30);
    skip = s.panels() + s.server.windowGeometry(s.server.topLevel(again));
    problem = s.waitForScreen(drawn, outside(skip, strokeBand({QLineF(e, f)}, kInner, kOuter)), solid(red),
                              tag("reopened"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("the stroke after the dialog was opened anew: ") + problem);
}

void DesktopTest::keyboardReturnsToBoardWhenDialogGoes_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("title bar") << true;
    QTest::newRow("dialog button") << false;
}

void DesktopTest::keyboardReturnsToBoardWhenDialogGoes()
{
    QFETCH(bool, closeBox);
    const auto owned = session();
    DesktopSession &s = *owned;
    QString why;
    E2E_VERIFY(openBoard(s, &why), why);

    const XWindow dialog = s.openOptions(&why);
    E2E_VERIFY(dialog, why);
    if (closeBox) {
        s.server.requestClose(dialog);
    } else {
        s.server.click(s.server.windowGeometry(dialog).topLeft() + closeButton.center());
    }
    E2E_VERIFY(waitUntil([&] { return !s.server.isViewable(dialog); }),
               QStringLiteral("the dialog did not go; ") + s.state());

    // The user goes on at the board with the keyboard, without a click that
    // would draw: the board has the keys again, and O brings the dialog back.
    const QList<unsigned long> wmWindow = s.server.cardinals(s.server.rootWindow(), "_NET_SUPPORTING_WM_CHECK");
    E2E_VERIFY(s.waitForKeyboard(&why),
               QStringLiteral("after the dialog went (the window manager's own window is 0x%1): ")
                       .arg(wmWindow.value(0), 0, 16)
                   + why);
    s.server.keyTap(XvfbServer::keysym("o"));
    E2E_VERIFY(s.server.waitForWindow(optionsTitle), QStringLiteral("O opened no dialog; ") + s.state());
}

void DesktopTest::messageBoxIsModalAndClosesWithReturn()
{
    const auto owned = session();
    DesktopSession &s = *owned;
    QString why;
    E2E_VERIFY(openBoard(s, &why), why);

    // An arrow shorter than its head is refused with a message.
    const QPoint press(400, 300), release(412, 300);
    altDrag(s, press, release);
    const XWindow box = s.server.waitForWindow(messageTitle);
    E2E_VERIFY(box, QStringLiteral("no message after a short Alt + drag; ") + s.state());
    E2E_VERIFY(s.server.waitForFocus(box), QStringLiteral("the message has no keyboard focus; ") + s.state());
    E2E_VERIFY(s.server.atomNames(box, "_NET_WM_STATE").contains(QStringLiteral("_NET_WM_STATE_MODAL")),
               QStringLiteral("the message is not modal: ") + s.describe(box));
    const QList<XWindow> order = s.server.stackingOrder();
    E2E_VERIFY(order.indexOf(s.server.topLevel(box)) > order.indexOf(s.server.topLevel(s.window)),
               QStringLiteral("the message is below the board: ") + s.state());

    // While it is open the board takes no drawing.
    const QPoint blockedFrom(100, 520), blockedTo(300, 600);
    s.server.drag(blockedFrom, blockedTo, 20);
    s.server.keyTap(XvfbServer::keysym("Return"));
    E2E_VERIFY(waitUntil([&] { return !s.server.isViewable(box); }),
               QStringLiteral("Enter did not close the message; ") + s.state());

    // Once it is closed a stroke draws again, and only that stroke and the
    // refused arrow's last preview are on the board.
    const QPoint a(500, 520), b(700, 600);
    s.server.drag(a, b, 20);
    const auto preview = strokeBand({QLineF(press, release)}, kInner, kOuter);
    const auto stroke = strokeBand({QLineF(a, b)}, kInner, kOuter);
    const QRegion panels = s.panels();
    const QString problem = s.waitForScreen(
        s.background,
        outside(panels,
                [&](QPointF p) {
                    const Expect e = stroke(p);
                    return e != Expect::Base ? e : preview(p) != Expect::Base ? Expect::Any : Expect::Base;
                }),
        solid(red), tag("after-message"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("after the message: ") + problem);
}

QTEST_GUILESS_MAIN(DesktopTest)
#include "tst_e2e_desktop.moc"
