// Touch screens and styluses on the board, with real X input devices: a
// real Xorg (the dummy video driver) with devices of its inputtest driver,
// a ten-point touch screen and a stylus with pressure (and its eraser end),
// driven through the driver's sockets. Two fingers draw two strokes at once
// and Ctrl+Z takes them back one by one; a double tap on the card freezes
// the screen; a stylus's stroke grows wider as it is pressed harder, and its
// eraser end draws no ink; the palette that touch brings up takes back a
// stroke and puts the board away at a tap, its eraser erases under a
// finger and its white board shows white, saved without the palette; a
// pinch zooms round its midpoint, and a finger then draws where it shows.
#include "boardsession.h"
#include "inputtest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace xh;

namespace {

const QString kTouch = QStringLiteral("inputtest touch screen");
const QString kPen = QStringLiteral("inputtest Pen");
const QString kEraser = QStringLiteral("inputtest Pen Eraser");

// A session on Xorg with these inputtest devices, each connected once the
// program runs, under the window manager `wm` (none when empty).
struct TouchSession : DesktopSession
{
    explicit TouchSession(const QStringList &names, const QStringList &manager = {})
        : DesktopSession(manager)
    {
        if (manager.isEmpty())
            beforeProgram = {};
        server.setXorg(true);
        for (const QString &name : names) {
            if (name == kTouch)
                server.addTestDevice(name, {{QStringLiteral("DeviceType"), QStringLiteral("Touch")},
                                            {QStringLiteral("TouchCount"), QStringLiteral("10")}});
            else
                server.addTestDevice(name, {{QStringLiteral("DeviceType"), QStringLiteral("PointerAbsoluteProximity")},
                                            {QStringLiteral("PointerHasPressure"), QStringLiteral("true")}});
        }
        m_names = names;
    }
    bool start(QString *why)
    {
        if (!launch(QStringLiteral(VELLICOR_EXE), why))
            return false;
        for (const QString &name : m_names) {
            auto device = std::make_unique<InputTestDevice>();
            if (!device->connect(server.testDeviceSocket(name), server.size(), why))
                return false;
            devices.push_back(std::move(device));
        }
        return true;
    }
    InputTestDevice &device(const QString &name) { return *devices[std::size_t(m_names.indexOf(name))]; }

