// Pen gestures on the full-screen board, driven with real pointer and
// modifier keys through XTest and checked on the screen's pixels: freehand,
// Shift line, Ctrl rectangle, Alt arrow and the refusal of a short arrow.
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

QTEST_GUILESS_MAIN(GesturesTest)
#include "tst_e2e_gestures.moc"
