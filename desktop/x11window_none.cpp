// Window hints where the program is built without X11: there is no window
// manager to ask, so every call does what the header promises "off X11".

#include "desktop/x11window.h"

namespace X11Window {

void skipTaskbarAndPager(QWidget *)
{
}

quint32 frameOf(QWidget *)
{
    return 0;
}

bool waitUntilOffScreen(QWidget *, int, quint32)
{
    return true;
}

bool compositorRunning(QWidget *)
{
    return false;
}

bool compositorRunning()
{
    return false;
}

quint32 compositorOf(QWidget *)
{
    return 0;
}

bool leavePicture(QWidget *, bool)
{
    return false;
}

void returnToPicture(QWidget *)
{
}

bool putPixel(QWidget *, QPoint, quint32)
{
    return false;
}

void returnShape(QWidget *)
{
}

void warmServerMemory(QSize)
{
}

void mapAgainIfUnanswered(QWidget *)
{
}

void placeAsAsked(QWidget *)
{
}

bool isManaged(QWidget *)
{
    return false;
}

bool waitUntilWithdrawn(QWidget *, int)
{
    return true;
}

void tieTransient(QWidget *, QWidget *)
{
}

bool focusDirectly(QWidget *)
{
    return false;
}

} // namespace X11Window
