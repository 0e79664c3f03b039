// Checks the end-to-end harness against a plain Xlib client, so that a
// failing program test can be told apart from a broken harness.
#include "xharness.h"
#include "../missingtool.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace xh;

namespace {

// Ways in which a drawn picture can be wrong. The test table carries them as int, and
// testPatternShowsChanges() casts each back before changed() applies it.
enum class Change { ShiftRight, ShiftDown, SwapRedBlue, Mirror, Upscale, OtherVariant };

// Returns an altered copy of the same size, so a comparison has to find the change in the pixels
// and cannot rely on the dimensions.
QImage changed(const QImage &pattern, Change change)
{
    switch (change) {
    case Change::ShiftRight:
        // The copied area starts one column left of the picture: pixel 5 of a row comes from pixel
        // 4, and column 0, which lies outside, is filled by QImage with zero pixels.
        return pattern.copy(-1, 0, pattern.width(), pattern.height());
    case Change::ShiftDown:
        return pattern.copy(0, -1, pattern.width(), pattern.height());
    case Change::SwapRedBlue:
        return pattern.rgbSwapped();
    case Change::Mirror:
        return pattern.mirrored(true, false);
    case Change::Upscale:
        // Enlarges the top left quarter. For 320x240 that is 160x120 pixels, and the default fast
        // scaling turns each of them into a 2x2 block.
        return pattern.copy(0, 0, pattern.width() / 2, pattern.height() / 2).scaled(pattern.size());
    case Change::OtherVariant:
        return testPattern(pattern.size(), 1);
    }
    // Reached only with a number outside the enum. The unchanged pattern then fails the test's
    // check that the pictures differ.
    return pattern;
}

// Lines of `text` that mean the same event, e.g. "button-press 1 at 10,20".
int countLines(const QString &text, const QString &start)
{
    int n = 0;
    // Only the start of a line is compared, so text after the coordinates, such as the modifier
    // state, does not matter.
    for (const QString &line : text.split(QLatin1Char('\n')))
        n += line.startsWith(start) ? 1 : 0;
    return n;
}

} // namespace

// Each test that needs a display starts its own server and probe as local objects, so rows share
// no windows, pointer position or output.
class HarnessTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest calls a slot ending in _data first, then the slot of the same name once per row, so
    // the two names must keep matching.
    void testPatternShowsChanges_data();
    void testPatternShowsChanges();
    void rootPictureRoundTrip_data();
    void rootPictureRoundTrip();
    void findsWindowsByTitle_data();
    void findsWindowsByTitle();
    void pointerInputArrives_data();
    void pointerInputArrives();
    void keyboardInputArrives_data();
    void keyboardInputArrives();

private:
    bool startProbe(XvfbServer &server, Program &probe, const QRect &geometry,
                    const QStringList &extra = {});
};

void HarnessTest::initTestCase()
{
    // QtTest runs this slot before the tests, so the folder is set before rootPictureRoundTrip()
    // saves a screen.
    setArtifactDirectory(QStringLiteral(E2E_ARTIFACT_DIR));
}

// Needs a server that is already started. True means the probe has reported its window as mapped;
// false means that it did not start or that the wait ran out.
bool HarnessTest::startProbe(XvfbServer &server, Program &probe, const QRect &geometry,
                             const QStringList &extra)
{
    const QString g = QStringLiteral("%1,%2,%3,%4")
                          .arg(geometry.x())
                          .arg(geometry.y())
                          .arg(geometry.width())
                          .arg(geometry.height());
    if (!probe.start(server, QStringLiteral(XPROBE_EXE), QStringList{QStringLiteral("--geometry"), g} + extra))
        return false;
    // Input sent before the window is on the screen would miss it, so callers go on only after
    // this line has appeared.
    return waitUntil([&] { return probe.output().contains(QLatin1String("mapped")); });
}

void HarnessTest::testPatternShowsChanges_data()
{
    QTest::addColumn<int>("change");
    QTest::newRow("shifted one pixel right") << int(Change::ShiftRight);
    QTest::newRow("shifted one pixel down") << int(Change::ShiftDown);
    QTest::newRow("red and blue swapped") << int(Change::SwapRedBlue);
    QTest::newRow("mirrored") << int(Change::Mirror);
    QTest::newRow("scaled up twice") << int(Change::Upscale);
    QTest::newRow("other variant") << int(Change::OtherVariant);
}

void HarnessTest::testPatternShowsChanges()
{
    QFETCH(int, change);
    const QImage pattern = testPattern(QSize(320, 240));
    QCOMPARE(pattern, testPattern(QSize(320, 240))); // the same every time
    const QImage other = changed(pattern, Change(change));
    QVERIFY(!imagesEqual(pattern, other));
    // Not just a few pixels: most of the picture shows the change.
    const int differing = countDifferences(pattern, other);
    // At 320x240 there are 76800 pixels, so more than 38400 must differ.
    QVERIFY2(differing > pattern.width() * pattern.height() / 2,
             qPrintable(QStringLiteral("only %1 pixels differ").arg(differing)));
}

