#include "capture/screencapture.h"

#include "capture/kwin.h"
#include "capture/portal.h"
#include "capture/chooser.h"
#include "capture/wlrscreencopy.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QHash>
#include <QElapsedTimer>
#include <QThread>

#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <cstring>

QImage ScreenCapture::allocate(QSize devicePixels)
{
    return QImage(devicePixels, QImage::Format_RGB32);
}

void ScreenCapture::warmUp(QImage &, QSize)
{
}

bool ScreenCapture::isSlow() const
{
    return false;
}

bool ScreenCapture::present(const QImage &, const QRegion &, quintptr, QRgb)
{
    return false;
}

void ScreenCapture::setQuestionNotice(QuestionNotice) {}

void ScreenCapture::expectGone(QWidget *, const QRect &)
{
}

bool ScreenCapture::grabArea(QImage &target, const QRect &source)
{
    const QRect own = copyArea();
    if (own.isNull()) {
        // The copy starts at the desktop's corner and reaches as far as asked.
        if (source.isEmpty() || source.x() < 0 || source.y() < 0)
            return false;
        if (source.topLeft() == QPoint(0, 0))
            return grab(target, source.size());
        QImage whole(source.x() + source.width(), source.y() + source.height(), QImage::Format_RGB32);
        if (whole.isNull() || !grab(whole, whole.size()))
            return false;
        copyPart(target, whole, source.topLeft(), source.size());
        return true;
    }
    // A copy of one output: the whole output is fitted to the board, so ask
    // for exactly the output and cut the part out of that.
    if (source.isEmpty() || !own.contains(source.topLeft()))
        return false;
    if (source == own)
        return grab(target, own.size());
    QImage whole(own.size(), QImage::Format_RGB32);
    if (whole.isNull() || !grab(whole, own.size()))
        return false;
    copyPart(target, whole, source.topLeft() - own.topLeft(), source.size());
    return true;
}

void ScreenCapture::copyPart(QImage &target, const QImage &whole, QPoint at, QSize size)
{
    const QRect part = QRect(at, size) & whole.rect();
    const int w = qMin(part.width(), target.width());
    const int h = qMin(part.height(), target.height());
    for (int y = 0; y < h; ++y)
        std::memcpy(target.scanLine(y), whole.constScanLine(part.y() + y) + qsizetype(part.x()) * 4, size_t(w) * 4);
}

std::optional<quint64> ScreenCapture::fingerprint(QImage &scratch, const QRect &area)
{
    if (!grabArea(scratch, area))
        return std::nullopt;
    const int w = qMin(area.width(), scratch.width());
    const int h = qMin(area.height(), scratch.height());
    // Two independent sums of the pixels, one of them weighted: cheap enough
    // for a whole 4K screen per frame, and a fade changes them at every step.
    quint64 sum = 0, weighted = 0;
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const quint32 *>(scratch.constScanLine(y));
        quint64 rowSum = 0, rowWeighted = 0;
        for (int x = 0; x < w; ++x) {
            const quint64 v = row[x] & 0xffffffu;
            rowSum += v;
            rowWeighted += v * quint64(x + 1);
        }
        sum += rowSum;
        weighted = weighted * 0x100000001b3ull + rowWeighted;
    }
    return sum * 0x9e3779b97f4a7c15ull ^ weighted;
}

bool ScreenCapture::waitUntilSettled(QImage &scratch, const QRect &area, quint64 shown, int timeoutMs)
{
    // How long the screen may look as it did with the window up before we
    // take it that the window looks like what lies beneath it, and the
    // least stillness that counts as the end of a fade: three frames at
    // 60 Hz, as a busy compositor can miss a frame or two in mid-fade.
    constexpr qint64 kNoChangeMs = 200;
    constexpr qint64 kLeastQuietMs = 48;
    QElapsedTimer clock;
    clock.start();
    quint64 last = shown;
    bool changed = false;
    qint64 lastChange = 0;
    // The longest time between two changes, counting the compositor's delay
    // before the first: a compositor slow to react is slow at each step.
    qint64 longestStep = 0;
    for (;;) {
        const std::optional<quint64> now = fingerprint(scratch, area);
        const qint64 t = clock.elapsed();
        if (!now)
            return false;
        if (*now != last) {
            longestStep = qMax(longestStep, t - lastChange);
            changed = changed || *now != shown;
            last = *now;
            lastChange = t;
        }
        // A fading compositor changes the picture at every step: still for
        // two of its steps, it is done.
        if (changed && t - lastChange >= qMax(kLeastQuietMs, 2 * longestStep))
            return true;
        if (!changed && t >= kNoChangeMs)
            return true;
        if (t >= timeoutMs)
            return false;
        QThread::msleep(2);
    }
}

