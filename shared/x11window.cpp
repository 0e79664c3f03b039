/*
 * Talks to the X server over Qt's own xcb connection for what Qt's window calls leave out: waiting
 * for a hidden window to go, finding a compositor, and adding window states. Each public function
 * first asks the application for its X11 interface and returns early when there is none. The
 * queries are blocking round trips, and xcb replies belong to the caller, so each is freed once
 * read.
 */
#include "shared/x11window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace X11Window {

namespace {
// Passes 0 for only_if_exists, so the server creates a missing atom; XCB_ATOM_NONE comes back only
// when the request gets no reply.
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

bool waitUntilOffScreen(QWidget *window, int timeoutMs)
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    // internalWinId() does not create a native window as winId() would; with none there is nothing
    // to wait for.
    if (!c || !window || !window->internalWinId())
        return true;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The window's ancestor just below the root: its frame, or itself.
        xcb_window_t top = xcb_window_t(window->internalWinId());
        // Climbs from the window parent by parent. It starts afresh each round because a window
        // manager may take the window out of its frame meanwhile.
        for (xcb_window_t cur = top;;) {
            xcb_query_tree_reply_t *t = xcb_query_tree_reply(c, xcb_query_tree(c, cur), nullptr);
            if (!t)
                return true;
            const xcb_window_t parent = t->parent, root = t->root;
            free(t);
            if (parent == root || parent == XCB_WINDOW_NONE) {
                top = cur;
                break;
            }
            cur = parent;
        }
        xcb_get_window_attributes_reply_t *a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, top), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
        if (!viewable)
            return true;
        // Checked after the look at the window, so even a timeout of 0 gets one look.
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(500);
    }
}

bool compositorRunning(QWidget *window)
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c || !window)
        return false;
    // The number of the window's screen among the server's.
    xcb_window_t root = XCB_WINDOW_NONE;
    if (xcb_get_geometry_reply_t *g =
            xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_window_t(window->winId())), nullptr)) {
        root = g->root;
        free(g);
    }
    int number = 0;
    // Counts screens up to the one whose root is the window's; on the first, the name becomes
    // _NET_WM_CM_S0.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), ++number)
        if (it.data->root == root)
            break;
    const std::string name = "_NET_WM_CM_S" + std::to_string(number);
    const xcb_atom_t selection = intern(c, name.c_str());
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *r =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = r && r->owner != XCB_WINDOW_NONE;
    free(r);
    return owned;
}

void skipTaskbarAndPager(QWidget *window)
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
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
            // The length is in bytes and an atom here takes four: 8 bytes give 2 atoms.
            atoms.assign(v, v + xcb_get_property_value_length(r) / 4);
        }
        free(r);
    }
    for (xcb_atom_t a : wanted)
        if (a != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), a) == atoms.end())
            atoms.push_back(a);
    // Replaces the whole property, which is why the states already there were read into the list
    // first.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()), atoms.data());
    xcb_flush(c);
}

} // namespace X11Window
