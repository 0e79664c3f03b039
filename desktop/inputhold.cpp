#include "desktop/inputhold.h"

#include "desktop/xcbconnection.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

Q_LOGGING_CATEGORY(lcHold, "vellicor.inputhold", QtWarningMsg)

namespace {

// Key, button and motion events share one layout.
using InputEvent = xcb_button_press_event_t;
static_assert(sizeof(InputEvent) == 32 && sizeof(xcb_key_press_event_t) == 32 && sizeof(xcb_motion_notify_event_t) == 32);

bool isInput(uint8_t type)
{
    switch (type) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY:
        return true;
    default:
        return false;
    }
}

// Qt takes the pointer's events through XInput 2. Those that reach the
// window while it is away are kept as the core events they stand for, which
// is what a replay can send. The layout of an XI 2 button or motion event as
// xcb hands it over (xcb puts the full sequence number at byte 32).
struct XI2DeviceEvent
{
    uint8_t response_type; // XCB_GE_GENERIC
    uint8_t extension;
    uint16_t sequence;
    uint32_t length;
    uint16_t event_type;
    uint16_t deviceid;
    uint32_t time;
    uint32_t detail;
    uint32_t root;
    uint32_t event;
    uint32_t child;
    uint32_t full_sequence;
    int32_t root_x, root_y, event_x, event_y; // 16.16 fixed point
    uint16_t buttons_len; // in 32-bit words, after the fixed part
    uint16_t valuators_len;
    uint16_t sourceid;
    uint8_t pad[2];
    uint32_t flags;
    uint32_t mods_base, mods_latched, mods_locked, mods_effective;
    uint8_t group[4];
};
static_assert(sizeof(XI2DeviceEvent) == 84);
constexpr uint16_t kXIButtonPress = 4, kXIButtonRelease = 5, kXIMotion = 6;

// The XInput extension's opcode on this connection, 0 without one.
uint8_t xinputOpcode(xcb_connection_t *c)
{
    static const uint8_t opcode = [c] {
        const char name[] = "XInputExtension";
        uint8_t op = 0;
        if (xcb_query_extension_reply_t *r =
                xcb_query_extension_reply(c, xcb_query_extension(c, sizeof name - 1, name), nullptr)) {
            op = r->present ? r->major_opcode : 0;
            free(r);
        }
        return op;
    }();
    return opcode;
}

// The core event an XI 2 button or motion event of `window` stands for.
// `fromDevice` tells whether it is an event of a physical device rather than
// of the virtual core pointer.
std::optional<std::array<uint8_t, 32>> coreEvent(xcb_connection_t *c, const xcb_generic_event_t *event, uint32_t window,
                                                 bool *fromDevice = nullptr)
{
    if (event->response_type != XCB_GE_GENERIC)
        return std::nullopt;
    const auto *xi = reinterpret_cast<const XI2DeviceEvent *>(event);
    const uint8_t opcode = xinputOpcode(c);
    if (!opcode || xi->extension != opcode || xi->event != window)
        return std::nullopt;
    uint8_t type = 0;
    switch (xi->event_type) {
    case kXIButtonPress:
        type = XCB_BUTTON_PRESS;
        break;
    case kXIButtonRelease:
        type = XCB_BUTTON_RELEASE;
        break;
    case kXIMotion:
        type = XCB_MOTION_NOTIFY;
        break;
    default:
        return std::nullopt;
    }
    // An event of the virtual pointer names the device it came from as its
    // source; a device's own event names the device itself.
    if (fromDevice)
        *fromDevice = xi->deviceid == xi->sourceid;
    // Buttons 1 to 5 down, from the mask after the fixed part.
    uint16_t buttons = 0;
    if (xi->buttons_len > 0) {
        uint32_t mask;
        std::memcpy(&mask, reinterpret_cast<const uint8_t *>(xi) + sizeof *xi, sizeof mask);
        buttons = uint16_t((mask >> 1) & 0x1f);
    }
    InputEvent e {};
    e.response_type = type;
    e.detail = type == XCB_MOTION_NOTIFY ? 0 : uint8_t(xi->detail);
    e.time = xi->time;
    e.root = xi->root;
    e.event = xi->event;
    e.root_x = int16_t(xi->root_x >> 16);
    e.root_y = int16_t(xi->root_y >> 16);
    e.event_x = int16_t(xi->event_x >> 16);
    e.event_y = int16_t(xi->event_y >> 16);
    e.state = uint16_t((xi->mods_effective & 0xff) | (buttons << 8));
    e.same_screen = 1;
    std::array<uint8_t, 32> bytes;
    std::memcpy(bytes.data(), &e, bytes.size());
    return bytes;
}

