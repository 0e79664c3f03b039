/*
 * Copies one Wayland output into a QImage over a connection of its own. The factory at the end
 * connects, lets the registry listener bind the globals, and hands the shared Connection to a
 * WlrCapture. Each grab asks for a frame, waits until the compositor has described its buffer,
 * picks either the board's own memory or a spare buffer, then requests the copy and waits again.
 * Listeners only record what arrives, in Connection or in a Frame on the caller's stack; they run
 * while dispatchUntil dispatches, so nothing changes between waits.
 */
#include "capture/wlrscreencopy.h"

#include "capture/compositorcopy.h"
#include "desktop/waylandshm.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <QElapsedTimer>
#include <QList>

#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Bounds each single wait, not a whole operation: a grab waits once for the description and once
// for the copy, so it can block for about 2 x 2000 = 4000 ms.
constexpr int kWaitMs = 2000;

// The connection and the globals we use; shared with the buffers, which may
// outlive the capture that made them.
struct Connection {
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_shm *shm = nullptr;
    zwlr_screencopy_manager_v1 *manager = nullptr;
    zxdg_output_manager_v1 *xdgOutputs = nullptr;
    struct Output {
        wl_output *output;
        // The registry's number for this global; a removal event carries just this number, so it
        // is the key for finding the entry again.
        uint32_t name;
        QPoint position; // on the desktop, in logical pixels (xdg-output)
        QSize mode;
        int scale = 1;
        zxdg_output_v1 *xdg = nullptr;
    };
    // Appending or removing can move the entries, so listeners get the Connection as their data
    // and look an output up by its proxy, never by a stored Output pointer.
    QList<Output> outputs;

    // Also cleans up after a factory that gave up halfway, hence the null checks. Each xdg output
    // goes before the wl_output it describes, and the display goes last because destroying a proxy
    // still needs the connection.
    ~Connection()
    {
        for (const Output &o : outputs) {
            if (o.xdg)
                zxdg_output_v1_destroy(o.xdg);
            wl_output_destroy(o.output);
        }
        if (xdgOutputs)
            zxdg_output_manager_v1_destroy(xdgOutputs);
        if (manager)
            zwlr_screencopy_manager_v1_destroy(manager);
        if (shm)
            wl_shm_destroy(shm);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    // Dispatches events until `done` holds, for at most `ms` milliseconds.
    template<typename Done>
    bool dispatchUntil(Done done, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            // libwayland refuses to prepare a read while events are still queued, so the queue is
            // emptied first. Those events may already satisfy `done`, which is why it is tested
            // again before blocking in poll.
            while (wl_display_prepare_read(display) != 0)
                if (wl_display_dispatch_pending(display) < 0)
                    return false;
            if (done()) {
                // Each successful prepare must be matched by a read or a cancel; a prepared read
                // left open would stall other readers of this display.
                wl_display_cancel_read(display);
                break;
            }
            // Requests sit in a client-side buffer until flushed; without this the poll could wait
            // for an answer to a request that never left.
            wl_display_flush(display);
            // Time left from the one total, so a stream of unrelated events cannot stretch the
            // wait: with 2000 ms allowed and 1500 gone, poll gets 500.
            const int left = ms - int(t.elapsed());
            if (left <= 0) {
                wl_display_cancel_read(display);
                return false;
            }
            pollfd p{wl_display_get_fd(display), POLLIN, 0};
            const int r = poll(&p, 1, left);
            if (r > 0) {
                if (wl_display_read_events(display) < 0)
                    return false;
            } else {
                // Nothing to read: on a timeout or an interrupting signal the loop goes round
                // again, and the time check above decides whether to go on. Other poll errors end
                // the wait.
                wl_display_cancel_read(display);
                if (r < 0 && errno != EINTR)
                    return false;
            }
            if (wl_display_dispatch_pending(display) < 0)
                return false;
        }
        return true;
    }

