// Pen gestures on the full-screen board, driven with real pointer and
// modifier keys through XTest and checked on the screen's pixels: freehand,
// Shift line, Ctrl rectangle, Alt arrow and the refusal of a short arrow; and
// under openbox the ellipse of a Tab or Ctrl+Shift drag, taken back and brought
// again with Ctrl+Z and Ctrl+Y, the white and the black board of W and K,
// each with its own strokes beside the frozen screen's, the arrow of a drag
// with A held (openbox takes Alt + drag), the numbered steps of N, counted
// back with Ctrl+Z, the eraser (E) and Delete that give back the frozen
// screen, taken back and brought again with Ctrl+Z and Ctrl+Y; and the inks
// at a key (not while a note is typed), the highlighter over the picture, and
// its width at Ctrl+wheel with the circle that shows it.
#include "boardsession.h"

#include "../missingtool.h"

#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <limits>
#include <numbers>
#include <vector>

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

// The numbered steps at `points` on `base`: within each disc only the
// disc's red and the digits' white, the digits there, and beyond every disc
// the picture. Waits until the screen is so; returns "" or what is wrong,
// and in `screen` the last look.
QString waitForMarkers(BoardSession &s, const QImage &base, const QList<QPoint> &points, const QString &name,
                       QImage *screen)
{
    const auto nearest = [&](QPointF p) {
        double d = 1e9;
        for (const QPoint &c : points)
            d = std::min(d, QLineF(p, QPointF(c)).length());
        return d;
    };
    const auto check = [&](const QImage &shot) -> QString {
        QList<int> digits(points.size(), 0);
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QPointF centre(x + 0.5, y + 0.5);
                const double d = nearest(centre);
                const QRgb now = shot.pixel(x, y) & 0xffffff;
                if (d > kMarkerRadius + 1.5 && now != (base.pixel(x, y) & 0xffffff))
                    return QStringLiteral("pixel %1,%2 changed away from the markers").arg(x).arg(y);
                if (d < kMarkerRadius - 1.5) {
                    if (now != red && now != white)
                        return QStringLiteral("pixel %1,%2 in a disc is %3").arg(x).arg(y).arg(now, 6, 16, QLatin1Char('0'));
                    for (int i = 0; i < points.size(); ++i)
                        if (now == white && QLineF(centre, QPointF(points[i])).length() < kMarkerRadius)
                            ++digits[i];
                }
            }
        for (int i = 0; i < points.size(); ++i)
            if (digits[i] < 10)
                return QStringLiteral("no digits on the disc at %1,%2").arg(points[i].x()).arg(points[i].y());
        return {};
    };
    QString problem;
    waitUntil([&] {
        *screen = s.server.grabScreen();
        problem = check(*screen);
        return problem.isEmpty();
    });
    if (problem.isEmpty())
        return {};
    return problem + QStringLiteral("; ") + s.evidence(*screen, base, name);
}

// Where the digits of the disc at `centre` are white: what tells one number
// from another.
QList<QPoint> digitsAt(const QImage &screen, QPoint centre)
{
    QList<QPoint> white;
    const int r = int(kMarkerRadius);
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            if (std::hypot(dx + 0.5, dy + 0.5) < kMarkerRadius - 1.5
                && (screen.pixel(centre + QPoint(dx, dy)) & 0xffffff) == xh::white)
                white.append(QPoint(dx, dy));
    return white;
}

DesktopSession *openbox()
{
    return new DesktopSession({QStringLiteral("openbox"), QStringLiteral("--config-file"),
                               QStringLiteral("/etc/xdg/openbox/rc.xml")});
}

// Distance from `p` to the nearest point of the polyline through `path`.
double distanceToPath(QPointF p, const QList<QPoint> &path)
{
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i + 1 < std::max(2, int(path.size())); ++i) {
        const QPointF a = path[i], b = path[std::min(i + 1, int(path.size()) - 1)];
        const QPointF d = b - a;
        const double len2 = QPointF::dotProduct(d, d);
        const double t = len2 > 0 ? std::clamp(QPointF::dotProduct(p - a, d) / len2, 0.0, 1.0) : 0.0;
        const QPointF q = a + d * t - p;
        best = std::min(best, std::hypot(q.x(), q.y()));
    }
    return best;
}

