// Pen gestures on the board, through the main window's own pointer handlers:
// which (buttons, modifiers) draw what on a move and on a release, the one
// rubber band of a Shift, Ctrl or ellipse (Tab or Ctrl+Shift) drag, freehand
// polylines, and the state
// that carries from one gesture to the next.
//
// Each case runs on a board frozen from a known picture whose pixels differ
// from one another, and compares it with a canvas on which the figures that
// should be there were drawn one by one.

#include "app/form1.h"
#include "draw/arrow.h"
#include "draw/canvas.h"
#include "options/module1.h"
#include "testsupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QtTest>

#include <memory>

namespace {

using TestSupport::ModalCloser;
using TestSupport::pattern;

enum Kind { Nothing, Freehand, RectPreview, LinePreview, EllipsePreview, FinalLine, FinalRect, FinalEllipse, ArrowDrawn };

// The Tab key in a gesture: not touched, held down from before the press, or
// pressed and let go before it.
enum Tab { NoTab, TabHeld, TabLetGo };

enum class Path { Sums, Qt };

} // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Path)
Q_DECLARE_METATYPE(Tab)

class GesturesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void moveTable_data();
    void moveTable();
    void releaseTable_data();
    void releaseTable();
    void oneRubberBandAtATime_data();
    void oneRubberBandAtATime();
    void refusedHighlighterArrowKeepsItsRubberBand();
    void freehandIsOnePolyline_data();
    void freehandIsOnePolyline();
    void keyLetGoBeforeRelease_data();
    void keyLetGoBeforeRelease();
    void lastPreviewPointCarriesOver();
    void releaseTakesTheLastActiveWidth_data();
    void releaseTakesTheLastActiveWidth();
    void doubleClickSecondReleaseDrawsFromFirstPress_data();
    void doubleClickSecondReleaseDrawsFromFirstPress();

private:
    Gestures &g() { return m_form->board().gestures(); }
    const QImage &board() { return m_form->board().canvas().image(); }
    float tpp() const { return m_form->board().canvas().twipsPerPixelX(); }

    // A canvas like the board's, holding `image`, to draw the expectation on.
    Canvas expectation(const QImage &image) const;

    // Pointer events in pixels through Qt, the way the window receives them.
    void qtPress(QPointF px, Qt::MouseButton button, Qt::KeyboardModifiers mods);
    void qtMove(QPointF px, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods);
    void qtRelease(QPointF px, Qt::MouseButton button, Qt::KeyboardModifiers mods);
    // Tab down (or down and up again), as a key event to the window or
    // straight to the gestures.
    void tab(Path path, Tab tab);

    std::unique_ptr<Form1> m_form;
    std::unique_ptr<ModalCloser> m_modals;
};

void GesturesTest::init()
{
    m_modals = std::make_unique<ModalCloser>();
    m_form = TestSupport::makeBoard(TestSupport::patternPicture()).form;
    QVERIFY(TestSupport::showAndFreeze(*m_form)); // the pattern frozen into the board
    QCOMPARE(board().pixel(123, 45), pattern(123, 45));
    QCOMPARE(Module1::linewidth, int16_t(2));
    QCOMPARE(Module1::linecolor, Module1::kRed);
}

void GesturesTest::cleanup()
{
    QTestPrivate::qtestMouseButtons = Qt::NoButton;
    m_form.reset();
    m_modals.reset();
}

Canvas GesturesTest::expectation(const QImage &image) const
{
    Canvas c;
    c.setTwipsPerPixel(m_form->board().canvas().twipsPerPixelX(), m_form->board().canvas().twipsPerPixelY());
    c.setDevicePixelRatio(m_form->board().canvas().devicePixelRatio());
    c.image() = image.copy();
    return c;
}

void GesturesTest::qtPress(QPointF px, Qt::MouseButton button, Qt::KeyboardModifiers mods)
{
    QTest::mousePress(m_form.get(), button, mods, px.toPoint());
}

