#pragma once
// Screen copy on X11 through MIT-SHM: one xcb_shm_get_image of the root
// lands straight in the board's image when that image lives in a shared
// segment (desktop/x11shm.h), with no conversion and no second copy; into
// any other image through a plain GetImage.

#include "capture/screensource.h"

#include <QStringList>
#include <memory>

// Null when MIT-SHM is not usable (see X11Shm::usable).
std::unique_ptr<ScreenSource> createXcbShmSource();

// What the X server behind the application says about itself.
struct X11Server {
    bool connected = false;          // Qt talks to an X server
    bool xwaylandExtension = false;  // it has the XWAYLAND extension (newer Xwayland)
};
X11Server probeX11Server();
