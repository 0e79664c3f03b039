#include "desktop/x11window.h"

#include "desktop/xcbconnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace X11Window {

namespace {
xcb_atom_t intern(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    if (!r)
        return XCB_ATOM_NONE;
    const xcb_atom_t a = r->atom;
    free(r);
    return a;
}
} // namespace

namespace {
// The window's ancestor just below the root: its frame, or itself. 0 when
// the window is gone.
xcb_window_t topLevel(xcb_connection_t *c, xcb_window_t window)
{
    for (xcb_window_t cur = window;;) {
        xcb_query_tree_reply_t *t = xcb_query_tree_reply(c, xcb_query_tree(c, cur), nullptr);
        if (!t)
            return 0;
        const xcb_window_t parent = t->parent, root = t->root;
        free(t);
        if (parent == root || parent == XCB_WINDOW_NONE)
            return cur;
        cur = parent;
    }
}

bool viewable(xcb_connection_t *c, xcb_window_t window)
{
    xcb_get_window_attributes_reply_t *a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return shown;
}
} // namespace

quint32 frameOf(QWidget *window)
{
    xcb_connection_t *c = xcbConnection();
    if (!c || !window || !window->internalWinId())
        return 0;
    return topLevel(c, xcb_window_t(window->internalWinId()));
}

bool waitUntilOffScreen(QWidget *window, int timeoutMs, quint32 frame)
{
    xcb_connection_t *c = xcbConnection();
    if (!c || !window || !window->internalWinId())
        return true;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const xcb_window_t top = topLevel(c, xcb_window_t(window->internalWinId()));
        if (top == 0)
            return true;
        // The frame it had may have let it go already and still be up.
        if (!viewable(c, top) && (!frame || frame == top || !viewable(c, frame)))
            return true;
        // Shown again by what the events meanwhile asked for: nothing to
        // wait for any more.
        if (clock.elapsed() > timeoutMs || window->isVisible())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(500);
    }
}

namespace {
// Whether a compositing manager owns _NET_WM_CM_S<n> for the screen of `root`.
// The window that owns the screen's compositing manager selection, or none.
xcb_window_t compositorOnScreen(xcb_connection_t *c, xcb_window_t root)
{
    int number = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), ++number)
        if (it.data->root == root)
            break;
    const std::string name = "_NET_WM_CM_S" + std::to_string(number);
    const xcb_atom_t selection = intern(c, name.c_str());
    if (selection == XCB_ATOM_NONE)
        return XCB_WINDOW_NONE;
    xcb_get_selection_owner_reply_t *r =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const xcb_window_t owner = r ? r->owner : xcb_window_t(XCB_WINDOW_NONE);
    free(r);
    return owner;
}
} // namespace

quint32 compositorOf(QWidget *window)
{
    xcb_connection_t *c = xcbConnection();
    if (!c || !window)
        return 0;
    // The number of the window's screen among the server's.
    xcb_window_t root = XCB_WINDOW_NONE;
    if (xcb_get_geometry_reply_t *g =
            xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_window_t(window->winId())), nullptr)) {
        root = g->root;
        free(g);
    }
    return compositorOnScreen(c, root);
}

bool compositorRunning(QWidget *window)
{
    return compositorOf(window) != 0;
}

namespace {
constexpr char kOpacity[] = "_NET_WM_WINDOW_OPACITY";
}

bool leavePicture(QWidget *window, bool shape)
{
    xcb_connection_t *c = xcbConnection();
    if (!c || !window || !window->internalWinId())
        return false;
    const auto id = xcb_window_t(window->internalWinId());
    // No rectangles: nothing of the window is drawn.
    if (shape)
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0, 0,
                             nullptr);
    // Window managers copy the opacity to their frame, where compositing
    // managers look for it.
    const uint32_t transparent = 0;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, intern(c, kOpacity), XCB_ATOM_CARDINAL, 32, 1, &transparent);
    xcb_flush(c);
    return true;
}