    // The compositor answers requests in order, so once the sync callback fires, the events it
    // sent for earlier requests have been dispatched too. Returns false on a timeout or a broken
    // connection.
    bool roundtrip()
    {
        bool done = false;
        wl_callback *cb = wl_display_sync(display);
        // Static because libwayland keeps the pointer to the listener rather than a copy of it.
        static const wl_callback_listener l{[](void *d, wl_callback *, uint32_t) { *static_cast<bool *>(d) = true; }};
        wl_callback_add_listener(cb, &l, &done);
        const bool ok = dispatchUntil([&] { return done; }, kWaitMs);
        // Needed after a timeout as well: a late event for a live callback would write to `done`
        // after this stack frame is gone.
        wl_callback_destroy(cb);
        return ok;
    }
};

// A wl_shm buffer mapped into our memory.
struct ShmBuffer {
    std::shared_ptr<Connection> conn;
    wl_buffer *buffer = nullptr;
    void *data = nullptr;
    size_t bytes = 0;
    uint32_t format = 0;
    QSize size;
    int stride = 0;

    // Runs before the members are released, so `conn` still keeps the display open here. The flush
    // sends the destroy request now instead of with some later request.
    ~ShmBuffer()
    {
        if (buffer)
            wl_buffer_destroy(buffer);
        if (data)
            munmap(data, bytes);
        if (conn && conn->display)
            wl_display_flush(conn->display);
    }

    static std::unique_ptr<ShmBuffer> create(const std::shared_ptr<Connection> &c, uint32_t format, QSize size,
                                             int stride)
    {
        // Rows times stride, padding included: 1080 rows of 7680 bytes make 8294400 bytes.
        const size_t bytes = size_t(stride) * size_t(size.height());
        const int fd = memfd_create("vellicor-screen", MFD_CLOEXEC);
        if (fd < 0)
            return nullptr;
        if (ftruncate(fd, off_t(bytes)) != 0) {
            close(fd);
            return nullptr;
        }
        void *data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        auto b = over(c, fd, format, size, stride);
        // The descriptor can go at once: the mapping stays valid without it, and libwayland
        // duplicated it when the pool request was queued.
        close(fd);
        // Set only here, so the destructor unmaps just what create() mapped; a buffer made by
        // over() leaves `data` null and its memory to the owner.
        b->data = data;
        b->bytes = bytes;
        return b;
    }

    // A buffer over the memory file `fd`, which stays its owner's: the
    // board's image (desktop/waylandshm.h).
    static std::unique_ptr<ShmBuffer> over(const std::shared_ptr<Connection> &c, int fd, uint32_t format, QSize size,
                                           int stride)
    {
        wl_shm_pool *pool = wl_shm_create_pool(c->shm, fd, int32_t(size_t(stride) * size_t(size.height())));
        wl_buffer *buffer = wl_shm_pool_create_buffer(pool, 0, size.width(), size.height(), stride, format);
        // The buffer keeps the pool's memory alive on the compositor's side, so the pool object is
        // not needed any longer.
        wl_shm_pool_destroy(pool);
        auto b = std::make_unique<ShmBuffer>();
        b->conn = c;
        b->buffer = buffer;
        b->format = format;
        b->size = size;
        b->stride = stride;
        return b;
    }
};

// Pixels that match QImage::Format_RGB32 on a little-endian machine; the alpha byte of the ARGB
// variant is ignored.
bool isRgb32Layout(uint32_t f)
{
    return f == WL_SHM_FORMAT_XRGB8888 || f == WL_SHM_FORMAT_ARGB8888;
}

// Red comes first in memory here, as in QImage::Format_RGBX8888. Such frames always go through the
// spare buffer and are converted from there.
bool isBgr32Layout(uint32_t f)
{
    return f == WL_SHM_FORMAT_XBGR8888 || f == WL_SHM_FORMAT_ABGR8888;
}

// One capture_output round: what the compositor offers, then the copy.
struct Frame {
    uint32_t format = 0;
    QSize size;
    int stride = 0;
    bool offered = false;  // a wl_shm buffer was described
    bool described = false; // all buffer types were described
    bool ready = false;
    bool failed = false;
    uint32_t flags = 0;
};

