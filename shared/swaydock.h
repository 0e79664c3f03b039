#pragma once
// Docking the card on sway: sway centres Xwayland's utility windows on the
// screen and ignores where they ask to be when they first map. Its IPC
// socket (SWAYSOCK) moves a window where the program wants it.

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

// The IPC command that moves the window of process `pid` titled `title` to
// the layout position x, y.
QByteArray moveCommand(long long pid, const QString &title, int x, int y);

} // namespace SwayDock