bool putPixel(QWidget *window, QPoint at, quint32 rgb)
{
    xcb_connection_t *c = xcbConnection();
    if (!c || !window || !window->internalWinId())
        return false;
    // The pixel of the window that shows there: a child window over it (the
    // board's surface, which takes no input, so the server's hit test for
    // the pointer passes it by) hides the window's own pixels.
    auto id = xcb_window_t(window->internalWinId());
    int x = at.x(), y = at.y();
    for (bool deeper = true; deeper;) {
        deeper = false;
        xcb_query_tree_reply_t *t = xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr);
        if (!t)
            return false;
        const xcb_window_t *children = xcb_query_tree_children(t);
        // Bottom to top: the last one over the pixel shows it.
        for (int i = xcb_query_tree_children_length(t) - 1; i >= 0 && !deeper; --i) {
            xcb_get_window_attributes_reply_t *a =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            const bool shown = a && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT && a->map_state == XCB_MAP_STATE_VIEWABLE;
            free(a);
            xcb_get_geometry_reply_t *g =
                shown ? xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr) : nullptr;
            if (g && x >= g->x && y >= g->y && x < g->x + g->width && y < g->y + g->height) {
                x -= g->x + g->border_width;
                y -= g->y + g->border_width;
                id = children[i];
                deeper = true;
            }
            free(g);
        }
        free(t);
    }
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    if (!g)
        return false;
    const uint8_t depth = g->depth;
    const bool inside = x >= 0 && y >= 0 && x < g->width && y < g->height;
    free(g);
    // Depth 24 or 32 in 32 bits a pixel, as every server that runs a
    // compositing manager keeps them, in the server's byte order.
    const xcb_setup_t *setup = xcb_get_setup(c);
    bool fourBytes = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth)
            fourBytes = it.data->bits_per_pixel == 32;
    if (!inside || !fourBytes || (depth != 24 && depth != 32))
        return false;
    const quint32 value = rgb | 0xff000000u;
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = uint8_t(value >> (setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST ? 8 * i : 8 * (3 - i)));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, id, 0, nullptr);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id, gc, 1, 1, int16_t(x), int16_t(y), 0, depth, sizeof bytes, bytes);
    xcb_free_gc(c, gc);
    xcb_flush(c);
    return true;
}

bool compositorRunning()
{
    xcb_connection_t *c = xcbConnection();
    const xcb_screen_t *screen = c ? xcb_setup_roots_iterator(xcb_get_setup(c)).data : nullptr;
    return screen && compositorOnScreen(c, screen->root) != XCB_WINDOW_NONE;
}

void warmServerMemory(QSize devicePixels)
{
    xcb_connection_t *c = xcbConnection();
    if (!c || devicePixels.isEmpty() || !compositorRunning())
        return;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    bool madeGc = false;
    // glibc's allocator in the server maps a large block afresh each time
    // until it has freed one that large; from then on such blocks come from
    // its heap, which keeps what was freed: the second pixmap is filled in
    // memory that stays the server's.
    for (int i = 0; i < 2; ++i) {
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, uint16_t(devicePixels.width()),
                          uint16_t(devicePixels.height()));
        if (!madeGc) {
            xcb_create_gc(c, gc, pixmap, 0, nullptr);
            madeGc = true;
        }
        const xcb_rectangle_t all{0, 0, uint16_t(devicePixels.width()), uint16_t(devicePixels.height())};
        xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
        xcb_free_pixmap(c, pixmap);
    }
    xcb_free_gc(c, gc);
    xcb_flush(c);
}

void returnShape(QWidget *window)
{
    xcb_connection_t *c = xcbConnection();
    if (!c || !window || !window->internalWinId())
        return;
    const auto id = xcb_window_t(window->internalWinId());
    // No mask: the window's own rectangle again. A rectangle larger than
    // any window first, the same to the eye: the server says nothing of a
    // shape removed twice, and picom, which takes no note of shapes while a
    // window is unmapped, must hear of it once the window is shown again.
    const xcb_rectangle_t whole{0, 0, 32767, 32767};
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0, 1, &whole);
    xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, id, 0, 0, XCB_PIXMAP_NONE);
    xcb_flush(c);
}

void returnToPicture(QWidget *window)
{
    xcb_connection_t *c = xcbConnection();
    if (!c || !window || !window->internalWinId())
        return;
    const auto id = xcb_window_t(window->internalWinId());
    returnShape(window);
    // Opaque said outright, not the property deleted: what a compositor
    // reads from the window is its whole opacity.
    const uint32_t opaque = 0xffffffffu;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, intern(c, kOpacity), XCB_ATOM_CARDINAL, 32, 1, &opaque);
    xcb_flush(c);
}

void skipTaskbarAndPager(QWidget *window)
{
    xcb_connection_t *c = xcbConnection();
    if (!c || !window)
        return;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t state = intern(c, "_NET_WM_STATE");
    const xcb_atom_t wanted[] = {intern(c, "_NET_WM_STATE_SKIP_TASKBAR"), intern(c, "_NET_WM_STATE_SKIP_PAGER")};

    // Keep whatever state the window has, add ours.
    std::vector<xcb_atom_t> atoms;
    if (xcb_get_property_reply_t *r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr)) {
        if (r->format == 32 && r->type == XCB_ATOM_ATOM) {
            const auto *v = static_cast<const xcb_atom_t *>(xcb_get_property_value(r));
            atoms.assign(v, v + xcb_get_property_value_length(r) / 4);
        }
        free(r);
    }
    for (xcb_atom_t a : wanted)
        if (a != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), a) == atoms.end())
            atoms.push_back(a);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()), atoms.data());
    xcb_flush(c);
}