void ScreenCapture::releasePages(const QImage &)
{
}

namespace {

// Copies rows of 32-bit pixels from `src` into the top-left of `target`.
void copyInto(QImage &target, const uchar *src, qsizetype srcStride, int width, int height)
{
    const int w = qMin(width, target.width());
    const int h = qMin(height, target.height());
    for (int y = 0; y < h; ++y)
        std::memcpy(target.scanLine(y), src + y * srcStride, size_t(w) * 4);
}

class QtGrabCapture final : public ScreenCapture
{
public:
    bool grab(QImage &target, QSize devicePixels) override
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        return screen && grabArea(target, QRect(screen->geometry().topLeft(), devicePixels));
    }

    bool grabArea(QImage &target, const QRect &source) override
    {
        // Qt grabs one monitor at a time: the one the area starts on. Its
        // top-left corner is the same point in logical and device pixels.
        QScreen *screen = QGuiApplication::screenAt(source.topLeft());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen || source.isEmpty())
            return false;
        const QPixmap shot = screen->grabWindow(0);
        if (shot.isNull())
            return false;
        const QImage img = shot.toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint at = source.topLeft() - screen->geometry().topLeft();
        const QRect part = QRect(at, source.size()) & img.rect();
        if (part.isEmpty())
            return false;
        copyInto(target, img.constScanLine(part.y()) + qsizetype(part.x()) * 4, img.bytesPerLine(), part.width(),
                 part.height());
        return true;
    }
    const char *name() const override { return "qt-grab"; }
    bool readsX11Screen() const override { return QGuiApplication::platformName() == QLatin1String("xcb"); }
};

class XcbShmCapture final : public ScreenCapture
{
public:
    XcbShmCapture(xcb_connection_t *c, xcb_window_t root)
        : m_conn(c), m_root(root)
    {
    }

    ~XcbShmCapture() override
    {
        if (m_gc && QGuiApplication::instance())
            xcb_free_gc(m_conn, m_gc);
    }

