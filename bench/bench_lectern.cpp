// At the lectern on a 3840 x 2160 board: taking back (and bringing again) a
// stroke across the whole width, the history's memory after 1,000 strokes,
// and keeping the board as a PNG. Prints medians; asserts nothing.
#include "app/boardexport.h"
#include "draw/history.h"
#include "draw/canvas.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "benchutil.h"

namespace {

// A freehand stroke across the board: `moves` segments from left to right,
// waving up and down, at 15 twips per pixel.
void stroke(Canvas &c, BoardHistory &h, int moves, int index)
{
    const float y0 = float(300 + (index * 37) % 1500) * 15;
    const Pen pen{(index * 7919) & 0xffffff, 6, PenMode::Copy};
    for (int i = 0; i <= moves; ++i) {
        const float x = float(20 + i * 3800 / moves) * 15;
        const float y = y0 + float((i % 8) * 10) * 15;
        if (i == 0) {
            c.currentX = x;
            c.currentY = y;
        }
        c.lineTo(x, y, pen);
    }
    h.endStep();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Canvas canvas;
    canvas.ensureSize({3840, 2160});
    QImage picture(3840, 2160, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x & 255, y & 255, (x ^ y) & 255));
    canvas.image() = picture.copy();
    BoardHistory history(canvas);
    canvas.setBeforePaint([&](const QRegion &r, PenMode mode) { history.beforePaint(r, mode); });

    // Undo and redo of one 4K-wide stroke of 500 moves.
    std::vector<double> undo, redo, draw;
    for (int run = 0; run < 21; ++run) {
        QElapsedTimer t;
        t.start();
        stroke(canvas, history, 500, run);
        draw.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        history.undo();
        undo.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        history.redo();
        redo.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("4K-wide stroke of 500 moves: drawn %.2f ms, undo %.3f ms, redo %.3f ms (median of 21)\n",
                median(draw), median(undo), median(redo));

    // 1,000 strokes across the board.
    history.clear();
    QElapsedTimer all;
    all.start();
    for (int i = 0; i < 1000; ++i)
        stroke(canvas, history, 60, i);
    std::printf("after 1,000 strokes across the board: %.1f MiB of saved pixels in %lld steps "
                "(bound %lld MiB; the board itself %.1f MiB); %.0f ms to draw them\n",
                double(history.bytes()) / (1 << 20), qlonglong(history.steps()),
                qlonglong(BoardHistory::kMaxBytes >> 20), double(canvas.image().sizeInBytes()) / (1 << 20),
                double(all.elapsed()));

    // Keeping the board: composing and writing the PNG.
    QTemporaryDir dir;
    std::vector<double> save;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        const QImage board = BoardExport::compose(canvas, nullptr, {3840, 2160});
        const BoardExport::Saved saved = BoardExport::save(board, dir.path(), QDateTime::currentDateTime());
        save.push_back(double(t.elapsed()));
        if (!saved.ok)
            std::printf("save failed: %s\n", qPrintable(saved.error));
    }
    std::printf("keeping a 4K board as PNG: %.0f ms (median of 5)\n", median(save));
    return 0;
}
