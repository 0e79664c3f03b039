// Pen gestures on the full-screen board, driven with real pointer and
// modifier keys through XTest and checked on the screen's pixels: freehand,
// Shift line, Ctrl rectangle, Alt arrow and the refusal of a short arrow; and
// under openbox the ellipse of a Tab or Ctrl+Shift drag, taken back and brought
// again with Ctrl+Z and Ctrl+Y; and the inks at a key (not while a note is
// typed), the highlighter over the picture, and its width at Ctrl+wheel with
// the circle that shows it.
#include "boardsession.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace xh;

namespace {

// Holds `keys`, presses the left button at points[0] and moves in steps of
// a few pixels through the other points; after reaching points[i] it calls
// `atVertex(i)`, which may wait for the screen and returns a problem or "".
// The button is released at the last point, then the keys are let go.
QString gesture(XvfbServer &server, const QList<QPoint> &points, const QStringList &keys,
                const std::function<QString(int)> &atVertex = {})
{
    for (const QString &k : keys)
        server.keyPress(XvfbServer::keysym(k.toLatin1().constData()));
    server.moveTo(points[0]);
    server.press(1);
    QString problem;
    for (int i = 1; i < points.size() && problem.isEmpty(); ++i) {
        const QPoint from = points[i - 1], to = points[i];
        const int steps = std::max(1, int(QLineF(from, to).length() / 8));
        for (int s = 1; s <= steps; ++s)
            server.moveTo(from + (to - from) * s / steps);
        if (atVertex)
            problem = atVertex(i);
    }
    server.release(1);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        server.keyRelease(XvfbServer::keysym(it->toLatin1().constData()));
    return problem;
}


// The outline of the ellipse inscribed in the rectangle with corners a and b,
// classified like strokeBand. Pixels far from it are told apart cheaply:
// f(p) = |p - centre| in radii changes by at most 1 / (smaller radius) per
// pixel, so |f(p) - 1| times that radius is no more than p's distance.
std::function<Expect(QPointF)> ellipseOutline(QPoint a, QPoint b)
{
    const QRectF r = QRectF(a, b).normalized();
    const QPointF c = r.center();
    const double rx = r.width() / 2, ry = r.height() / 2;
    QList<QLineF> chords;
    constexpr int kChords = 720;
    const auto at = [&](int i) {
        const double t = 2 * std::numbers::pi * i / kChords;
        return QPointF(c.x() + rx * std::cos(t), c.y() + ry * std::sin(t));
    };
    for (int i = 0; i < kChords; ++i)
        chords.append(QLineF(at(i), at(i + 1)));
    const auto band = strokeBand(chords, kInner, kOuter);
    return [=](QPointF p) {
        const double f = std::hypot((p.x() - c.x()) / rx, (p.y() - c.y()) / ry);
        if (std::abs(f - 1) * std::min(rx, ry) > kOuter + 1)
            return Expect::Base;
        return band(p);
    };
}

void ctrl(XvfbServer &server, const char *key)
{
    server.keyPress(XvfbServer::keysym("Control_L"));
    server.keyTap(XvfbServer::keysym(key));
    server.keyRelease(XvfbServer::keysym("Control_L"));
}

// Waits until the screen equals `expected`; returns "" or what differs.
QString waitForPicture(BoardSession &s, const QImage &expected, const QString &name)
{
    QImage screen;
    const bool same = waitUntil([&] {
        screen = s.server.grabScreen();
        return imagesEqual(screen, expected);
    });
    if (same)
        return {};
    return QStringLiteral("%1 pixels differ; ").arg(countDifferences(screen, expected))
        + s.evidence(screen, expected, name);
}

} // namespace

class GesturesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void freehandStroke();
    void shiftLineLeavesNoPreview();
    void ctrlRectangleLeavesInteriorAlone();
    void altArrowHasSolidHead_data();
    void altArrowHasSolidHead();
    void shortArrowIsRefused_data();
    void shortArrowIsRefused();
    void ellipseUnderOpenbox_data();
    void ellipseUnderOpenbox();
    void inksUnderOpenbox();