void GesturesTest::qtMove(QPointF px, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    // QTest's own move carries no modifiers; build the event the window
    // would get from the platform.
    QMouseEvent e(QEvent::MouseMove, px, m_form->mapToGlobal(px), Qt::NoButton, buttons, mods);
    QApplication::sendEvent(m_form.get(), &e);
}

void GesturesTest::qtRelease(QPointF px, Qt::MouseButton button, Qt::KeyboardModifiers mods)
{
    QTest::mouseRelease(m_form.get(), button, mods, px.toPoint());
}

void GesturesTest::tab(Path path, Tab tab)
{
    if (tab == NoTab)
        return;
    if (path == Path::Qt)
        QTest::keyPress(m_form.get(), Qt::Key_Tab);
    else
        g().keyChanged(Qt::Key_Tab, true);
    if (tab != TabLetGo)
        return;
    if (path == Path::Qt)
        QTest::keyRelease(m_form.get(), Qt::Key_Tab);
    else
        g().keyChanged(Qt::Key_Tab, false);
}

// ---------------------------------------------------------------------------

void GesturesTest::moveTable_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<int>("qtButtons");
    QTest::addColumn<int>("qtMods");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("shift");
    QTest::addColumn<bool>("drawing");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Tab>("tab");

    const int L = Qt::LeftButton, R = Qt::RightButton, M = Qt::MiddleButton;
    const int S = Qt::ShiftModifier, C = Qt::ControlModifier, A = Qt::AltModifier;
    struct Row {
        const char *name;
        int qtButtons, qtMods, button, shift;
        bool drawing;
        Kind kind;
        Tab tab = NoTab;
    } rows[] = {
        {"left: freehand", L, 0, 1, 0, true, Freehand},
        {"left+tab: ellipse", L, 0, 1, 0, true, EllipsePreview, TabHeld},
        {"left, tab let go: freehand", L, 0, 1, 0, true, Freehand, TabLetGo},
        {"left+ctrl+tab: rectangle", L, C, 1, 2, true, RectPreview, TabHeld},
        {"right+tab: nothing", R, 0, 2, 0, true, Nothing, TabHeld},
        {"left+ctrl: rectangle", L, C, 1, 2, true, RectPreview},
        {"left+shift: line", L, S, 1, 1, true, LinePreview},
        {"left+alt: line", L, A, 1, 4, true, LinePreview},
        {"left+shift+ctrl: ellipse", L, S | C, 1, 3, true, EllipsePreview},
        {"left+shift+alt: nothing", L, S | A, 1, 5, true, Nothing},
        {"left+ctrl+alt: nothing", L, C | A, 1, 6, true, Nothing},
        {"left+all three: nothing", L, S | C | A, 1, 7, true, Nothing},
        {"left+right: nothing", L | R, 0, 3, 0, true, Nothing},
        {"left+right+shift: nothing", L | R, S, 3, 1, true, Nothing},
        {"right+ctrl: nothing", R, C, 2, 2, true, Nothing},
        {"middle: nothing", M, 0, 4, 0, true, Nothing},
        {"no button: nothing", 0, 0, 0, 0, true, Nothing},
        {"left after the release: nothing", L, 0, 1, 0, false, Nothing},
        {"left+shift after the release: nothing", L, S, 1, 1, false, Nothing},
    };
    for (const Row &r : rows) {
        QTest::addRow("sums, %s", r.name) << Path::Sums << r.qtButtons << r.qtMods << r.button << r.shift
                                          << r.drawing << r.kind << r.tab;
        QTest::addRow("qt, %s", r.name) << Path::Qt << r.qtButtons << r.qtMods << r.button << r.shift
                                        << r.drawing << r.kind << r.tab;
    }
}

