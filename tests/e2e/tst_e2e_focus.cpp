// Input and windows under real window managers: the pointer the board holds
// while Alt is down goes back whenever the keyboard goes elsewhere, a close of
// the main window through the window manager ends the program, and every O
// shows the options dialog above the full-screen board, with the keyboard.
// And the card shows under a window manager that loses its first map
// request.
#include "boardsession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

using namespace xh;

namespace {

const QString probeTitle = QStringLiteral("probe");

const QStringList openbox{QStringLiteral("openbox"), QStringLiteral("--config-file"),
                          QStringLiteral("/etc/xdg/openbox/rc.xml")};

// The other windows on the screen (panels, toolbars) with their borders,
// which fluxbox draws around its toolbar.
QRegion others(DesktopSession &s)
{
    QRegion area;
    for (const QRect &r : s.panels())
        area += r.adjusted(-2, -2, 2, 2);
    return area;
}

// The number of presses of the first button a probe window reported.
int probePresses(Program &probe)
{
    return int(probe.output().count(QStringLiteral("button-press 1 ")));
}

// A window shows on the screen when its area looks like a dialog, not like
// the board's picture: hardly any pixel is the picture's (nearly every pixel
// of it has a colour of its own), and one flat colour, the window's
// background, fills a good part of it.
QString showsAsWindow(const QImage &screen, const QImage &picture, const QRect &area)
{
    QHash<QRgb, int> colours;
    int same = 0;
    const QRect r = area & screen.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = screen.pixel(x, y) & 0xffffff;
            ++colours[c];
            same += c == (picture.pixel(x, y) & 0xffffff);
        }
    int flat = 0;
    for (int n : std::as_const(colours))
        flat = std::max(flat, n);
    const int all = std::max(1, r.width() * r.height());
    if (same * 20 > all || flat * 3 < all)
        return QStringLiteral("the area %1,%2 %3x%4 shows %5% of the board's picture, %6% in its most common colour")
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height())
            .arg(same * 100 / all)
            .arg(flat * 100 / all);
    return {};
}

} // namespace

class FocusTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void altGrabEndsWhenKeyboardLeaves_data();
    void altGrabEndsWhenKeyboardLeaves();
    void closeThroughWindowManagerEndsProgram_data();
    void closeThroughWindowManagerEndsProgram();
    void everyOShowsDialogAboveBoard_data();
    void everyOShowsDialogAboveBoard();
    void cardShowsWhenFirstMapIsLost();

private:
    // The window manager (none for an empty command) and the program.
    std::unique_ptr<DesktopSession> launch(const QStringList &wm, QString *why);
    // The command that runs the window manager `wm` with the configuration
    // the tests need; empty when it cannot be written.
    QStringList configured(const QStringList &wm);
    // Double-clicks the docked window and waits until the board covers the
    // screen, shows the picture and has the keyboard.
    bool openBoard(DesktopSession &s, QString *why);
    // Starts a plain X client with a window of its own that reports the
    // input it gets.
    XWindow startProbe(DesktopSession &s, Program &probe, const QRect &place, QString *why);
    // Waits until the dialog shows on the screen and has the keyboard.
    QString dialogShowsWithKeyboard(DesktopSession &s, XWindow dialog);

    QTemporaryDir m_home;
};

void FocusTest::initTestCase()
{
    const QString missing = prepareRun();
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    QVERIFY2(QFileInfo(QStringLiteral(XPROBE_EXE)).isExecutable(), "probe client not found: " XPROBE_EXE);
    QVERIFY(m_home.isValid());
}

std::unique_ptr<DesktopSession> FocusTest::launch(const QStringList &wm, QString *why)
{
    if (!wm.isEmpty() && QStandardPaths::findExecutable(wm.first()).isEmpty()) {
        *why = wm.first() + QStringLiteral(" is not installed (scripts/deps.sh installs it)");
        return nullptr;
    }
    const QStringList command = configured(wm);
    if (!wm.isEmpty() && command.isEmpty()) {
        *why = QStringLiteral("cannot write a configuration for ") + wm.first();
        return nullptr;
    }
    auto s = std::make_unique<DesktopSession>(command);
    if (wm.isEmpty())
        s->beforeProgram = nullptr;
    if (!s->launch(QStringLiteral(VELLICOR_EXE), why))
        return nullptr;
    return s;
}

bool FocusTest::openBoard(DesktopSession &s, QString *why)
{
    // Panels a window manager hides under a full-screen window still show
    // on the board's copy of the screen.
    const QRegion before = others(s);
    return s.openBoardAmong([&] { return before + others(s); },
                            QStringLiteral("focus-board-%1").arg(QTest::currentDataTag()), why);
}

