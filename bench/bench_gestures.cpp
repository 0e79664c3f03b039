// Cost of one pointer move on a 3840 x 2160 board: the drawing into the
// persistent image plus the repaint of the window from it, repainting only
// the rectangles the move touched against repainting the whole window.
// Also the time of one arrow at pen width 6 (a fan of 501 arcs), the CPU
// of a whole 500-move drag for each figure against a freehand drag of the
// same path, the same freehand path drawn by a finger and by a stylus with
// its pressure changing (with the history, as on the board) against the
// mouse, and the time of each frame while ten fingers draw at once; the
// eraser's drag goes over a freehand stroke of that path drawn first (not
// counted), and once over the bare frozen screen. Then the switch between
// the frozen screen and a white board (Board::showSheet) both ways, beside a
// plain fill and a plain copy of an image of the board's size; the time of a
// click that places a numbered step, and the time the help over the board
// takes to lay itself out and paint; the highlighter's drag beside freehand
// at the pen's width and at its own, with the pixels it repaints.
//
// Prints medians; never fails.

#include "draw/arrow.h"
#include "app/board.h"
#include "app/gestures.h"
#include "app/helpoverlay.h"
#include "draw/canvas.h"
#include "draw/history.h"
#include "draw/underlay.h"
#include "options/module1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <vector>

#include "benchutil.h"

namespace {

constexpr QSize kBoard(3840, 2160);
constexpr float kTpp = 15;

struct Window {
    QImage backingStore{kBoard, QImage::Format_RGB32};
    Underlay underlay; // as the board's: every paint keeps what lies beneath first
    Canvas canvas;
    QRegion dirty;
    bool fullRepaint = false;
    int markers = 0;
    Gestures gestures{GestureHost{&canvas, [this](const QRegion &r) { dirty += r; }, [](const QString &) {},
                                  [] {
                                      return Pen{Module1::linecolor,
                                                 Module1::highlight ? Module1::highlightwidth : Module1::linewidth,
                                                 PenMode::Copy, Module1::highlight};
                                  },
                                  [this] { return markers; }, [this] { ++markers; }}};
    qint64 repainted = 0;   // pixels handed to repaint() so far
    qint64 largestMove = 0; // the most of them in one repaint

    BoardHistory history{canvas};