void GesturesTest::moveTable()
{
    QFETCH(Path, path);
    QFETCH(int, qtButtons);
    QFETCH(int, qtMods);
    QFETCH(int, button);
    QFETCH(int, shift);
    QFETCH(bool, drawing);
    QFETCH(Kind, kind);
    QFETCH(Tab, tab);

    Module1::linewidth = 4;
    const QImage before = board().copy();
    const QPointF p(40, 50), q(97, 83); // pixels
    const float px = float(p.x()) * tpp(), py = float(p.y()) * tpp();
    const float qx = float(q.x()) * tpp(), qy = float(q.y()) * tpp();

    this->tab(path, tab);
    if (path == Path::Qt) {
        qtPress(p, Qt::LeftButton, {});
        if (!drawing)
            qtRelease(p, Qt::LeftButton, {});
    } else {
        g().MouseDown(1, 0, px, py);
        if (!drawing)
            g().MouseUp(1, 0, px, py);
    }
    QVERIFY2(board() == before, "a press or a plain release drew something");
    QCOMPARE(g().drawing, drawing);

    if (path == Path::Qt)
        qtMove(q, Qt::MouseButtons(qtButtons), Qt::KeyboardModifiers(qtMods));
    else
        g().MouseMove(button, shift, qx, qy);

    Canvas expected = expectation(before);
    const Pen copy{Module1::kRed, 4, PenMode::Copy}, xorPen{Module1::kRed, 4, PenMode::Xor};
    switch (kind) {
    case Freehand:
        expected.line(px, py, qx, qy, copy);
        break;
    case RectPreview:
        expected.box(px, py, qx, qy, xorPen);
        break;
    case LinePreview:
        expected.line(px, py, qx, qy, xorPen);
        break;
    case EllipsePreview:
        expected.ellipse(px, py, qx, qy, xorPen);
        break;
    default:
        break;
    }
    QVERIFY2(board() == expected.image(), "the board is not what the move should have drawn");
    QVERIFY(g().moved);
    const bool preview = kind == RectPreview || kind == LinePreview || kind == EllipsePreview;
    QCOMPARE(g().lastx, preview ? qx : 0.0f);
    QCOMPARE(g().lasty, preview ? qy : 0.0f);
}

void GesturesTest::releaseTable_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<int>("qtButton");
    QTest::addColumn<int>("qtMods");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("shift");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("atPress"); // released where it was pressed
    QTest::addColumn<Tab>("tab");

    const int L = Qt::LeftButton, R = Qt::RightButton, M = Qt::MiddleButton;
    const int S = Qt::ShiftModifier, C = Qt::ControlModifier, A = Qt::AltModifier;
    struct Row {
        const char *name;
        int qtButton, qtMods, button, shift;
        Kind kind;
        bool atPress = false;
        Tab tab = NoTab;
    } rows[] = {
        {"tab: ellipse", L, 0, 1, 0, FinalEllipse, false, TabHeld},
        {"tab let go: nothing", L, 0, 1, 0, Nothing, false, TabLetGo},
        {"tab at the press point: a dot", L, 0, 1, 0, FinalEllipse, true, TabHeld},
        {"shift+ctrl at the press point: a dot", L, S | C, 1, 3, FinalEllipse, true},
        {"shift: line", L, S, 1, 1, FinalLine},
        {"ctrl: rectangle", L, C, 1, 2, FinalRect},
        {"alt: arrow", L, A, 1, 4, ArrowDrawn},
        {"right button with shift: line", R, S, 2, 1, FinalLine},
        {"middle button with ctrl: rectangle", M, C, 4, 2, FinalRect},
        {"no modifier: nothing", L, 0, 1, 0, Nothing},
        {"shift+ctrl: ellipse", L, S | C, 1, 3, FinalEllipse},
        {"shift+alt: nothing", L, S | A, 1, 5, Nothing},
        {"ctrl+alt: nothing", L, C | A, 1, 6, Nothing},
        {"all three: nothing", L, S | C | A, 1, 7, Nothing},
        {"shift at the press point: a dot", L, S, 1, 1, FinalLine, true},
        {"ctrl at the press point: a dot", L, C, 1, 2, FinalRect, true},
        {"no modifier at the press point: nothing", L, 0, 1, 0, Nothing, true},
    };
    for (const Row &r : rows) {
        QTest::addRow("sums, %s", r.name) << Path::Sums << r.qtButton << r.qtMods << r.button << r.shift << r.kind
                                          << r.atPress << r.tab;
        QTest::addRow("qt, %s", r.name) << Path::Qt << r.qtButton << r.qtMods << r.button << r.shift << r.kind
                                        << r.atPress << r.tab;
    }
}