// Each server the tests run on: Xvfb, and a real Xorg with the dummy video
// driver, whose screen takes its size from a modeline made for it.
static void addServerColumn()
{
    QTest::addColumn<bool>("xorg");
}

static void skipWithoutXorg(bool xorg)
{
    if (xorg && QStandardPaths::findExecutable(QStringLiteral("Xorg")).isEmpty())
        SKIP_OR_FAIL_IN_CI(QStringLiteral("Xorg is not installed (scripts/deps.sh installs xserver-xorg-core)"));
}

void HarnessTest::rootPictureRoundTrip_data()
{
    QTest::addColumn<QSize>("screenSize");
    // Adds its column after the size, so each row below gives the size first and the server flag
    // second.
    addServerColumn();
    QTest::newRow("1024x768") << QSize(1024, 768) << false;
    QTest::newRow("1280x1024") << QSize(1280, 1024) << false;
    QTest::newRow("Xorg 1024x768") << QSize(1024, 768) << true;
    QTest::newRow("Xorg 1280x1024") << QSize(1280, 1024) << true;
}

void HarnessTest::rootPictureRoundTrip()
{
    QFETCH(QSize, screenSize);
    QFETCH(bool, xorg);
    skipWithoutXorg(xorg);
    XvfbServer server(screenSize);
    server.setXorg(xorg);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // The patterns are built from the requested size, so a screen of another size is reported here
    // and not as a pixel difference.
    QCOMPARE(server.size(), screenSize);

    const QImage first = testPattern(screenSize, 0);
    server.paintRoot(first);
    QPoint diff;
    QImage screen = server.grabScreen();
    QVERIFY2(imagesEqual(screen, first, &diff),
             qPrintable(QStringLiteral("pixel %1,%2 is %3, painted %4; screen saved to %5")
                            .arg(diff.x())
                            .arg(diff.y())
                            .arg(pixelText(screen, diff), pixelText(first, diff),
                                 saveArtifact(screen, QStringLiteral("harness-root")))));

    // Both offsets are non-zero and unequal, so a grab that ignored or swapped them would not
    // match. Pixel 0,0 of both pictures is screen pixel 100,50.
    const QRect part(100, 50, 300, 200);
    QVERIFY(imagesEqual(server.grabRect(part), first.copy(part), &diff));

    // A second picture replaces the first completely.
    const QImage second = testPattern(screenSize, 1);
    server.paintRoot(second);
    QVERIFY(imagesEqual(server.grabScreen(), second, &diff));
}

void HarnessTest::findsWindowsByTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("_NET_WM_NAME") << QStringLiteral("Form1") << QStringList();
    // This title does not fit into Latin-1, so it must survive as UTF-8 all the way from the
    // probe's arguments to the search.
    QTest::newRow("Chinese _NET_WM_NAME") << QStringLiteral("屏幕画笔 测试") << QStringList();
    QTest::newRow("WM_NAME only") << QStringLiteral("Form1") << QStringList{QStringLiteral("--legacy-name")};
    QTest::newRow("inside a frame") << QStringLiteral("Form1") << QStringList{QStringLiteral("--framed")};
}

void HarnessTest::findsWindowsByTitle()
{
    QFETCH(QString, title);
    QFETCH(QStringList, options);
    XvfbServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // Painted before the probe starts, because the last check expects this picture where the
    // window was.
    server.paintRoot(testPattern(server.size()));

    const QRect geometry(200, 150, 120, 90);
    // Must stay the same colour as the 3366cc passed to the probe. Its three channels differ, so
    // swapped channels would show.
    const QRgb colour = qRgb(0x33, 0x66, 0xcc);
    // Declared after the server and therefore destroyed before it, while the display still exists.
    Program probe;
    QVERIFY(startProbe(server, probe,
                       geometry, QStringList{QStringLiteral("--title"), title, QStringLiteral("--color"),
                                             QStringLiteral("3366cc")} + options));

    const XWindow window = server.waitForWindow(title);
    QVERIFY2(window, qPrintable(server.describeWindows()));
    QVERIFY(server.isViewable(window));
    QCOMPARE(server.windowTitle(window), title);
    // Holds for the framed row too: the expected place is in screen coordinates, not relative to
    // the frame.
    QCOMPARE(server.windowGeometry(window), geometry);
    QCOMPARE(server.waitForWindowAt(title, geometry, 1000), window);
    // Titles must match as a whole: for "Form1", neither "Form" nor "Form1x" may find the window.
    QVERIFY(!server.findWindow(title.left(title.size() - 1)));
    QVERIFY(!server.findWindow(title + QLatin1Char('x')));

    QImage solid(geometry.size(), QImage::Format_RGB32);
    solid.fill(colour);
    QVERIFY(imagesEqual(server.grabRect(geometry), solid));

    probe.stop();
    QVERIFY(waitUntil([&] { return !server.findWindow(title); }));
    QVERIFY(imagesEqual(server.grabRect(geometry), testPattern(server.size()).copy(geometry)));
}

