#pragma once
// The application's own connection to the X server, which the X11 code
// talks to directly (built with VELLICOR_X11 only).

#include <xcb/xcb.h>

// Qt's xcb connection; null without an application or off the xcb platform
// (Wayland, offscreen).
xcb_connection_t *xcbConnection();
