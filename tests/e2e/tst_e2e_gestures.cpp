// Pen gestures on the full-screen board, driven with real pointer and
// modifier keys through XTest and checked on the screen's pixels: freehand,
// Shift line, Ctrl rectangle, Alt arrow and the refusal of a short arrow; and
// under openbox the ellipse of a Tab or Ctrl+Shift drag, taken back and brought
// again with Ctrl+Z and Ctrl+Y, and the white and the black board of W and K,
// each with its own strokes beside the frozen screen's.
#include "boardsession.h"

#include <QTest>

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
    void boardsKeepTheirInkUnderOpenbox_data();
    void boardsKeepTheirInkUnderOpenbox();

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

void GesturesTest::boardsKeepTheirInkUnderOpenbox_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<uint>("colour");
    QTest::newRow("W: white") << QStringLiteral("w") << uint(0xffffff);
    QTest::newRow("K: black") << QStringLiteral("k") << uint(black);
}

void GesturesTest::boardsKeepTheirInkUnderOpenbox()
{
    QFETCH(QString, key);
    QFETCH(uint, colour);
    DesktopSession s({QStringLiteral("openbox"), QStringLiteral("--config-file"),
                      QStringLiteral("/etc/xdg/openbox/rc.xml")});
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    const QString tag = key == QLatin1String("w") ? QStringLiteral("white") : QStringLiteral("black");
    E2E_VERIFY(s.openBoardAmong([&] { return s.panels(); }, QStringLiteral("sheets-board-") + tag, &why), why);

    // A stroke on the frozen screen.
    const QList<QPoint> onScreen{{100, 120}, {400, 120}};
    QVERIFY(gesture(s.server, onScreen, {}).isEmpty());
    QString problem = s.waitForScreen(s.background, strokeBand(polyline(onScreen), kInner, kOuter), solid(red),
                                      QStringLiteral("sheets-screen-") + tag);
    E2E_VERIFY(problem.isEmpty(), problem);
    const QImage strokeOnly = s.server.grabScreen();
    // A note typed there: its W and K are the note's letters, the board stays.
    const QPoint noteAt(600, 300);
    const QRect noteRoom(noteAt, QSize(60, 40));
    E2E_VERIFY(s.placeNote(noteAt, QStringLiteral("wk"), &why), why);
    problem = s.waitForScreen(s.background, outside(QRegion(noteRoom), strokeBand(polyline(onScreen), kInner, kOuter)),
                              solid(red), QStringLiteral("sheets-note-") + tag);
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("after the note: ") + problem);
    const QImage frozen = s.server.grabScreen();
    E2E_VERIFY(!imagesEqual(frozen.copy(noteRoom), s.background.copy(noteRoom)),
               QStringLiteral("the note does not show; ") + s.state());

    // The bare board, then a stroke on it in the pen's red.
    QImage bare(s.server.size(), QImage::Format_RGB32);
    bare.fill(QColor::fromRgb(colour));
    s.server.keyTap(XvfbServer::keysym(key.toLatin1().constData()));
    problem = waitForPicture(s, bare, QStringLiteral("sheets-bare-") + tag);
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("after ") + key + QStringLiteral(": ") + problem);
    const QList<QPoint> onBoard{{200, 500}, {600, 500}};
    QVERIFY(gesture(s.server, onBoard, {}).isEmpty());
    problem = s.waitForScreen(bare, strokeBand(polyline(onBoard), kInner, kOuter), solid(red),
                              QStringLiteral("sheets-drawn-") + tag);
    E2E_VERIFY(problem.isEmpty(), problem);
    const QImage board = s.server.grabScreen();

    // The key again: the frozen screen with its own stroke, pixel for pixel.
    s.server.keyTap(XvfbServer::keysym(key.toLatin1().constData()));
    problem = waitForPicture(s, frozen, QStringLiteral("sheets-back-") + tag);
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("back on the screen: ") + problem);
    // Taking back there takes back the screen's note, not the board's stroke.
    ctrl(s.server, "z");
    problem = waitForPicture(s, strokeOnly, QStringLiteral("sheets-screen-undone-") + tag);
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("after Ctrl+Z: ") + problem);
    ctrl(s.server, "y");
    problem = waitForPicture(s, frozen, QStringLiteral("sheets-screen-redone-") + tag);
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("after Ctrl+Y: ") + problem);

    // And once more the board with its stroke.
    s.server.keyTap(XvfbServer::keysym(key.toLatin1().constData()));
    problem = waitForPicture(s, board, QStringLiteral("sheets-again-") + tag);
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("the board again: ") + problem);
    E2E_VERIFY(s.program.isRunning(), s.state());
}

QTEST_GUILESS_MAIN(GesturesTest)
#include "tst_e2e_gestures.moc"