    // `withHistory`: the history saves its tiles before each paint, as on
    // the board.
    explicit Window(bool withHistory = false)
    {
        canvas.ensureSize(kBoard);
        canvas.image().fill(Qt::darkCyan);
        canvas.setUnderlay(&underlay);
        if (withHistory)
            canvas.setBeforePaint([this](const QRegion &r, PenMode mode) { history.beforePaint(r, mode); });
    }
    // What the window's paint event does for the region handed to it.
    void repaint()
    {
        QPainter p(&backingStore);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        const QRegion region = fullRepaint ? QRegion(QRect(QPoint(0, 0), kBoard)) : dirty;
        qint64 area = 0;
        for (const QRect &r : region) {
            p.drawImage(r, canvas.image(), r);
            area += qint64(r.width()) * r.height();
        }
        repainted += area;
        largestMove = std::max(largestMove, area);
        dirty = QRegion();
    }
};

// Per-move cost (microseconds) of a drag with the given modifier state.
std::vector<double> dragMoves(int shift, bool fullRepaint, int length)
{
    Window w;
    w.fullRepaint = fullRepaint;
    std::vector<double> t;
    const float x0 = 1000 * kTpp, y0 = 600 * kTpp;
    w.gestures.MouseDown(Mouse::kLeft, shift, x0, y0);
    QElapsedTimer timer;
    for (int i = 1; i <= 200; ++i) {
        const float x = x0 + float(i % 50) * float(length) * kTpp / 50;
        const float y = y0 + float(i % 37) * float(length) * kTpp / 74;
        timer.start();
        w.gestures.MouseMove(Mouse::kLeft, shift, x, y);
        w.repaint();
        t.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    return t;
}

void report(const char *what, int shift)
{
    for (int length : {100, 400, 1600}) {
        const double part = median(dragMoves(shift, false, length));
        const double full = median(dragMoves(shift, true, length));
        std::printf("%-22s figure %4d px: touched-rect repaint %8.1f us, full-window repaint %8.1f us, ratio %6.1fx\n",
                    what, length, part, full, full / part);
    }
}

// CPU seconds the process has used, Qt's painting threads included.
double processCpu()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// What a drag over the board's tool meets: the frozen screen alone, or
// first a freehand stroke of the same path (for the eraser).
enum class Under { Bare, Stroke };

// A press, 500 moves and a release with each window's repaint, along a path
// that sweeps 1200 x 700 pixels, swinging back and forth as a hand does.
void drag(Window &w, int shift, Qt::Key held)
{
    const float x0 = 1000 * kTpp, y0 = 600 * kTpp;
    if (held != Qt::Key_unknown)
        w.gestures.keyChanged(held, true);
    w.gestures.MouseDown(Mouse::kLeft, shift, x0, y0);
    float x = x0, y = y0;
    for (int i = 1; i <= 500; ++i) {
        x = x0 + float(i) * 2.4f * kTpp + float(std::sin(i / 9.0)) * 40 * kTpp;
        y = y0 + float(i) * 1.4f * kTpp + float(std::cos(i / 7.0)) * 30 * kTpp;
        w.gestures.MouseMove(Mouse::kLeft, shift, x, y);
        w.repaint();
    }
    w.gestures.MouseUp(Mouse::kLeft, shift, x, y);
    w.repaint();
    if (held != Qt::Key_unknown)
        w.gestures.keyChanged(held, false);
}

// CPU milliseconds of that drag with `tool`.
double wholeDrag(int shift, Qt::Key held, Tool tool = Tool::Pen, Under beneath = Under::Bare,
                 bool withHistory = false)
{
    Window w(withHistory);
    if (beneath == Under::Stroke) {
        drag(w, 0, Qt::Key_unknown);
        w.history.endStep();
    }
    w.gestures.setTool(tool);
    const double start = processCpu();
    drag(w, shift, held);
    return (processCpu() - start) * 1000;
}

// A window whose board keeps a history, as the board does.
struct BoardWindow : Window {
    BoardHistory history{canvas};
    BoardWindow()
    {
        canvas.setBeforePaint([this](const QRegion &r, PenMode mode) { history.beforePaint(r, mode); });
    }
};

// A stylus pressed hard draws the mouse's canvas calls (the pen's width); one
// whose pressure goes up and down draws other widths, whose cost is the
// rasterizer's for those widths.
enum class Input { Mouse, Finger, Stylus, StylusVarying };

// The point of move i of wholeDrag's path, from (x0, y0).
QPointF pathPoint(int i, float x0, float y0)
{
    return {x0 + float(i) * 2.4f * kTpp + float(std::sin(i / 9.0)) * 40 * kTpp,
            y0 + float(i) * 1.4f * kTpp + float(std::cos(i / 7.0)) * 30 * kTpp};
}

// CPU milliseconds of wholeDrag's freehand path drawn by `input`: the same
// canvas calls, a mouse's through the pointer's gesture, a finger's as a
// stroke of its own, a stylus's pressed hard or with its pressure going up
// and down.
double inputDrag(Input input)
{
    BoardWindow w;
    const float x0 = 1000 * kTpp, y0 = 600 * kTpp;
    constexpr BoardHistory::StrokeId finger = 1;
    const double start = processCpu();
    if (input == Input::Finger)
        w.gestures.strokeBegin(finger, x0, y0);
    else
        w.gestures.MouseDown(Mouse::kLeft, 0, x0, y0);
    QPointF p;
    for (int i = 1; i <= 500; ++i) {
        p = pathPoint(i, x0, y0);
        if (input == Input::Finger) {
            w.history.setStroke(finger);
            w.gestures.strokeMove(finger, float(p.x()), float(p.y()));
            w.history.setStroke(BoardHistory::kPointer);
        } else {
            if (input == Input::Stylus)
                w.gestures.setWidth(pressureWidth(1.0, Module1::linewidth));
            else if (input == Input::StylusVarying)
                w.gestures.setWidth(pressureWidth(0.5 + 0.5 * std::sin(i / 13.0), Module1::linewidth));
            w.gestures.MouseMove(Mouse::kLeft, 0, float(p.x()), float(p.y()));
        }
        w.repaint();
    }
    if (input == Input::Finger) {
        w.gestures.strokeEnd(finger);
        w.history.endStep(finger);
    } else {
        w.gestures.MouseUp(Mouse::kLeft, 0, float(p.x()), float(p.y()));
        w.history.endStep(BoardHistory::kPointer);
    }
    w.repaint();
    return (processCpu() - start) * 1000;
}

// Milliseconds of each of 300 frames in which ten fingers, spread over the
// board, each move once, and the window repaints what they touched.
std::vector<double> tenFingerFrames()
{
    BoardWindow w;
    constexpr int kFingers = 10;
    const auto origin = [](int f) { return QPointF(float(200 + 340 * f) * kTpp, float(300 + 90 * f) * kTpp); };
    for (int f = 0; f < kFingers; ++f)
        w.gestures.strokeBegin(quint32(f + 1), float(origin(f).x()), float(origin(f).y()));
    std::vector<double> t;
    QElapsedTimer timer;
    for (int i = 1; i <= 300; ++i) {
        timer.start();
        for (int f = 0; f < kFingers; ++f) {
            const QPointF p = pathPoint(i, float(origin(f).x()), float(origin(f).y()));
            w.history.setStroke(quint32(f + 1));
            w.gestures.strokeMove(quint32(f + 1), float(p.x()), float(p.y()));
        }
        w.repaint();
        t.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    for (int f = 0; f < kFingers; ++f) {
        w.gestures.strokeEnd(quint32(f + 1));
        w.history.endStep(quint32(f + 1));
    }
    return t;
}

// Milliseconds of `step` run `n` times: median and max.
template <typename Step>
std::pair<double, double> timed(int n, Step step)
{
    std::vector<double> t;
    QElapsedTimer timer;
    for (int i = 0; i < n; ++i) {
        timer.start();
        step(i);
        t.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return {median(t), *std::max_element(t.begin(), t.end())};
}

void sheets()
{
    Board board;
    QRegion repainted;
    board.canvas().ensureSize(kBoard);
    board.canvas().image().fill(Qt::darkCyan);
    board.showScreenCopy();
    // A few strokes on each sheet.
    const auto strokes = [&board] {
        for (int s = 0; s < 5; ++s) {
            const float y = float(200 + s * 300) * kTpp;
            board.press(Mouse::kLeft, 0, 300 * kTpp, y, true);
            for (int i = 1; i <= 100; ++i)
                board.move(Mouse::kLeft, 0, float(300 + i * 30) * kTpp, y + float(i % 7) * 10 * kTpp, true);
            board.release(Mouse::kLeft, 0, 3300 * kTpp, y, false);
        }
    };
    strokes();
    board.showSheet(Beneath::White);
    strokes();
    board.showSheet(Beneath::Screen);
    constexpr int kRuns = 41;
    std::vector<double> toWhite, toScreen;
    QElapsedTimer timer;
    for (int i = 0; i < kRuns; ++i) {
        timer.start();
        board.showSheet(Beneath::White);
        toWhite.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.start();
        board.showSheet(Beneath::Screen);
        toScreen.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    QImage a(kBoard, QImage::Format_RGB32), b(kBoard, QImage::Format_RGB32);
    a.fill(Qt::darkCyan);
    b.fill(Qt::white);
    const auto fill = timed(kRuns, [&](int i) { a.fill(i % 2 ? Qt::white : Qt::black); });
    const auto copy = timed(kRuns, [&](int) { std::memcpy(b.bits(), a.constBits(), size_t(a.sizeInBytes())); });
    const auto fresh = timed(kRuns, [&](int) { b = a.copy(); });
    std::printf("Switching sheets at %dx%d (ms, %d times each way):\n", kBoard.width(), kBoard.height(), kRuns);
    std::printf("  %-36s median %6.2f  max %6.2f\n", "frozen screen -> white board", median(toWhite),
                *std::max_element(toWhite.begin(), toWhite.end()));
    std::printf("  %-36s median %6.2f  max %6.2f\n", "white board -> frozen screen", median(toScreen),
                *std::max_element(toScreen.begin(), toScreen.end()));
    std::printf("  %-36s median %6.2f  max %6.2f\n", "reference: QImage::fill", fill.first, fill.second);
    std::printf("  %-36s median %6.2f  max %6.2f\n", "reference: copy into an image kept", copy.first, copy.second);
    std::printf("  %-36s median %6.2f  max %6.2f\n", "reference: QImage::copy (new memory)", fresh.first,
                fresh.second);
    std::printf("  kept while the screen shows: %.2f MiB (the white board's ink tiles)\n",
                double(board.sheetBytes()) / (1 << 20));
    // The same drag on each sheet: the white board notes the tiles its ink
    // touches on every paint.
    const auto drag = [&board] {
        const float x0 = 1000 * kTpp, y0 = 600 * kTpp;
        const double start = processCpu();
        board.press(Mouse::kLeft, 0, x0, y0, true);
        float x = x0, y = y0;
        for (int i = 1; i <= 500; ++i) {
            x = x0 + float(i) * 2.4f * kTpp + float(std::sin(i / 9.0)) * 40 * kTpp;
            y = y0 + float(i) * 1.4f * kTpp + float(std::cos(i / 7.0)) * 30 * kTpp;
            board.move(Mouse::kLeft, 0, x, y, true);
        }
        board.release(Mouse::kLeft, 0, x, y, false);
        return (processCpu() - start) * 1000;
    };
    std::vector<double> onScreen, onWhite;
    for (int i = 0; i < 5; ++i) {
        board.showSheet(Beneath::Screen);
        onScreen.push_back(drag());
        board.showSheet(Beneath::White);
        onWhite.push_back(drag());
    }
    std::printf("  a 500-move freehand drag on the Board (CPU, median of 5): frozen screen %.1f ms, white board "
                "%.1f ms (%.2fx)\n",
                median(onScreen), median(onWhite), median(onWhite) / median(onScreen));
    std::printf("  kept while the white board shows: %.2f MiB (the frozen screen, whole)\n",
                double(board.sheetBytes()) / (1 << 20));
}

// CPU milliseconds of that drag on `w` as it is.
double timedDrag(Window &w)
{
    const double start = processCpu();
    drag(w, 0, Qt::Key_unknown);
    return (processCpu() - start) * 1000;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Module1::linecolor = Module1::kRed;
    Module1::linewidth = 2;

    std::printf("Board %dx%d, per pointer move (median of 200):\n", kBoard.width(), kBoard.height());
    report("freehand segment", 0);
    report("line preview (Shift)", Mouse::kShift);
    report("rectangle preview", Mouse::kCtrl);
    report("ellipse preview", Mouse::kShift | Mouse::kCtrl);

    for (int width : {2, 4, 6}) {
        std::vector<double> t;
        for (int i = 0; i < 15; ++i) {
            Window w;
            Module1::linewidth = int16_t(width);
            w.gestures.MouseDown(Mouse::kLeft, Mouse::kAlt, 2000 * kTpp, 1000 * kTpp);
            w.gestures.MouseMove(Mouse::kLeft, Mouse::kAlt, 2300 * kTpp, 1200 * kTpp);
            QElapsedTimer timer;
            timer.start();
            w.gestures.MouseUp(Mouse::kLeft, Mouse::kAlt, 2300 * kTpp, 1200 * kTpp);
            w.repaint();
            t.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("DrawArrow at width %d (%d arcs): median %.2f ms\n", width, Arrow::headLength(int16_t(width)) + 1,
                    median(t));
    }

    // A click with the numbered steps: the disc and its digits drawn, and
    // the window repainted where they are.
    for (int width : {2, 6, 40}) {
        Module1::linewidth = int16_t(width);
        Window w;
        w.gestures.setTool(Tool::Steps);
        std::vector<double> t;
        for (int i = 0; i < 200; ++i) {
            const float x = float(200 + (i % 20) * 170) * kTpp, y = float(200 + (i / 20) * 170) * kTpp;
            QElapsedTimer timer;
            timer.start();
            w.gestures.MouseDown(Mouse::kLeft, 0, x, y);
            w.gestures.MouseUp(Mouse::kLeft, 0, x, y);
            w.repaint();
            t.push_back(double(timer.nsecsElapsed()) / 1000.0);
        }
        std::printf("numbered step at width %2d (disc %3d px, numbers 1 to 200): median %.1f us\n", width,
                    Canvas::markerDiameter(width), median(t));
    }

    // F1: the help laid out for the board and painted, as its first
    // showing paints it (the board's own pixels are not repainted: it is a
    // child widget over them).

    for (const QSize board : {QSize(1280, 800), kBoard}) {
        QWidget window;
        window.resize(board);
        HelpOverlay help(&window);
        std::vector<double> t;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer timer;
            timer.start();
            help.showOverBoard();
            QImage painted(help.size(), QImage::Format_RGB32);
            help.render(&painted);
            t.push_back(double(timer.nsecsElapsed()) / 1e6);
            help.hide();
        }
        std::printf("help over a %dx%d board (%dx%d, letters %d px): layout and paint median %.2f ms\n",
                    board.width(), board.height(), help.width(), help.height(), help.pixelSize(), median(t));
    }

    Module1::linewidth = 2;
    std::printf("A 500-move drag of the same path (CPU, median of 5), width 2:\n");
    const auto drag = [](int shift, Qt::Key held, Tool tool = Tool::Pen, Under beneath = Under::Bare,
                         bool withHistory = false) {
        std::vector<double> t;
        for (int i = 0; i < 5; ++i)
            t.push_back(wholeDrag(shift, held, tool, beneath, withHistory));
        return median(t);
    };
    const double freehand = drag(0, Qt::Key_unknown);
    std::printf("%-26s %8.1f ms\n", "freehand", freehand);
    const struct {
        const char *name;
        int shift;
        Qt::Key held;
        Tool tool = Tool::Pen;
    } figures[] = {
        {"ellipse (Tab)", 0, Qt::Key_Tab},
        {"ellipse (Ctrl+Shift)", Mouse::kShift | Mouse::kCtrl, Qt::Key_unknown},
        {"rectangle (Ctrl)", Mouse::kCtrl, Qt::Key_unknown},
        {"arrow (A held)", 0, Qt::Key_A},
        {"numbered step (N)", 0, Qt::Key_unknown, Tool::Steps},
    };
    for (const auto &f : figures) {
        const double cpu = drag(f.shift, f.held, f.tool);
        std::printf("%-26s %8.1f ms, %5.2fx freehand\n", f.name, cpu, cpu / freehand);
    }
    // The highlighter (Shift + a colour key) draws freehand at a width of
    // its own, 20 at first: beside freehand with the opaque pen at that
    // width and at the pen's 2.
    std::printf("The highlighter's 500-move freehand drag of the same path (CPU, median of 5):\n");
    Module1::highlightwidth = Module1::kHighlightWidth;
    const auto marked = [&](bool highlighter, int width, qint64 *pixels, qint64 *largest) {
        Module1::highlight = highlighter;
        Module1::linewidth = int16_t(width);
        std::vector<double> t;
        for (int i = 0; i < 5; ++i) {
            Window w;
            t.push_back(timedDrag(w));
            *pixels = w.repainted;
            *largest = w.largestMove;
        }
        Module1::highlight = false;
        Module1::linewidth = 2;
        return median(t);
    };
    qint64 pixels = 0, largest = 0;
    const double opaque20 = marked(false, Module1::kHighlightWidth, &pixels, &largest);
    std::printf("%-26s %8.1f ms, repaints %9lld px in all, at most %6lld px a move\n", "freehand, width 20",
                opaque20, static_cast<long long>(pixels), static_cast<long long>(largest));
    const double marker = marked(true, 2, &pixels, &largest);
    std::printf("%-26s %8.1f ms, repaints %9lld px in all, at most %6lld px a move (%.3f%% of the board)\n",
                "highlighter, width 20", marker, static_cast<long long>(pixels), static_cast<long long>(largest),
                100.0 * double(largest) / (double(kBoard.width()) * kBoard.height()));
    std::printf("%-26s %5.2fx freehand at width 20, %5.2fx freehand at width 2\n", "highlighter", marker / opaque20,
                marker / freehand);
    std::printf("eraser (E), round of %d px:\n", Canvas::eraserDiameter(Module1::linewidth));
    for (const auto &[name, beneath] : {std::pair{"  over the stroke", Under::Stroke},
                                        std::pair{"  over the bare screen", Under::Bare}}) {
        const double cpu = drag(0, Qt::Key_unknown, Tool::Eraser, beneath);
        std::printf("%-26s %8.1f ms, %5.2fx freehand\n", name, cpu, cpu / freehand);
    }
    // The eraser's round is wider than the pen: the history saves more tiles.
    const double freehandKept = drag(0, Qt::Key_unknown, Tool::Pen, Under::Bare, true);
    const double eraserKept = drag(0, Qt::Key_unknown, Tool::Eraser, Under::Stroke, true);
    std::printf("with the history's tiles saved as on the board:\n%-26s %8.1f ms\n%-26s %8.1f ms, %5.2fx freehand\n",
                "  freehand", freehandKept, "  eraser over the stroke", eraserKept, eraserKept / freehandKept);

    for (int width : {2, 6}) {
        Module1::linewidth = int16_t(width);
        std::printf("The same freehand path with the history, by input (CPU, median of 5), width %d:\n", width);
        const auto by = [](Input input) {
            std::vector<double> t;
            for (int i = 0; i < 5; ++i)
                t.push_back(inputDrag(input));
            return median(t);
        };
        const double mouse = by(Input::Mouse);
        std::printf("%-26s %8.1f ms\n", "mouse", mouse);
        const double finger = by(Input::Finger);
        std::printf("%-26s %8.1f ms, %5.2fx mouse\n", "finger", finger, finger / mouse);
        const double stylus = by(Input::Stylus);
        std::printf("%-26s %8.1f ms, %5.2fx mouse\n", "stylus pressed hard", stylus, stylus / mouse);
        const double varying = by(Input::StylusVarying);
        std::printf("%-26s %8.1f ms, %5.2fx mouse (its widths from a third of the pen's up)\n", "stylus, pressure varying",
                    varying, varying / mouse);
    }

    Module1::linewidth = 6;
    std::vector<double> frames = tenFingerFrames();
    const double worst = *std::max_element(frames.begin(), frames.end());
    std::printf("Ten fingers at once, width 6, per frame (300 frames): median %.2f ms, worst %.2f ms (frame budget 16 ms)\n",
                median(frames), worst);

    Module1::linewidth = 2;
    sheets();
    return 0;
}
