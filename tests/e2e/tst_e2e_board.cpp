// Runs the real program on its own Xvfb and checks what a person would see:
// the docked usage card at start, and the full-screen board that a
// double-click opens with a copy of the screen.
#include "xharness.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace xh;

// Like QVERIFY2, but the message (a QString, which may save screenshots) is
// built only when the check fails, as in boardsession.h.
#ifndef E2E_VERIFY
#define E2E_VERIFY(condition, message)                                                                                 \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            QFAIL(qPrintable(message));                                                                                \
    } while (false)
#endif

namespace {

const QString mainTitle = QStringLiteral("Form1");
constexpr int twipsPerPixel = 15;

// Where the program docks its window: 2500 twips from the right edge and
// 4500 from the bottom, 2390 x 3500 twips large.
QRect dockedGeometry(QSize screen)
{
    const auto px = [](double twips) { return int(std::lround(twips / twipsPerPixel)); };
    return QRect(px(screen.width() * twipsPerPixel - 2500.0), px(screen.height() * twipsPerPixel - 4500.0),
                 px(2390), px(3500));
}

// One display with the program running on it; the program ends before the
// server does.
struct Session
{
    explicit Session(QSize size) : server(size) {}
    XvfbServer server;
    Program program;
    QImage background;
};

QString describeMismatch(XvfbServer &server, const QImage &screen, const QImage &expected, QPoint diff,
                         const QString &artifact, const QRect &ignore = QRect())
{
    QString text;
    if (screen.size() != expected.size()) {
        text = QStringLiteral("size %1x%2, expected %3x%4")
                   .arg(screen.width())
                   .arg(screen.height())
                   .arg(expected.width())
                   .arg(expected.height());
    } else {
        text = QStringLiteral("%1 pixels differ; first at %2,%3: %4 on screen, expected %5")
                   .arg(countDifferences(screen, expected, ignore))
                   .arg(diff.x())
                   .arg(diff.y())
                   .arg(pixelText(screen, diff), pixelText(expected, diff));
    }
    text += QStringLiteral("\nscreen saved to %1, expected picture to %2\nwindows:\n%3")
                .arg(saveArtifact(server.grabScreen(), artifact + QStringLiteral("-screen")),
                     saveArtifact(expected, artifact + QStringLiteral("-expected")), server.describeWindows());
    return text;
}

} // namespace

class BoardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startsDockedWithCard_data();
    void startsDockedWithCard();
    void doubleClickShowsSnapshot_data();
    void doubleClickShowsSnapshot();
    void secondDoubleClickKeepsSnapshot();

private:
    // Starts Xvfb, paints the test picture, runs the program and waits for
    // its docked window. Returns false with `why` filled on failure.
    bool launch(Session &s, XWindow *docked, QString *why);
    // Double-clicks the docked window and waits until the board covers the
    // screen showing the painted picture.
    bool openBoard(Session &s, XWindow docked, QString *why);

    QImage m_card;
};

void BoardTest::initTestCase()
{
    setArtifactDirectory(QStringLiteral(E2E_ARTIFACT_DIR));
    QVERIFY2(QFileInfo(QStringLiteral(VELLICOR_EXE)).isExecutable(),
             "program under test not found: " VELLICOR_EXE);
    QVERIFY2(m_card.load(QStringLiteral(VELLICOR_CARD_PNG)), "cannot load " VELLICOR_CARD_PNG);
    QCOMPARE(m_card.size(), QSize(159, 234));
    m_card = m_card.convertToFormat(QImage::Format_RGB32);
}

bool BoardTest::launch(Session &s, XWindow *docked, QString *why)
{
    if (!s.server.start(why))
        return false;
    s.background = testPattern(s.server.size(), 0);
    s.server.paintRoot(s.background);
    if (!s.program.start(s.server, QStringLiteral(VELLICOR_EXE))) {
        *why = QStringLiteral("cannot start " VELLICOR_EXE);
        return false;
    }
    *docked = s.server.waitForWindow(mainTitle, 10000);
    if (!*docked) {
        *why = QStringLiteral("no viewable window titled %1 appeared; windows:\n%2\nprogram %3, output:\n%4")
                   .arg(mainTitle, s.server.describeWindows(),
                        s.program.isRunning() ? QStringLiteral("running")
                                              : QStringLiteral("exited with %1").arg(s.program.exitCode()),
                        s.program.output());
        return false;
    }
    return true;
}

bool BoardTest::openBoard(Session &s, XWindow docked, QString *why)
{
    const QRect dock = s.server.windowGeometry(docked);
    // Let the program finish drawing its card before clicking it.
    const QImage behind = s.background.copy(dock);
    waitUntil([&] { return !imagesEqual(s.server.grabRect(dock), behind); }, 3000);

    s.server.doubleClick(dock.center());
    const QRect full = s.server.screenRect();
    if (!s.server.waitForWindowAt(mainTitle, full, 10000)) {
        *why = QStringLiteral("after a double-click on %1,%2 no window titled %3 covers the screen; windows:\n%4")
                   .arg(dock.center().x())
                   .arg(dock.center().y())
                   .arg(mainTitle, s.server.describeWindows());
        return false;
    }
    QImage screen;
    if (!waitUntil([&] { return imagesEqual(screen = s.server.grabScreen(), s.background); })) {
        QPoint diff;
        imagesEqual(screen, s.background, &diff);
        *why = QStringLiteral("the board does not show the screen as it was: ")
            + describeMismatch(s.server, screen, s.background, diff,
                               QStringLiteral("board-%1x%2").arg(full.width()).arg(full.height()));
        return false;
    }
    return true;
}