constexpr uint32_t kPointerEvents =
    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
// The button bits of an event's state: Button1Mask (1 << 8) to Button5Mask.
constexpr uint16_t kButtonState = 0x1f00;

// The bit of X button 1 to 5 as the replay counts them.
uint16_t buttonBit(unsigned detail)
{
    return uint16_t(detail >= 1 && detail <= 5 ? 1u << (detail - 1) : 0u);
}
// How often a hold tries again for a grab someone else had, and looks
// whether the window is back.
constexpr int kPollMs = 10;
// How long the window may take to be viewable again after it was shown.
constexpr int kShowWaitMs = 1000;
// How many of the window's last pointer events are remembered outside a hold.
constexpr size_t kRecent = 64;

} // namespace

InputHold::InputHold(QWidget *window)
    : QObject(window)
    , m_target(window)
{
    if (xcb_connection_t *c = xcbConnection()) {
        // Asked now rather than from inside the event filter.
        xinputOpcode(c);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
}

InputHold::~InputHold()
{
    release();
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void InputHold::begin()
{
    xcb_connection_t *c = xcbConnection();
    if (!c || !m_target || !m_target->internalWinId())
        return;
    m_ending = false;
    if (m_window) {
        grab();
        return;
    }
    // Over the whole root of the window's screen: a click anywhere on it
    // lands here, even while someone else holds the pointer.
    xcb_window_t root = XCB_WINDOW_NONE;
    if (xcb_get_geometry_reply_t *g =
            xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_window_t(m_target->internalWinId())), nullptr)) {
        root = g->root;
        free(g);
    }
    const xcb_screen_t *screen = nullptr;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
        if (it.data->root == root)
            screen = it.data;
    if (!screen)
        return;
    m_root = root;
    m_window = xcb_generate_id(c);
    const uint32_t values[] = {1, kPointerEvents | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
    xcb_create_window(c, 0, m_window, root, 0, 0, screen->width_in_pixels, screen->height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                      values);
    xcb_map_window(c, m_window);
    m_kept.clear();
    m_shownBefore = shownWindows();
    m_taken.clear();
    m_takenButtons = 0;
    m_buttonsDown = 0;
    m_keysDown.fill(false);
    // A click on the window in the moment it goes may be taken by the window
    // manager (to raise it) and never handed on once the window has gone:
    // only the device's own copy of it reached the window, which Qt passes
    // over. The device's events after the pointer's last one are the
    // pointer's still to come, or lost: they are kept (a copy that still
    // comes is known by its time).
    size_t tail = m_recent.size();
    while (tail > 0 && m_recent[tail - 1].fromDevice)
        --tail;
    for (size_t i = tail; i < m_recent.size(); ++i)
        if (!isCopy(m_recent[i].event)) {
            qCDebug(lcHold, "kept the device's type %d", m_recent[i].event[0]);
            m_kept.push_back(m_recent[i].event);
        }
    m_recent.clear();
    grab();

    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setInterval(kPollMs);
        connect(m_timer, &QTimer::timeout, this, &InputHold::poll);
        m_limit = new QTimer(this);
        m_limit->setSingleShot(true);
        m_limit->setInterval(kLongestMs);
        connect(m_limit, &QTimer::timeout, this, [this] {
            qWarning("vellicor: the screen copy took too long; the pointer and keyboard are let go");
            cancel();
        });
    }
    m_timer->start();
    m_limit->start();
    qCDebug(lcHold, "hold 0x%x: pointer %d keyboard %d", m_window, m_pointerHeld, m_keyboardHeld);
}