// Waits until the screen shows `frozen` where the eraser of radius `r`
// dragged along `path` surely reached and `drawn` where it surely did not;
// pixels at its edge may be either. Returns "" or what differs.
QString waitForErased(BoardSession &s, const QImage &frozen, const QImage &drawn, const QList<QPoint> &path, double r,
                      const QString &name)
{
    enum Want : char { Drawn, Frozen, EitherOne };
    const QSize size = drawn.size();
    std::vector<Want> want(std::size_t(size.width()) * std::size_t(size.height()), Drawn);
    QImage expected = drawn.convertToFormat(QImage::Format_RGB32);
    int given = 0, left = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const double d = distanceToPath(QPointF(x + 0.5, y + 0.5), path);
            Want &w = want[std::size_t(y) * std::size_t(size.width()) + std::size_t(x)];
            const bool inked = drawn.pixel(x, y) != frozen.pixel(x, y);
            if (d < r - 1) {
                w = Frozen;
                expected.setPixel(x, y, frozen.pixel(x, y));
                given += inked;
            } else if (d <= r + 1) {
                w = EitherOne;
            } else {
                left += inked;
            }
        }
    if (given == 0 || left == 0)
        return QStringLiteral("the eraser's path must cross ink and leave some (%1 inked pixels under it, %2 beside)")
            .arg(given)
            .arg(left);
    QImage screen;
    int wrong = 0;
    const bool same = waitUntil([&] {
        screen = s.server.grabScreen();
        if (screen.size() != size)
            return false;
        wrong = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const QRgb now = screen.pixel(x, y);
                switch (want[std::size_t(y) * std::size_t(size.width()) + std::size_t(x)]) {
                case Drawn: wrong += now != drawn.pixel(x, y); break;
                case Frozen: wrong += now != frozen.pixel(x, y); break;
                case EitherOne: wrong += now != drawn.pixel(x, y) && now != frozen.pixel(x, y); break;
                }
            }
        return wrong == 0;
    });
    if (same)
        return {};
    return QStringLiteral("%1 pixels wrong; ").arg(wrong) + s.evidence(screen, expected, name);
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
    void arrowWithAHeldUnderOpenbox();
    void numberedStepsUnderOpenbox();
    void keysTypedIntoANoteChooseNoTool();
    void eraserUnderOpenbox_data();
    void eraserUnderOpenbox();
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

void GesturesTest::arrowWithAHeldUnderOpenbox()
{
    // openbox moves the window on Alt + drag; A held is the arrow's other chord.
    const std::unique_ptr<DesktopSession> s(openbox());
    QString why;
    E2E_VERIFY(s->launch(QStringLiteral(VELLICOR_EXE), &why), why);
    E2E_VERIFY(s->openBoardAmong([&] { return s->panels(); }, QStringLiteral("a-arrow-board"), &why), why);

    const QPoint press(300, 400), release(560, 250);
    QVERIFY(gesture(s->server, {press, release}, {QStringLiteral("a")}).isEmpty());
    const QString after = s->waitForScreen(s->background, arrowShape(press, release), solid(red),
                                           QStringLiteral("a-arrow"));
    E2E_VERIFY(after.isEmpty(), after);
    E2E_VERIFY(s->program.isRunning(), s->state());
}