XWindow FocusTest::startProbe(DesktopSession &s, Program &probe, const QRect &place, QString *why)
{
    const QString g = QStringLiteral("%1,%2,%3,%4").arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height());
    if (!probe.start(s.server, QStringLiteral(XPROBE_EXE),
                     {QStringLiteral("--title"), probeTitle, QStringLiteral("--geometry"), g})) {
        *why = QStringLiteral("cannot start the probe client");
        return 0;
    }
    const XWindow w = s.server.waitForWindow(probeTitle);
    if (!w || !waitUntil([&] { return probe.output().contains(QStringLiteral("mapped")); }))
        *why = QStringLiteral("the probe's window did not show; ") + s.state();
    return w;
}

QString FocusTest::dialogShowsWithKeyboard(DesktopSession &s, XWindow dialog)
{
    QString problem;
    QImage screen;
    const bool shows = waitUntil([&] {
        screen = s.server.grabScreen();
        problem = showsAsWindow(screen, s.background, s.server.windowGeometry(dialog));
        return problem.isEmpty();
    });
    if (!shows)
        return QStringLiteral("the dialog does not show above the board: ") + problem + QLatin1Char('\n')
            + s.evidence(screen, s.background, QStringLiteral("focus-dialog-%1").arg(QTest::currentDataTag()));
    if (!s.server.waitForFocus(dialog))
        return QStringLiteral("the dialog shows but has no keyboard focus; ") + s.state();
    return {};
}

// How the keyboard leaves the board while Alt is held down on it.
enum class Leave {
    AltTab, // the window manager's Alt+Tab to another program's window
    Activated, // another window activated for the user (a taskbar, a pager)
    MessageBox, // a short Alt + drag's refusal, answered with the mouse
    Options, // Alt+O: the options dialog takes the keyboard
};

void FocusTest::altGrabEndsWhenKeyboardLeaves_data()
{
    QTest::addColumn<bool>("board");
    QTest::addColumn<Leave>("leave");
    for (bool board : {false, true}) {
        const char *where = board ? "board" : "card";
        QTest::addRow("%s, Alt+Tab to another window", where) << board << Leave::AltTab;
        QTest::addRow("%s, another window activated", where) << board << Leave::Activated;
        QTest::addRow("%s, refusal box answered by mouse", where) << board << Leave::MessageBox;
        QTest::addRow("%s, options dialog opened", where) << board << Leave::Options;
    }
}

