#pragma once
// Qt's own screen grab (QScreen::grabWindow), whatever the platform: the
// copy where nothing faster is there (X11 without MIT-SHM, other systems).

#include "capture/screensource.h"

#include <memory>

std::unique_ptr<ScreenSource> createQtGrabSource();

// Whether Qt's grab reads the X server's own screen (Qt runs on xcb), which
// a compositing manager on that server paints.
bool qtGrabReadsX11Screen();
