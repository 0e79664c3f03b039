// The view over the board, frame by frame, on the X server of $DISPLAY at
// its screen's size (bench/run-benchmarks.sh runs it on Xvfb at 1920 x 1080
// and 3840 x 2160): each frame from the input (a tick of the zoom's
// animation, a pointer move) to the server having the pixels (the view
// rendered, put from its MIT-SHM segment onto a window, and a round trip
// after the put), as the board does it. Beside it, a plain QPainter scaled
// blit of the same area put the same way, the reference. The zoom's cost
// should follow the area shown, not the level: pointer moves at 2x, 8x and
// 32x; with notes drawn into the view, beside the same moves without. A
// zoom's first frame in fresh memory and in the view's image made ahead.
// The laser's trail and the spotlight: each pointer move, repainting only
// what changed. Then the real board's memory: docked, frozen, a moment
// later (the view's image made ahead on a large screen), zoomed, reset and
// docked again; and a pinch on the real board, each move of its two fingers
// from the touch event to the server having the frame, beside two fingers
// drawing a stroke each.
//
// Prints figures; never fails.

// Before xcb, which defines X_PROTOCOL: this program uses no Xlib.
#include "benchutil.h"

#include "app/form1.h"
#include "desktop/runtime.h"
#include "desktop/xcbconnection.h"
#include "draw/boardview.h"
#include "present/presenter.h"
#include "present/x11presenter.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPointingDevice>
#include <QScreen>
#include <QTest>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdio>
#include <thread>

namespace {

struct Stage {
    xcb_connection_t *c = nullptr;
    xcb_window_t window = 0;
    std::unique_ptr<BoardPresenter> presenter;
    QSize size;

    // Until the server has handled everything sent before.
    void roundTrip() const { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
    void put(const QImage &image, const QRegion &region) const
    {
        presenter->present(image, region, window, 0);
        roundTrip();
    }
};

struct Figures {
    std::vector<double> frames;
    double first = 0; // the first frame after the view image was made (its pages are new)
    void add(double t) { frames.push_back(t); }
    double max() const { return frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end()); }
};

void print(const char *what, const Figures &f, double reference = 0, const char *against = "the QPainter blit")
{
    std::printf("  %-40s %4zu frames  median %6.2f ms  max %6.2f ms", what, f.frames.size(), median(f.frames), f.max());
    if (f.first > 0)
        std::printf("  (the view's first %6.2f ms)", f.first);
    if (reference > 0)
        std::printf("  (%.2fx %s)", median(f.frames) / reference, against);
    std::printf("\n");
}

QImage pattern(QImage image)
{
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = 0xff000000u | (quint32(x & 0xff) << 16) | (quint32(y & 0xff) << 8) | quint32((x ^ y) & 0xff);
    }
    return image;
}

// A zoom from 1x to `level`: every frame of the animation. `madeAhead`: the
// view's image made before, as the board does on a large screen while it
// is up (BoardView::kMadeAheadPixels), else as the zoom begins.
Figures animation(const Stage &s, const QImage &board, double level, bool madeAhead)
{
    BoardView view;
    view.setAllocator([&](QSize px) { return s.presenter->allocate(px); });
    view.setBoard(s.size, 1);
    view.pointerAt(QPointF(s.size.width() * 0.4, s.size.height() * 0.6));
    Figures f;
    if (madeAhead) {
        view.prepareImage();
        while (view.touchImage(1 << 20)) {
        }
    }
    // The first frame shows the view's image whole.
    const auto t0 = Clock::now();
    view.render(board, view.everything(), 0);
    s.put(view.image(), view.everything());
    f.first = ms(t0, Clock::now());
    view.takeChanged();
    view.setTarget(level);
    for (int tick = 1; view.level() != view.target(); ++tick) {
        const auto t1 = Clock::now();
        view.tick(tick * 20);
        const QRegion wrote = view.render(board, view.takeChanged(), tick * 20);
        s.put(view.image(), wrote);
        f.add(ms(t1, Clock::now()));
    }
    return f;
}