void InputHold::grab()
{
    xcb_connection_t *c = xcbConnection();
    if (!c || !m_window)
        return;
    // Taken again at every look: a grab fails while another program (or an
    // implicit grab of a button still down) holds the device, and lapses
    // when someone lets go of the pointer on our behalf.
    const auto pointer = xcb_grab_pointer(c, 0, m_window, kPointerEvents, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                          XCB_WINDOW_NONE, XCB_CURSOR_NONE, XCB_CURRENT_TIME);
    const auto keyboard =
        xcb_grab_keyboard(c, 0, m_window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    if (xcb_grab_pointer_reply_t *r = xcb_grab_pointer_reply(c, pointer, nullptr)) {
        m_pointerHeld = m_pointerHeld || r->status == XCB_GRAB_STATUS_SUCCESS;
        free(r);
    }
    if (xcb_grab_keyboard_reply_t *r = xcb_grab_keyboard_reply(c, keyboard, nullptr)) {
        m_keyboardHeld = m_keyboardHeld || r->status == XCB_GRAB_STATUS_SUCCESS;
        free(r);
    }
}

void InputHold::end()
{
    if (!m_window)
        return;
    m_ending = true;
    m_showing.start();
    poll();
}

void InputHold::poll()
{
    if (!m_window)
        return;
    if (!m_ending) {
        grab();
        return;
    }
    if (!m_target || m_showing.hasExpired(kShowWaitMs) || readyForInput())
        finish();
    else
        grab();
}

std::vector<uint32_t> InputHold::shownWindows()
{
    std::vector<uint32_t> shown;
    for (QWindow *w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w->handle())
            shown.push_back(uint32_t(w->winId()));
    return shown;
}

bool InputHold::readyForInput() const
{
    // Once the grabs end, a click goes to the topmost window under the
    // pointer and a key to the window with the focus: both must be the
    // program's, or the input goes to the window the window manager put over
    // it, or gave the focus to, while it was away.
    xcb_connection_t *c = xcbConnection();
    if (!c || !m_target || !m_target->internalWinId())
        return false;
    const auto wid = xcb_window_t(m_target->internalWinId());
    const auto attributes = xcb_get_window_attributes(c, wid);
    const auto focus = xcb_get_input_focus(c);
    const auto pointer = xcb_query_pointer(c, m_root);
    const auto place = xcb_translate_coordinates(c, wid, m_root, 0, 0);
    const auto size = xcb_get_geometry(c, wid);
    bool viewable = false, focused = false, under = true;
    if (xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(c, attributes, nullptr)) {
        viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
    }
    // The window itself, or a window of the program's that came up during
    // the hold: input that came behind the command that showed the window
    // (the O key right behind a double-click) may already have opened the
    // options dialog over it, with the keyboard. What the user does next
    // is meant for that dialog; holding on would hand it to the window. A
    // window that was up before the hold does not count: the window manager
    // may have given it the focus while the window was away.
    std::vector<xcb_window_t> ours {wid};
    for (const xcb_window_t w : shownWindows())
        if (w != wid && std::find(m_shownBefore.begin(), m_shownBefore.end(), w) == m_shownBefore.end())
            ours.push_back(w);
    if (xcb_get_input_focus_reply_t *f = xcb_get_input_focus_reply(c, focus, nullptr)) {
        focused = std::find(ours.begin(), ours.end(), f->focus) != ours.end();
        free(f);
    }
    xcb_query_pointer_reply_t *p = xcb_query_pointer_reply(c, pointer, nullptr);
    xcb_translate_coordinates_reply_t *t = xcb_translate_coordinates_reply(c, place, nullptr);
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, size, nullptr);
    if (p && t && g) {
        const bool over = p->root_x >= t->dst_x && p->root_y >= t->dst_y && p->root_x < t->dst_x + g->width
            && p->root_y < t->dst_y + g->height;
        // Over the window's place, the window (in its frame) must be the
        // topmost there; elsewhere (another monitor) nothing of ours is lost.
        if (over) {
            const uint32_t top = topLevelAt(p->root_x, p->root_y);
            under = top != XCB_WINDOW_NONE
                && std::any_of(ours.begin(), ours.end(), [&](xcb_window_t w) { return isTopLevelOf(top, w); });
        }
    }
    free(p);
    free(t);
    free(g);
    return viewable && focused && under;
}

uint32_t InputHold::topLevelAt(int x, int y) const
{
    // The topmost viewable window at the point but the hold's own, which
    // lies over everything and takes no part once it is gone.
    xcb_connection_t *c = xcbConnection();
    xcb_query_tree_reply_t *tree = c ? xcb_query_tree_reply(c, xcb_query_tree(c, m_root), nullptr) : nullptr;
    if (!tree)
        return XCB_WINDOW_NONE;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    const int n = xcb_query_tree_children_length(tree);
    std::vector<xcb_get_window_attributes_cookie_t> attributes(static_cast<size_t>(n));
    std::vector<xcb_get_geometry_cookie_t> geometries(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        attributes[size_t(i)] = xcb_get_window_attributes(c, children[i]);
        geometries[size_t(i)] = xcb_get_geometry(c, children[i]);
    }
    xcb_window_t found = XCB_WINDOW_NONE;
    // From the top of the stacking order down; every reply is collected.
    for (int i = n - 1; i >= 0; --i) {
        xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(c, attributes[size_t(i)], nullptr);
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, geometries[size_t(i)], nullptr);
        if (found == XCB_WINDOW_NONE && a && g && children[i] != m_window && a->map_state == XCB_MAP_STATE_VIEWABLE
            && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT && x >= g->x && y >= g->y
            && x < g->x + g->width + 2 * g->border_width && y < g->y + g->height + 2 * g->border_width)
            found = children[i];
        free(a);
        free(g);
    }
    free(tree);
    return found;
}