private:
    bool openBoard(BoardSession &s, QString *why);
};

void GesturesTest::initTestCase()
{
    const QString missing = prepareRun();
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

bool GesturesTest::openBoard(BoardSession &s, QString *why)
{
    return s.launch(QStringLiteral(VELLICOR_EXE), why) && s.openBoard(why);
}

void GesturesTest::freehandStroke()
{
    BoardSession s;
    QString why;
    E2E_VERIFY(openBoard(s, &why), why);

    // Straight, upright, 45-degree and shallow pieces of one stroke.
    const QList<QPoint> path{{100, 120}, {300, 120}, {300, 260}, {180, 380}, {420, 330}};
    // Wait at every corner until the stroke has reached it, so that no
    // pointer move is merged across a corner.
    const QString problem = gesture(s.server, path, {}, [&](int i) {
        return s.waitForScreen(s.background, strokeBand(polyline(path.mid(0, i + 1)), kInner, kOuter), solid(red),
                               QStringLiteral("freehand-to-corner-%1").arg(i));
    });
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("while drawing: ") + problem);

    // The release adds nothing.
    const QString after = s.waitForScreen(s.background, strokeBand(polyline(path), kInner, kOuter), solid(red),
                                          QStringLiteral("freehand"));
    E2E_VERIFY(after.isEmpty(), QStringLiteral("after the release: ") + after);
    E2E_VERIFY(s.program.isRunning(), s.state());
}

void GesturesTest::shiftLineLeavesNoPreview()
{
    BoardSession s;
    QString why;
    E2E_VERIFY(openBoard(s, &why), why);

    // The pointer swings away from the final line first, so every earlier
    // preview lies elsewhere and would show if it were left behind.
    const QPoint press(200, 500), aside(420, 430), release(520, 650);
    const QString problem = gesture(s.server, {press, aside, release}, {QStringLiteral("Shift_L")}, [&](int i) {
        if (i != 1)
            return QString();
        // Exactly one preview: the XOR line from the press point to the pointer.
        return s.waitForScreen(s.background, strokeBand({QLineF(press, aside)}, kInner, kOuter), xorWith(red),
                               QStringLiteral("shift-preview"));
    });
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("while dragging: ") + problem);

    const QString after = s.waitForScreen(s.background, strokeBand({QLineF(press, release)}, kInner, kOuter), solid(red),
                                          QStringLiteral("shift-line"));
    E2E_VERIFY(after.isEmpty(), QStringLiteral("after the release: ") + after);
}

void GesturesTest::ctrlRectangleLeavesInteriorAlone()
{
    BoardSession s;
    QString why;
    E2E_VERIFY(openBoard(s, &why), why);

    const QPoint press(600, 150), aside(900, 200), release(760, 330);
    const QString problem = gesture(s.server, {press, aside, release}, {QStringLiteral("Control_L")}, [&](int i) {
        if (i != 1)
            return QString();
        return s.waitForScreen(s.background, strokeBand(rectangleOutline(press, aside), kInner, kOuter), xorWith(red),
                               QStringLiteral("ctrl-preview"));
    });
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("while dragging: ") + problem);

    // Outline only: the interior is part of the "unchanged" region.
    const QString after = s.waitForScreen(s.background, strokeBand(rectangleOutline(press, release), kInner, kOuter),
                                          solid(red), QStringLiteral("ctrl-rectangle"));
    E2E_VERIFY(after.isEmpty(), QStringLiteral("after the release: ") + after);
}

void GesturesTest::altArrowHasSolidHead_data()
{
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("release");
    QTest::newRow("right") << QPoint(400, 300) << QPoint(560, 300);
    QTest::newRow("up and left") << QPoint(600, 500) << QPoint(500, 400);
    QTest::newRow("down, a little right") << QPoint(300, 200) << QPoint(330, 360);
    // 20 pixels are 300 twips, the head's length: long enough.
    QTest::newRow("as long as the head") << QPoint(700, 200) << QPoint(712, 216);
}