// The slots follow the protocol's event order: buffer, flags, ready, failed, damage, linux_dmabuf,
// buffer_done. Damage and dmabuf offers are ignored.
const zwlr_screencopy_frame_v1_listener frameListener{
    [](void *d, zwlr_screencopy_frame_v1 *, uint32_t format, uint32_t w, uint32_t h, uint32_t stride) {
        auto *f = static_cast<Frame *>(d);
        // The first 32-bit format we can read is the one we take.
        if (!f->offered && (isRgb32Layout(format) || isBgr32Layout(format))) {
            f->format = format;
            f->size = QSize(int(w), int(h));
            f->stride = int(stride);
            f->offered = true;
        }
    },
    [](void *d, zwlr_screencopy_frame_v1 *, uint32_t flags) { static_cast<Frame *>(d)->flags = flags; },
    [](void *d, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t) { static_cast<Frame *>(d)->ready = true; },
    [](void *d, zwlr_screencopy_frame_v1 *) { static_cast<Frame *>(d)->failed = true; },
    [](void *, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t, uint32_t) {},
    [](void *, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t) {},
    [](void *d, zwlr_screencopy_frame_v1 *) { static_cast<Frame *>(d)->described = true; },
};

const zxdg_output_v1_listener xdgOutputListener{
    [](void *d, zxdg_output_v1 *x, int32_t lx, int32_t ly) {
        auto *c = static_cast<Connection *>(d);
        for (auto &out : c->outputs)
            if (out.xdg == x)
                out.position = QPoint(lx, ly);
    },
    [](void *, zxdg_output_v1 *, int32_t, int32_t) {},
    [](void *, zxdg_output_v1 *) {},
    [](void *, zxdg_output_v1 *, const char *) {},
    [](void *, zxdg_output_v1 *, const char *) {},
};

// Asks where `out` lies on the desktop, once both globals are known.
void describePosition(Connection *c, Connection::Output &out)
{
    // Called both when an output appears and when the xdg-output manager does, since the registry
    // may announce them in either order. The check on `xdg` keeps an output from being described
    // twice.
    if (out.xdg || !c->xdgOutputs)
        return;
    out.xdg = zxdg_output_manager_v1_get_xdg_output(c->xdgOutputs, out.output);
    zxdg_output_v1_add_listener(out.xdg, &xdgOutputListener, c);
}

// wl_output's own position is 0,0 on wlroots whatever the layout: the place
// comes from xdg-output.
const wl_output_listener outputListener{
    [](void *, wl_output *, int32_t, int32_t, int32_t, int32_t, int32_t, const char *, const char *, int32_t) {},
    [](void *d, wl_output *o, uint32_t flags, int32_t w, int32_t h, int32_t) {
        auto *c = static_cast<Connection *>(d);
        if (flags & WL_OUTPUT_MODE_CURRENT)
            for (auto &out : c->outputs)
                if (out.output == o)
                    out.mode = QSize(w, h);
    },
    [](void *, wl_output *) {},
    [](void *d, wl_output *o, int32_t scale) {
        auto *c = static_cast<Connection *>(d);
        for (auto &out : c->outputs)
            if (out.output == o)
                out.scale = scale;
    },
#ifdef WL_OUTPUT_NAME_SINCE_VERSION
    [](void *, wl_output *, const char *) {},
    [](void *, wl_output *, const char *) {},
#endif
};