// Notes over the board as labels, rendered into the view as the board
// renders its own (Form1::paintNotes): each through the view's transform.
struct NoteLabels {
    std::vector<std::unique_ptr<QLabel>> labels;
    explicit NoteLabels(QSize size, int n)
    {
        QFont font(QStringLiteral("宋体"));
        font.setPointSizeF(16);
        for (int i = 0; i < n; ++i) {
            auto label = std::make_unique<QLabel>(QStringLiteral("第%1题 Note").arg(i + 1));
            label->setFont(font);
            label->adjustSize();
            label->move(size.width() * (i % 5 + 1) / 7, size.height() * (i / 5 + 1) / 6);
            labels.push_back(std::move(label));
        }
    }
    void paint(QPainter &p, const QRect &board) const
    {
        for (const auto &label : labels) {
            if (!label->geometry().intersects(board))
                continue;
            p.save();
            p.translate(label->pos());
            label->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
            p.restore();
        }
    }
};

// Pointer moves across the screen while zoomed: the view follows, so each
// move shows the whole screen anew; with `notes`, those drawn into it.
Figures moves(const Stage &s, const QImage &board, double level, const NoteLabels *notes = nullptr)
{
    BoardView view;
    if (notes)
        view.setLayer([notes](QPainter &p, const QRect &r) { notes->paint(p, r); });
    view.setAllocator([&](QSize px) { return s.presenter->allocate(px); });
    view.setBoard(s.size, 1);
    view.pointerAt(QPointF(10, 10));
    view.setLevel(level);
    view.render(board, view.everything(), 0);
    view.takeChanged();
    Figures f;
    for (int i = 1; i <= 60; ++i) {
        const QPointF p(10 + (s.size.width() - 20) * i / 60.0, 10 + (s.size.height() - 20) * i / 60.0);
        const auto t0 = Clock::now();
        view.pointerAt(p);
        const QRegion wrote = view.render(board, view.takeChanged(), 0);
        s.put(view.image(), wrote);
        f.add(ms(t0, Clock::now()));
    }
    return f;
}

// The reference: the same area of the board scaled onto the whole view
// image by one QPainter::drawImage, then put alike.
Figures blits(const Stage &s, const QImage &board, double level, bool smooth)
{
    QImage target = s.presenter->allocate(s.size);
    Figures f;
    const QSizeF area(s.size.width() / level, s.size.height() / level);
    for (int i = 1; i <= 60; ++i) {
        const QPointF at((s.size.width() - area.width()) * i / 60.0, (s.size.height() - area.height()) * i / 60.0);
        const auto t0 = Clock::now();
        {
            QPainter p(&target);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
            p.drawImage(QRectF(QPointF(0, 0), QSizeF(s.size)), board, QRectF(at, area));
        }
        s.put(target, QRegion(QRect(QPoint(0, 0), s.size)));
        f.add(ms(t0, Clock::now()));
    }
    return f;
}

// Each pointer move with the laser on (drawing its fading ink) or the
// spotlight on: only what changed is rendered and put.
Figures overlayMoves(const Stage &s, const QImage &board, bool laser, double level)
{
    BoardView view;
    view.setAllocator([&](QSize px) { return s.presenter->allocate(px); });
    view.setBoard(s.size, 1);
    const QPointF start(s.size.width() * 0.3, s.size.height() * 0.3);
    view.pointerAt(start);
    view.setLevel(level);
    if (laser) {
        view.setLaser(true);
        view.setHeld(true); // a drawn stroke: the view holds still
        view.laserPress(start, 0);
    } else {
        view.setSpotlight(true);
    }
    view.render(board, view.everything(), 0);
    view.takeChanged();
    Figures f;
    qint64 now = 0;
    for (int i = 1; i <= 200; ++i) {
        now += 8;
        const QPointF p = start + QPointF(6.0 * i, 40 * std::sin(i / 10.0));
        const auto t0 = Clock::now();
        if (laser)
            view.laserMove(p, now);
        else
            view.pointerAt(p);
        view.tick(now);
        const QRegion wrote = view.render(board, view.takeChanged(), now);
        s.put(view.image(), wrote);
        f.add(ms(t0, Clock::now()));
    }
    return f;
}

