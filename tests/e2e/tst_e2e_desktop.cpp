// The program under real window managers: openbox with its default
// configuration (which moves windows on Alt + drag) and icewm, with its
// taskbar along the bottom of the screen.
//
// The docked window and the board are frameless tool windows that ask for no
// taskbar or pager entry and are never kept above other windows; the board
// holds the pointer while Alt is down, so Alt + drag draws an arrow instead
// of moving the window; the options dialog is an ordinary framed window whose
// close box destroys it, and when it goes the board has the keyboard again;
// the message box is modal.
#include "boardsession.h"

#include <QRegion>
#include <QTest>

#include <cmath>

using namespace xh;

class DesktopTest : public QObject
{
    Q_OBJECT

private slots:
    // Every test runs under each window manager of this table.
    void initTestCase_data();
    void initTestCase();
    void dockedWindowIsBareAndUnlisted();
    void boardCoversScreenUndecorated();
    void keysReachBoardAfterDoubleClickAndNote();
    void altDragDrawsArrowAndLeavesWindowInPlace();
    void optionsCloseBoxDestroysDialog();
    void keyboardReturnsToBoardWhenDialogGoes_data();
    void keyboardReturnsToBoardWhenDialogGoes();
    void messageBoxIsModalAndClosesWithReturn();

private:
    // The window manager of the current row: its command, and its name for
    // the names of screenshots.
    static QStringList windowManager();
    static QString tag(const char *what);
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
};

void DesktopTest::initTestCase_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::newRow("openbox") << QStringList{QStringLiteral("openbox"), QStringLiteral("--config-file"),
                                            QStringLiteral("/etc/xdg/openbox/rc.xml")};
    QTest::newRow("icewm") << QStringList{QStringLiteral("icewm")};
}

void DesktopTest::initTestCase()
{
    const QString missing = prepareRun(&m_card);
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

QStringList DesktopTest::windowManager()
{
    QFETCH_GLOBAL(QStringList, command);
    return command;
}

QString DesktopTest::tag(const char *what)
{
    return QStringLiteral("wm-%1-%2").arg(QLatin1String(what), windowManager().first());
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

void DesktopTest::dockedWindowIsBareAndUnlisted()
{
    DesktopSession s(windowManager());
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
    DesktopSession s(windowManager());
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
    DesktopSession s(windowManager());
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
    DesktopSession s(windowManager());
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
    DesktopSession s(windowManager());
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
    // Above the board, which is never kept on top.
    const auto dialogAboveBoard = [&] {
        const QList<XWindow> order = s.server.stackingOrder();
        return order.indexOf(frame) > order.indexOf(s.server.topLevel(s.window));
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
    DesktopSession s(windowManager());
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
    DesktopSession s(windowManager());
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