void GesturesTest::altArrowHasSolidHead()
{
    QFETCH(QPoint, press);
    QFETCH(QPoint, release);
    BoardSession s;
    QString why;
    E2E_VERIFY(openBoard(s, &why), why);

    QVERIFY(gesture(s.server, {press, release}, {QStringLiteral("Alt_L")}).isEmpty());
    const auto arrow = arrowShape(press, release);
    const QString after = s.waitForScreen(s.background, arrow, solid(red),
                                          QStringLiteral("arrow-%1").arg(QTest::currentDataTag()));
    E2E_VERIFY(after.isEmpty(), after);
    E2E_VERIFY(!s.server.findWindow(messageTitle), s.server.describeWindows());
}

void GesturesTest::shortArrowIsRefused_data()
{
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("release");
    QTest::newRow("12 px right") << QPoint(400, 300) << QPoint(412, 300);
    // 285 twips, one pixel short of the head.
    QTest::newRow("19 px down") << QPoint(250, 600) << QPoint(250, 619);
}

void GesturesTest::shortArrowIsRefused()
{
    QFETCH(QPoint, press);
    QFETCH(QPoint, release);
    BoardSession s;
    QString why;
    E2E_VERIFY(openBoard(s, &why), why);

    QVERIFY(gesture(s.server, {press, release}, {QStringLiteral("Alt_L")}).isEmpty());
    const XWindow box = s.server.waitForWindow(messageTitle);
    E2E_VERIFY(box, QStringLiteral("no window titled %1 appeared; ").arg(messageTitle) + s.state());

    // A modal message takes the keyboard: Enter presses its OK button.
    E2E_VERIFY(s.server.waitForFocus(box), QStringLiteral("the message did not get the keyboard focus; ") + s.state());
    s.server.keyTap(XvfbServer::keysym("Return"));
    E2E_VERIFY(waitUntil([&] { return !s.server.isViewable(box); }),
               QStringLiteral("Enter did not close the message; ") + s.state());

    // No head, no final line: the last XOR preview stays on the board.
    const QString after = s.waitForScreen(s.background, strokeBand({QLineF(press, release)}, kInner, kOuter),
                                          xorWith(red), QStringLiteral("refused-%1").arg(QTest::currentDataTag()));
    E2E_VERIFY(after.isEmpty(), after);
    E2E_VERIFY(s.program.isRunning(), s.state());
}

void GesturesTest::ellipseUnderOpenbox_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("tab held") << QStringList{QStringLiteral("Tab")};
    QTest::newRow("ctrl+shift") << QStringList{QStringLiteral("Control_L"), QStringLiteral("Shift_L")};
}

void GesturesTest::ellipseUnderOpenbox()
{
    QFETCH(QStringList, keys);
    DesktopSession s({QStringLiteral("openbox"), QStringLiteral("--config-file"),
                      QStringLiteral("/etc/xdg/openbox/rc.xml")});
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    E2E_VERIFY(s.openBoardAmong([&] { return s.panels(); }, QStringLiteral("ellipse-board-") + tag, &why), why);

    // The pointer swings out beyond the final figure first, so that a
    // preview left behind would show outside it.
    const QPoint press(300, 200), aside(700, 520), release(560, 380);
    const QString problem = gesture(s.server, {press, aside, release}, keys, [&](int i) {
        if (i != 1)
            return QString();
        // Exactly one preview: the XOR ellipse from the press point to the pointer.
        return s.waitForScreen(s.background, ellipseOutline(press, aside), xorWith(red),
                               QStringLiteral("ellipse-preview-") + tag);
    });
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("while dragging: ") + problem);

    const QString after = s.waitForScreen(s.background, ellipseOutline(press, release), solid(red),
                                          QStringLiteral("ellipse-") + tag);
    E2E_VERIFY(after.isEmpty(), QStringLiteral("after the release: ") + after);
    const QImage drawn = s.server.grabScreen();

    ctrl(s.server, "z");
    const QString undone = waitForPicture(s, s.background, QStringLiteral("ellipse-undone-") + tag);
    E2E_VERIFY(undone.isEmpty(), QStringLiteral("after Ctrl+Z: ") + undone);
    ctrl(s.server, "y");
    const QString redone = waitForPicture(s, drawn, QStringLiteral("ellipse-redone-") + tag);
    E2E_VERIFY(redone.isEmpty(), QStringLiteral("after Ctrl+Y: ") + redone);
    E2E_VERIFY(s.program.isRunning(), s.state());
}

