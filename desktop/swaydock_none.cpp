// Docking where the program is built without its Wayland code: it never
// takes itself to be in a sway session, and so never asks sway anything.

#include "desktop/swaydock.h"

namespace SwayDock {

bool available()
{
    return false;
}

void placeSoon(QWidget *, const QPoint &)
{
}

void holdSize(QWidget *, QSize)
{
}

void bringUp(QWidget *)
{
}

bool focuses(QWidget *)
{
    return false;
}

std::optional<QPoint> pointerAfterJump()
{
    return std::nullopt;
}

} // namespace SwayDock