bool InputHold::isTopLevelOf(uint32_t topLevel, uint32_t window) const
{
    xcb_connection_t *c = xcbConnection();
    for (xcb_window_t cur = window; c;) {
        if (cur == topLevel)
            return true;
        xcb_query_tree_reply_t *t = xcb_query_tree_reply(c, xcb_query_tree(c, cur), nullptr);
        if (!t)
            return false;
        const xcb_window_t parent = t->parent;
        free(t);
        if (parent == m_root || parent == XCB_WINDOW_NONE)
            return false;
        cur = parent;
    }
    return false;
}

void InputHold::finish()
{
    xcb_connection_t *c = xcbConnection();
    if (c && m_target && m_target->internalWinId()) {
        const auto wid = xcb_window_t(m_target->internalWinId());
        if (xcb_translate_coordinates_reply_t *t =
                xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, wid, m_root, 0, 0), nullptr)) {
            m_originX = t->dst_x;
            m_originY = t->dst_y;
            free(t);
        }
        qCDebug(lcHold, "hold 0x%x ends %lld ms after the showing: %d events", m_window, m_showing.elapsed(),
                int(m_kept.size()));
        // Sent before the grabs end: the server hands them to the window
        // ahead of anything that comes there once the input is free.
        for (const auto &event : m_kept)
            replay(event);
    }
    m_kept.clear();
    release();
}

void InputHold::cancel()
{
    m_kept.clear();
    release();
}

void InputHold::release()
{
    if (m_timer)
        m_timer->stop();
    if (m_limit)
        m_limit->stop();
    m_ending = false;
    if (!m_window)
        return;
    if (xcb_connection_t *c = xcbConnection()) {
        if (m_pointerHeld)
            xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        if (m_keyboardHeld)
            xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_destroy_window(c, m_window);
        xcb_flush(c);
    }
    m_pointerHeld = m_keyboardHeld = false;
    m_lastWindow = m_window;
    m_window = 0;
}

InputHold::Taken InputHold::taken(const std::array<uint8_t, 32> &bytes)
{
    InputEvent e;
    std::memcpy(&e, bytes.data(), sizeof e);
    const auto type = uint8_t(e.response_type & 0x7f);
    // A button by its number and time; a motion by its time and place.
    if (type == XCB_MOTION_NOTIFY)
        return {type, 0, e.time, e.root_x, e.root_y};
    return {type, e.detail, e.time, 0, 0};
}

bool InputHold::wasTaken(const std::array<uint8_t, 32> &bytes) const
{
    const uint8_t type = bytes[0] & 0x7f;
    if (type != XCB_BUTTON_PRESS && type != XCB_BUTTON_RELEASE && type != XCB_MOTION_NOTIFY)
        return false;
    const Taken t = taken(bytes);
    for (const Taken &other : m_taken)
        if (other.type == t.type && other.detail == t.detail && other.time == t.time && other.x == t.x
            && other.y == t.y)
            return true;
    return false;
}

bool InputHold::isCopy(const std::array<uint8_t, 32> &bytes)
{
    // The pointer's events come twice where the window is under it: as the
    // virtual core pointer's and as those of the device behind it, which Qt
    // takes as well. While the pointer is held, the first go to the hold's
    // window and the second still to the window; and a window manager that
    // takes a click for itself (to raise the window it lands on, as the
    // window goes) may leave only the second. Whichever comes first is
    // kept: a copy has the same time, and a button is not pressed again
    // before it is let go.
    const uint8_t type = bytes[0] & 0x7f;
    if (type != XCB_BUTTON_PRESS && type != XCB_BUTTON_RELEASE && type != XCB_MOTION_NOTIFY)
        return false;
    const uint16_t button = buttonBit(bytes[1]);
    if (wasTaken(bytes) || (type == XCB_BUTTON_PRESS && (m_takenButtons & button))) {
        qCDebug(lcHold, "dropped a second copy of type %d", type);
        return true;
    }
    m_taken.push_back(taken(bytes));
    if (type == XCB_BUTTON_PRESS)
        m_takenButtons |= button;
    else if (type == XCB_BUTTON_RELEASE)
        m_takenButtons &= uint16_t(~button);
    return false;
}