    std::vector<std::unique_ptr<InputTestDevice>> devices;

private:
    QStringList m_names;
};

// The points from `from` to `to` a few pixels apart, both ends included.
QList<QPointF> path(QPointF from, QPointF to)
{
    const int steps = std::max(1, int(QLineF(from, to).length() / 8));
    QList<QPointF> points;
    for (int i = 0; i <= steps; ++i)
        points.append(from + (to - from) * (double(i) / steps));
    return points;
}

QList<QLineF> segments(QPointF from, QPointF to)
{
    return {QLineF(from, to)};
}

std::function<Expect(QPointF)> bands(const QList<QLineF> &lines)
{
    return strokeBand(lines, kInner, kOuter);
}

void ctrl(XvfbServer &server, const char *key)
{
    server.keyPress(XvfbServer::keysym("Control_L"));
    server.keyTap(XvfbServer::keysym(key));
    server.keyRelease(XvfbServer::keysym("Control_L"));
}

// Where the palette comes up at first: the middle of the board's bottom
// edge, in as many rows as the board's width needs.
QRect paletteRoom(QSize screen)
{
    return QRect(0, screen.height() - 200, screen.width(), 200);
}

// The grey buttons of the palette (the width's, then every command's: the
// highlighter, the eraser, numbered steps, undo, redo, clear, the white and
// black boards, the previous and next page, zoom in, out and back, put away;
// none chosen yet) on the screen, row by row, left to right, found by their
// colour along a line near their top edge, above their words.
QList<QRect> paletteButtons(const QImage &screen)
{
    constexpr QRgb kButton = 0x505050, kPalette = 0x303030;
    constexpr int kRow = 44 + 6; // a button's height and the room between rows
    const QRect room = paletteRoom(screen.size());
    int top = -1;
    for (int y = room.top(); y <= room.bottom() && top < 0; ++y)
        for (int x = room.left(); x <= room.right() && top < 0; ++x)
            if ((screen.pixel(x, y) & 0xffffff) == kPalette)
                top = y;
    QList<QRect> buttons;
    if (top < 0)
        return buttons;
    for (int y = top + 12; y <= room.bottom(); y += kRow) {
        for (int x = room.left(); x <= room.right(); ++x) {
            if ((screen.pixel(x, y) & 0xffffff) != kButton)
                continue;
            const int start = x;
            while (x <= room.right() && (screen.pixel(x, y) & 0xffffff) == kButton)
                ++x;
            if (x - start >= 20)
                buttons.append(QRect(start, y - 4, x - start, 40));
        }
    }
    return buttons;
}

namespace Button {
enum { Width, Highlighter, Eraser, Steps, Undo, Redo, Clear, WhiteBoard, BlackBoard, PreviousPage, NextPage,
       ZoomIn, ZoomOut, ZoomReset, PutAway, Count };
}

// Waits until the palette's buttons are on the screen, all of them; returns
// "" with them in `buttons`, or what shows instead.
QString waitForPalette(TouchSession &s, QList<QRect> *buttons, const QString &tag)
{
    QImage screen;
    waitUntil([&] { return (*buttons = paletteButtons(screen = s.server.grabScreen())).size() == Button::Count; });
    if (buttons->size() == Button::Count)
        return {};
    return QStringLiteral("%1 of the palette's %2 grey buttons on the screen; ").arg(buttons->size()).arg(Button::Count)
        + s.evidence(screen, s.background, tag);
}

// How many pixels of column x, from y0 to y1, have the pen's colour.
int inkAcross(const QImage &screen, int x, int y0, int y1)
{
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        n += (screen.pixel(x, y) & 0xffffff) == red;
    return n;
}

} // namespace

class TouchTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void twoFingersDrawAtOnce_data();
    void twoFingersDrawAtOnce();
    void doubleTapOnCardFreezes();
    void stylusPressureAndEraserEnd();
    void paletteByTouch();
    void paletteToolsByTouch();
    void fingerDrawsWhereItShowsZoomed_data();
    void fingerDrawsWhereItShowsZoomed();
};

