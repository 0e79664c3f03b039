// The program's icon in an XEmbed system tray (trayer, a standalone one): it
// sits in the tray while the program runs, and its menu, opened with the
// right button, freezes the screen, brings the card up or ends the program
// as the program's own requests do, and a click on it brings the card up.
// Where no tray runs the program makes no icon (the other tests run it so).
#include "boardsession.h"
#include "../missingtool.h"

#include <QStandardPaths>
#include <QTest>

using namespace xh;

class TrayTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void iconSitsInTheTray();
    void menuRunsTheRequests_data();
    void menuRunsTheRequests();

private:
    // Starts the server, the tray (which takes _NET_SYSTEM_TRAY_S0) and
    // the program.
    bool launch(BoardSession &s, Program &tray, QString *why);
    // The program's icon window embedded in the tray: one that speaks
    // XEmbed (_XEMBED_INFO) inside the tray's panel. 0 if none.
    XWindow trayIcon(BoardSession &s, XWindow panel);
    // Right-clicks the icon and returns the menu's window (the program's
    // only top-level window besides the card, without a frame), or 0.
    XWindow openMenu(BoardSession &s, XWindow icon, QString *why);
};

void TrayTest::initTestCase()
{
    const QString missing = prepareRun();
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
        SKIP_OR_FAIL_IN_CI("trayer is not installed (scripts/deps.sh test installs it)");
}

bool TrayTest::launch(BoardSession &s, Program &tray, QString *why)
{
    s.beforeProgram = [&](QString *whyNot) {
        const QStringList arguments{QStringLiteral("--edge"),      QStringLiteral("top"),
                                    QStringLiteral("--align"),     QStringLiteral("right"),
                                    QStringLiteral("--widthtype"), QStringLiteral("request"),
                                    QStringLiteral("--height"),    QStringLiteral("24")};
        if (!tray.start(s.server, QStringLiteral("trayer"), arguments)) {
            *whyNot = QStringLiteral("cannot run trayer");
            return false;
        }
        if (!waitUntil([&] { return s.server.selectionOwner("_NET_SYSTEM_TRAY_S0") != 0; })) {
            *whyNot = QStringLiteral("trayer took no tray selection; it said:\n") + tray.output();
            return false;
        }
        return true;
    };
    return s.launch(QStringLiteral(VELLICOR_EXE), why);
}

XWindow TrayTest::trayIcon(BoardSession &s, XWindow panel)
{
    for (XWindow w : s.server.findWindows(messageTitle))
        if (!s.server.cardinals(w, "_XEMBED_INFO").isEmpty() && s.server.topLevel(w) == panel)
            return w;
    return 0;
}

XWindow TrayTest::openMenu(BoardSession &s, XWindow icon, QString *why)
{
    s.server.click(s.server.windowGeometry(icon).center(), 3);
    XWindow menu = 0;
    waitUntil([&] {
        for (XWindow w : s.server.stackingOrder())
            if (s.server.isViewable(w)
                && s.server.cardinals(w, "_NET_WM_PID") == QList<unsigned long>{(unsigned long)s.program.pid()}
                && w != s.server.topLevel(s.window) && s.server.isUndecorated(w))
                menu = w;
        return menu != 0;
    });
    if (!menu)
        *why = QStringLiteral("a right click on the tray's icon opened no menu; ") + s.state();
    return menu;
}

void TrayTest::iconSitsInTheTray()
{
    BoardSession s;
    Program tray;
    QString why;
    QVERIFY2(launch(s, tray, &why), qPrintable(why));
    const XWindow panel = s.server.findWindow(QStringLiteral("panel"));
    QVERIFY2(panel, qPrintable(s.state()));
    XWindow icon = 0;
    QVERIFY2(waitUntil([&] { return (icon = trayIcon(s, panel)) != 0; }),
             qPrintable(QStringLiteral("no icon of the program in the tray; ") + s.state()));
    // The tray gives its icons their place inside its panel.
    const QRect place = s.server.windowGeometry(icon);
    QVERIFY2(s.server.windowGeometry(panel).contains(place), qPrintable(s.state()));
    QVERIFY(place.width() > 0 && place.height() > 0);
    s.program.stop();
    tray.stop();
}

