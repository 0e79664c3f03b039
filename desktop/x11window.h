#pragma once
// What the main window asks of an X11 window manager beyond what Qt's window
// flags say: no taskbar button and no pager entry.

#include <QPoint>
#include <QSize>
#include <QtGlobal>

class QWidget;

namespace X11Window {

// Puts _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER on the
// window. Window managers drop the state when a window is unmapped, so call
// it before every showing. Does nothing off X11.
void skipTaskbarAndPager(QWidget *window);

// The window's frame from its window manager (its ancestor just below the
// root), or the window itself; 0 off X11 or before the window exists.
quint32 frameOf(QWidget *window);

// After hiding a window: waits until it is off the screen, frame and all,
// handling events meanwhile. A window manager takes its frame down only once
// it has seen the window go, and until then the frame can still show the
// window's last picture, which a screen copy would take in. Give `frame`,
// frameOf() from before the hiding: a window manager may hand the window
// back to the root before it takes that frame down. Returns
// false when the frame is still up after `timeoutMs`, or once the window is
// shown again (by an event handled meanwhile). Returns at once off X11 or
// without a window manager.
bool waitUntilOffScreen(QWidget *window, int timeoutMs, quint32 frame = 0);

// True while a compositing manager runs on the window's X screen (someone
// owns the _NET_WM_CM_S<screen> selection). The screen then shows windows
// through it: a window can stay on the screen for a frame or a whole fade
// after it is unmapped, which waitUntilOffScreen cannot see. False off X11.
bool compositorRunning(QWidget *window);
// The same for the server's first screen.
bool compositorRunning();
// The window that stands for the compositing manager of the window's X
// screen (the selection's owner), 0 when none runs: another value is
// another compositor.
quint32 compositorOf(QWidget *window);

// Takes the shown `window` out of the picture without unmapping it: an
// empty bounding shape (with `shape`) and a window opacity of 0. picom keeps
// a shape it was told while the window was unmapped until the window's size
// changes, so give the shape only to a window that will be shown again at
// another size (the card, which comes back as the board), or that stays
// mapped until returnToPicture() (the board taking a new copy in place). A compositing manager
// fades a window that is unmapped (xcompmgr -f and picom --fading take a
// third of a second), but none animates these two changes: picom draws a
// window with an empty shape no more, xcompmgr ignores shapes but drops a
// window whose opacity is 0, and both do it in one frame. Whether the
// screen shows it still is for the caller to see. Returns false, doing
// nothing, off X11.
bool leavePicture(QWidget *window, bool shape);

// Writes one pixel, `rgb` (0x00RRGGBB), at `at` (device pixels from the
// window's top-left) straight into the pixels of the shown window, or of
// the child window that shows there (the board's surface); the next paint
// there covers it again. Returns false, doing nothing, off X11 or where
// those pixels are not 32 bits.
bool putPixel(QWidget *window, QPoint at, quint32 rgb);

// Has the X server make, fill and free two pixmaps of `devicePixels` (the
// first screen's depth) while nothing waits for it. Under a compositing
// manager each mapping of a window gives it a new pixmap of its size, and
// the server's first write to fresh memory is what made the full-screen
// board's mapping slow; memory the server has just filled and freed comes
// back warm. Does nothing off X11 or while no compositing manager runs.
void warmServerMemory(QSize devicePixels);

// Gives the window its whole shape back, its opacity staying as it is.
// Does nothing off X11.
void returnShape(QWidget *window);

// Undoes leavePicture(); call it while the window is hidden, so that it
// comes back whole when it is shown again, and once more when it is: marco
// takes no opacity, and picom no shape, from a window while it is unmapped,
// and would show it again transparent or not at all. Does nothing off X11.
void returnToPicture(QWidget *window);

// After hiding a window that is to be shown again at once: waits until the
// window manager has let it go (its WM_STATE is gone or Withdrawn), as
// ICCCM asks before a window is mapped anew; a window manager that sees the
// new mapping before it has finished with the old one may leave the window
// unshown (icewm does). Handles no events meanwhile. Returns false after
// `timeoutMs`; at once without a window manager or off X11.
bool waitUntilWithdrawn(QWidget *window, int timeoutMs);

// After the first showing of `window`: watches, for a few seconds, that the
// window manager answers its map request, and maps the window again when
// it has not (the window is neither on the screen nor carries WM_STATE a
// while after it). openbox, and now and then xfwm4, drop a map request that
// comes while they are still starting, as it does when the program is
// started with the desktop, and never show the window. Stops once the
// window is on the screen, managed or hidden again. Does nothing off X11.
void mapAgainIfUnanswered(QWidget *window);

// Before a showing of `window`: notes its geometry (where the program put
// it), and once the window manager has taken the window, asks for that place
// once more should it stand elsewhere. i3 places a new floating window that asks
// for no decoration as if it had the title bar and border of its default
// configuration: the frame where the window asked to be, the window where it
// would sit inside the frame, and the decoration then dropped round it,
// away from its place by their width and height; a later request i3
// follows to the pixel. Call it again after moving the shown window: the
// new geometry is the place from then on. Does nothing off X11.
void placeAsAsked(QWidget *window);

// Whether a window manager manages the shown `window` (it carries the
// WM_STATE a window manager puts on the windows it manages). False without
// one, and off X11.
bool isManaged(QWidget *window);

// Writes WM_TRANSIENT_FOR of the shown `window` anew, naming `parent`. A
// window manager reads the tie when the window is mapped and forgets it when
// the parent is unmapped; fluxbox, for one, then takes the window's later
// activation requests for focus stealing and only marks it as wanting
// attention. Writing the property again after the parent is back ties the
// two again for every window manager that follows the property (all of them
// do). Does nothing off X11 or while either window is not shown.
void tieTransient(QWidget *window, QWidget *parent);

// Gives `window` the keyboard focus straight from the X server
// (XSetInputFocus) once it is on the screen, instead of asking the window
// manager with _NET_ACTIVE_WINDOW. i3 answers an application's activation
// request for any window outside a full-screen window by taking that window
// out of full screen, even for a dialog transient for it that i3 itself
// keeps above it and has just focused. A window manager that focuses the
// new window itself is left to do so (a short wait after the window is
// first exposed): i3 also takes a focus change it did not make for a new
// choice of window. Without one, this is what gives the window the
// keyboard. Returns false, doing nothing, off X11.
bool focusDirectly(QWidget *window);

} // namespace X11Window
