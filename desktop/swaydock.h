#pragma once
// Docking the card on sway: sway centres Xwayland's utility windows on the
// screen and ignores where they ask to be when they first map. Its IPC
// socket (SWAYSOCK) moves a window where the program wants it, and tells
// whose a press through Xwayland was and where the pointer really is.

#include <QPoint>
#include <QSize>

#include <optional>

class QWidget;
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

// sway through Xwayland (22.1 here): a pointer that jumps in one step from
// one of our X windows onto another, as a pen, a remote desktop's pointer or
// any absolute device does, is also sent that step as relative motion, and
// Xwayland adds it, with the next pointer event, on top of the place the
// pointer entered at. A press right after the jump lands off by the whole
// jump, on whatever window lies there, until the pointer moves again.
// Makes sway say the pointer's place once more (a step of one pixel and
// back) and returns where the X pointer then is, in the desktop's logical
// pixels. sway 1.7 tells no window of a step while a button is held: ask
// once the buttons are up. Nothing, and no step, outside sway's Xwayland or
// when sway does not take the step.
std::optional<QPoint> pointerAfterJump();

// Whether sway's focus is on `window` now; a press on a window takes it
// there, whichever X window Xwayland gave the press to. False outside sway.
bool focuses(QWidget *window);

// The IPC command that steps the pointer one pixel and back.
QByteArray pointerStepCommand();

// The IPC command that succeeds exactly when the window of process `pid`
// titled `title` has sway's focus.
QByteArray focusedCommand(long long pid, const QString &title);

// The IPC command that moves the window of process `pid` titled `title` to
// the layout position x, y; with a valid `floatingSize` it first makes the
// window float at that size.
QByteArray moveCommand(long long pid, const QString &title, int x, int y, QSize floatingSize = QSize());

// The IPC command that focuses the window of process `pid` titled `title`.
QByteArray focusCommand(long long pid, const QString &title);

} // namespace SwayDock