void BoardTest::startsDockedWithCard_data()
{
    QTest::addColumn<QSize>("screenSize");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("1024x768") << QSize(1024, 768) << QRect(857, 468, 159, 233);
    QTest::newRow("1280x1024") << QSize(1280, 1024) << QRect(1113, 724, 159, 233);
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QRect(1753, 780, 159, 233);
}

void BoardTest::startsDockedWithCard()
{
    QFETCH(QSize, screenSize);
    QFETCH(QRect, expected);
    QCOMPARE(dockedGeometry(screenSize), expected);

    Session s(screenSize);
    XWindow docked = 0;
    QString why;
    E2E_VERIFY(launch(s, &docked, &why), why);
    E2E_VERIFY(s.server.waitForWindowAt(mainTitle, expected, 5000),
               QStringLiteral("window at %1,%2 %3x%4; windows:\n%5")
                   .arg(s.server.windowGeometry(docked).x())
                   .arg(s.server.windowGeometry(docked).y())
                   .arg(s.server.windowGeometry(docked).width())
                   .arg(s.server.windowGeometry(docked).height())
                   .arg(s.server.describeWindows()));
    QVERIFY2(s.server.isUndecorated(docked), "the window asks for a window-manager frame");

    // The card, unscaled, from the window's top-left corner; its last row is
    // cut off by the window.
    const QImage card = m_card.copy(0, 0, expected.width(), expected.height());
    QImage shown;
    if (!waitUntil([&] { return imagesEqual(shown = s.server.grabRect(expected), card); })) {
        QPoint diff;
        imagesEqual(shown, card, &diff);
        QFAIL(qPrintable(QStringLiteral("the docked window does not show the card: ")
                         + describeMismatch(s.server, shown, card, diff,
                                            QStringLiteral("card-%1x%2")
                                                .arg(screenSize.width())
                                                .arg(screenSize.height()))));
    }
    // Everything around the window is still the painted picture.
    const QImage screen = s.server.grabScreen();
    QPoint diff;
    E2E_VERIFY(imagesEqualExcept(screen, s.background, expected, &diff),
               QStringLiteral("outside the window: ")
                   + describeMismatch(s.server, screen, s.background, diff, QStringLiteral("docked-outside"),
                                      expected));
    E2E_VERIFY(s.program.isRunning(), s.program.output());
}

void BoardTest::doubleClickShowsSnapshot_data()
{
    QTest::addColumn<QSize>("screenSize");
    QTest::newRow("1024x768") << QSize(1024, 768);
    QTest::newRow("1280x1024") << QSize(1280, 1024);
}

void BoardTest::doubleClickShowsSnapshot()
{
    QFETCH(QSize, screenSize);
    Session s(screenSize);
    XWindow docked = 0;
    QString why;
    E2E_VERIFY(launch(s, &docked, &why), why);
    E2E_VERIFY(openBoard(s, docked, &why), why);
    E2E_VERIFY(s.program.isRunning(), s.program.output());
}

void BoardTest::secondDoubleClickKeepsSnapshot()
{
    Session s(QSize(1024, 768));
    XWindow docked = 0;
    QString why;
    E2E_VERIFY(launch(s, &docked, &why), why);
    QElapsedTimer opening;
    opening.start();
    E2E_VERIFY(openBoard(s, docked, &why), why);
    const qint64 openingMs = opening.elapsed();

    // Change what lies under the board. The board covers the whole root, so
    // nothing on screen changes, but a fresh snapshot would now show it.
    s.server.paintRoot(testPattern(s.server.size(), 1));
    QPoint diff;
    QImage screen = s.server.grabScreen();
    E2E_VERIFY(imagesEqual(screen, s.background, &diff),
               QStringLiteral("the board does not cover the root: ")
                   + describeMismatch(s.server, screen, s.background, diff, QStringLiteral("board-cover")));

    const QPoint at(300, 250);
    // A note editor may open where the board was double-clicked.
    const QRect noteArea(at, QSize(200, 60));
    s.server.doubleClick(at);

    // Watch the screen for several times as long as the first snapshot took:
    // a second snapshot would show up in that time.
    const int watchMs = int(std::clamp<qint64>(3 * openingMs, 1500, 10000));
    QElapsedTimer watch;
    watch.start();
    while (watch.elapsed() < watchMs) {
        screen = s.server.grabScreen();
        if (!imagesEqualExcept(screen, s.background, noteArea, &diff))
            QFAIL(qPrintable(QStringLiteral("after the second double-click the screen changed %1 ms in: ")
                                 .arg(watch.elapsed())
                             + describeMismatch(s.server, screen, s.background, diff,
                                                QStringLiteral("second-double-click"), noteArea)));
        settle(50);
    }
    E2E_VERIFY(s.server.waitForWindowAt(mainTitle, s.server.screenRect(), 1000),
               QStringLiteral("the board no longer covers the screen; windows:\n") + s.server.describeWindows());
    E2E_VERIFY(s.program.isRunning(), s.program.output());
}

QTEST_GUILESS_MAIN(BoardTest)
#include "tst_e2e_board.moc"
