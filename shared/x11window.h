#pragma once
// What the main window asks of an X11 window manager beyond what Qt's window
// flags say: no taskbar button and no pager entry.

class QWidget;

namespace X11Window {

// Puts _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER on the
// window. Window managers drop the state when a window is unmapped, so call
// it before every showing. Does nothing off X11.
void skipTaskbarAndPager(QWidget *window);

} // namespace X11Window
