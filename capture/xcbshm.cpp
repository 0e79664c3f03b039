#include "capture/xcbshm.h"

#include "desktop/x11shm.h"
#include "desktop/x11window.h"
#include "desktop/xcbconnection.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <cstring>

namespace {

class XcbShmSource final : public ScreenSource
{
public:
    XcbShmSource(xcb_connection_t *c, xcb_window_t root)
        : m_conn(c), m_root(root)
    {
    }

    QImage allocate(QSize devicePixels) override
    {
        // In a segment the copy lands in place.
        QImage image = X11Shm::allocate(devicePixels);
        return image.isNull() ? ScreenSource::allocate(devicePixels) : image;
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
        const xcb_shm_seg_t seg = X11Shm::segmentOf(target);
        if (!seg)
            return grabWithoutShm(target, x, y, w, h);
        xcb_shm_get_image_cookie_t ck = xcb_shm_get_image(m_conn, m_root, int16_t(x), int16_t(y), uint16_t(w),
                                                           uint16_t(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0);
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
            for (int row = h - 1; row > 0; --row)
                std::memmove(bits + row * stride, bits + row * packed, size_t(packed));
        }
        return true;
    }

    void warmUp(QImage &target, QSize devicePixels) override
    {
        // The X server maps the shared memory on its side too, and its first
        // write into each page costs a fault: a throwaway copy takes that
        // cost before the user asks for a snapshot. The board's own pixmap
        // under a compositing manager likewise (see warmServerMemory).
        grab(target, devicePixels);
        X11Window::warmServerMemory(devicePixels);
    }

    const char *name() const override { return "mit-shm"; }

private:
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
        copyRows(target, xcb_get_image_data(reply), qsizetype(w) * 4, w, h);
        free(reply);
        return true;
    }

    xcb_connection_t *m_conn;
    xcb_window_t m_root;
};

} // namespace

std::unique_ptr<ScreenSource> createXcbShmSource()
{
    xcb_connection_t *c = xcbConnection();
    if (!c || !X11Shm::usable())
        return nullptr;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    return std::make_unique<XcbShmSource>(c, screen->root);
}

X11Server probeX11Server()
{
    X11Server s;
    xcb_connection_t *c = xcbConnection();
    if (!c)
        return s;
    s.connected = true;
    const char ext[] = "XWAYLAND";
    xcb_query_extension_reply_t *r =
        xcb_query_extension_reply(c, xcb_query_extension(c, uint16_t(std::strlen(ext)), ext), nullptr);
    s.xwaylandExtension = r && r->present;
    free(r);
    return s;
}