void HarnessTest::pointerInputArrives_data()
{
    addServerColumn();
    QTest::newRow("Xvfb") << false;
    QTest::newRow("Xorg") << true;
}

void HarnessTest::pointerInputArrives()
{
    QFETCH(bool, xorg);
    skipWithoutXorg(xorg);
    XvfbServer server;
    server.setXorg(xorg);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Program probe;
    QVERIFY(startProbe(server, probe, QRect(100, 100, 300, 200)));

    // The probe reports window coordinates. Its window starts at 100,100, so 150,160 on the screen
    // becomes 50,60.
    server.click(150, 160);
    QVERIFY2(waitUntil([&] { return probe.output().contains(QLatin1String("button-release 1 at 50,60")); }),
             qPrintable(probe.output()));
    // A release follows its press, so once the release has been seen this needs no wait of its
    // own.
    QVERIFY(probe.output().contains(QLatin1String("button-press 1 at 50,60")));

    // A different spot from the first click, so that click's lines are not counted among the two
    // expected here.
    server.doubleClick(110, 120);
    QVERIFY2(waitUntil([&] { return countLines(probe.output(), QStringLiteral("button-release 1 at 10,20")) == 2; }),
             qPrintable(probe.output()));
    QCOMPARE(countLines(probe.output(), QStringLiteral("button-press 1 at 10,20")), 2);

    server.drag(QPoint(120, 130), QPoint(300, 250), 5, Shift | Control, 3);
    QVERIFY2(waitUntil([&] { return probe.output().contains(QLatin1String("button-release 3 at 200,150")); }),
             qPrintable(probe.output()));
    // X reports the modifiers as they were just before the press, so they must already be down
    // when the button goes down.
    const QRegularExpression pressed(QStringLiteral("button-press 3 at 20,30 state (\\d+)"));
    const QRegularExpressionMatch m = pressed.match(probe.output());
    QVERIFY2(m.hasMatch(), qPrintable(probe.output()));
    const uint state = m.captured(1).toUInt();
    // Other bits may be set as well, so only these two are compared: a state of 21 (0x15) passes,
    // while 1, Shift alone, fails.
    QCOMPARE(state & 0x5u, 0x5u); // ShiftMask | ControlMask held during the drag
}

void HarnessTest::keyboardInputArrives_data()
{
    addServerColumn();
    QTest::newRow("Xvfb") << false;
    QTest::newRow("Xorg") << true;
}

void HarnessTest::keyboardInputArrives()
{
    QFETCH(bool, xorg);
    skipWithoutXorg(xorg);
    XvfbServer server;
    server.setXorg(xorg);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Program probe;
    QVERIFY(startProbe(server, probe, QRect(100, 100, 300, 200)));
    // The point lies inside the probe's window, which spans 100 to 399 across and 100 to 299 down.
    // It has to come before the first key.
    server.moveTo(200, 200); // keyboard focus follows the pointer without a window manager

    QVERIFY(server.typeText(QStringLiteral("aZ 1")));
    server.keyTapKeycode(49);
    // Typed last, so once its release is in the output the earlier keys are there too.
    server.keyTap(XvfbServer::keysym("F5"));
    QVERIFY2(waitUntil([&] { return probe.output().contains(QLatin1String("key-release 71 F5")); }),
             qPrintable(probe.output()));

    QStringList typed;
    for (const QString &line : probe.output().split(QLatin1Char('\n'))) {
        const QStringList words = line.split(QLatin1Char(' '));
        // A line such as "key-press 38 a" becomes "38=a". The word count is tested first so that
        // shorter lines are never indexed too far. Shift_L is left out because it is pressed only
        // to reach the capital Z.
        if (words.size() >= 3 && words[0] == QLatin1String("key-press") && words[2] != QLatin1String("Shift_L"))
            typed << words[1] + QLatin1Char('=') + words[2];
    }
    // Key codes of the servers' default PC keyboard map.
    QCOMPARE(typed, QStringList({QStringLiteral("38=a"), QStringLiteral("52=Z"), QStringLiteral("65=space"),
                                 QStringLiteral("10=1"), QStringLiteral("49=grave"), QStringLiteral("71=F5")}));
}

// Runs without a GUI application object, so the test process needs no display of its own before it
// starts its servers.
QTEST_GUILESS_MAIN(HarnessTest)
#include "tst_e2e_harness.moc"