void GesturesTest::releaseTable()
{
    QFETCH(Path, path);
    QFETCH(int, qtButton);
    QFETCH(int, qtMods);
    QFETCH(int, button);
    QFETCH(int, shift);
    QFETCH(Kind, kind);
    QFETCH(bool, atPress);
    QFETCH(Tab, tab);

    // A press and a release with no move between them: no move has set a
    // width yet, so whatever is drawn is 1 pixel wide.
    const QImage before = board().copy();
    const QPointF p(60, 70), r = atPress ? p : QPointF(130, 95);
    const float px = float(p.x()) * tpp(), py = float(p.y()) * tpp();
    const float rx = float(r.x()) * tpp(), ry = float(r.y()) * tpp();
    this->tab(path, tab);
    if (path == Path::Qt) {
        qtPress(p, Qt::MouseButton(qtButton), Qt::KeyboardModifiers(qtMods));
        qtRelease(r, Qt::MouseButton(qtButton), Qt::KeyboardModifiers(qtMods));
    } else {
        g().MouseDown(button, shift, px, py);
        g().MouseUp(button, shift, rx, ry);
    }

    QVERIFY(!g().drawing);
    QVERIFY(m_modals->seen.isEmpty());

    Canvas expected = expectation(before);
    const Pen pen{Module1::kRed, 1, PenMode::Copy};
    switch (kind) {
    case FinalLine: expected.line(px, py, rx, ry, pen); break;
    case FinalRect: expected.box(px, py, rx, ry, pen); break;
    case FinalEllipse: expected.ellipse(px, py, rx, ry, pen); break;
    case ArrowDrawn: {
        // No preview in this gesture: the head aims at the last preview
        // point of the run, the origin, so up and to the left of the press.
        QVERIFY(board() != before);
        const QPointF towards = -p / std::hypot(p.x(), p.y());
        const QPoint towardsOrigin = (p + towards * 10).toPoint();
        QCOMPARE(board().pixelColor(towardsOrigin), QColor(Qt::red));
        const QPoint awayFromOrigin = (p + QPointF(-10, 10)).toPoint();
        QCOMPARE(board().pixel(awayFromOrigin), before.pixel(awayFromOrigin));
        return;
    }
    default:
        break;
    }
    if (kind != Nothing)
        QVERIFY2(board() != before, "the release drew nothing");
    QVERIFY2(board() == expected.image(), "the board is not what the release should have drawn");
}

void GesturesTest::oneRubberBandAtATime_data()
{
    QTest::addColumn<QList<int>>("mods"); // modifier sum of each move
    QTest::addColumn<int>("width");
    QTest::addColumn<Kind>("figure");
    QTest::addColumn<Tab>("tab");
    // With the highlighter the rubber band is the XOR pen's as ever; the
    // final shape is the highlighter's.
    QTest::addColumn<bool>("highlighter");

    for (bool marker : {false, true})
        for (int width : marker ? QList<int>{20} : QList<int>{2, 6}) {
            const char *ink = marker ? "highlighter " : "";
            QTest::addRow("%sshift w%d", ink, width) << QList<int>{1, 1, 1, 1} << width << LinePreview << NoTab << marker;
            QTest::addRow("%sctrl w%d", ink, width) << QList<int>{2, 2, 2, 2} << width << RectPreview << NoTab << marker;
            QTest::addRow("%salt w%d", ink, width) << QList<int>{4, 4, 4, 4} << width << LinePreview << NoTab << marker;
            QTest::addRow("%sshift and alt in turn w%d", ink, width)
                << QList<int>{1, 4, 4, 1} << width << LinePreview << NoTab << marker;
            QTest::addRow("%stab w%d", ink, width) << QList<int>{0, 0, 0, 0} << width << EllipsePreview << TabHeld
                                                   << marker;
            QTest::addRow("%sctrl+shift w%d", ink, width)
                << QList<int>{3, 3, 3, 3} << width << EllipsePreview << NoTab << marker;
        }
}

