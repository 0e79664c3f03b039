#pragma once
// What the screen shows while it is not the board's image pixel for pixel:
// the image zoomed around the pointer, the spotlight's dimming, and the
// laser's dot with its fading ink. All of it lives in a view image of its
// own, rendered from the board's image; nothing here ever writes into the
// board's image, so its history, saves and copies never see it. While no
// one of them is on, the view holds no image at all.
//
// Positions here are device pixels: of the board's image, and of the
// screen, which the board fills one to one while unzoomed.

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <functional>

class QPainter;

// Where the board's pixels show on the screen at a zoom level.
struct ViewTransform {
    QSize size;          // the board's and the screen's device pixels
    double level = 1;    // screen pixels per board pixel
    QPoint shift;        // the board's top-left, in screen pixels of the zoomed board, at the screen's top-left

    // The view at `level` with the board point `board` under the screen
    // point `screen`, as far as the board's edges allow: the view never
    // shows anything beyond them. Its offset is a whole number of screen
    // pixels, so that at a whole level each board pixel shows as a square
    // block of level x level screen pixels.
    static ViewTransform around(QSize size, double level, QPointF board, QPointF screen);

    QPointF toBoard(QPointF screen) const { return (QPointF(shift) + screen) / level; }
    QPointF toScreen(QPointF board) const { return board * level - QPointF(shift); }
    // The board pixel the screen pixel shows (its centre's).
    QPoint sourcePixel(QPoint screen) const;
    int sourceX(int screenX) const;
    int sourceY(int screenY) const;
    // The screen pixels that show any pixel of `board`, within the screen.
    QRect screenRect(const QRect &board) const;
    bool isIdentity() const { return level == 1 && shift.isNull(); }
};

class BoardView
{
public:
    // Memory for the view image (device pixels); a plain image when unset
    // or when it gives none.
    using Allocator = std::function<QImage(QSize)>;
    void setAllocator(Allocator allocator) { m_allocator = std::move(allocator); }

    // What lies over the board's image without being part of it (the
    // notes), drawn into the view where it shows: `painter` draws in the
    // board's device pixels (its transform takes them to the view's), and
    // only what meets the board pixels `board` need be drawn.
    using Layer = std::function<void(QPainter &painter, const QRect &board)>;
    void setLayer(Layer layer) { m_layer = std::move(layer); }

    static constexpr double kMaxLevel = 32;
    // Each tick of the animation brings the level this much closer to its
    // target (about 20 ms a tick: 1x to 2x in about 150 ms).
    static constexpr double kStep = 1.1;
    // From this level up each board pixel shows as a block (nearest
    // neighbour); below it, between whole levels, the picture is smoothed
    // where that costs no frame: on a screen of up to this many pixels.
    // Smoothing a 4K frame took 15-50 ms here against 3-5 ms for blocks,
    // beyond the 33 ms of a frame; 1920 x 1080 took 5-10 ms.
    static constexpr double kBlockLevel = 2;
    static constexpr qint64 kSmoothPixels = 1920 * 1200;
    // The laser's ink fades out over this time; its pointer's trail is
    // this long.
    static constexpr int kFadeMs = 1500;
    static constexpr int kTrailMs = 250;
    static constexpr int kDotRadius = 7;
    static constexpr int kInkWidth = 4;
    static constexpr int kSpotDefault = 160;
    static constexpr int kSpotMin = 40;
    static constexpr int kSpotMax = 1200;
    // From this many pixels up the view's image is made ahead of its use
    // (prepareImage(), touchImage()) and kept a while after (drop(true)):
    // in fresh memory the first frame of a zoom at 3840 x 2160 took 39-48 ms
    // here, about 18 ms of it the kernel making 31.6 MiB of pages (asking
    // for them all at once, MADV_POPULATE_WRITE, took 16-18 ms as well),
    // against 19 ms in memory made ahead; at 1920 x 1080 it took 12 ms, within
    // the 16 ms of a frame there.
    static constexpr qint64 kMadeAheadPixels = 1920 * 1200;

    // The board's size (device pixels) and scale; a new size drops the view image.
    void setBoard(QSize devicePixels, qreal devicePixelRatio);
    QSize size() const { return m_size; }

