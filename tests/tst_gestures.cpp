// Pen gestures on the board, through the main window's own pointer handlers:
// which (buttons, modifiers) draw what on a move and on a release, the one
// rubber band of a Shift, Ctrl or ellipse (Tab or Ctrl+Shift) drag, freehand
// polylines, the eraser that E puts in the pen's place for a plain drag, and
// the state that carries from one gesture to the next; a stylus's width,
// from its pressure, along its stroke.
//
// Each case runs on a board frozen from a known picture whose pixels differ
// from one another, and compares it with a canvas on which the figures that
// should be there were drawn one by one.

#include "app/form1.h"
#include "draw/arrow.h"
#include "draw/canvas.h"
#include "draw/underlay.h"
#include "options/module1.h"
#include "testsupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QtTest>

#include <memory>

namespace {

using TestSupport::ModalCloser;
using TestSupport::pattern;

enum Kind { Nothing, Freehand, Erased, RectPreview, LinePreview, EllipsePreview, FinalLine, FinalRect, FinalEllipse,
            ArrowDrawn, MarkerDrawn };

// A held key of the chords (Tab, or A) in a gesture: not touched, held down
// from before the press, or pressed and let go before it.
enum Tab { NoTab, TabHeld, TabLetGo };

// Sums calls the Gestures handlers directly with twips and numeric button and modifier sums. Qt
// sends mouse events in pixels to the window, so it also covers the translation from event to
// sums.
enum class Path { Sums, Qt };

} // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Path)
Q_DECLARE_METATYPE(Tab)
Q_DECLARE_METATYPE(Tool)

class GesturesTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this pair by name around each data row, so every row gets a fresh window and
    // board.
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
    void pressureWidth_data();
    void pressureWidth();
    void stylusWidthFollowsPressure_data();
    void stylusWidthFollowsPressure();

private:
    Gestures &g() { return m_form->board().gestures(); }
    const QImage &board() { return m_form->board().canvas().image(); }
    float tpp() const { return m_form->board().canvas().twipsPerPixelX(); }

    // A canvas like the board's, holding `image`, to draw the expectation on.
    Canvas expectation(const QImage &image) const;
    // Chooses `tool` on the board. For the eraser, first puts ink over where
    // the cases draw, so that erasing shows. Returns the expectation's
    // canvas: the board as it is then, with what lies beneath in `under`.
    Canvas withTool(Path path, Tool tool, Underlay &under);

    // Pointer events in pixels through Qt, the way the window receives them.
    void qtPress(QPointF px, Qt::MouseButton button, Qt::KeyboardModifiers mods);
    void qtMove(QPointF px, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods);
    void qtRelease(QPointF px, Qt::MouseButton button, Qt::KeyboardModifiers mods);
    // Tab (or `key`) down, or down and up again, as a key event to the
    // window or straight to the gestures.
    void tab(Path path, Tab tab, int key = Qt::Key_Tab);
    // The tool a plain drag draws with: N on the window, or straight to the board.
    void choose(Path path, Tool tool);

    std::unique_ptr<Form1> m_form;
    std::unique_ptr<ModalCloser> m_modals;
};

void GesturesTest::init()
{
    // Made before the form, so it is already there while the window is built and shown.
    m_modals = std::make_unique<ModalCloser>();
    m_form = TestSupport::makeBoard(TestSupport::patternPicture()).form;
    QVERIFY(TestSupport::showAndFreeze(*m_form)); // the pattern frozen into the board
    // One sampled pixel shows that the known pattern reached the board. Without it, a gesture
    // could be compared against a blank picture.
    QCOMPARE(board().pixel(123, 45), pattern(123, 45));
    // Width and colour are globals and several tests assign the width, so a value left over from
    // the previous row would be caught here. The expected pens rely on both: red everywhere, and
    // width 2 in lastPreviewPointCarriesOver, which sets none itself.
    QCOMPARE(Module1::linewidth, int16_t(2));
    QCOMPARE(Module1::linecolor, Module1::kRed);
}