void InputHold::replay(const std::array<uint8_t, 32> &bytes)
{
    xcb_connection_t *c = xcbConnection();
    if (!c || !m_target || !m_target->internalWinId())
        return;
    InputEvent e;
    std::memcpy(&e, bytes.data(), sizeof e);
    const uint8_t type = e.response_type & 0x7f;
    // The state before the event, as far as the window has seen the buttons.
    e.state = uint16_t((e.state & ~kButtonState) | (m_buttonsDown << 8));
    const uint16_t button = buttonBit(e.detail);
    switch (type) {
    case XCB_BUTTON_PRESS:
        m_buttonsDown |= button;
        break;
    case XCB_BUTTON_RELEASE:
        // Its press went elsewhere (the double-click that began the freeze).
        if (!(m_buttonsDown & button))
            return;
        m_buttonsDown &= uint16_t(~button);
        break;
    case XCB_KEY_PRESS:
        m_keysDown[e.detail] = true;
        break;
    case XCB_KEY_RELEASE:
        // The release of the key that began the freeze.
        if (!m_keysDown[e.detail])
            return;
        m_keysDown[e.detail] = false;
        break;
    default:
        break;
    }
    const auto wid = xcb_window_t(m_target->internalWinId());
    e.response_type = type;
    e.event = wid;
    e.child = XCB_WINDOW_NONE;
    e.event_x = int16_t(e.root_x - m_originX);
    e.event_y = int16_t(e.root_y - m_originY);
    e.same_screen = 1;
    qCDebug(lcHold, "replay type %d detail %d at %d,%d state 0x%x", type, e.detail, e.event_x, e.event_y, e.state);
    // No event mask: the server hands it to the window's creator, us.
    xcb_send_event(c, 0, wid, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&e));
    xcb_flush(c);
}

bool InputHold::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if (!m_window && m_target && m_target->internalWinId()) {
        bool fromDevice = false;
        if (const auto core = coreEvent(xcbConnection(), event, xcb_window_t(m_target->internalWinId()), &fromDevice)) {
            m_recent.push_back({fromDevice, *core});
            if (m_recent.size() > kRecent)
                m_recent.erase(m_recent.begin());
            // After a hold, a copy of what it handed on would reach the
            // window a second time.
            return m_lastWindow && wasTaken(*core);
        }
    }
    if (!m_window && !m_lastWindow)
        return false;
    // The focus or the mapping coming back may make the window ready: look
    // at once rather than at the next tick.
    const uint8_t kind = event->response_type & 0x7f;
    if (m_ending && (kind == XCB_FOCUS_IN || kind == XCB_MAP_NOTIFY))
        QMetaObject::invokeMethod(this, &InputHold::poll, Qt::QueuedConnection);
    if (m_window && m_target && m_target->internalWinId()) {
        if (const auto core = coreEvent(xcbConnection(), event, xcb_window_t(m_target->internalWinId()))) {
            if (isCopy(*core))
                return true;
            qCDebug(lcHold, "kept XI2 type %d", (*core)[0]);
            m_kept.push_back(*core);
            return true;
        }
    }
    if (!isInput(event->response_type & 0x7f))
        return false;
    const xcb_window_t to = reinterpret_cast<const InputEvent *>(event)->event;
    std::array<uint8_t, 32> bytes;
    std::memcpy(bytes.data(), event, bytes.size());
    // What a replay sent is no copy, whatever it looks like.
    const bool sent = event->response_type & 0x80;
    if (m_window) {
        // Whatever reaches the window while it is away, also what an earlier
        // replay sent it, waits for it to come back.
        const bool ours = to == m_window || to == m_lastWindow || (m_target && to == xcb_window_t(m_target->internalWinId()));
        if (!ours)
            return false;
        if (!sent && isCopy(bytes))
            return true;
        qCDebug(lcHold, "kept type %d for 0x%x", event->response_type, to);
        m_kept.push_back(bytes);
        return true;
    }
    if (to != m_lastWindow)
        return false;
    if (isCopy(bytes))
        return true;
    // Came in just before the last hold let go: handed on after the rest.
    qCDebug(lcHold, "late type %d", event->response_type);
    replay(bytes);
    return true;
}
