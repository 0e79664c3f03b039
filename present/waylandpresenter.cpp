#include "present/waylandpresenter.h"

#include "desktop/waylandshm.h"
#include "viewporter-client-protocol.h"

#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

class WaylandPresenter final : public BoardPresenter
{
public:
    explicit WaylandPresenter(wl_display *display) : m_display(display) {}

    ~WaylandPresenter() override
    {
        destroyTiles();
        if (m_pool)
            wl_shm_pool_destroy(m_pool);
        if (m_viewporter)
            wp_viewporter_destroy(m_viewporter);
        if (m_subcompositor)
            wl_subcompositor_destroy(m_subcompositor);
        if (m_compositor)
            wl_compositor_destroy(m_compositor);
        if (m_shm)
            wl_shm_destroy(m_shm);
        if (m_registry)
            wl_registry_destroy(m_registry);
        if (m_wrapper)
            wl_proxy_wrapper_destroy(m_wrapper);
        if (m_queue)
            wl_event_queue_destroy(m_queue);
        if (QGuiApplication::instance())
            wl_display_flush(m_display);
    }

    // Binds what we need on Qt's connection, on a queue of our own, so that
    // our events never reach Qt's handlers nor Qt's ours.
    bool init()
    {
        m_queue = wl_display_create_queue(m_display);
        m_wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(m_display));
        if (!m_queue || !m_wrapper)
            return false;
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(m_wrapper), m_queue);
        m_registry = wl_display_get_registry(m_wrapper);
        wl_registry_add_listener(m_registry, &registryListener, this);
        if (wl_display_roundtrip_queue(m_display, m_queue) < 0)
            return false;
        return m_compositor && m_subcompositor && m_shm && m_viewporter;
    }

    QImage allocate(QSize devicePixels) override { return WaylandShm::allocate(devicePixels); }

    bool present(const QImage &image, const QRegion &deviceRegion, quintptr window, QRgb) override
    {
        const int fd = WaylandShm::fileOf(image);
        if (fd < 0 || image.bytesPerLine() != qsizetype(image.width()) * 4)
            return false;
        if (!window)
            return true;
        auto *board = reinterpret_cast<QWindow *>(window);
        auto *parent = static_cast<wl_surface *>(
            QGuiApplication::platformNativeInterface()->nativeResourceForWindow("surface", board));
        if (!parent)
            return false;
        // The compositor's answers (buffer releases) need no handling.
        wl_display_dispatch_queue_pending(m_display, m_queue);
        const qreal dpr = board->devicePixelRatio();
        const QRect whole(0, 0, int(std::lround(board->width() * dpr)), int(std::lround(board->height() * dpr)));
        // The board's pixels are the image's, one for one, or not shown here.
        if (!image.rect().contains(whole))
            return false;
        const quint64 serial = WaylandShm::serialOf(image);
        bool rebuilt = false;
        if (serial != m_serial || !m_pool) {
            destroyTiles();
            if (m_pool)
                wl_shm_pool_destroy(m_pool);
            m_pool = wl_shm_create_pool(m_shm, fd, int32_t(image.sizeInBytes()));
            m_serial = serial;
            m_stride = int(image.bytesPerLine());
        }
        if (parent != m_parent || whole != m_whole || dpr != m_dpr || m_holesChanged || m_tiles.empty()) {
            buildTiles(parent, whole, dpr);
            rebuilt = true;
        }
        for (Tile &t : m_tiles) {
            const QRegion touched = rebuilt ? QRegion(t.rect) : (deviceRegion & t.rect);
            if (touched.isEmpty())
                continue;
            wl_surface_attach(t.surface, t.buffer, 0, 0);
            for (const QRect &r : touched)
                wl_surface_damage_buffer(t.surface, r.x() - t.rect.x(), r.y() - t.rect.y(), r.width(), r.height());
            wl_surface_commit(t.surface);
        }
        // New sub-surfaces and their places take effect with the parent's
        // next commit: one with nothing else in it. Asked to show nothing,
        // the parent's state is only committed again (see BoardSurface).
        if (rebuilt || deviceRegion.isEmpty())
            wl_surface_commit(parent);
        if (rebuilt) {
            // Below a window smaller than the image (the card), the image's
            // rows are not ours to read while it shows; the compositor reads
            // what it shows from its own mapping.
            if (whole.height() < image.height())
                WaylandShm::releasePages(image, whole.height());
        }
        wl_display_flush(m_display);
        return true;
    }

    void releasePages(const QImage &image) override { WaylandShm::releasePages(image); }

    void setHoles(quintptr, const QRegion &deviceHoles) override
    {
        if (deviceHoles == m_holes)
            return;
        m_holes = deviceHoles;
        m_holesChanged = true;
    }

    void windowHidden(quintptr) override
    {
        // Qt destroys the window's surface when it hides it; ours over it
        // are of no use any more.
        destroyTiles();
        m_parent = nullptr;
        wl_display_flush(m_display);
    }