void FocusTest::altGrabEndsWhenKeyboardLeaves()
{
    QFETCH(bool, board);
    QFETCH(Leave, leave);
    QString why;
    const auto s = launch(openbox, &why);
    E2E_VERIFY(s, why);
    Program probe;
    const XWindow other = startProbe(*s, probe, QRect(60, 60, 200, 150), &why);
    E2E_VERIFY(other, why);
    QPoint at;
    if (board) {
        E2E_VERIFY(openBoard(*s, &why), why);
        at = QPoint(500, 400);
    } else {
        // The card takes the keyboard with a click (one press draws nothing),
        // away from where the gesture starts, so that the two make no
        // double-click.
        at = s->dockedPlace().center();
        s->server.click(at - QPoint(40, 60));
        E2E_VERIFY(s->waitForKeyboard(&why), why);
    }
    // The board holds the input of its freeze until it has the keyboard and
    // is the topmost window under the pointer, and lets go at its next look
    // (every 10 ms, or after a second at most): a moment after the board
    // shows.
    E2E_VERIFY(waitUntil([&] { return s->server.pointerGrabbable(); }, 3000),
               QStringLiteral("the pointer is held before Alt; ") + s->state());

    const XKeySym alt = XvfbServer::keysym("Alt_L");
    s->server.moveTo(at);
    switch (leave) {
    case Leave::AltTab:
        s->server.keyPress(alt);
        settle(150);
        s->server.keyTap(XvfbServer::keysym("Tab"));
        settle(150);
        s->server.keyRelease(alt);
        E2E_VERIFY(s->server.waitForFocus(other), QStringLiteral("Alt+Tab did not reach the probe; ") + s->state());
        break;
    case Leave::Activated:
        s->server.keyPress(alt);
        settle(150);
        s->server.requestActivate(other);
        E2E_VERIFY(s->server.waitForFocus(other),
                   QStringLiteral("the probe was not activated; ") + s->state());
        s->server.keyRelease(alt);
        break;
    case Leave::MessageBox: {
        // Shorter than the arrow's head; Alt goes up while the box is shown.
        s->server.keyPress(alt);
        settle(150);
        s->server.press(1);
        s->server.moveTo(at + QPoint(6, 0));
        s->server.moveTo(at + QPoint(12, 0));
        settle(20);
        s->server.release(1);
        const XWindow box = s->server.waitForWindow(messageTitle);
        E2E_VERIFY(box, QStringLiteral("no message after a short Alt + drag; ") + s->state());
        E2E_VERIFY(s->server.waitForFocus(box), QStringLiteral("the message has no keyboard; ") + s->state());
        s->server.keyRelease(alt);
        // Its only button, OK, sits in the box's lower right corner.
        const QRect g = s->server.windowGeometry(box);
        s->server.click(g.right() - 50, g.bottom() - 25);
        E2E_VERIFY(waitUntil([&] { return !s->server.isViewable(box); }),
                   QStringLiteral("a click on OK did not close the message; ")
                       + s->evidence(s->server.grabScreen(), s->background, QStringLiteral("focus-message")));
        E2E_VERIFY(s->waitForKeyboard(&why), QStringLiteral("after the message: ") + why);
        break;
    }
    case Leave::Options:
        s->server.keyPress(alt);
        settle(150);
        s->server.keyTap(XvfbServer::keysym("o"));
        E2E_VERIFY(s->server.waitForFocus(s->server.waitForWindow(optionsTitle)),
                   QStringLiteral("Alt+O gave no options dialog the keyboard; ") + s->state());
        s->server.keyRelease(alt);
        break;
    }

    // Nobody holds the pointer any more.
    E2E_VERIFY(waitUntil([&] { return s->server.pointerGrabbable(); }),
               QStringLiteral("the pointer is still held; ") + s->state());

    // The dialog's buttons answer clicks: "关闭" hides it; after the refusal
    // box "退出程序" ends the program (the other program's window is then
    // the only one left to click).
    if (leave == Leave::MessageBox) {
        E2E_VERIFY(s->openOptions(&why, false), why);
    }
    if (leave == Leave::MessageBox || leave == Leave::Options) {
        const XWindow dialog = s->server.findWindow(optionsTitle);
        const QString problem = dialogShowsWithKeyboard(*s, dialog);
        E2E_VERIFY(problem.isEmpty(), problem);
        const QPoint corner = s->server.windowGeometry(dialog).topLeft();
        if (leave == Leave::MessageBox) {
            s->server.click(corner + exitButton.center());
            E2E_VERIFY(s->program.waitForExit(5000),
                       QStringLiteral("a click on \"退出程序\" did not end the program; ") + s->state());
            QCOMPARE(s->program.exitCode(), 0);
        } else {
            s->server.click(corner + closeButton.center());
            E2E_VERIFY(waitUntil([&] { return !s->server.isViewable(dialog); }),
                       QStringLiteral("a click on \"关闭\" did not hide the dialog; ") + s->state());
        }
    }

    // A click on the other program's window reaches it.
    s->server.requestActivate(other);
    E2E_VERIFY(s->server.waitForFocus(other), QStringLiteral("the probe was not activated; ") + s->state());
    E2E_VERIFY(waitUntil([&] {
                   const QList<XWindow> order = s->server.stackingOrder();
                   return order.indexOf(s->server.topLevel(other)) > order.indexOf(s->server.topLevel(s->window));
               }),
               QStringLiteral("the probe did not come above the board; ") + s->state());
    const int before = probePresses(probe);
    s->server.click(s->server.windowGeometry(other).center());
    E2E_VERIFY(waitUntil([&] { return probePresses(probe) > before; }),
               QStringLiteral("a click on the probe did not reach it; probe said:\n%1\n").arg(probe.output())
                   + s->state());
}

// Where the main window is when the window manager closes it, and how.
enum class Close {
    DeleteWindow, // WM_DELETE_WINDOW sent to the window, as any window manager does
    CloseRequest, // _NET_CLOSE_WINDOW to the window manager, as its close box does
    AltF4, // the window manager's close key
};

void FocusTest::closeThroughWindowManagerEndsProgram_data()
{
    QTest::addColumn<QStringList>("wm");
    QTest::addColumn<bool>("board");
    QTest::addColumn<Close>("close");
    for (bool board : {false, true}) {
        const char *mode = board ? "full screen" : "docked";
        QTest::addRow("no window manager, %s, WM_DELETE_WINDOW", mode) << QStringList() << board << Close::DeleteWindow;
        QTest::addRow("openbox, %s, close request", mode) << openbox << board << Close::CloseRequest;
        QTest::addRow("openbox, %s, Alt+F4", mode) << openbox << board << Close::AltF4;
    }
}

