#include "desktop/placement.h"

#include "desktop/kwindock.h"
#include "desktop/swaydock.h"
#include "desktop/x11window.h"

#include <QGuiApplication>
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
    // So does KWin with a Wayland window, which a script of KWin's moves.
    KWinDock::placeSoon(window, docked);
    // The card's place, not the one asked for at the window's last showing.
    keepPlace(window);
}

void leaveFullScreen(QWidget *window, const QRect &docked)
{
    // A Wayland window that leaves full screen gets the size the compositor
    // says, and KWin and GNOME leave that to the window: Qt then goes back
    // to the size it last had out of full screen, which for a board mapped
    // straight into full screen is the screen's (and KWin, shown no new
    // frame, keeps it full screen). Mapped anew at the card's size, it is
    // the card; sway holds the card's size by itself (see SwayDock).
    const bool remap = window->isVisible() && QGuiApplication::platformName() == QLatin1String("wayland")
        && !SwayDock::available();
    if (remap)
        window->hide();
    window->setWindowState(window->windowState() & ~Qt::WindowFullScreen);
    window->setGeometry(docked);
    if (remap) {
        window->show();
        window->activateWindow();
    }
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
