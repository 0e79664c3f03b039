// Snapshot of the whole screen: the MIT-SHM copy straight into the board's
// memory against Qt's generic QScreen::grabWindow, side by side in one run.
// Run it on an X display of the size to measure (bench/run-benchmarks.sh
// starts Xvfb at 1920 x 1080 and 3840 x 2160).
//
// Prints medians; never fails.

#include "capture/qtgrab.h"
#include "capture/xcbshm.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "benchutil.h"

namespace {

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QScreen *screen = QGuiApplication::primaryScreen();
    const QSize size = screen->geometry().size() * screen->devicePixelRatio();
    constexpr int kRuns = 15;

    auto shm = createXcbShmSource();
    auto qt = createQtGrabSource();
    if (!shm) {
        std::printf("MIT-SHM is not available on this display\n");
        return 0;
    }

    // The board's memory is allocated once and stays warm between snapshots.
    QElapsedTimer timer;
    timer.start();
    QImage board = shm->allocate(size);
    board.fill(Qt::black);
    const double firstTouch = double(timer.nsecsElapsed()) / 1e6;

    std::vector<double> tShm, tQt;
    for (int i = 0; i < kRuns; ++i) {
        timer.start();
        shm->grab(board, size);
        tShm.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.start();
        qt->grab(board, size);
        tQt.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const double a = median(tShm), b = median(tQt);
    std::printf("screen %dx%d: allocate+first touch %.1f ms; snapshot median of %d: mit-shm %.2f ms, "
                "qt-grab %.2f ms, ratio %.1fx\n",
                size.width(), size.height(), firstTouch, kRuns, a, b, b / a);
    return 0;
}
