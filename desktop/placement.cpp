#include "desktop/placement.h"

#include "desktop/swaydock.h"
#include "desktop/x11window.h"

#include <QRect>
#include <QWidget>

namespace Placement {

namespace {
// The window stands where it was put, once its window manager has taken it
// (see X11Window::placeAsAsked). sway takes no place from an X window; its
// IPC places the card.
void keepPlace(QWidget *window)
{
    if (!SwayDock::available())
        X11Window::placeAsAsked(window);
}
} // namespace

void dock(QWidget *window, const QRect &docked)
{
    SwayDock::holdSize(window, docked.size());
    // sway centres the card whatever it asks for; its IPC puts it in place.
    SwayDock::placeSoon(window, docked.topLeft());
    // The card's place, not the one asked for at the window's last showing.
    keepPlace(window);
}

void board(QWidget *window)
{
    SwayDock::holdSize(window, QSize());
}

void beforeShow(QWidget *window)
{
    X11Window::skipTaskbarAndPager(window);
    keepPlace(window);
}

void bringUp(QWidget *window)
{
    // sway leaves an Xwayland window behind a full-screen one.
    SwayDock::bringUp(window);
}

void tieDialog(QWidget *dialog, QWidget *board)
{
    X11Window::tieTransient(dialog, board);
    // A window manager keeps a dialog above the window it is transient for
    // by itself. Restacking it on top as well would cost the board the
    // keyboard under xfwm4, which gives a transient that asks to be raised
    // over its focused window the focus (about one clear in twenty). So it
    // is raised only where nobody manages the stacking.
    if (!X11Window::isManaged(dialog))
        dialog->raise();
}

void waitUntilGone(QWidget *window, int timeoutMs)
{
    X11Window::waitUntilOffScreen(window, timeoutMs);
}

} // namespace Placement