void TouchTest::initTestCase()
{
    const QString missing = prepareRun();
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

void TouchTest::twoFingersDrawAtOnce_data()
{
    QTest::addColumn<QStringList>("wm");
    QTest::newRow("no window manager") << QStringList();
    QTest::newRow("openbox") << QStringList{QStringLiteral("openbox"), QStringLiteral("--config-file"),
                                            QStringLiteral("/etc/xdg/openbox/rc.xml")};
}

void TouchTest::twoFingersDrawAtOnce()
{
    QFETCH(QStringList, wm);
    TouchSession s({kTouch}, wm);
    QString why;
    E2E_VERIFY(s.start(&why), why);
    E2E_VERIFY(s.openBoardAmong([] { return QRegion(); }, QStringLiteral("two-fingers-board"), &why), why);
    E2E_VERIFY(s.waitForKeyboard(&why), why);
    InputTestDevice &touch = s.device(kTouch);

    // Two strokes far apart, moving at the same time: each event of the
    // screen moves both points. The first finger lifts before the second.
    const QPointF a0(150, 150), a1(450, 250), b0(200, 500), b1(600, 420);
    const QList<QPointF> a = path(a0, a1), b = path(b0, b1);
    const int moves = int(std::max(a.size(), b.size()));
    touch.touch(1, InputTestDevice::Touch::Begin, a[0]);
    touch.touch(2, InputTestDevice::Touch::Begin, b[0]);
    for (int i = 1; i < moves; ++i) {
        touch.touch(1, InputTestDevice::Touch::Update, a[std::min<int>(i, int(a.size()) - 1)]);
        touch.touch(2, InputTestDevice::Touch::Update, b[std::min<int>(i, int(b.size()) - 1)]);
        E2E_VERIFY(touch.sync(), QStringLiteral("the touch screen's socket went away"));
    }
    touch.touch(1, InputTestDevice::Touch::End, a1);
    E2E_VERIFY(touch.sync(), QStringLiteral("the touch screen's socket went away"));
    touch.touch(2, InputTestDevice::Touch::End, b1);
    E2E_VERIFY(touch.sync(), QStringLiteral("the touch screen's socket went away"));

    // The palette comes up below them.
    const QRegion palette = paletteRoom(s.server.size());
    QString problem = s.waitForScreen(s.background, outside(palette, bands(segments(a0, a1) + segments(b0, b1))),
                                      solid(red), QStringLiteral("two-fingers"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("both strokes: ") + problem);

    // The stroke that ended last goes back first, then the other.
    ctrl(s.server, "z");
    problem = s.waitForScreen(s.background, outside(palette, bands(segments(a0, a1))), solid(red),
                              QStringLiteral("two-fingers-undo"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("after one Ctrl+Z: ") + problem);
    ctrl(s.server, "z");
    problem = s.waitForScreen(s.background, outside(palette, unchanged), solid(red),
                              QStringLiteral("two-fingers-undo-both"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("after two: ") + problem);
    ctrl(s.server, "y");
    problem = s.waitForScreen(s.background, outside(palette, bands(segments(a0, a1))), solid(red),
                              QStringLiteral("two-fingers-redo"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("after Ctrl+Y: ") + problem);
    E2E_VERIFY(s.program.isRunning(), s.state());
}

void TouchTest::doubleTapOnCardFreezes()
{
    TouchSession s({kTouch});
    QString why;
    E2E_VERIFY(s.start(&why), why);
    InputTestDevice &touch = s.device(kTouch);
    const QPointF at = QRectF(s.dockedPlace()).center();
    for (int tap = 0; tap < 2; ++tap) {
        touch.touch(10 + tap, InputTestDevice::Touch::Begin, at);
        touch.touch(10 + tap, InputTestDevice::Touch::End, at);
        E2E_VERIFY(touch.sync(), QStringLiteral("the touch screen's socket went away"));
    }
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.server.screenRect(), 10000),
               QStringLiteral("a double tap on the card did not open the board; ") + s.state());
    const QString problem = s.waitForScreen(s.background, unchanged, solid(red), QStringLiteral("double-tap-board"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("the board after a double tap: ") + problem);
}

void TouchTest::stylusPressureAndEraserEnd()
{
    TouchSession s({kPen, kEraser});
    QString why;
    E2E_VERIFY(s.start(&why), why);
    E2E_VERIFY(s.openBoard(&why), why);
    InputTestDevice &pen = s.device(kPen);
    InputTestDevice &eraser = s.device(kEraser);

    // A stroke from left to right pressed ever harder.
    const QPointF from(200, 300), to(700, 300);
    const QList<QPointF> ramp = path(from, to);
    pen.proximity(true, from, 0);
    pen.motion(from, 0.05);
    pen.button(1, true, from, 0.05);
    for (qsizetype i = 1; i < ramp.size(); ++i)
        pen.motion(ramp[i], 0.05 + 0.95 * double(i) / double(ramp.size() - 1));
    pen.button(1, false, to, 1.0);
    pen.proximity(false, to, 0);
    E2E_VERIFY(pen.sync(), QStringLiteral("the pen's socket went away"));

    // Thin where it was pressed lightly, the pen's whole width pressed hard,
    // and never thinner further along.
    const int y0 = int(from.y()) - 3, y1 = int(from.y()) + 3;
    const int left = int(from.x()) + 20, right = int(to.x()) - 20;
    QImage screen;
    waitUntil([&] {
        screen = s.server.grabScreen();
        return inkAcross(screen, right + 10, y0, y1) > 0;
    });
    const int light = inkAcross(screen, left, y0, y1);
    const int hard = inkAcross(screen, right, y0, y1);
    int last = light;
    for (int x = left; x <= right; ++x) {
        const int here = inkAcross(screen, x, y0, y1);
        E2E_VERIFY(here >= last && here > 0,
                   QStringLiteral("at x %1 the stroke is %2 px wide after %3 px; ").arg(x).arg(here).arg(last)
                       + s.evidence(screen, s.background, QStringLiteral("stylus-ramp")));
        last = here;
    }
    E2E_VERIFY(light < hard, QStringLiteral("as wide pressed lightly (%1 px) as hard (%2 px); ").arg(light).arg(hard)
                                 + s.evidence(screen, s.background, QStringLiteral("stylus-ramp")));

    // The eraser end across the board, then a stroke of the mouse: once that
    // shows, the eraser's input has been handled.
    const QPointF e0(250, 500), e1(650, 560);
    eraser.proximity(true, e0, 0);
    eraser.button(1, true, e0, 0.8);
    for (const QPointF &p : path(e0, e1))
        eraser.motion(p, 0.8);
    eraser.button(1, false, e1, 0.8);
    eraser.proximity(false, e1, 0);
    E2E_VERIFY(eraser.sync(), QStringLiteral("the eraser's socket went away"));
    const QPoint m0(150, 600), m1(500, 600);
    s.server.drag(m0, m1, 20);

    // The ramp as it was (its edge either way), the mouse's stroke, and no
    // ink of the eraser's.
    const auto expect = [&](QPointF p) {
        if (std::abs(p.y() - from.y()) <= 3 && p.x() >= from.x() - 3 && p.x() <= to.x() + 3)
            return Expect::Either;
        return bands({QLineF(m0, m1)})(p);
    };
    const QString problem = s.waitForScreen(s.background, expect, solid(red), QStringLiteral("stylus-eraser"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("after the eraser end's drag: ") + problem);
}

void TouchTest::paletteByTouch()
{
    TouchSession s({kTouch});
    QString why;
    E2E_VERIFY(s.start(&why), why);
    E2E_VERIFY(s.openBoard(&why), why);
    InputTestDevice &touch = s.device(kTouch);
    const auto tap = [&](QPoint at) {
        touch.touch(30, InputTestDevice::Touch::Begin, at);
        touch.touch(30, InputTestDevice::Touch::End, at);
        return touch.sync();
    };

    // A finger's stroke, and the palette beneath it.
    const QPointF a0(150, 200), a1(600, 300);
    const QList<QPointF> a = path(a0, a1);
    touch.touch(1, InputTestDevice::Touch::Begin, a[0]);
    for (const QPointF &p : a)
        touch.touch(1, InputTestDevice::Touch::Update, p);
    touch.touch(1, InputTestDevice::Touch::End, a1);
    E2E_VERIFY(touch.sync(), QStringLiteral("the touch screen's socket went away"));
    const QRegion room = paletteRoom(s.server.size());
    QString problem =
        s.waitForScreen(s.background, outside(room, bands(segments(a0, a1))), solid(red), QStringLiteral("palette-stroke"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("the stroke: ") + problem);
    QList<QRect> buttons;
    problem = waitForPalette(s, &buttons, QStringLiteral("palette"));
    E2E_VERIFY(problem.isEmpty(), problem);

    // Its undo takes the stroke back, drawing nothing where it is tapped.
    E2E_VERIFY(tap(buttons[Button::Undo].center()), QStringLiteral("the touch screen's socket went away"));
    problem = s.waitForScreen(s.background, outside(room, unchanged), solid(red), QStringLiteral("palette-undo"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("after a tap on its undo: ") + problem);

    // Its last button puts the board away.
    E2E_VERIFY(tap(buttons[Button::PutAway].center()), QStringLiteral("the touch screen's socket went away"));
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.dockedPlace(), 10000),
               QStringLiteral("a tap on its put-away button left the board up; ") + s.state());
}

void TouchTest::paletteToolsByTouch()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    TouchSession s({kTouch});
    s.environment.insert(QStringLiteral("HOME"), home.path());
    s.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    QString why;
    E2E_VERIFY(s.start(&why), why);
    E2E_VERIFY(s.openBoard(&why), why);
    E2E_VERIFY(s.waitForKeyboard(&why), why);
    InputTestDevice &touch = s.device(kTouch);
    const auto drag = [&](int id, QPointF from, QPointF to) {
        const QList<QPointF> points = path(from, to);
        touch.touch(id, InputTestDevice::Touch::Begin, points[0]);
        for (const QPointF &p : points)
            touch.touch(id, InputTestDevice::Touch::Update, p);
        touch.touch(id, InputTestDevice::Touch::End, to);
        return touch.sync();
    };
    const auto tap = [&](QPoint at) {
        touch.touch(30, InputTestDevice::Touch::Begin, at);
        touch.touch(30, InputTestDevice::Touch::End, at);
        return touch.sync();
    };
    const QString gone = QStringLiteral("the touch screen's socket went away");

    // A stroke, and the palette's buttons beneath it.
    const QPointF a0(150, 200), a1(600, 200);
    E2E_VERIFY(drag(1, a0, a1), gone);
    const QRegion room = paletteRoom(s.server.size());
    QString problem =
        s.waitForScreen(s.background, outside(room, bands(segments(a0, a1))), solid(red), QStringLiteral("tools-stroke"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("the stroke: ") + problem);
    QList<QRect> buttons;
    problem = waitForPalette(s, &buttons, QStringLiteral("tools-palette"));
    E2E_VERIFY(problem.isEmpty(), problem);

    // Its eraser: a finger across the stroke takes it away there, the rest stays.
    E2E_VERIFY(tap(buttons[Button::Eraser].center()), gone);
    E2E_VERIFY(drag(2, QPointF(375, 120), QPointF(375, 280)), gone);
    const auto erased = [&](QPointF p) {
        if (std::abs(p.x() - 375) <= 30)
            return std::abs(p.x() - 375) <= 2 ? Expect::Base : Expect::Either;
        return bands(segments(a0, a1))(p);
    };
    problem = s.waitForScreen(s.background, outside(room, erased), solid(red), QStringLiteral("tools-eraser"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("after the eraser's stroke: ") + problem);

    // Its white board: white all over but the palette.
    E2E_VERIFY(tap(buttons[Button::WhiteBoard].center()), gone);
    QImage white(s.server.size(), QImage::Format_RGB32);
    white.fill(Qt::white);
    problem = s.waitForScreen(white, outside(room, unchanged), solid(red), QStringLiteral("tools-white"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("after a tap on the white board: ") + problem);

    // Saved, the board is the white board alone.
    ctrl(s.server, "s");
    const QDir pictures(QDir(home.path()).filePath(QStringLiteral("Pictures")));
    QStringList files;
    QElapsedTimer t;
    t.start();
    while ((files = pictures.entryList({QStringLiteral("Vellicor *.png")}, QDir::Files)).isEmpty() && t.elapsed() < 10000)
        QTest::qWait(50);
    E2E_VERIFY(files.size() == 1, QStringLiteral("pictures: %1; ").arg(files.join(u',')) + s.state());
    const QImage saved(pictures.filePath(files[0]), "PNG");
    E2E_VERIFY(imagesEqual(saved, white), QStringLiteral("the saved board is not the white board alone; ")
                                               + s.evidence(saved, white, QStringLiteral("tools-saved")));
    E2E_VERIFY(s.program.isRunning(), s.state());
}

void TouchTest::fingerDrawsWhereItShowsZoomed_data()
{
    QTest::addColumn<bool>("byPinch"); // else by the = key with the pointer there
    QTest::newRow("zoomed by a pinch") << true;
    QTest::newRow("zoomed by =") << false;
}

void TouchTest::fingerDrawsWhereItShowsZoomed()
{
    QFETCH(bool, byPinch);
    TouchSession s({kTouch}, {QStringLiteral("openbox"), QStringLiteral("--config-file"),
                              QStringLiteral("/etc/xdg/openbox/rc.xml")});
    QString why;
    E2E_VERIFY(s.start(&why), why);
    const QString tag = byPinch ? QStringLiteral("pinch") : QStringLiteral("equal");
    E2E_VERIFY(s.openBoardAmong([] { return QRegion(); }, tag + QStringLiteral("-board"), &why), why);
    E2E_VERIFY(s.waitForKeyboard(&why), why);
    InputTestDevice &touch = s.device(kTouch);
    const QString gone = QStringLiteral("the touch screen's socket went away");

    // Two fingers 80 px apart go 160 px apart, each along the line between
    // them: 2x round their midpoint.
    const QPoint mid(400, 300);
    const int level = 2;
    if (byPinch) {
        const QList<QPointF> a = path(mid - QPoint(40, 0), mid - QPoint(80, 0));
        const QList<QPointF> b = path(mid + QPoint(40, 0), mid + QPoint(80, 0));
        touch.touch(1, InputTestDevice::Touch::Begin, a[0]);
        touch.touch(2, InputTestDevice::Touch::Begin, b[0]);
        E2E_VERIFY(touch.sync(), gone);
        for (qsizetype i = 1; i < a.size(); ++i) {
            touch.touch(1, InputTestDevice::Touch::Update, a[i]);
            touch.touch(2, InputTestDevice::Touch::Update, b[i]);
            E2E_VERIFY(touch.sync(), gone);
        }
        touch.touch(1, InputTestDevice::Touch::End, a.last());
        touch.touch(2, InputTestDevice::Touch::End, b.last());
        E2E_VERIFY(touch.sync(), gone);
    } else {
        s.server.moveTo(mid);
        s.server.keyTap(XvfbServer::keysym("equal"));
    }
    const QRect room = paletteRoom(s.server.size());
    std::optional<QPoint> shift;
    QImage screen;
    waitUntil([&] {
        screen = s.server.grabScreen();
        shift = zoomShift(screen, s.background, level, mid, room);
        return shift.has_value();
    }, 10000, 50);
    E2E_VERIFY(shift, QStringLiteral("the screen does not show the picture zoomed 2x round %1,%2; ").arg(mid.x()).arg(mid.y())
                          + s.evidence(screen, zoomedPicture(s.background, level, mid * (level - 1)), tag));

    // A finger's stroke on the zoomed view lands in the board where it showed.
    const QPoint from(200, 150), to(600, 250);
    const QList<QPointF> stroke = path(from, to);
    touch.touch(3, InputTestDevice::Touch::Begin, stroke[0]);
    for (const QPointF &p : stroke)
        touch.touch(3, InputTestDevice::Touch::Update, p);
    touch.touch(3, InputTestDevice::Touch::End, to);
    E2E_VERIFY(touch.sync(), gone);
    const auto onBoard = [&](QPoint at) { return (QPointF(*shift) + QPointF(at)) / level; };
    // Drawn at 2x, the stroke shows: then 0 brings the board back as it is.
    waitUntil([&] { return (s.server.grabScreen().pixel(mid.x(), 200) & 0xffffff) == red; }, 5000, 50);
    s.server.keyTap(XvfbServer::keysym("0"));
    const QString problem = s.waitForScreen(s.background, bands({QLineF(onBoard(from), onBoard(to))}), solid(red),
                                            tag + QStringLiteral("-drawn"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("after 0: ") + problem);
    E2E_VERIFY(s.program.isRunning(), s.state());
}

QTEST_GUILESS_MAIN(TouchTest)
#include "tst_e2e_touch.moc"