void GesturesTest::oneRubberBandAtATime()
{
    QFETCH(QList<int>, mods);
    QFETCH(int, width);
    QFETCH(Kind, figure);
    QFETCH(Tab, tab);
    QFETCH(bool, highlighter);

    Module1::highlight = highlighter;
    (highlighter ? Module1::highlightwidth : Module1::linewidth) = int16_t(width);
    const QImage before = board().copy();
    // Twips that fall between pixel centres, and moves in every direction.
    const float sx = 1507, sy = 1733;
    const QList<QPointF> moves{{2011, 1733}, {3333.3, 2777.7}, {1000.4, 3500.6}, {2600.5, 1100.25}};

    const auto shape = [&](Canvas &c, float x, float y, Pen pen) {
        switch (figure) {
        case RectPreview: c.box(sx, sy, x, y, pen); break;
        case EllipsePreview: c.ellipse(sx, sy, x, y, pen); break;
        default: c.line(sx, sy, x, y, pen); break;
        }
    };

    this->tab(Path::Sums, tab);
    g().MouseDown(1, mods.first(), sx, sy);
    for (int i = 0; i < moves.size(); ++i) {
        const float x = float(moves[i].x()), y = float(moves[i].y());
        g().MouseMove(1, mods[i], x, y);

        Canvas expected = expectation(before);
        shape(expected, x, y, Pen{Module1::kRed, width, PenMode::Xor});
        QVERIFY2(board() == expected.image(), qPrintable(QString("not exactly one preview after move %1").arg(i + 1)));
    }

    // Alt hands the release to the arrow; the other figures leave only the
    // final shape when released at the last move point.
    if (mods.last() == 4) {
        if (!highlighter)
            return;
        // The highlighter's arrow takes its rubber band away first.
        const float x = float(moves.last().x()), y = float(moves.last().y());
        g().MouseUp(1, 4, x, y);
        Canvas expected = expectation(before);
        DrawArrow(expected, {sx, sy, x, y, x, y}, int16_t(width), Pen{Module1::kRed, width, PenMode::Copy, true});
        QVERIFY2(board() == expected.image(), "the highlighter's arrow is not alone on the board");
        return;
    }
    const float x = float(moves.last().x()), y = float(moves.last().y());
    g().MouseUp(1, mods.last(), x, y);
    Canvas expected = expectation(before);
    shape(expected, x, y, Pen{Module1::kRed, width, PenMode::Copy, highlighter});
    QVERIFY2(board() == expected.image(), "more than the final shape is left after the release");
    QVERIFY(!g().drawing);
}

void GesturesTest::refusedHighlighterArrowKeepsItsRubberBand()
{
    Module1::highlight = true;
    Module1::highlightwidth = 20; // a head of 1200 twips
    const QImage before = board().copy();
    g().MouseDown(1, 4, 1500, 1500);
    g().MouseMove(1, 4, 2500, 1600);
    g().MouseUp(1, 4, 2500, 1600);
    QCOMPARE(m_modals->seen.size(), 1);
    Canvas expected = expectation(before);
    expected.line(1500, 1500, 2500, 1600, Pen{Module1::kRed, 20, PenMode::Xor});
    QVERIFY2(board() == expected.image(), "the refused arrow's rubber band is not as it was");
    QVERIFY(g().drawing);
}

void GesturesTest::freehandIsOnePolyline_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<int>("width");

    for (int width : {2, 6}) {
        QTest::addRow("sums w%d", width) << Path::Sums << width;
        QTest::addRow("qt w%d", width) << Path::Qt << width;
    }
}

