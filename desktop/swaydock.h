#pragma once
// Docking the card on sway: sway centres Xwayland's utility windows on the
// screen and ignores where they ask to be when they first map. Its IPC
// socket (SWAYSOCK) moves a window where the program wants it.

#include <QSize>

class QWidget;
class QPoint;
class QByteArray;
class QString;

namespace SwayDock {

// Whether the program runs in a sway session it may talk to: SWAYSOCK names
// a socket of our own user.
bool available();

// Once `window` is mapped and not full screen, asks sway to put its top-left
// corner at `where` (the place the program chose: by the time sway knows the
// window, its geometry already says where sway put it); tries again briefly
// while sway does not know the window yet. Does nothing outside sway.
void placeSoon(QWidget *window, const QPoint &where);

// On sway, for a Wayland window: a fixed size while the window is the card
// (`size` valid), so that sway floats it from its first frame instead of
// tiling it across the screen; no limits for the board (`size` invalid),
// which sway sizes to the screen. Does nothing elsewhere.
void holdSize(QWidget *window, QSize size);

// Brings `window` up and gives it the keyboard. sway shows no floating
// window over a full-screen one and only marks an Xwayland window that asks
// for activation as urgent; focused through IPC, the window comes up (sway
// ends the other window's full screen, as for any change of focus). Does
// nothing outside sway.
void bringUp(QWidget *window);

// The IPC command that moves the window of process `pid` titled `title` to
// the layout position x, y; with a valid `floatingSize` it first makes the
// window float at that size.
QByteArray moveCommand(long long pid, const QString &title, int x, int y, QSize floatingSize = QSize());

// The IPC command that focuses the window of process `pid` titled `title`.
QByteArray focusCommand(long long pid, const QString &title);

} // namespace SwayDock