const wl_registry_listener registryListener{
    [](void *d, wl_registry *r, uint32_t name, const char *iface, uint32_t version) {
        auto *c = static_cast<Connection *>(d);
        if (!std::strcmp(iface, wl_shm_interface.name)) {
            c->shm = static_cast<wl_shm *>(wl_registry_bind(r, name, &wl_shm_interface, 1));
        } else if (!std::strcmp(iface, zwlr_screencopy_manager_v1_interface.name)) {
            // Binds the lower of the offered version and 3. Frames inherit that version, which is
            // how a grab knows whether a buffer_done event will come.
            c->manager = static_cast<zwlr_screencopy_manager_v1 *>(
                wl_registry_bind(r, name, &zwlr_screencopy_manager_v1_interface, qMin(version, 3u)));
        } else if (!std::strcmp(iface, zxdg_output_manager_v1_interface.name)) {
            c->xdgOutputs = static_cast<zxdg_output_manager_v1 *>(
                wl_registry_bind(r, name, &zxdg_output_manager_v1_interface, qMin(version, 2u)));
            for (auto &out : c->outputs)
                describePosition(c, out);
        } else if (!std::strcmp(iface, wl_output_interface.name)) {
            auto *o = static_cast<wl_output *>(wl_registry_bind(r, name, &wl_output_interface, qMin(version, 2u)));
            c->outputs.append(Connection::Output{o, name, {}, {}, 1, nullptr});
            wl_output_add_listener(o, &outputListener, c);
            describePosition(c, c->outputs.last());
        }
    },
    [](void *d, wl_registry *, uint32_t name) {
        auto *c = static_cast<Connection *>(d);
        for (qsizetype i = 0; i < c->outputs.size(); ++i)
            if (c->outputs[i].name == name) {
                if (c->outputs[i].xdg)
                    zxdg_output_v1_destroy(c->outputs[i].xdg);
                wl_output_destroy(c->outputs[i].output);
                c->outputs.removeAt(i);
                break;
            }
    },
};

class WlrCapture final : public ScreenSource
{
public:
    WlrCapture(std::shared_ptr<Connection> c, const QRect &screen)
        : m_conn(std::move(c)), m_screen(screen)
    {
    }

    QImage allocate(QSize devicePixels) override
    {
        // The image is the compositor's buffer when the output's pixels are
        // the board's: one copy, done by the compositor.
        Frame f;
        // Rows must be packed: at 1366 pixels a stride of 5464 qualifies, while one padded to 5504
        // gets a plain image, and grabs then go through the spare buffer.
        if (!describe(f) || f.size != devicePixels || !isRgb32Layout(f.format) || f.stride != f.size.width() * 4)
            return ScreenSource::allocate(devicePixels);
        const QImage image = WaylandShm::allocate(devicePixels);
        return image.isNull() ? ScreenSource::allocate(devicePixels) : image;
    }

    bool grab(QImage &target, QSize devicePixels) override
    {
        Connection::Output *out = output();
        if (!out || target.isNull())
            return false;
        Frame f;
        // The 0 leaves the pointer out of the copy.
        zwlr_screencopy_frame_v1 *frame = zwlr_screencopy_manager_v1_capture_output(m_conn->manager, 0, out->output);
        zwlr_screencopy_frame_v1_add_listener(frame, &frameListener, &f);
        const bool v3 = zwlr_screencopy_frame_v1_get_version(frame) >= 3;
        // Before version 3 no event closes the list of buffer types, so the first readable offer
        // ends the wait. From version 3 on, a list without a readable format fails as soon as it
        // is complete.
        bool ok = m_conn->dispatchUntil([&] { return f.failed || (v3 ? f.described : f.offered); }, kWaitMs)
            && f.offered && !f.failed;
        ShmBuffer *into = nullptr;
        if (ok) {
            into = boardBuffer(target, f);
            if (!into) {
                // The spare is kept between grabs and replaced only when the frame's size, stride
                // or format changes.
                if (!m_spare || m_spare->size != f.size || m_spare->stride != f.stride || m_spare->format != f.format)
                    m_spare = ShmBuffer::create(m_conn, f.format, f.size, f.stride);
                into = m_spare.get();
            }
            ok = into != nullptr;
        }
        if (ok) {
            zwlr_screencopy_frame_v1_copy(frame, into->buffer);
            ok = m_conn->dispatchUntil([&] { return f.ready || f.failed; }, kWaitMs) && f.ready;
        }
        // Done on success and failure alike, so that no late event reaches `f`.
        zwlr_screencopy_frame_v1_destroy(frame);
        wl_display_flush(m_conn->display);
        if (!ok)
            return false;
        const bool inverted = f.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
        // Not the spare means the compositor wrote straight into the target's memory, and there is
        // nothing left to fit or convert.
        if (into != m_spare.get()) {
            if (inverted)
                target = target.mirrored(false, true); // rare: compositors that render upside down
            return true;
        }
        // Wraps the spare's mapping without copying it; fit() then brings the picture to the size
        // asked for.
        QImage pic(static_cast<const uchar *>(into->data), f.size.width(), f.size.height(), f.stride,
                   isRgb32Layout(f.format) ? QImage::Format_RGB32 : QImage::Format_RGBX8888);
        if (inverted)
            pic = pic.mirrored(false, true);
        CompositorCopy::fit(target, devicePixels, pic, QRect(QPoint(0, 0), f.size));
        return true;
    }