void GesturesTest::freehandIsOnePolyline()
{
    QFETCH(Path, path);
    QFETCH(int, width);

    Module1::linewidth = int16_t(width);
    const QImage before = board().copy();
    // The first move comes far from the press point.
    const QPointF press(30, 40);
    const QList<QPointF> moves{{150, 160}, {170, 90}, {60, 200}, {61, 201}, {240, 30}};

    if (path == Path::Qt) {
        qtPress(press, Qt::LeftButton, {});
        for (const QPointF &m : moves)
            qtMove(m, Qt::LeftButton, {});
        qtRelease(moves.last(), Qt::LeftButton, {});
    } else {
        g().MouseDown(1, 0, float(press.x()) * tpp(), float(press.y()) * tpp());
        for (const QPointF &m : moves)
            g().MouseMove(1, 0, float(m.x()) * tpp(), float(m.y()) * tpp());
        g().MouseUp(1, 0, float(moves.last().x()) * tpp(), float(moves.last().y()) * tpp());
    }

    Canvas expected = expectation(before);
    const Pen pen{Module1::kRed, width, PenMode::Copy};
    QPointF from = press;
    for (const QPointF &m : moves) {
        expected.line(float(from.x()) * tpp(), float(from.y()) * tpp(), float(m.x()) * tpp(), float(m.y()) * tpp(),
                      pen);
        from = m;
    }
    QVERIFY2(board() == expected.image(), "the stroke is not the polyline through the press and move points");
    // A freehand stroke records no preview point.
    QCOMPARE(g().lastx, 0.0f);
    QCOMPARE(g().lasty, 0.0f);
    QVERIFY(!g().drawing);
}

void GesturesTest::keyLetGoBeforeRelease_data()
{
    QTest::addColumn<int>("shift");
    QTest::newRow("shift") << 1;
    QTest::newRow("ctrl") << 2;
}

void GesturesTest::keyLetGoBeforeRelease()
{
    QFETCH(int, shift);

    Module1::linewidth = 4;
    const QImage before = board().copy();
    const float sx = 1500, sy = 1500;
    g().MouseDown(1, shift, sx, sy);
    g().MouseMove(1, shift, 2400, 2100);
    g().MouseMove(1, shift, 3000, 1950);
    // The key is let go: the drag draws freehand on from the last move point.
    g().MouseMove(1, 0, 3300, 2700);
    g().MouseMove(1, 0, 2700, 3300);
    g().MouseUp(1, 0, 2700, 3300);

    Canvas expected = expectation(before);
    const Pen xorPen{Module1::kRed, 4, PenMode::Xor}, copy{Module1::kRed, 4, PenMode::Copy};
    if (shift == 2)
        expected.box(sx, sy, 3000, 1950, xorPen);
    else
        expected.line(sx, sy, 3000, 1950, xorPen);
    expected.line(3000, 1950, 3300, 2700, copy);
    expected.line(3300, 2700, 2700, 3300, copy);
    QVERIFY2(board() == expected.image(), "the last preview and the freehand tail are not what the board shows");
    QVERIFY(!g().drawing);
}

void GesturesTest::lastPreviewPointCarriesOver()
{
    const QImage before = board().copy();
    // A Shift line to (3000, 1500).
    g().MouseDown(1, 1, 1500, 1500);
    g().MouseMove(1, 1, 3000, 1500);
    g().MouseUp(1, 1, 3000, 1500);
    // A freehand drag does not touch the last preview point...
    g().MouseDown(1, 0, 1500, 3000);
    g().MouseMove(1, 0, 2250, 3750);
    QCOMPARE(g().lastx, 3000.0f);
    QCOMPARE(g().lasty, 1500.0f);
    // ...so when Shift comes down during it, the first preview move "erases"
    // a line to that old point before drawing its own.
    g().MouseMove(1, 1, 3750, 3300);
    g().MouseUp(1, 0, 3750, 3300);

    Canvas expected = expectation(before);
    const Pen copy{Module1::kRed, 2, PenMode::Copy}, xorPen{Module1::kRed, 2, PenMode::Xor};
    expected.line(1500, 1500, 3000, 1500, copy);
    expected.line(1500, 3000, 2250, 3750, copy);
    expected.line(1500, 3000, 3000, 1500, xorPen);
    expected.line(1500, 3000, 3750, 3300, xorPen);
    QVERIFY(board() == expected.image());
    QCOMPARE(g().lastx, 3750.0f);
    QCOMPARE(g().lasty, 3300.0f);
}