bool isManaged(QWidget *window)
{
    xcb_connection_t *c = xcbConnection();
    if (!c || !window || !window->internalWinId())
        return false;
    const xcb_atom_t wmState = intern(c, "WM_STATE");
    xcb_get_property_reply_t *p = xcb_get_property_reply(
        c, xcb_get_property(c, 0, xcb_window_t(window->internalWinId()), wmState, wmState, 0, 1), nullptr);
    const bool managed = p && p->format == 32 && xcb_get_property_value_length(p) >= 4;
    free(p);
    return managed;
}

namespace {
// Looks at the window every so often until the window manager has taken it.
class MapWatch : public QTimer
{
public:
    MapWatch(QWidget *window, xcb_connection_t *c) : QTimer(window), m_window(window), m_c(c)
    {
        m_clock.start();
        m_asked.start();
        connect(this, &QTimer::timeout, this, &MapWatch::look);
        start(kLookMs);
    }

private:
    // A window manager answers within a few milliseconds; a busy machine
    // may take longer, and a second request for a window it has just taken
    // only activates it.
    static constexpr int kLookMs = 100, kAnswerMs = 400, kWatchMs = 4000;

    void look()
    {
        if (!m_window->isVisible() || m_clock.hasExpired(kWatchMs) || isManaged(m_window)
            || viewable(m_c, xcb_window_t(m_window->internalWinId()))) {
            stop();
            deleteLater();
            return;
        }
        if (m_asked.hasExpired(kAnswerMs)) {
            xcb_map_window(m_c, xcb_window_t(m_window->internalWinId()));
            xcb_flush(m_c);
            m_asked.restart();
        }
    }

    QWidget *m_window; // the parent: the watch goes with it
    xcb_connection_t *m_c;
    QElapsedTimer m_clock; // since the showing
    QElapsedTimer m_asked; // since the last map request
};
} // namespace

namespace {
// The window's place on the root window, in the server's pixels; null when
// it is gone.
QRect placeOnRoot(xcb_connection_t *c, xcb_window_t window)
{
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!g)
        return {};
    const QSize size(g->width, g->height);
    const xcb_window_t root = g->root;
    free(g);
    xcb_translate_coordinates_reply_t *t =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
    if (!t)
        return {};
    const QRect place(QPoint(t->dst_x, t->dst_y), size);
    free(t);
    return place;
}

// The server's pixels of `logical` on the window's screen: Qt keeps a
// screen's top-left corner and scales what lies beyond it.
QRect toServer(QWidget *window, const QRect &logical)
{
    const QScreen *screen = window->screen();
    const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
    const qreal dpr = window->devicePixelRatio();
    const QPointF at = QPointF(origin) + QPointF(logical.topLeft() - origin) * dpr;
    return QRect(at.toPoint(), (QSizeF(logical.size()) * dpr).toSize());
}

// Asks once more for the place the window was shown at, once the window
// manager has taken it, should it stand elsewhere.
class PlaceWatch : public QTimer
{
public:
    PlaceWatch(QWidget *window, xcb_connection_t *c) : QTimer(window), m_window(window), m_c(c)
    {
        connect(this, &QTimer::timeout, this, &PlaceWatch::look);
    }

    void watch(const QRect &asked)
    {
        m_asked = asked;
        m_clock.start();
        start(kLookMs);
    }

private:
    static constexpr int kLookMs = 20, kWatchMs = 4000;

    void look()
    {
        const auto id = xcb_window_t(m_window->internalWinId());
        if (!m_window->isVisible() || m_clock.hasExpired(kWatchMs)) {
            stop();
            return;
        }
        if (!viewable(m_c, id))
            return;
        const QRect now = placeOnRoot(m_c, id);
        const QRect asked = toServer(m_window, m_asked);
        // Where it was put (as it is at once with no window manager): done.
        if (now.isNull() || now == asked) {
            stop();
            return;
        }
        if (!isManaged(m_window))
            return;
        stop();
        const uint32_t values[] = {uint32_t(asked.x()), uint32_t(asked.y()), uint32_t(asked.width()),
                                   uint32_t(asked.height())};
        xcb_configure_window(m_c, id,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                                 | XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        xcb_flush(m_c);
    }

    QWidget *m_window; // the parent: the watch goes with it
    xcb_connection_t *m_c;
    QRect m_asked; // logical pixels, as set with setGeometry
    QElapsedTimer m_clock;
};
} // namespace

void placeAsAsked(QWidget *window)
{
    xcb_connection_t *c = xcbConnection();
    if (!c || !window || !window->internalWinId())
        return;
    // Qt hands a hidden window's geometry to the server only as it maps it:
    // the place asked for is the widget's.
    // By its own type: findChild would take any QTimer of the window for it
    // (the watch has no meta-object of its own).
    PlaceWatch *watch = nullptr;
    for (QObject *child : window->children())
        if (auto *w = dynamic_cast<PlaceWatch *>(child))
            watch = w;
    if (!watch)
        watch = new PlaceWatch(window, c);
    watch->watch(window->geometry());
}