void GesturesTest::numberedStepsUnderOpenbox()
{
    const std::unique_ptr<DesktopSession> s(openbox());
    QString why;
    E2E_VERIFY(s->launch(QStringLiteral(VELLICOR_EXE), &why), why);
    E2E_VERIFY(s->openBoardAmong([&] { return s->panels(); }, QStringLiteral("steps-board"), &why), why);

    s->server.keyTap(XvfbServer::keysym("n"));
    const QList<QPoint> at{{200, 200}, {420, 260}, {640, 200}, {420, 460}};
    QList<QImage> shots;
    QImage screen;
    for (int i = 0; i < 3; ++i) {
        s->server.click(at[i]);
        const QString problem = waitForMarkers(*s, s->background, at.mid(0, i + 1),
                                               QStringLiteral("steps-%1").arg(i + 1), &screen);
        E2E_VERIFY(problem.isEmpty(), QStringLiteral("after click %1: ").arg(i + 1) + problem);
        shots.append(screen);
    }
    // 1, 2 and 3, each its own look.
    const QList<QPoint> one = digitsAt(shots[2], at[0]), two = digitsAt(shots[2], at[1]),
                        three = digitsAt(shots[2], at[2]);
    E2E_VERIFY(one != two && two != three && one != three, s->evidence(shots[2], s->background, "steps-numbers"));

    // Two taken back: the board as after the first click, exactly; the next
    // click is 2 again.
    ctrl(s->server, "z");
    ctrl(s->server, "z");
    const QString undone = waitForPicture(*s, shots[0], QStringLiteral("steps-undone"));
    E2E_VERIFY(undone.isEmpty(), QStringLiteral("after Ctrl+Z twice: ") + undone);
    s->server.click(at[3]);
    const QString again = waitForMarkers(*s, s->background, {at[0], at[3]}, QStringLiteral("steps-again"), &screen);
    E2E_VERIFY(again.isEmpty(), QStringLiteral("after the click: ") + again);
    E2E_VERIFY(digitsAt(screen, at[3]) == two, s->evidence(screen, shots[2], "steps-two-again"));
    E2E_VERIFY(s->program.isRunning(), s->state());
}

void GesturesTest::keysTypedIntoANoteChooseNoTool()
{
    const std::unique_ptr<DesktopSession> s(openbox());
    QString why;
    E2E_VERIFY(s->launch(QStringLiteral(VELLICOR_EXE), &why), why);
    E2E_VERIFY(s->openBoardAmong([&] { return s->panels(); }, QStringLiteral("note-keys-board"), &why), why);

    // "n", "a" and F1 typed into a note are the note's.
    E2E_VERIFY(s->openNoteEditor(QPoint(300, 150), &why), why);
    s->server.typeText(QStringLiteral("nan"));
    s->server.keyTap(XvfbServer::keysym("F1"));
    s->server.keyTap(XvfbServer::keysym("Return"));
    // The note placed: the editor's box gone beyond the note's own room.
    const QRect editorsRest(QPoint(300 + noteRoom.width(), 150), QSize(40, noteRoom.height()));
    E2E_VERIFY(waitUntil([&] { return imagesEqual(s->server.grabRect(editorsRest), s->background.copy(editorsRest)); }),
               QStringLiteral("the note editor stayed open; ") + s->state());
    const QImage withNote = s->server.grabScreen();
    // A click still draws nothing: the pen is the tool.
    const QPoint first(700, 450), second(500, 400);
    s->server.click(first);
    // N on the board chooses the numbered steps: the next click places 1,
    // and nothing came of the first.
    s->server.keyTap(XvfbServer::keysym("n"));
    s->server.click(second);
    QImage screen;
    const QString problem = waitForMarkers(*s, withNote, {second}, QStringLiteral("note-keys"), &screen);
    E2E_VERIFY(problem.isEmpty(), problem);
}

void GesturesTest::eraserUnderOpenbox_data()
{
    QTest::addColumn<bool>("xorg");
    QTest::newRow("Xvfb") << false;
    QTest::newRow("Xorg") << true;
}

