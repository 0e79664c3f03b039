#include "present/x11presenter.h"

#include "desktop/x11shm.h"
#include "desktop/x11window.h"
#include "desktop/xcbconnection.h"

#include <QGuiApplication>
#include <QTimer>

#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace {

class X11Presenter final : public BoardPresenter
{
public:
    explicit X11Presenter(xcb_connection_t *c) : m_conn(c)
    {
        // One piece per pass of the event loop: the first sweep takes a
        // fault for each of its pages, about 1.5 ms a piece here, so that
        // input in between waits no longer than that.
        m_sweep.setInterval(0);
        QObject::connect(&m_sweep, &QTimer::timeout, [this] { sweepPiece(); });
    }

    ~X11Presenter() override
    {
        if (m_gc && QGuiApplication::instance())
            xcb_free_gc(m_conn, m_gc);
    }

    QImage allocate(QSize devicePixels) override { return X11Shm::allocate(devicePixels); }

    bool present(const QImage &image, const QRegion &deviceRegion, quintptr window, QRgb background) override
    {
        const xcb_shm_seg_t seg = X11Shm::segmentOf(image);
        if (!seg || image.bytesPerLine() != qsizetype(image.width()) * 4)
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
                                  int16_t(in.y()), m_gcDepth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, seg, 0);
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
        m_sweep.stop();
        X11Shm::releasePages(image);
    }

    void keepPagesWarm(const QImage &image) override
    {
        // Only a compositing manager's board reads its whole image back (to
        // see when it has left the picture); elsewhere the pages stay out.
        if (!X11Window::compositorRunning())
            return;
        m_start = image.constBits();
        m_size = image.sizeInBytes();
        m_swept = 0;
        m_sweep.setInterval(0);
        m_sweep.start();
    }

private:
    // One byte of each page of the next piece is read; after the last piece
    // the sweep starts again in a while.
    void sweepPiece()
    {
        if (m_sweep.interval() != 0)
            m_sweep.setInterval(0);
        const qsizetype piece = qMin(kPiece, m_size - m_swept);
        if (!X11Shm::touchPages(m_start, m_swept, piece)) {
            m_sweep.stop();
            return;
        }
        m_swept += piece;
        if (m_swept >= m_size) {
            m_swept = 0;
            m_sweep.setInterval(kSweepAgainMs);
        }
    }

    static constexpr qsizetype kPiece = 1 << 20;
    // A page read this recently is still quick to read (see keepPagesWarm).
    static constexpr int kSweepAgainMs = 500;
    xcb_connection_t *m_conn;
    QTimer m_sweep;
    const uchar *m_start = nullptr;
    qsizetype m_size = 0;
    qsizetype m_swept = 0;
    xcb_gcontext_t m_gc = 0;
    xcb_window_t m_gcWindow = 0;
    uint8_t m_gcDepth = 24;
};

} // namespace

std::unique_ptr<BoardPresenter> createX11Presenter()
{
    xcb_connection_t *c = xcbConnection();
    if (!c || !X11Shm::usable())
        return nullptr;
    return std::make_unique<X11Presenter>(c);
}