void mapAgainIfUnanswered(QWidget *window)
{
    xcb_connection_t *c = xcbConnection();
    if (c && window && window->internalWinId())
        new MapWatch(window, c);
}

bool waitUntilWithdrawn(QWidget *window, int timeoutMs)
{
    xcb_connection_t *c = xcbConnection();
    if (!c || !window || !window->internalWinId())
        return true;
    const xcb_atom_t wmState = intern(c, "WM_STATE");
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        xcb_get_property_reply_t *p = xcb_get_property_reply(
            c, xcb_get_property(c, 0, xcb_window_t(window->internalWinId()), wmState, wmState, 0, 1), nullptr);
        const bool withdrawn = !p || p->format != 32 || xcb_get_property_value_length(p) < 4
            || *static_cast<const uint32_t *>(xcb_get_property_value(p)) == 0;
        free(p);
        if (withdrawn)
            return true;
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::usleep(500);
    }
}

void tieTransient(QWidget *window, QWidget *parent)
{
    xcb_connection_t *c = xcbConnection();
    if (!c || !window || !parent || !window->isVisible() || !parent->isVisible() || !window->internalWinId()
        || !parent->internalWinId())
        return;
    const auto own = xcb_window_t(window->internalWinId());
    const auto owner = xcb_window_t(parent->internalWinId());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, own, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner);
    xcb_flush(c);
}

namespace {
// Waits for the first exposure of a window; gives it the focus unless the
// window manager does so meanwhile.
class FocusOnExpose : public QObject
{
public:
    explicit FocusOnExpose(QWindow *window)
        : QObject(window)
        , m_window(window)
    {
        window->installEventFilter(this);
    }

    // Whether the keyboard is on the window or inside it.
    static bool hasFocus(QWindow *window)
    {
        xcb_connection_t *c = xcbConnection();
        if (!c || !window->handle())
            return false;
        xcb_get_input_focus_reply_t *f = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        if (!f)
            return false;
        xcb_window_t w = f->focus;
        free(f);
        const auto own = xcb_window_t(window->winId());
        for (int depth = 0; depth < 8 && w != XCB_WINDOW_NONE && w != XCB_INPUT_FOCUS_POINTER_ROOT; ++depth) {
            if (w == own)
                return true;
            xcb_query_tree_reply_t *t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
            if (!t)
                return false;
            w = t->parent == t->root ? xcb_window_t(XCB_WINDOW_NONE) : t->parent;
            free(t);
        }
        return false;
    }

    static void focus(QWindow *window)
    {
        xcb_connection_t *c = xcbConnection();
        if (!c || !window->handle())
            return;
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, xcb_window_t(window->winId()), XCB_CURRENT_TIME);
        xcb_flush(c);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && !m_waiting) {
            if (static_cast<QWindow *>(watched)->isExposed()) {
                m_waiting = true;
                m_clock.start();
                m_poll = startTimer(10);
            }
        } else if (event->type() == QEvent::Hide) {
            finish();
        }
        return false;
    }

    void timerEvent(QTimerEvent *) override
    {
        // A window manager that focuses the windows it maps does it right
        // after mapping: the focus is left to it. i3 takes a focus it did not
        // give itself to a dialog of the full-screen board for the user's
        // choice of another window, and ends the board's full screen. Without
        // a window manager nobody gives it: then it is set here.
        if (hasFocus(m_window)) {
            finish();
        } else if (m_clock.hasExpired(kWaitMs)) {
            focus(m_window);
            finish();
        }
    }

private:
    static constexpr int kWaitMs = 250;

    void finish()
    {
        if (m_poll)
            killTimer(m_poll);
        m_poll = 0;
        m_window->removeEventFilter(this);
        deleteLater();
    }

    QWindow *m_window;
    QElapsedTimer m_clock;
    bool m_waiting = false;
    int m_poll = 0;
};
} // namespace

bool focusDirectly(QWidget *window)
{
    if (!window || !xcbConnection())
        return false;
    QWindow *handle = window->windowHandle();
    if (!handle)
        return false;
    // Mapping goes through the window manager, which may take its time:
    // the focus can only go to a window that is viewable.
    if (handle->isExposed()) {
        if (!FocusOnExpose::hasFocus(handle))
            FocusOnExpose::focus(handle);
    } else if (!handle->findChild<FocusOnExpose *>(QString(), Qt::FindDirectChildrenOnly)) {
        new FocusOnExpose(handle);
    }
    return true;
}

} // namespace X11Window