    QImage allocate(QSize devicePixels) override
    {
        const size_t bytes = size_t(devicePixels.width()) * size_t(devicePixels.height()) * 4;
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            return ScreenCapture::allocate(devicePixels);
        void *addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void *>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return ScreenCapture::allocate(devicePixels);
        }
        const xcb_shm_seg_t seg = xcb_generate_id(m_conn);
        xcb_generic_error_t *err = xcb_request_check(m_conn, xcb_shm_attach_checked(m_conn, seg, id, 0));
        // Once both sides are attached the segment can be marked for removal:
        // it then goes away with the last detach, even if we crash.
        shmctl(id, IPC_RMID, nullptr);
        if (err) {
            free(err);
            shmdt(addr);
            return ScreenCapture::allocate(devicePixels);
        }
        auto *block = new Segment{m_conn, seg, addr};
        segments().insert(addr, seg);
        return QImage(static_cast<uchar *>(addr), devicePixels.width(), devicePixels.height(),
                      qsizetype(devicePixels.width()) * 4, QImage::Format_RGB32, &XcbShmCapture::release, block);
    }

    bool grab(QImage &target, QSize devicePixels) override
    {
        return grabArea(target, QRect(QPoint(0, 0), devicePixels));
    }

    bool grabArea(QImage &target, const QRect &source) override
    {
        // The root's size now: the screen may have changed since start.
        xcb_get_geometry_reply_t *geo = xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, m_root), nullptr);
        if (!geo)
            return false;
        const QRect area = source & QRect(0, 0, int(geo->width), int(geo->height));
        free(geo);
        const int x = area.x(), y = area.y();
        const int w = qMin(area.width(), target.width());
        const int h = qMin(area.height(), target.height());
        if (area.isEmpty() || w <= 0 || h <= 0)
            return false;
        uchar *bits = target.bits(); // no detach: the image owns its memory alone
        const auto it = segments().constFind(bits);
        if (it == segments().constEnd())
            return grabWithoutShm(target, x, y, w, h);
        xcb_shm_get_image_cookie_t ck = xcb_shm_get_image(m_conn, m_root, int16_t(x), int16_t(y), uint16_t(w),
                                                           uint16_t(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, it.value(), 0);
        xcb_generic_error_t *err = nullptr;
        xcb_shm_get_image_reply_t *reply = xcb_shm_get_image_reply(m_conn, ck, &err);
        if (!reply) {
            free(err);
            return false;
        }
        free(reply);
        // The server wrote rows of w pixels; when the image is wider than the
        // copy, spread the rows out to the image's stride, last row first so
        // that nothing is overwritten before it has moved.
        const qsizetype stride = target.bytesPerLine();
        const qsizetype packed = qsizetype(w) * 4;
        if (stride != packed) {
            for (int y = h - 1; y > 0; --y)
                std::memmove(bits + y * stride, bits + y * packed, size_t(packed));
        }
        return true;
    }

    void warmUp(QImage &target, QSize devicePixels) override
    {
        // The X server maps the shared memory on its side too, and its first
        // write into each page costs a fault: a throwaway copy takes that
        // cost before the user asks for a snapshot.
        grab(target, devicePixels);
    }

    bool present(const QImage &image, const QRegion &deviceRegion, quintptr window, QRgb background) override
    {
        const auto it = segments().constFind(const_cast<uchar *>(image.constBits()));
        if (it == segments().constEnd() || image.bytesPerLine() != qsizetype(image.width()) * 4)
            return false;
        if (!window)
            return true;
        const auto win = xcb_window_t(window);
        if (win != m_gcWindow) {
            // A GC serves drawables of one depth; the window's depth decides
            // how the server reads the image's 32-bit pixels.
            xcb_get_geometry_reply_t *geo = xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, win), nullptr);
            const int depth = geo ? geo->depth : 0;
            free(geo);
            if (depth != 24 && depth != 32)
                return false;
            if (m_gc)
                xcb_free_gc(m_conn, m_gc);
            m_gc = xcb_generate_id(m_conn);
            const uint32_t noExposures = 0;
            xcb_create_gc(m_conn, m_gc, win, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
            m_gcWindow = win;
            m_gcDepth = uint8_t(depth);
        }
        const QRect bounds = image.rect();
        for (const QRect &r : deviceRegion) {
            const QRect in = r & bounds;
            if (!in.isEmpty())
                xcb_shm_put_image(m_conn, win, m_gc, uint16_t(image.width()), uint16_t(image.height()), int16_t(in.x()),
                                  int16_t(in.y()), uint16_t(in.width()), uint16_t(in.height()), int16_t(in.x()),
                                  int16_t(in.y()), m_gcDepth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, it.value(), 0);
        }
        const QRegion outside = deviceRegion - bounds;
        if (!outside.isEmpty()) {
            const uint32_t pixel = (m_gcDepth == 32 ? 0xff000000u : 0u) | (background & 0xffffffu);
            xcb_change_gc(m_conn, m_gc, XCB_GC_FOREGROUND, &pixel);
            for (const QRect &r : outside) {
                const xcb_rectangle_t rect{int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())};
                xcb_poly_fill_rectangle(m_conn, win, m_gc, 1, &rect);
            }
        }
        xcb_flush(m_conn);
        return true;
    }

    void releasePages(const QImage &image) override
    {
        // The segment is a shared mapping: its pages stay allocated with
        // their contents and come back on the next touch.
        uchar *bits = const_cast<uchar *>(image.constBits());
        if (!segments().contains(bits))
            return;
        madvise(bits, size_t(image.sizeInBytes()), MADV_DONTNEED);
    }

    const char *name() const override { return "mit-shm"; }
    bool readsX11Screen() const override { return true; }