    void warmUp(QImage &target, QSize devicePixels) override
    {
        // Both sides fault in the shared pages on their first write: take
        // that cost while the card shows.
        grab(target, devicePixels);
    }

    const char *name() const override { return "wlr-screencopy"; }

private:
    // The output under the board's screen: the one at its top-left corner.
    Connection::Output *output()
    {
        // The result points into the list, which dispatching may change, so callers use it only
        // before they wait. Without xdg-output, positions stay 0,0; when none matches the screen,
        // the first output stands in.
        if (m_conn->outputs.isEmpty())
            return nullptr;
        for (auto &o : m_conn->outputs)
            if (o.position == m_screen.topLeft())
                return &o;
        return &m_conn->outputs.first();
    }

    // A buffer on our connection over the board's own memory, when the
    // frame fits it exactly; kept for the next copy into the same image.
    ShmBuffer *boardBuffer(const QImage &target, const Frame &f)
    {
        const int fd = WaylandShm::fileOf(target);
        if (fd < 0 || target.size() != f.size || target.bytesPerLine() != f.stride || !isRgb32Layout(f.format))
            return nullptr;
        const quint64 serial = WaylandShm::serialOf(target);
        if (!m_board || m_boardSerial != serial || m_board->format != f.format) {
            m_board = ShmBuffer::over(m_conn, fd, f.format, f.size, f.stride);
            m_boardSerial = serial;
        }
        return m_board.get();
    }

    // What a copy of the output would deliver, without copying.
    bool describe(Frame &f)
    {
        Connection::Output *out = output();
        if (!out)
            return false;
        zwlr_screencopy_frame_v1 *frame = zwlr_screencopy_manager_v1_capture_output(m_conn->manager, 0, out->output);
        zwlr_screencopy_frame_v1_add_listener(frame, &frameListener, &f);
        const bool v3 = zwlr_screencopy_frame_v1_get_version(frame) >= 3;
        const bool ok = m_conn->dispatchUntil([&] { return f.failed || (v3 ? f.described : f.offered); }, kWaitMs);
        zwlr_screencopy_frame_v1_destroy(frame);
        wl_display_flush(m_conn->display);
        return ok && f.offered && !f.failed;
    }

    std::shared_ptr<Connection> m_conn;
    QRect m_screen;
    std::unique_ptr<ShmBuffer> m_spare;
    std::unique_ptr<ShmBuffer> m_board;
    quint64 m_boardSerial = 0;
};

} // namespace

std::unique_ptr<ScreenSource> createWlrScreencopyCapture(const QRect &screen)
{
    // Without this check libwayland would fall back to its default socket name and might reach a
    // compositor the session did not point to.
    if (!qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return nullptr;
    auto c = std::make_shared<Connection>();
    c->display = wl_display_connect(nullptr);
    if (!c->display)
        return nullptr;
    c->registry = wl_display_get_registry(c->display);
    // The listener holds a bare pointer, so it does not keep the Connection alive; the registry is
    // destroyed with it. Handlers bind outputs during the first roundtrip, so the replies to those
    // requests need the second.
    wl_registry_add_listener(c->registry, &registryListener, c.get());
    // Globals first, then the outputs' descriptions.
    if (!c->roundtrip() || !c->roundtrip() || !c->manager || !c->shm || c->outputs.isEmpty())
        return nullptr;
    return std::make_unique<WlrCapture>(std::move(c), screen);
}
