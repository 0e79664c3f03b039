#pragma once
// Docking the card on KDE Plasma when the program is a Wayland client of
// KWin's (QT_QPA_PLATFORM=wayland): a Wayland window cannot say where it
// goes, and KWin puts a new one in the middle of the screen. KWin's
// scripting interface (org.kde.kwin.Scripting on the session bus) runs a
// few lines that move the program's card where the program wants it.

#include <QByteArray>
#include <QRect>

class QWidget;

namespace KWinDock {

// Whether the program is a Wayland client of KWin's, which it may ask to
// place its window: Qt's Wayland platform and KWin on the session bus.
bool available();

// Once `window` is mapped as the card, asks KWin to put it at `docked`
// (logical pixels of the desktop); said a few times over a short while, as
// KWin may still be resizing the window that just left full screen. Does
// nothing elsewhere.
void placeSoon(QWidget *window, const QRect &docked);

// The script that moves the window of process `pid` titled `title` to
// `docked`, if it is not full screen and has the card's size.
QByteArray placeScript(long long pid, const QString &title, const QRect &docked);

} // namespace KWinDock