void GesturesTest::releaseTakesTheLastActiveWidth_data()
{
    QTest::addColumn<int>("scenario");
    QTest::newRow("no move yet: 1 pixel") << 0;
    QTest::newRow("width of the drag's last move") << 1;
    QTest::newRow("width of an earlier gesture's move") << 2;
    QTest::newRow("an inactive move sets no width") << 3;
}

void GesturesTest::releaseTakesTheLastActiveWidth()
{
    QFETCH(int, scenario);

    const QImage before = board().copy();
    Canvas expected = expectation(before);
    switch (scenario) {
    case 0:
        Module1::linewidth = 6;
        g().MouseDown(1, 1, 1500, 1500);
        g().MouseUp(1, 1, 3000, 2250);
        expected.line(1500, 1500, 3000, 2250, Pen{Module1::kRed, 1, PenMode::Copy});
        break;
    case 1:
        // The width is changed between the last move and the release; the
        // release comes away from the last move point, so the preview stays.
        Module1::linewidth = 6;
        g().MouseDown(1, 1, 1500, 1500);
        g().MouseMove(1, 1, 2700, 1800);
        Module1::linewidth = 2;
        g().MouseUp(1, 1, 3000, 2250);
        expected.line(1500, 1500, 2700, 1800, Pen{Module1::kRed, 6, PenMode::Xor});
        expected.line(1500, 1500, 3000, 2250, Pen{Module1::kRed, 6, PenMode::Copy});
        break;
    case 2:
    case 3:
        Module1::linewidth = 6;
        g().MouseDown(1, 0, 600, 600);
        g().MouseMove(1, 0, 1200, 600);
        g().MouseUp(1, 0, 1200, 600);
        Module1::linewidth = 2;
        if (scenario == 2) {
            g().MouseDown(1, 2, 1500, 1500);
        } else {
            g().MouseDown(2, 2, 1500, 1500);
            g().MouseMove(2, 2, 2250, 2250); // right button: not active
        }
        g().MouseUp(1, 2, 3000, 2250);
        expected.line(600, 600, 1200, 600, Pen{Module1::kRed, 6, PenMode::Copy});
        expected.box(1500, 1500, 3000, 2250, Pen{Module1::kRed, 6, PenMode::Copy});
        break;
    }
    QVERIFY(board() == expected.image());
}

void GesturesTest::doubleClickSecondReleaseDrawsFromFirstPress_data()
{
    QTest::addColumn<int>("mods");
    QTest::addColumn<bool>("rect");
    QTest::newRow("shift") << int(Qt::ShiftModifier) << false;
    QTest::newRow("ctrl") << int(Qt::ControlModifier) << true;
}

void GesturesTest::doubleClickSecondReleaseDrawsFromFirstPress()
{
    QFETCH(int, mods);
    QFETCH(bool, rect);

    const QImage before = board().copy();
    const QPoint first(80, 60), second(84, 63), release(150, 120);
    // Press, release, double-click, release: the second press arrives only
    // as the double-click.
    QTest::mousePress(m_form.get(), Qt::LeftButton, {}, first);
    QTest::mouseRelease(m_form.get(), Qt::LeftButton, {}, first);
    QTest::mouseDClick(m_form.get(), Qt::LeftButton, {}, second);
    QTest::mouseRelease(m_form.get(), Qt::LeftButton, Qt::KeyboardModifiers(mods), release);

    Canvas expected = expectation(before);
    const Pen pen{Module1::kRed, 1, PenMode::Copy};
    const float fx = float(first.x()) * tpp(), fy = float(first.y()) * tpp();
    const float rx = float(release.x()) * tpp(), ry = float(release.y()) * tpp();
    if (rect)
        expected.box(fx, fy, rx, ry, pen);
    else
        expected.line(fx, fy, rx, ry, pen);
    QVERIFY2(board() == expected.image(), "the second release did not draw from the first press point");
    QCOMPARE(g().startx, fx);
    QCOMPARE(g().starty, fy);
}

QTEST_MAIN(GesturesTest)
#include "tst_gestures.moc"
