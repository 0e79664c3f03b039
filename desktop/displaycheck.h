#pragma once
// Whether the program can draw on the display it runs on.

#include <QString>

namespace DisplayCheck {

// False, with the reason in `why`, when the screen cannot show the program's
// pictures: on X11 a screen whose default visual is not true or direct
// colour with at least 15 bits (an 8-bit pseudo-colour screen, say), where
// Qt's raster engine cannot paint a window at all. True off X11.
bool canDraw(QString *why);

// Whether the display Qt is about to use answers: $WAYLAND_DISPLAY where Qt
// is asked for its Wayland platform first, $DISPLAY otherwise. Qt ends the
// program when its platform cannot connect; this asks first. Needs no
// application object.
bool reachable();

} // namespace DisplayCheck
