#pragma once
// Where the main window stands on the desktop, in the desktop's own terms:
// the one place the window asks for docking, the board, being brought up,
// and its dialogs' ties, whichever desktop runs (X11 window managers, sway).
// Each call does what the running desktop needs and nothing elsewhere.

class QPoint;
class QRect;
class QWidget;

namespace Placement {

// The window becomes the card at `docked` (logical pixels of the desktop,
// as just set with setGeometry): sway floats it at that size and moves it
// there once it is mapped.
void dock(QWidget *window, const QRect &docked);

// The window becomes the full-screen board: no size held for it.
void board(QWidget *window);

// The full-screen board becomes a window of `docked` (as for dock()),
// mapped anew where the compositor would keep the screen's size.
void leaveFullScreen(QWidget *window, const QRect &docked);

// Before every showing: no taskbar button and no pager entry, and the window
// where it was put (set with setGeometry), whatever the window manager's
// placement of a new window.
void beforeShow(QWidget *window);

// A request from outside: the window comes up over others and takes the
// keyboard (after Qt's own raise and activation).
void bringUp(QWidget *window);

// `dialog`, shown, stays tied to `board` (shown again) and above it: window
// managers forget the tie while the board is away, and without a window
// manager the board's new mapping goes over the dialog.
void tieDialog(QWidget *dialog, QWidget *board);

// After hiding `window`: waits, bounded by `timeoutMs`, until it is off the
// screen, frame and all.
void waitUntilGone(QWidget *window, int timeoutMs);

} // namespace Placement