void GesturesTest::eraserUnderOpenbox()
{
    QFETCH(bool, xorg);
    if (xorg && QStandardPaths::findExecutable(QStringLiteral("Xorg")).isEmpty())
        SKIP_OR_FAIL_IN_CI("Xorg is not installed (scripts/deps.sh installs xserver-xorg-core)");
    DesktopSession s({QStringLiteral("openbox"), QStringLiteral("--config-file"),
                      QStringLiteral("/etc/xdg/openbox/rc.xml")});
    s.server.setXorg(xorg);
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    E2E_VERIFY(s.openBoardAmong([&] { return s.panels(); }, QStringLiteral("eraser-board"), &why), why);

    // Two strokes that cross, and a rectangle.
    const QList<QPoint> across{{100, 300}, {700, 300}}, down{{400, 150}, {420, 520}};
    const QPoint corner(500, 380), opposite(650, 480);
    QVERIFY(gesture(s.server, across, {}).isEmpty());
    QVERIFY(gesture(s.server, down, {}).isEmpty());
    QVERIFY(gesture(s.server, {corner, opposite}, {QStringLiteral("Control_L")}).isEmpty());
    QList<QLineF> figures = polyline(across) + polyline(down) + rectangleOutline(corner, opposite);
    const QString drawnProblem =
        s.waitForScreen(s.background, strokeBand(figures, kInner, kOuter), solid(red), QStringLiteral("eraser-ink"));
    E2E_VERIFY(drawnProblem.isEmpty(), drawnProblem);
    const QImage drawn = s.server.grabScreen();

    // E, and a drag over where the strokes cross and over a side of the
    // rectangle: the frozen screen comes back exactly there. Meanwhile the
    // pointer is a ring as large as the eraser, centred on the hot spot.
    const auto pointerIsRing = [&] {
        QPoint hot;
        const QImage cursor = s.server.cursorImage(&hot);
        const int side = int(2 * kEraserRadius) + 2;
        return cursor.size() == QSize(side, side) && hot == QPoint(side / 2, side / 2)
            && qAlpha(cursor.pixel(side / 2, side / 2)) == 0 && qAlpha(cursor.pixel(side / 2, 1)) > 0;
    };
    E2E_VERIFY(!pointerIsRing(), QStringLiteral("the pen's pointer is a ring already"));
    s.server.keyTap(XvfbServer::keysym("e"));
    s.server.moveTo(QPoint(330, 250));
    E2E_VERIFY(waitUntil(pointerIsRing), QStringLiteral("the pointer is no ring of the eraser's size after E; ") + s.state());
    // One straight drag: no corner for merged pointer moves to cut.
    const QList<QPoint> rub{{340, 260}, {600, 470}};
    QVERIFY(gesture(s.server, rub, {}).isEmpty());
    const QString erasedProblem = waitForErased(s, s.background, drawn, rub, kEraserRadius, QStringLiteral("eraser-rubbed"));
    E2E_VERIFY(erasedProblem.isEmpty(), QStringLiteral("after the eraser's drag: ") + erasedProblem);
    const QImage erased = s.server.grabScreen();

    ctrl(s.server, "z");
    const QString undone = waitForPicture(s, drawn, QStringLiteral("eraser-undone"));
    E2E_VERIFY(undone.isEmpty(), QStringLiteral("after Ctrl+Z: ") + undone);
    ctrl(s.server, "y");
    const QString redone = waitForPicture(s, erased, QStringLiteral("eraser-redone"));
    E2E_VERIFY(redone.isEmpty(), QStringLiteral("after Ctrl+Y: ") + redone);

    // Delete: all the ink goes, the frozen screen stays.
    s.server.keyTap(XvfbServer::keysym("Delete"));
    const QString cleared = waitForPicture(s, s.background, QStringLiteral("eraser-all"));
    E2E_VERIFY(cleared.isEmpty(), QStringLiteral("after Delete: ") + cleared);
    ctrl(s.server, "z");
    const QString back = waitForPicture(s, erased, QStringLiteral("eraser-all-undone"));
    E2E_VERIFY(back.isEmpty(), QStringLiteral("after Delete and Ctrl+Z: ") + back);
    ctrl(s.server, "y");
    const QString again = waitForPicture(s, s.background, QStringLiteral("eraser-all-redone"));
    E2E_VERIFY(again.isEmpty(), QStringLiteral("after Delete, Ctrl+Z and Ctrl+Y: ") + again);

    // E again: the pen draws once more, with its own pointer.
    s.server.keyTap(XvfbServer::keysym("e"));
    E2E_VERIFY(waitUntil([&] { return !pointerIsRing(); }), QStringLiteral("the ring stays after E again"));
    const QList<QPoint> stroke{{150, 600}, {450, 600}};
    QVERIFY(gesture(s.server, stroke, {}).isEmpty());
    const QString pen = s.waitForScreen(s.background, strokeBand(polyline(stroke), kInner, kOuter), solid(red),
                                        QStringLiteral("eraser-pen-again"));
    E2E_VERIFY(pen.isEmpty(), QStringLiteral("after E again: ") + pen);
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