private:
    struct Segment {
        xcb_connection_t *conn;
        xcb_shm_seg_t seg;
        void *addr;
    };

    // Shared-memory images alive now, by their first byte. The images may
    // outlive the capture that made them, so the table is not a member.
    static QHash<void *, xcb_shm_seg_t> &segments()
    {
        static QHash<void *, xcb_shm_seg_t> table;
        return table;
    }

    static void release(void *info)
    {
        auto *s = static_cast<Segment *>(info);
        if (QGuiApplication::instance()) {
            xcb_shm_detach(s->conn, s->seg);
            xcb_flush(s->conn);
        }
        segments().remove(s->addr);
        shmdt(s->addr);
        delete s;
    }

    bool grabWithoutShm(QImage &target, int x, int y, int w, int h)
    {
        xcb_generic_error_t *err = nullptr;
        xcb_get_image_reply_t *reply = xcb_get_image_reply(
            m_conn,
            xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h),
                          ~0u),
            &err);
        if (!reply) {
            free(err);
            return false;
        }
        copyInto(target, xcb_get_image_data(reply), qsizetype(w) * 4, w, h);
        free(reply);
        return true;
    }

    xcb_connection_t *m_conn;
    xcb_window_t m_root;
    xcb_gcontext_t m_gc = 0;
    xcb_window_t m_gcWindow = 0;
    uint8_t m_gcDepth = 24;
};

} // namespace

std::unique_ptr<ScreenCapture> ScreenCapture::createQtGrab()
{
    return std::make_unique<QtGrabCapture>();
}

std::unique_ptr<ScreenCapture> ScreenCapture::createXcbShm()
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c || qEnvironmentVariable("VELLICOR_NO_MITSHM") == QLatin1String("1"))
        return nullptr;
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_shm_id);
    if (!ext || !ext->present)
        return nullptr;
    xcb_shm_query_version_reply_t *ver = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
    if (!ver)
        return nullptr;
    free(ver);
    // The image's memory is 32-bit BGRX; the root must store pixels the same
    // way for the copy to need no conversion.
    const xcb_setup_t *setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return nullptr;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(setup).data;
    if (!screen || (screen->root_depth != 24 && screen->root_depth != 32))
        return nullptr;
    bool has32 = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == screen->root_depth && f.data->bits_per_pixel == 32)
            has32 = true;
    if (!has32)
        return nullptr;
    return std::make_unique<XcbShmCapture>(c, screen->root);
}

std::unique_ptr<ScreenCapture> ScreenCapture::createDefault()
{
    const CaptureSession session = CaptureSession::probe();
    std::vector<std::unique_ptr<ScreenCapture>> chain;
    for (CaptureKind kind : chooseCaptures(session)) {
        std::unique_ptr<ScreenCapture> c;
        switch (kind) {
        case CaptureKind::XcbShm: c = createXcbShm(); break;
        case CaptureKind::QtGrab: c = createQtGrab(); break;
        case CaptureKind::WlrScreencopy: c = createWlrScreencopyCapture(session.screen); break;
        case CaptureKind::KWin: c = createKWinCapture(); break;
        case CaptureKind::Portal: c = createPortalCapture(session.screen, session.desktop); break;
        }
        if (c)
            chain.push_back(std::move(c));
    }
    if (!session.wayland && !session.xwayland && chain.size() == 1)
        return std::move(chain.front());
    // An X server that is not known to be Xwayland but runs inside a Wayland
    // session may still have an empty root: a black copy is no copy there.
    // The compositors' copies are of the board's screen alone, where X11's
    // root is the whole desktop.
    const bool oneScreen = session.xwayland || !session.x11;
    const QRect area(session.screen.topLeft(), session.screen.size() * session.devicePixelRatio);
    return createCaptureChain(std::move(chain), session.wayland && session.x11 && !session.xwayland,
                              oneScreen ? area : QRect());
}