void FocusTest::closeThroughWindowManagerEndsProgram()
{
    QFETCH(QStringList, wm);
    QFETCH(bool, board);
    QFETCH(Close, close);
    QString why;
    const auto s = launch(wm, &why);
    E2E_VERIFY(s, why);
    if (board) {
        E2E_VERIFY(openBoard(*s, &why), why);
    } else if (close == Close::AltF4) {
        // The card takes the keyboard with a click (one press draws nothing).
        s->server.click(s->dockedPlace().center());
        E2E_VERIFY(s->waitForKeyboard(&why), why);
    }
    // Alt+F4 closes the window the window manager takes for the active one,
    // which it names once it has handled the click or the showing itself.
    if (close == Close::AltF4 && !wm.isEmpty())
        E2E_VERIFY(waitUntil([&] {
                       return s->server.cardinals(s->server.rootWindow(), "_NET_ACTIVE_WINDOW")
                           == QList<unsigned long>{s->window};
                   }),
                   QStringLiteral("the window manager does not name the window as the active one; ") + s->state());

    switch (close) {
    case Close::DeleteWindow:
        s->server.sendDeleteWindow(s->window);
        break;
    case Close::CloseRequest:
        s->server.requestClose(s->window);
        break;
    case Close::AltF4:
        s->server.keyPress(XvfbServer::keysym("Alt_L"));
        s->server.keyTap(XvfbServer::keysym("F4"));
        s->server.keyRelease(XvfbServer::keysym("Alt_L"));
        break;
    }
    E2E_VERIFY(s->program.waitForExit(5000),
               QStringLiteral("the program did not end after its window was closed; ") + s->describe(s->window)
                   + QLatin1Char('\n') + s->state());
    QCOMPARE(s->program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(s->program.exitCode(), 0);
}

void FocusTest::everyOShowsDialogAboveBoard_data()
{
    QTest::addColumn<QStringList>("wm");
    QTest::newRow("no window manager") << QStringList();
    QTest::newRow("openbox") << openbox;
    // fluxbox and i3 in a home of their own: fluxbox sets no wallpaper, and
    // i3 finds its configuration as installed there (see configured()).
    QTest::newRow("fluxbox") << QStringList{QStringLiteral("fluxbox")};
    QTest::newRow("i3") << QStringList{QStringLiteral("i3")};
}

QStringList FocusTest::configured(const QStringList &wm)
{
    if (wm.value(0) != QLatin1String("fluxbox") && wm.value(0) != QLatin1String("i3"))
        return wm;
    const QDir home(m_home.path());
    const auto write = [&](const QString &name, const QByteArray &text) {
        home.mkpath(QFileInfo(home.filePath(name)).path());
        QFile file(home.filePath(name));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
    };
    if (wm.first() == QLatin1String("fluxbox")) {
        // It sets the style's wallpaper through fbsetbg, which asks in a
        // message window for a program to do so: one that does nothing.
        if (!write(QStringLiteral("bin/fbsetbg"), "#!/bin/sh\nexit 0\n")
            || !QFile::setPermissions(home.filePath(QStringLiteral("bin/fbsetbg")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return {};
        return {QStringLiteral("env"), QStringLiteral("HOME=") + home.path(),
                QStringLiteral("PATH=%1:%2").arg(home.filePath(QStringLiteral("bin")), qEnvironmentVariable("PATH")),
                QStringLiteral("fluxbox")};
    }
    // i3 as Debian ships it, with its bar, focus following the pointer and
    // titles and borders on floating windows; as the user's own
    // configuration, so that the wizard i3 starts for a new user asks nothing.
    QFile i3Default(QStringLiteral("/etc/i3/config"));
    if (!i3Default.open(QIODevice::ReadOnly) || !write(QStringLiteral(".config/i3/config"), i3Default.readAll()))
        return {};
    return {QStringLiteral("env"), QStringLiteral("HOME=") + home.path(), QStringLiteral("i3")};
}

void FocusTest::everyOShowsDialogAboveBoard()
{
    QFETCH(QStringList, wm);
    QString why;
    const auto s = launch(wm, &why);
    E2E_VERIFY(s, why);
    const QRegion panelsCopied = others(*s);
    E2E_VERIFY(openBoard(*s, &why), why);

    // Each way the dialog can go before the next O: hidden by "关闭", left
    // open behind the board that a click brought forward, destroyed by its
    // close box, hidden while the board is docked and opened anew, and
    // hidden again.
    enum class Away { CloseButton, BoardClicked, CloseBox, BoardReopened };
    const Away aways[] = {Away::CloseButton, Away::BoardClicked, Away::CloseBox, Away::BoardReopened,
                          Away::CloseButton, Away::BoardClicked};
    XWindow dialog = 0;
    for (int round = 0; round <= int(std::size(aways)); ++round) {
        dialog = s->openOptions(&why, false);
        E2E_VERIFY(dialog, QStringLiteral("O number %1: ").arg(round + 1) + why);
        const QString problem = dialogShowsWithKeyboard(*s, dialog);
        E2E_VERIFY(problem.isEmpty(), QStringLiteral("O number %1: ").arg(round + 1) + problem);
        if (round == int(std::size(aways)))
            break;
        const QRect g = s->server.windowGeometry(dialog);
        switch (aways[round]) {
        case Away::CloseButton:
            s->server.click(g.topLeft() + closeButton.center());
            E2E_VERIFY(waitUntil([&] { return !s->server.isViewable(dialog); }),
                       QStringLiteral("a click on \"关闭\" did not hide the dialog; ") + s->state());
            break;
        case Away::BoardClicked:
            // A click on the board away from the dialog: a press and release
            // in place draw nothing.
            s->server.click(g.right() < 700 ? QPoint(900, 100) : QPoint(60, 100));
            break;
        case Away::BoardReopened:
            s->server.click(g.topLeft() + closeButton.center());
            E2E_VERIFY(waitUntil([&] { return !s->server.isViewable(dialog); }),
                       QStringLiteral("a click on \"关闭\" did not hide the dialog; ") + s->state());
            E2E_VERIFY(s->waitForKeyboard(&why), why);
            s->server.keyTap(XvfbServer::keysym("Escape"));
            E2E_VERIFY(s->server.waitForWindowAt(boardTitle, s->dockedPlace()),
                       QStringLiteral("Esc did not dock the board; ") + s->state());
            E2E_VERIFY(openBoard(*s, &why), why);
            break;
        case Away::CloseBox:
            s->server.sendDeleteWindow(dialog);
            E2E_VERIFY(waitUntil([&] { return !s->server.windowExists(dialog); }),
                       QStringLiteral("the close box did not destroy the dialog; ") + s->state());
            break;
        }
        E2E_VERIFY(s->waitForKeyboard(&why), QStringLiteral("after O number %1: ").arg(round + 1) + why);
    }

    // The board takes drawing while the dialog shows: modeless.
    const QRegion skip = panelsCopied + others(*s) + s->server.windowGeometry(s->server.topLevel(dialog));
    const QRect d = s->server.windowGeometry(s->server.topLevel(dialog));
    const QPoint a(40, d.bottom() + 40 < 760 ? d.bottom() + 30 : 700), b(400, a.y() + 30);
    s->server.drag(a, b, 30);
    const QString problem = s->waitForScreen(s->background, outside(skip, strokeBand({QLineF(a, b)}, kInner, kOuter)),
                                             solid(red),
                                             QStringLiteral("focus-stroke-%1").arg(QTest::currentDataTag()));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("a stroke while the dialog shows: ") + problem);
}

void FocusTest::cardShowsWhenFirstMapIsLost()
{
    // A window manager that loses the card's first map request, as openbox
    // does with one that comes while it is still starting.
    BoardSession s;
    Program wm;
    s.beforeProgram = [&](QString *why) {
        if (!wm.start(s.server, QStringLiteral(DROPMAPWM_EXE))
            || !waitUntil([&] { return wm.output().contains(QStringLiteral("ready")); })) {
            *why = QStringLiteral("the window manager did not take the screen; it said:\n") + wm.output();
            return false;
        }
        return true;
    };
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), QStringLiteral("the card: ") + why);
    const QString said = wm.output();
    E2E_VERIFY(said.contains(QStringLiteral("dropped 0x%1").arg(s.window, 0, 16)),
               QStringLiteral("the window manager lost no request of the card's; it said:\n") + said);
    // Later showings go through as usual.
    E2E_VERIFY(s.openBoard(&why), why);
    s.server.keyTap(XvfbServer::keysym("Escape"));
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.dockedPlace()), QStringLiteral("Esc did not dock; ") + s.state());
    E2E_VERIFY(s.program.isRunning(), s.state());
    wm.stop();
}

QTEST_GUILESS_MAIN(FocusTest)
#include "tst_e2e_focus.moc"