private:
    // One sub-surface showing the part `rect` (device pixels) of the image
    // at the same place of the board: a buffer over that part of the pool
    // (its rows keep the image's stride), shown at the board's scale.
    // sway 1.7 ignores where a viewport's source rectangle begins, so the
    // buffer itself starts there and the viewport only sets the size.
    struct Tile {
        QRect rect;
        wl_surface *surface;
        wl_subsurface *sub;
        wp_viewport *viewport;
        wl_buffer *buffer;
    };

    void buildTiles(wl_surface *parent, const QRect &whole, qreal dpr)
    {
        destroyTiles();
        m_parent = parent;
        m_whole = whole;
        m_dpr = dpr;
        m_holesChanged = false;
        const QRegion shown = QRegion(whole) - m_holes;
        for (const QRect &r : shown) {
            Tile t{r, wl_compositor_create_surface(m_compositor), nullptr, nullptr, nullptr};
            t.buffer = wl_shm_pool_create_buffer(m_pool, r.y() * m_stride + r.x() * 4, r.width(), r.height(), m_stride,
                                                 WL_SHM_FORMAT_XRGB8888);
            t.sub = wl_subcompositor_get_subsurface(m_subcompositor, t.surface, parent);
            // Each commit of ours shows at once, not with the board's next one.
            wl_subsurface_set_desync(t.sub);
            const QPoint at(int(std::lround(r.x() / dpr)), int(std::lround(r.y() / dpr)));
            const QPoint end(int(std::lround((r.x() + r.width()) / dpr)), int(std::lround((r.y() + r.height()) / dpr)));
            wl_subsurface_set_position(t.sub, at.x(), at.y());
            t.viewport = wp_viewporter_get_viewport(m_viewporter, t.surface);
            wp_viewport_set_destination(t.viewport, qMax(1, end.x() - at.x()), qMax(1, end.y() - at.y()));
            // Pointer and keyboard stay with the board.
            wl_region *none = wl_compositor_create_region(m_compositor);
            wl_surface_set_input_region(t.surface, none);
            wl_region_destroy(none);
            m_tiles.push_back(t);
        }
    }

    void destroyTiles()
    {
        for (const Tile &t : m_tiles) {
            wp_viewport_destroy(t.viewport);
            wl_subsurface_destroy(t.sub);
            wl_surface_destroy(t.surface);
            wl_buffer_destroy(t.buffer);
        }
        m_tiles.clear();
    }

    static void global(void *data, wl_registry *registry, uint32_t name, const char *iface, uint32_t version)
    {
        auto *p = static_cast<WaylandPresenter *>(data);
        if (!std::strcmp(iface, wl_compositor_interface.name) && version >= 4)
            p->m_compositor = static_cast<wl_compositor *>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
        else if (!std::strcmp(iface, wl_subcompositor_interface.name))
            p->m_subcompositor
                = static_cast<wl_subcompositor *>(wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
        else if (!std::strcmp(iface, wl_shm_interface.name))
            p->m_shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        else if (!std::strcmp(iface, wp_viewporter_interface.name))
            p->m_viewporter = static_cast<wp_viewporter *>(wl_registry_bind(registry, name, &wp_viewporter_interface, 1));
    }
    static void globalRemoved(void *, wl_registry *, uint32_t) {}
    static constexpr wl_registry_listener registryListener{&global, &globalRemoved};

    wl_display *m_display;
    wl_event_queue *m_queue = nullptr;
    wl_display *m_wrapper = nullptr;
    wl_registry *m_registry = nullptr;
    wl_compositor *m_compositor = nullptr;
    wl_subcompositor *m_subcompositor = nullptr;
    wl_shm *m_shm = nullptr;
    wp_viewporter *m_viewporter = nullptr;
    wl_shm_pool *m_pool = nullptr; // over the image's memory file
    int m_stride = 0;
    quint64 m_serial = 0;
    wl_surface *m_parent = nullptr;
    QRect m_whole;
    qreal m_dpr = 1;
    QRegion m_holes;
    bool m_holesChanged = false;
    std::vector<Tile> m_tiles;
};

} // namespace

std::unique_ptr<BoardPresenter> createWaylandPresenter()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return nullptr;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    auto *display = native ? static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    if (!display)
        return nullptr;
    auto p = std::make_unique<WaylandPresenter>(display);
    if (!p->init())
        return nullptr;
    // Qt asks its EGL integration whether it could draw window decorations
    // the first time it shows a window, which loads Mesa (with llvmpipe some
    // 45 MiB resident). Every window here is painted through wl_shm, and the
    // compositor draws decorations itself: Qt need not ask. Before any
    // window shows; a value the user set stays.
    if (!qEnvironmentVariableIsSet("QT_WAYLAND_DISABLE_WINDOWDECORATION"))
        qputenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    return p;
}
