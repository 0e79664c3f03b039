// Cost of one pointer move on a 3840 x 2160 board: the drawing into the
// persistent image plus the repaint of the window from it, repainting only
// the rectangles the move touched against repainting the whole window.
// Also the time of one arrow at pen width 6 (a fan of 501 arcs), and the CPU
// of a whole 500-move drag for each figure against a freehand drag of the
// same path; the eraser's drag goes over a freehand stroke of that path
// drawn first (not counted), and once over the bare frozen screen.
//
// Prints medians; never fails.

#include "draw/arrow.h"
#include "app/gestures.h"
#include "draw/canvas.h"
#include "draw/history.h"
#include "draw/underlay.h"
#include "options/module1.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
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
    Gestures gestures{GestureHost{&canvas, [this](const QRegion &r) { dirty += r; }, [](const QString &) {},
                                  [] { return Pen{Module1::linecolor, Module1::linewidth, PenMode::Copy}; }}};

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
        for (const QRect &r : region)
            p.drawImage(r, canvas.image(), r);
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
enum class Beneath { Bare, Stroke };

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
double wholeDrag(int shift, Qt::Key held, Tool tool = Tool::Pen, Beneath beneath = Beneath::Bare,
                 bool withHistory = false)
{
    Window w(withHistory);
    if (beneath == Beneath::Stroke) {
        drag(w, 0, Qt::Key_unknown);
        w.history.endStep();
    }
    w.gestures.setTool(tool);
    const double start = processCpu();
    drag(w, shift, held);
    return (processCpu() - start) * 1000;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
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

    Module1::linewidth = 2;
    std::printf("A 500-move drag of the same path (CPU, median of 5), width 2:\n");
    const auto drag = [](int shift, Qt::Key held, Tool tool = Tool::Pen, Beneath beneath = Beneath::Bare,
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
    } figures[] = {
        {"ellipse (Tab)", 0, Qt::Key_Tab},
        {"ellipse (Ctrl+Shift)", Mouse::kShift | Mouse::kCtrl, Qt::Key_unknown},
        {"rectangle (Ctrl)", Mouse::kCtrl, Qt::Key_unknown},
    };
    for (const auto &f : figures) {
        const double cpu = drag(f.shift, f.held);
        std::printf("%-26s %8.1f ms, %5.2fx freehand\n", f.name, cpu, cpu / freehand);
    }
    std::printf("eraser (E), round of %d px:\n", Canvas::eraserDiameter(Module1::linewidth));
    for (const auto &[name, beneath] : {std::pair{"  over the stroke", Beneath::Stroke},
                                        std::pair{"  over the bare screen", Beneath::Bare}}) {
        const double cpu = drag(0, Qt::Key_unknown, Tool::Eraser, beneath);
        std::printf("%-26s %8.1f ms, %5.2fx freehand\n", name, cpu, cpu / freehand);
    }
    // The eraser's round is wider than the pen: the history saves more tiles.
    const double freehandKept = drag(0, Qt::Key_unknown, Tool::Pen, Beneath::Bare, true);
    const double eraserKept = drag(0, Qt::Key_unknown, Tool::Eraser, Beneath::Stroke, true);
    std::printf("with the history's tiles saved as on the board:\n%-26s %8.1f ms\n%-26s %8.1f ms, %5.2fx freehand\n",
                "  freehand", freehandKept, "  eraser over the stroke", eraserKept, eraserKept / freehandKept);
    return 0;
}
