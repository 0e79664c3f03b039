#pragma once
// What the main window asks of an X11 window manager beyond what Qt's window
// flags say: no taskbar button and no pager entry.

class QWidget;

namespace X11Window {

// Puts _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER on the
// window. Window managers drop the state when a window is unmapped, so call
// it before every showing. Does nothing off X11.
void skipTaskbarAndPager(QWidget *window);

// After hiding a window: waits until it is off the screen, frame and all,
// handling events meanwhile. A window manager takes its frame down only once
// it has seen the window go, and until then the frame can still show the
// window's last picture, which a screen copy would take in. Returns false
// when the frame is still up after `timeoutMs`. Returns at once off X11 or
// without a window manager.
bool waitUntilOffScreen(QWidget *window, int timeoutMs);

// True while a compositing manager runs on the window's X screen (someone
// owns the _NET_WM_CM_S<screen> selection). The screen then shows windows
// through it: a window can stay on the screen for a frame or a whole fade
// after it is unmapped, which waitUntilOffScreen cannot see. False off X11.
bool compositorRunning(QWidget *window);

} // namespace X11Window