    // Zoom. `target` is kept within 1 .. kMaxLevel; tick() moves the level
    // toward it.
    double level() const { return m_level; }
    double target() const { return m_target; }
    void setTarget(double target);
    void zoomIn() { setTarget(m_target * 2); }
    void zoomOut() { setTarget(m_target / 2); }
    // At once, no animation (a start that asks for a level).
    void setLevel(double level);
    // The pointer (screen, device pixels): the view follows it unless held.
    void pointerAt(QPointF screen);
    QPointF pointer() const { return m_pointer; }
    // While held (a button down), the view stays where it is, so that a
    // figure drawn while zoomed goes where the user sees it.
    void setHeld(bool held);
    const ViewTransform &transform() const { return m_transform; }

    // The spotlight: everything but a circle round the pointer dimmed.
    bool spotlight() const { return m_spot; }
    void setSpotlight(bool on);
    int spotRadius() const { return m_spotRadius; }
    void resizeSpot(int steps); // each step is about 1.2x larger or smaller

    // The laser: a bright dot at the pointer with a short trail, and ink
    // drawn with it (screen positions) that fades out. `nowMs` is a
    // monotonic clock.
    bool laser() const { return m_laser; }
    void setLaser(bool on);
    void laserMove(QPointF screen, qint64 nowMs);
    void laserPress(QPointF screen, qint64 nowMs);
    void laserRelease(QPointF screen, qint64 nowMs);
    // The laser's ink goes at once.
    void clearInk();
    // Whether any laser ink or trail is still fading.
    bool fading(qint64 nowMs) const;

    // Whether anything differs from the board's image: then the view image
    // is what shows.
    bool active() const;
    // Whether tick() has more to do (the zoom moving, ink fading).
    bool animating(qint64 nowMs) const;
    // One tick of the animation: the level one step closer, the glide back
    // to the pointer after a drag, the ink a little fainter. Returns what
    // changed on the screen (device pixels).
    QRegion tick(qint64 nowMs);

    // The view image made current where it shows `dirtyScreen` (device
    // pixels), from `board`; all of it when the image is new. Returns what
    // it wrote, which is what must reach the screen.
    QRegion render(const QImage &board, const QRegion &dirtyScreen, qint64 nowMs);
    const QImage &image() const { return m_image; }
    // What shows the board's pixels `boardRect` (device pixels) now.
    QRegion screenOf(const QRect &boardRect) const;
    // The whole screen changed (a new transform); tick() and the setters
    // return it as their region.
    QRegion everything() const { return QRegion(QRect(QPoint(0, 0), m_size)); }
    // Nothing is on: the view image goes, or with `keepImage` stays, its
    // pages made, for the next use, which renders it whole.
    void drop(bool keepImage = false);
    bool hasImage() const { return !m_image.isNull(); }
    // Makes the view image now, for the board's size, off the path of the
    // input that will first show it; nothing is rendered into it yet.
    void prepareImage();
    // Writes one byte of each page of the next `bytes` of the view image, so
    // that the kernel has made them before a frame needs them. Returns
    // whether any page is left to make.
    bool touchImage(qsizetype bytes);

    // What the view adds over the zoomed board (the spotlight's dimming,
    // the laser), and what the setters and moves made change: what must
    // be rendered again (device pixels); taken, it is empty.
    QRegion takeChanged();

private:
    struct InkPoint {
        QPointF board; // board device pixels
        qint64 ms;
    };
    struct Ink {
        QList<InkPoint> points;
        qint64 endMs = -1; // -1 while drawn
    };
    void retransform();
    void changed(const QRegion &r) { m_changed += r; }
    QRect inkBounds(const Ink &ink) const;
    QRect dotBounds(QPointF screen) const;
    QRect spotBounds() const;
    void paintOverlay(QImage &image, const QRegion &clip, qint64 nowMs) const;
    void renderBoard(const QImage &board, const QRect &r);
    void paintLayer(const QRegion &dirty);
    void dim(const QRect &r);

    Allocator m_allocator;
    Layer m_layer;
    QSize m_size;
    qreal m_dpr = 1;
    QImage m_image;
    bool m_stale = false;     // the image holds nothing of the view yet
    qsizetype m_touched = 0;  // bytes of the image touchImage() has made
    double m_level = 1;
    double m_target = 1;
    QPointF m_pointer;
    QPointF m_anchorBoard;  // the board point the view keeps under m_anchorScreen
    QPointF m_anchorScreen;
    bool m_held = false;
    bool m_gliding = false; // the anchor moves back to the pointer after a drag
    ViewTransform m_transform;
    bool m_spot = false;
    int m_spotRadius = kSpotDefault;
    bool m_laser = false;
    QList<Ink> m_ink;
    QList<InkPoint> m_trail;
    QRegion m_changed;
};