void GesturesTest::cleanup()
{
    // QTest remembers pressed buttons in a global. The Qt rows of moveTable that stay in the drag
    // press without releasing, and the left button would otherwise still count as held in the next
    // row.
    QTestPrivate::qtestMouseButtons = Qt::NoButton;
    // The form goes first, while the ModalCloser still exists, the reverse of the order in init().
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

Canvas GesturesTest::withTool(Path path, Tool tool, Underlay &under)
{
    Canvas expected = expectation(board());
    expected.setUnderlay(&under);
    choose(path, tool);
    if (tool == Tool::Eraser) {
        const Pen ink{Module1::kBlue, 3, PenMode::Copy};
        for (Canvas *c : {&m_form->board().canvas(), &expected})
            for (int y = 20; y < 230; y += 4)
                c->line(10 * tpp(), float(y) * tpp(), 260 * tpp(), float(y + 2) * tpp(), ink);
        m_form->board().history().endStep();
    }
    return expected;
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
    // sendEvent delivers synchronously, so the handler has finished when it returns and the board
    // can be compared at once. It also takes no ownership, which is why the event may live on the
    // stack.
    QApplication::sendEvent(m_form.get(), &e);
}

void GesturesTest::qtRelease(QPointF px, Qt::MouseButton button, Qt::KeyboardModifiers mods)
{
    QTest::mouseRelease(m_form.get(), button, mods, px.toPoint());
}

void GesturesTest::tab(Path path, Tab tab, int key)
{
    if (tab == NoTab)
        return;
    if (path == Path::Qt)
        QTest::keyPress(m_form.get(), Qt::Key(key));
    else
        g().keyChanged(key, true);
    if (tab != TabLetGo)
        return;
    if (path == Path::Qt)
        QTest::keyRelease(m_form.get(), Qt::Key(key));
    else
        g().keyChanged(key, false);
}

void GesturesTest::choose(Path path, Tool tool)
{
    if (tool == Tool::Pen)
        return;
    if (path == Path::Qt)
        QTest::keyClick(m_form.get(), tool == Tool::Eraser ? Qt::Key_E : Qt::Key_N);
    else
        m_form->board().setTool(tool);
    QCOMPARE(m_form->board().tool(), tool);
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
    QTest::addColumn<int>("heldKey");
    QTest::addColumn<Tool>("tool");

    const int L = Qt::LeftButton, R = Qt::RightButton, M = Qt::MiddleButton;
    const int S = Qt::ShiftModifier, C = Qt::ControlModifier, A = Qt::AltModifier;
    const int keyA = Qt::Key_A, tab = Qt::Key_Tab;
    const Tool E = Tool::Eraser;
    struct Row {
        const char *name;
        int qtButtons, qtMods, button, shift;
        bool drawing;
        Kind kind;
        Tab tab = NoTab;
        int key = Qt::Key_Tab;
        Tool tool = Tool::Pen;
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
        // A held: the arrow's line, where the window manager takes Alt + drag.
        {"left+A: line", L, 0, 1, 0, true, LinePreview, TabHeld, keyA},
        // The numbered steps draw nothing while dragging; every other chord
        // keeps the pen's figure.
        {"steps, left: nothing", L, 0, 1, 0, true, Nothing, NoTab, tab, Tool::Steps},
        {"steps, left+tab: ellipse", L, 0, 1, 0, true, EllipsePreview, TabHeld, tab, Tool::Steps},
        {"steps, left+A: line", L, 0, 1, 0, true, LinePreview, TabHeld, keyA, Tool::Steps},
        // The eraser takes the plain drag only.
        {"eraser, left: erases", L, 0, 1, 0, true, Erased, NoTab, tab, E},
        {"eraser, left+shift: line", L, S, 1, 1, true, LinePreview, NoTab, tab, E},
        {"eraser, left+ctrl: rectangle", L, C, 1, 2, true, RectPreview, NoTab, tab, E},
        {"eraser, left+tab: ellipse", L, 0, 1, 0, true, EllipsePreview, TabHeld, tab, E},
        {"eraser, left+shift+ctrl: ellipse", L, S | C, 1, 3, true, EllipsePreview, NoTab, tab, E},
        {"eraser, right: nothing", R, 0, 2, 0, true, Nothing, NoTab, tab, E},
        {"eraser, left after the release: nothing", L, 0, 1, 0, false, Nothing, NoTab, tab, E},
    };
    for (const Row &r : rows) {
        QTest::addRow("sums, %s", r.name) << Path::Sums << r.qtButtons << r.qtMods << r.button << r.shift
                                          << r.drawing << r.kind << r.tab << r.key << r.tool;
        QTest::addRow("qt, %s", r.name) << Path::Qt << r.qtButtons << r.qtMods << r.button << r.shift
                                        << r.drawing << r.kind << r.tab << r.key << r.tool;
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
    QFETCH(int, heldKey);
    QFETCH(Tool, tool);

    Module1::linewidth = 4;
    Underlay under;
    Canvas expected = withTool(path, tool, under);
    const QImage before = board().copy();
    const QPointF p(40, 50), q(97, 83); // pixels
    const float px = float(p.x()) * tpp(), py = float(p.y()) * tpp();
    const float qx = float(q.x()) * tpp(), qy = float(q.y()) * tpp();

    this->tab(path, tab, heldKey);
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

    const Pen copy{Module1::kRed, 4, PenMode::Copy}, xorPen{Module1::kRed, 4, PenMode::Xor};
    switch (kind) {
    case Freehand:
        expected.line(px, py, qx, qy, copy);
        break;
    case Erased:
        expected.erase(px, py, qx, qy, copy);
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
    QTest::addColumn<int>("heldKey");
    QTest::addColumn<Tool>("tool");

    const int L = Qt::LeftButton, R = Qt::RightButton, M = Qt::MiddleButton;
    const int S = Qt::ShiftModifier, C = Qt::ControlModifier, A = Qt::AltModifier;
    const int keyA = Qt::Key_A, tab = Qt::Key_Tab;
    const Tool E = Tool::Eraser;
    struct Row {
        const char *name;
        int qtButton, qtMods, button, shift;
        Kind kind;
        bool atPress = false;
        Tab tab = NoTab;
        int key = Qt::Key_Tab;
        Tool tool = Tool::Pen;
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
        {"A: arrow", L, 0, 1, 0, ArrowDrawn, false, TabHeld, keyA},
        // The numbered steps: a click places the next number where it was
        // pressed, also when the pointer moved away before the release.
        {"steps: a marker at the press point", L, 0, 1, 0, MarkerDrawn, false, NoTab, tab, Tool::Steps},
        {"steps, clicked in place: a marker", L, 0, 1, 0, MarkerDrawn, true, NoTab, tab, Tool::Steps},
        {"steps, right button: nothing", R, 0, 2, 0, Nothing, true, NoTab, tab, Tool::Steps},
        {"steps, shift: line", L, S, 1, 1, FinalLine, false, NoTab, tab, Tool::Steps},
        {"steps, A: arrow", L, 0, 1, 0, ArrowDrawn, false, TabHeld, keyA, Tool::Steps},
        {"eraser, no modifier: nothing", L, 0, 1, 0, Nothing, false, NoTab, tab, E},
        {"eraser at the press point: nothing", L, 0, 1, 0, Nothing, true, NoTab, tab, E},
        {"eraser, shift: line", L, S, 1, 1, FinalLine, false, NoTab, tab, E},
        {"eraser, ctrl: rectangle", L, C, 1, 2, FinalRect, false, NoTab, tab, E},
        {"eraser, tab: ellipse", L, 0, 1, 0, FinalEllipse, false, TabHeld, tab, E},
    };
    for (const Row &r : rows) {
        QTest::addRow("sums, %s", r.name) << Path::Sums << r.qtButton << r.qtMods << r.button << r.shift << r.kind
                                          << r.atPress << r.tab << r.key << r.tool;
        QTest::addRow("qt, %s", r.name) << Path::Qt << r.qtButton << r.qtMods << r.button << r.shift << r.kind
                                        << r.atPress << r.tab << r.key << r.tool;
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
    QFETCH(int, heldKey);
    QFETCH(Tool, tool);

    // A press and a release with no move between them: no move has set a
    // width yet, so whatever is drawn is 1 pixel wide. A marker is sized
    // from the pen chosen.
    Underlay under;
    Canvas expected = withTool(path, tool, under);
    const QImage before = board().copy();
    const QPointF p(60, 70), r = atPress ? p : QPointF(130, 95);
    const float px = float(p.x()) * tpp(), py = float(p.y()) * tpp();
    const float rx = float(r.x()) * tpp(), ry = float(r.y()) * tpp();
    this->tab(path, tab, heldKey);
    if (path == Path::Qt) {
        qtPress(p, Qt::MouseButton(qtButton), Qt::KeyboardModifiers(qtMods));
        qtRelease(r, Qt::MouseButton(qtButton), Qt::KeyboardModifiers(qtMods));
    } else {
        g().MouseDown(button, shift, px, py);
        g().MouseUp(button, shift, rx, ry);
    }

    QVERIFY(!g().drawing);
    QVERIFY(m_modals->seen.isEmpty());

    const Pen pen{Module1::kRed, 1, PenMode::Copy};
    switch (kind) {
    case FinalLine: expected.line(px, py, rx, ry, pen); break;
    case FinalRect: expected.box(px, py, rx, ry, pen); break;
    case FinalEllipse: expected.ellipse(px, py, rx, ry, pen); break;
    case MarkerDrawn: expected.marker(px, py, 1, Pen{Module1::kRed, Module1::linewidth, PenMode::Copy}); break;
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
    QTest::addColumn<Tool>("tool");

    for (int width : {2, 6}) {
        QTest::addRow("sums w%d", width) << Path::Sums << width << Tool::Pen;
        QTest::addRow("qt w%d", width) << Path::Qt << width << Tool::Pen;
        QTest::addRow("eraser, sums w%d", width) << Path::Sums << width << Tool::Eraser;
        QTest::addRow("eraser, qt w%d", width) << Path::Qt << width << Tool::Eraser;
    }
}

void GesturesTest::freehandIsOnePolyline()
{
    QFETCH(Path, path);
    QFETCH(int, width);
    QFETCH(Tool, tool);

    Module1::linewidth = int16_t(width);
    Underlay under;
    Canvas expected = withTool(path, tool, under);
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

    const Pen pen{Module1::kRed, width, PenMode::Copy};
    QPointF from = press;
    for (const QPointF &m : moves) {
        const float x1 = float(from.x()) * tpp(), y1 = float(from.y()) * tpp();
        const float x2 = float(m.x()) * tpp(), y2 = float(m.y()) * tpp();
        if (tool == Tool::Eraser)
            expected.erase(x1, y1, x2, y2, pen);
        else
            expected.line(x1, y1, x2, y2, pen);
        from = m;
    }
    QVERIFY(board() != before);
    QVERIFY2(board() == expected.image(), "the stroke is not the polyline through the press and move points");
    // A freehand stroke records no preview point.
    QCOMPARE(g().lastx, 0.0f);
    QCOMPARE(g().lasty, 0.0f);
    QVERIFY(!g().drawing);
}

void GesturesTest::keyLetGoBeforeRelease_data()
{
    // The modifier sum held during the press and the preview moves: 1 previews a line, 2 a
    // rectangle.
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
    // Two preview moves, so that the first is erased by the second. The one to (3000, 1950) then
    // stays, because the freehand moves that follow erase no preview.
    g().MouseMove(1, shift, 2400, 2100);
    g().MouseMove(1, shift, 3000, 1950);
    // The key is let go: the drag draws freehand on from the last move point.
    g().MouseMove(1, 0, 3300, 2700);
    g().MouseMove(1, 0, 2700, 3300);
    g().MouseUp(1, 0, 2700, 3300);

    Canvas expected = expectation(before);
    const Pen xorPen{Module1::kRed, 4, PenMode::Xor}, copy{Module1::kRed, 4, PenMode::Copy};
    // The order matters. Xor depends on the pixels beneath it, so the preview has to be drawn
    // before the freehand tail, which overwrites where they meet.
    if (shift == 2)
        expected.box(sx, sy, 3000, 1950, xorPen);
    else
        expected.line(sx, sy, 3000, 1950, xorPen);
    // The tail starts at the last preview point, not at the press at (1500, 1500): preview moves
    // also advance the point from which freehand goes on.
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
    // Released without a modifier, so no final line is drawn and the Xor preview stays on the
    // board.
    g().MouseUp(1, 0, 3750, 3300);

    Canvas expected = expectation(before);
    const Pen copy{Module1::kRed, 2, PenMode::Copy}, xorPen{Module1::kRed, 2, PenMode::Xor};
    // Drawn in the order of the gestures, since the Xor lines act on whatever the Copy lines left.
    // The third is the supposed erasure: it runs from the new press point (1500, 3000) to the old
    // preview point (3000, 1500), where no line was, and so becomes visible.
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
    // The number selects the case in the test's switch; scenarios 2 and 3 share one.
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
        // Set to 6 but with no move to pick it up, so the release still draws 1 pixel wide.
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
        // The stranded preview comes first and the final line over it, both 6 wide although the
        // setting is 2 by the time of the release.
        expected.line(1500, 1500, 2700, 1800, Pen{Module1::kRed, 6, PenMode::Xor});
        expected.line(1500, 1500, 3000, 2250, Pen{Module1::kRed, 6, PenMode::Copy});
        break;
    case 2:
    case 3:
        Module1::linewidth = 6;
        // A freehand gesture at width 6 leaves that width behind. The setting then drops to 2, but
        // with no active move after it the final box is still 6 wide.
        g().MouseDown(1, 0, 600, 600);
        g().MouseMove(1, 0, 1200, 600);
        g().MouseUp(1, 0, 1200, 600);
        Module1::linewidth = 2;
        if (scenario == 2) {
            g().MouseDown(1, 2, 1500, 1500);
        } else {
            g().MouseDown(2, 2, 1500, 1500);
            // If this move took the current setting, the box would come out 2 wide. It must not
            // draw a preview either, as the expectation has none.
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
    // The double-click lands a few pixels away from the first press, so a figure starting at (84,
    // 63) instead of (80, 60) would be noticed.
    const QPoint first(80, 60), second(84, 63), release(150, 120);
    // Press, release, double-click, release: the second press arrives only
    // as the double-click.
    QTest::mousePress(m_form.get(), Qt::LeftButton, {}, first);
    QTest::mouseRelease(m_form.get(), Qt::LeftButton, {}, first);
    QTest::mouseDClick(m_form.get(), Qt::LeftButton, {}, second);
    QTest::mouseRelease(m_form.get(), Qt::LeftButton, Qt::KeyboardModifiers(mods), release);

    Canvas expected = expectation(before);
    // No move comes in the whole sequence, so the width is 1.
    const Pen pen{Module1::kRed, 1, PenMode::Copy};
    const float fx = float(first.x()) * tpp(), fy = float(first.y()) * tpp();
    const float rx = float(release.x()) * tpp(), ry = float(release.y()) * tpp();
    if (rect)
        expected.box(fx, fy, rx, ry, pen);
    else
        expected.line(fx, fy, rx, ry, pen);
    QVERIFY2(board() == expected.image(), "the second release did not draw from the first press point");
    // The double-click must leave the stored start point alone, which is why the second release
    // still measures from the first press.
    QCOMPARE(g().startx, fx);
    QCOMPARE(g().starty, fy);
}

void GesturesTest::pressureWidth_data()
{
    QTest::addColumn<int>("penWidth");
    QTest::addColumn<qreal>("pressure");
    QTest::addColumn<int>("width");
    // The lightest touch: a third of the pen, never under a pixel.
    QTest::newRow("6 px, lightest") << 6 << 0.0 << 2;
    QTest::newRow("2 px, lightest") << 2 << 0.0 << 1;
    QTest::newRow("1 px, lightest") << 1 << 0.0 << 1;
    // Pressed hard: the pen's own width.
    QTest::newRow("6 px, hardest") << 6 << 1.0 << 6;
    QTest::newRow("2 px, hardest") << 2 << 1.0 << 2;
    QTest::newRow("6 px, half") << 6 << 0.5 << 4;
    // Out of range (a driver's rounding): held to the ends.
    QTest::newRow("6 px, below 0") << 6 << -0.25 << 2;
    QTest::newRow("6 px, above 1") << 6 << 1.5 << 6;
}

void GesturesTest::pressureWidth()
{
    QFETCH(int, penWidth);
    QFETCH(qreal, pressure);
    QFETCH(int, width);
    QCOMPARE(::pressureWidth(pressure, penWidth), width);
}

void GesturesTest::stylusWidthFollowsPressure_data()
{
    QTest::addColumn<QList<qreal>>("pressures");
    // Pressed ever harder along a stroke to the right, in small steps or in
    // one leap from the lightest touch to the hardest.
    QTest::newRow("ramp") << QList<qreal>{0.0, 0.1, 0.25, 0.4, 0.6, 0.8, 1.0};
    QTest::newRow("leap") << QList<qreal>{0.0, 1.0};
}

void GesturesTest::stylusWidthFollowsPressure()
{
    QFETCH(QList<qreal>, pressures);
    Module1::linewidth = 6;
    const QImage frozen = board().copy();
    QPointingDevice stylus(QStringLiteral("stylus"), 7, QInputDevice::DeviceType::Stylus,
                           QPointingDevice::PointerType::Pen,
                           QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
    const QPointF from(60, 200);
    const qreal length = 480;
    const auto send = [&](QEvent::Type type, QPointF at, qreal pressure, Qt::MouseButton button,
                          Qt::MouseButtons buttons) {
        QTabletEvent e(type, &stylus, at, m_form->mapToGlobal(at), pressure, 0, 0, 0, 0, 0, Qt::NoModifier, button,
                       buttons);
        QApplication::sendEvent(m_form.get(), &e);
    };
    send(QEvent::TabletPress, from, pressures[0], Qt::LeftButton, Qt::LeftButton);
    for (qsizetype i = 1; i < pressures.size(); ++i)
        send(QEvent::TabletMove, from + QPointF(length * qreal(i) / qreal(pressures.size() - 1), 0), pressures[i],
             Qt::NoButton, Qt::LeftButton);
    send(QEvent::TabletRelease, from + QPointF(length, 0), pressures.back(), Qt::LeftButton, Qt::NoButton);

    // The ink across each column of the stroke, away from its round ends.
    const auto across = [&](int x) {
        int n = 0;
        for (int y = int(from.y()) - 10; y <= int(from.y()) + 10; ++y)
            n += board().pixel(x, y) != frozen.pixel(x, y);
        return n;
    };
    const int first = int(from.x()) + 4, last = int(from.x() + length) - 4;
    QCOMPARE(across(first), ::pressureWidth(pressures.front(), 6));
    QCOMPARE(across(last), 6);
    // Never thinner further along, and never a step of more than a pixel.
    for (int x = first + 1; x <= last; ++x) {
        const int here = across(x), before = across(x - 1);
        QVERIFY2(here >= before && here - before <= 1,
                 qPrintable(QStringLiteral("%1 px at x %2 after %3").arg(here).arg(x).arg(before)));
    }
}

// Supplies main() with a QApplication, which the window needs, and runs the private slots. The
// .moc include is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(GesturesTest)
#include "tst_gestures.moc"