void GesturesTest::inksUnderOpenbox()
{
    DesktopSession s({QStringLiteral("openbox"), QStringLiteral("--config-file"),
                      QStringLiteral("/etc/xdg/openbox/rc.xml")});
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    E2E_VERIFY(s.openBoardAmong([&] { return s.panels(); }, QStringLiteral("inks-board"), &why), why);
    const auto tap = [&](const char *key, const char *modifier = nullptr) {
        if (modifier)
            s.server.keyPress(XvfbServer::keysym(modifier));
        s.server.keyTap(XvfbServer::keysym(key));
        if (modifier)
            s.server.keyRelease(XvfbServer::keysym(modifier));
    };

    // Y: yellow ink for the next stroke.
    tap("y");
    const QList<QPoint> first{{100, 150}, {300, 150}, {300, 260}};
    const QString drawingFirst = gesture(s.server, first, {}, [&](int i) {
        return s.waitForScreen(s.background, strokeBand(polyline(first.mid(0, i + 1)), kInner, kOuter),
                               solid(qRgb(255, 255, 0)), QStringLiteral("inks-yellow-to-corner-%1").arg(i));
    });
    E2E_VERIFY(drawingFirst.isEmpty(), QStringLiteral("while drawing: ") + drawingFirst);
    const QString yellow = s.waitForScreen(s.background, strokeBand(polyline(first), kInner, kOuter),
                                           solid(qRgb(255, 255, 0)), QStringLiteral("inks-yellow"));
    E2E_VERIFY(yellow.isEmpty(), yellow);

    // Letters typed into a note are the note's: the ink stays yellow.
    E2E_VERIFY(s.placeNote(QPoint(700, 560), QStringLiteral("gbr"), &why), why);
    const QImage noted = s.server.grabScreen();
    const QList<QPoint> second{{120, 330}, {320, 330}};
    QVERIFY(gesture(s.server, second, {}).isEmpty());
    const QString still = s.waitForScreen(noted, strokeBand(polyline(second), kInner, kOuter),
                                          solid(qRgb(255, 255, 0)), QStringLiteral("inks-after-note"));
    E2E_VERIFY(still.isEmpty(), still);
    const QImage before = s.server.grabScreen();

    // Shift+B: the blue highlighter, 20 pixels wide. Each pixel under it
    // keeps the darker of the tint and itself, also where the stroke
    // crosses itself and folds back.
    tap("b", "Shift_L");
    // Its band: half its width from the pointer's path, which passes within
    // half a pixel of the ideal one (the pointer moves in whole pixels).
    constexpr double kMarkerInner = 10 - 0.6, kMarkerOuter = 10 + 1.0;
    const auto marker = [](QRgb base) {
        return qRgb(std::min(qRed(base), 102), std::min(qGreen(base), 102), std::min(qBlue(base), 255));
    };
    const QList<QPoint> loop{{450, 120}, {650, 300}, {650, 140}, {450, 320}, {480, 220}, {680, 220}, {560, 110}};
    // At every corner until the stroke has reached it, so that no pointer
    // move is merged across a corner.
    const QString drawing = gesture(s.server, loop, {}, [&](int i) {
        return s.waitForScreen(before, strokeBand(polyline(loop.mid(0, i + 1)), kMarkerInner, kMarkerOuter), marker,
                               QStringLiteral("inks-highlighter-to-corner-%1").arg(i));
    });
    E2E_VERIFY(drawing.isEmpty(), QStringLiteral("while drawing: ") + drawing);
    const QString marked = s.waitForScreen(before, strokeBand(polyline(loop), kMarkerInner, kMarkerOuter), marker,
                                           QStringLiteral("inks-highlighter"));
    E2E_VERIFY(marked.isEmpty(), marked);
    const QImage highlighted = s.server.grabScreen();

    // Ctrl+wheel two notches up: 24, then 28 pixels, and a circle of that
    // size at the pointer for a moment, over the board and not in it.
    const QPoint pointer(820, 420);
    s.server.moveTo(pointer);
    s.server.keyPress(XvfbServer::keysym("Control_L"));
    for (int i = 0; i < 2; ++i) {
        s.server.press(4);
        s.server.release(4);
    }
    s.server.keyRelease(XvfbServer::keysym("Control_L"));
    QRgb atPointer = 0;
    QRect circle;
    QImage now;
    const bool shown = waitUntil([&] {
        now = s.server.grabScreen();
        atPointer = now.pixel(pointer) & 0xffffff;
        circle = QRect();
        for (int y = pointer.y() - 20; y <= pointer.y() + 20; ++y)
            for (int x = pointer.x() - 20; x <= pointer.x() + 20; ++x)
                if (now.pixel(x, y) != highlighted.pixel(x, y))
                    circle |= QRect(x, y, 1, 1);
        return atPointer == (qRgb(102, 102, 255) & 0xffffff) && circle.width() >= 28;
    });
    E2E_VERIFY(shown, QStringLiteral("no circle of the pen at the pointer: #%1 there, changes in %2,%3 %4x%5")
                          .arg(atPointer, 6, 16, QLatin1Char('0'))
                          .arg(circle.x())
                          .arg(circle.y())
                          .arg(circle.width())
                          .arg(circle.height())
                          + s.evidence(now, highlighted, QStringLiteral("inks-circle")));
    E2E_VERIFY(circle.width() <= 34 && circle.height() <= 34 && circle.contains(pointer),
               QStringLiteral("the circle is %1x%2").arg(circle.width()).arg(circle.height()));
    // It goes by itself and leaves the board as it was.
    const QString gone = waitForPicture(s, highlighted, QStringLiteral("inks-circle-gone"));
    E2E_VERIFY(gone.isEmpty(), QStringLiteral("the circle stayed: ") + gone);

    const QList<QPoint> wide{{420, 420}, {760, 180}};
    QVERIFY(gesture(s.server, wide, {}).isEmpty());
    const QString wider = s.waitForScreen(highlighted, strokeBand(polyline(wide), kMarkerInner + 4, kMarkerOuter + 4), marker,
                                          QStringLiteral("inks-highlighter-28"));
    E2E_VERIFY(wider.isEmpty(), wider);
    const QImage drawn = s.server.grabScreen();

    // One step each: taken back and brought again exactly.
    ctrl(s.server, "z");
    const QString undone = waitForPicture(s, highlighted, QStringLiteral("inks-undone"));
    E2E_VERIFY(undone.isEmpty(), QStringLiteral("after Ctrl+Z: ") + undone);
    ctrl(s.server, "z");
    const QString undoneTwice = waitForPicture(s, before, QStringLiteral("inks-undone-twice"));
    E2E_VERIFY(undoneTwice.isEmpty(), QStringLiteral("after the second Ctrl+Z: ") + undoneTwice);
    ctrl(s.server, "y");
    ctrl(s.server, "y");
    const QString redone = waitForPicture(s, drawn, QStringLiteral("inks-redone"));
    E2E_VERIFY(redone.isEmpty(), QStringLiteral("after Ctrl+Y twice: ") + redone);
    E2E_VERIFY(s.program.isRunning(), s.state());
}

QTEST_GUILESS_MAIN(GesturesTest)
#include "tst_e2e_gestures.moc"