void memory(QSize size)
{
    Runtime::setMsgBoxHandler([](QWidget *, const QString &) {});
    Form1 form;
    form.show();
    for (int i = 0; i < 50; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto rss = [] { return double(rssKiB()) / 1024; };
    const auto shm = [] { return statusMiB(0, "RssShmem:"); };
    const double docked = rss();
    form.DblClick();
    for (int i = 0; i < 40; ++i)
        QApplication::processEvents();
    if (!form.onBoard())
        std::printf("  (the board did not come up)\n");
    const double frozen = rss(), frozenShm = shm();
    // On a large screen the view's image is made meanwhile, a piece per pass.
    for (int i = 0; i < 200; ++i)
        QApplication::processEvents();
    const double ahead = rss(), aheadShm = shm();
    // The real board's first frame of a zoom: rendered, put by the surface
    // at the next pass of the event loop, and a round trip after.
    const auto t0 = Clock::now();
    form.ZoomTo(8);
    QApplication::processEvents();
    free(xcb_get_input_focus_reply(xcbConnection(), xcb_get_input_focus(xcbConnection()), nullptr));
    const double firstFrame = ms(t0, Clock::now());
    for (int i = 0; i < 40; ++i)
        QApplication::processEvents();
    const double zoomed = rss(), zoomedShm = shm();
    form.ZoomReset();
    for (int i = 0; i < 40; ++i)
        QApplication::processEvents();
    const double reset = rss(), resetShm = shm();
    form.KeyDown(27); // Esc
    for (int i = 0; i < 40; ++i)
        QApplication::processEvents();
    const double away = rss(), awayShm = shm();
    const double copy = double(size.width()) * size.height() * 4 / (1024 * 1024);
    const bool large = qint64(size.width()) * size.height() > BoardView::kMadeAheadPixels;
    std::printf("bench_view, the board's memory at %dx%d (RSS, MiB; of it shared with the X server):\n"
                "  docked %.1f, frozen %.1f (%.1f), a moment later %.1f (%.1f), zoomed 8x %.1f (%.1f),\n"
                "  reset %.1f (%.1f), docked again %.1f (%.1f)\n"
                "  one copy of the screen %.1f (the frozen board's pages stay the server's until drawn on);\n"
                "  the view is one more while anything is on%s;\n"
                "  docked + 1.1 copies + the view = %.1f\n"
                "  the board's first frame at 8x %.2f ms\n",
                size.width(), size.height(), docked, frozen, frozenShm, ahead, aheadShm, zoomed, zoomedShm, reset,
                resetShm, away, awayShm, copy,
                large ? ", and on this screen from a moment after the freeze until a minute after its last use or Esc"
                      : ", none after",
                docked + 2.1 * copy, firstFrame);
}

// Two fingers on the real board, each move until the server has the frame:
// apart from each other (a pinch, the zoom following them up to about 8x)
// or side by side downwards (two strokes).
Figures fingers(bool pinch)
{
    Runtime::setMsgBoxHandler([](QWidget *, const QString &) {});
    Form1 form;
    form.show();
    for (int i = 0; i < 50; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    form.DblClick();
    for (int i = 0; i < 40; ++i)
        QApplication::processEvents();
    Figures f;
    if (!form.onBoard())
        return f;
    static QPointingDevice *device = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    const QPoint mid(form.width() / 2, form.height() / 2);
    const auto a = [&](int i) { return pinch ? mid - QPoint(50 + 3 * i, 0) : mid + QPoint(-200, -300 + 4 * i); };
    const auto b = [&](int i) { return pinch ? mid + QPoint(50 + 3 * i, 0) : mid + QPoint(200, -300 + 4 * i); };
    xcb_connection_t *c = xcbConnection();
    const auto roundTrip = [c] { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };
    QTest::touchEvent(&form, device).press(0, a(0)).press(1, b(0));
    QApplication::processEvents();
    roundTrip();
    for (int i = 1; i <= 120; ++i) {
        const bool unzoomed = form.view().level() == 1;
        const auto t0 = Clock::now();
        QTest::touchEvent(&form, device).move(0, a(i)).move(1, b(i));
        QApplication::processEvents();
        roundTrip();
        // The frame the zoom begins with makes the view's image.
        if (unzoomed && form.view().level() > 1)
            f.first = ms(t0, Clock::now());
        else
            f.add(ms(t0, Clock::now()));
    }
    QTest::touchEvent(&form, device).release(0, a(120)).release(1, b(120));
    QApplication::processEvents();
    if (pinch)
        std::printf("  (the pinch ended at %.2fx)\n", form.view().level());
    form.DockWindow();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QApplication app(argc, argv);
    // The real board's memory first, in a process that holds nothing else.
    if (xcbConnection()) {
        memory(QGuiApplication::primaryScreen()->size());
        const QSize size = QGuiApplication::primaryScreen()->size();
        std::printf("bench_view, two fingers on the board at %dx%d (touch move to the server having the frame):\n",
                    size.width(), size.height());
        print("a pinch, per move of the fingers", fingers(true));
        print("two strokes, per move of the fingers", fingers(false));
    }
    Stage s;
    s.c = xcbConnection();
    s.presenter = createX11Presenter();
    if (!s.c || !s.presenter) {
        std::printf("bench_view: needs an X server with MIT-SHM ($DISPLAY)\n");
        return 0;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(s.c)).data;
    s.size = QSize(screen->width_in_pixels, screen->height_in_pixels);
    s.window = xcb_generate_id(s.c);
    const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 1};
    xcb_create_window(s.c, XCB_COPY_FROM_PARENT, s.window, screen->root, 0, 0, uint16_t(s.size.width()),
                      uint16_t(s.size.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(s.c, s.window);
    s.roundTrip();
    const QImage board = pattern(s.presenter->allocate(s.size));
    std::printf("bench_view at %dx%d (input to the server having the frame, median of the frames):\n", s.size.width(),
                s.size.height());

    print("zoom animation 1x -> 2x", animation(s, board, 2, false));
    print("zoom animation 1x -> 32x", animation(s, board, 32, false));
    print("1x -> 2x, the view's image made ahead", animation(s, board, 2, true));
    print("1x -> 32x, the view's image made ahead", animation(s, board, 32, true));
    {
        // Making it ahead, a MiB a piece as the board does: the longest piece
        // is what an input waits at most meanwhile.
        BoardView view;
        view.setAllocator([&](QSize px) { return s.presenter->allocate(px); });
        view.setBoard(s.size, 1);
        Figures pieces;
        bool more = true;
        while (more) {
            const auto t0 = Clock::now();
            view.prepareImage();
            more = view.touchImage(1 << 20);
            pieces.add(ms(t0, Clock::now()));
        }
        double total = 0;
        for (const double t : pieces.frames)
            total += t;
        std::printf("  %-40s %4zu pieces  median %6.2f ms  max %6.2f ms  (all %.1f ms)\n",
                    "the view's image made ahead, a MiB each", pieces.frames.size(), median(pieces.frames),
                    pieces.max(), total);
    }
    for (const double level : {2.0, 8.0, 32.0}) {
        const double ref = median(blits(s, board, level, false).frames);
        const double smooth = median(blits(s, board, level, true).frames);
        char what[64];
        std::snprintf(what, sizeof what, "pointer move zoomed %gx", level);
        print(what, moves(s, board, level), ref);
        std::printf("  %-40s              median %6.2f ms (smoothed: %.2f ms)\n", "  QPainter scaled blit, same area", ref,
                    smooth);
    }
    {
        // Twenty notes spread over the board: a move at 2x shows about five
        // of them, at 8x one or none.
        const NoteLabels notes(s.size, 20);
        for (const double level : {2.0, 8.0}) {
            char what[64];
            std::snprintf(what, sizeof what, "pointer move zoomed %gx, 20 notes", level);
            print(what, moves(s, board, level, &notes), median(moves(s, board, level).frames), "without them");
        }
    }
    print("laser ink, per pointer move", overlayMoves(s, board, true, 1));
    print("laser ink zoomed 4x, per pointer move", overlayMoves(s, board, true, 4));
    print("spotlight, per pointer move", overlayMoves(s, board, false, 1));
    const Figures whole = blits(s, board, 1, false);
    std::printf("  %-40s              median %6.2f ms\n", "(the whole screen put once, for scale)", median(whole.frames));
    xcb_destroy_window(s.c, s.window);
    s.roundTrip();
    return 0;
}
