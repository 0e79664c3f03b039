#include "desktop/displaycheck.h"

#include <QGuiApplication>
#if VELLICOR_HAS_WAYLAND
#include <wayland-client.h>
#endif
#if VELLICOR_HAS_X11
#include "desktop/xcbconnection.h"
#endif

namespace DisplayCheck {

bool canDraw(QString *why)
{
#if VELLICOR_HAS_X11
    xcb_connection_t *c = xcbConnection();
    if (!c)
        return true;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return true;
    // The root visual is the one Qt paints the windows with.
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id != screen->root_visual)
                continue;
            const bool trueColour =
                v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR || v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR;
            if (trueColour && d.data->depth >= 15)
                return true;
            if (why)
                *why = QStringLiteral("the screen has %1-bit %2 colour; Vellicor needs true colour with 15 bits or "
                                      "more (16, 24 or 30 bits)")
                           .arg(d.data->depth)
                           .arg(trueColour ? QStringLiteral("true") : QStringLiteral("indexed"));
            return false;
        }
    }
#else
    Q_UNUSED(why);
#endif
    return true;
}

bool reachable()
{
#if VELLICOR_HAS_WAYLAND
    if (qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("wayland"))
        && qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
        if (wl_display *d = wl_display_connect(nullptr)) {
            wl_display_disconnect(d);
            return true;
        }
        return false;
    }
#endif
#if VELLICOR_HAS_X11
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const bool ok = c && !xcb_connection_has_error(c);
    if (c)
        xcb_disconnect(c);
    return ok;
#else
    // No display of a kind this build knows: Qt's own platform plugin says.
    return true;
#endif
}

} // namespace DisplayCheck
