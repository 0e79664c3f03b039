// Cost of one pointer move on a 3840 x 2160 board: the drawing into the
// persistent image plus the repaint of the window from it, repainting only
// the rectangles the move touched against repainting the whole window.
// Also the time of one arrow at pen width 6 (a fan of 501 arcs), and the CPU
// of a whole 500-move drag for each figure against a freehand drag of the
// same path, the highlighter's beside freehand at the pen's width and at
// its own, with the pixels it repaints.
//
// Prints medians; never fails.

#include "draw/arrow.h"
#include "app/gestures.h"
#include "draw/canvas.h"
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
    Canvas canvas;
    QRegion dirty;
    bool fullRepaint = false;
    Gestures gestures{GestureHost{&canvas, [this](const QRegion &r) { dirty += r; }, [](const QString &) {},
                                  [] {
                                      return Pen{Module1::linecolor,
                                                 Module1::highlight ? Module1::highlightwidth : Module1::linewidth,
                                                 PenMode::Copy, Module1::highlight};
                                  }}};
    qint64 repainted = 0;   // pixels handed to repaint() so far
    qint64 largestMove = 0; // the most of them in one repaint

    Window()
    {
        canvas.ensureSize(kBoard);
        canvas.image().fill(Qt::darkCyan);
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

// CPU milliseconds of a press, 500 moves and a release with each window's
// repaint, along a path that sweeps 1200 x 700 pixels, swinging back and
// forth as a hand does.
double wholeDrag(int shift, Qt::Key held, Window &w)
{
    const float x0 = 1000 * kTpp, y0 = 600 * kTpp;
    const double start = processCpu();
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
    return (processCpu() - start) * 1000;
}

double wholeDrag(int shift, Qt::Key held)
{
    Window w;
    return wholeDrag(shift, held, w);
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
    const auto drag = [](int shift, Qt::Key held) {
        std::vector<double> t;
        for (int i = 0; i < 5; ++i)
            t.push_back(wholeDrag(shift, held));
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
            t.push_back(wholeDrag(0, Qt::Key_unknown, w));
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
    return 0;
}