void TrayTest::menuRunsTheRequests_data()
{
    // The menu's row, top to bottom: 冻结屏幕, 显示使用说明, 退出程序; or
    // -1: a left click on the icon.
    QTest::addColumn<int>("item");
    QTest::newRow("freeze the screen") << 0;
    QTest::newRow("show the card") << 1;
    QTest::newRow("quit") << 2;
    QTest::newRow("click shows the card") << -1;
}

void TrayTest::menuRunsTheRequests()
{
    QFETCH(int, item);
    BoardSession s;
    Program tray;
    QString why;
    QVERIFY2(launch(s, tray, &why), qPrintable(why));
    const XWindow panel = s.server.findWindow(QStringLiteral("panel"));
    XWindow icon = 0;
    QVERIFY2(waitUntil([&] { return (icon = trayIcon(s, panel)) != 0; }),
             qPrintable(QStringLiteral("no icon of the program in the tray; ") + s.state()));
    const bool shows = item == 1 || item == -1;
    // Another program's window over the card, as a full-screen one hides it.
    Program cover;
    const QRect card = s.dockedPlace();
    const auto covered = [&] {
        return s.server.grabRect(card).pixel(card.width() / 2, card.height() / 2) == qRgb(0, 0, 255);
    };
    if (shows) {
        const QString geometry =
            QStringLiteral("%1,%2,%3,%4").arg(card.x()).arg(card.y()).arg(card.width()).arg(card.height());
        QVERIFY(cover.start(s.server, QStringLiteral(XPROBE_EXE),
                            {QStringLiteral("--title"), QStringLiteral("cover"), QStringLiteral("--geometry"), geometry,
                             QStringLiteral("--color"), QStringLiteral("0000ff")}));
        QVERIFY2(waitUntil(covered), qPrintable(QStringLiteral("the cover did not show; ") + s.state()));
    }
    if (item < 0) {
        s.server.click(s.server.windowGeometry(icon).center());
    } else {
        const XWindow menu = openMenu(s, icon, &why);
        QVERIFY2(menu, qPrintable(why));
        // Three rows of one height, without separators.
        const QRect rows = s.server.windowGeometry(menu);
        s.server.click(QPoint(rows.center().x(), rows.top() + rows.height() * (2 * item + 1) / 6));
    }
    if (item == 2) {
        QVERIFY2(s.program.waitForExit(),
                 qPrintable(QStringLiteral("退出程序 did not end the program; ") + s.state()));
        QCOMPARE(s.program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(s.program.exitCode(), 0);
        QVERIFY2(waitUntil([&] { return trayIcon(s, panel) == 0; }), qPrintable(s.state()));
    } else if (shows) {
        // The card comes up over the other window, where it was.
        QVERIFY2(waitUntil([&] { return s.server.stackingOrder().constLast() == s.server.topLevel(s.window); }),
                 qPrintable(QStringLiteral("the card did not come up; ") + s.state()));
        QCOMPARE(s.server.windowGeometry(s.window), card);
        QVERIFY2(waitUntil([&] { return !covered(); }),
                 qPrintable(QStringLiteral("the card is still hidden; ") + s.state()));
        cover.stop();
    } else {
        QVERIFY2(s.server.waitForWindowAt(boardTitle, s.server.screenRect()),
                 qPrintable(QStringLiteral("冻结屏幕 did not open the board; ") + s.state()));
        // The board shows the screen as it was once the menu had gone: the
        // root's picture everywhere but on the tray's panel.
        const QString wrong = s.waitForScreen(s.background, outside(s.server.windowGeometry(panel), unchanged),
                                              solid(red), QStringLiteral("tray-freeze"));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
    s.program.stop();
    tray.stop();
}

QTEST_GUILESS_MAIN(TrayTest)
#include "tst_e2e_tray.moc"
