#pragma once
// Whether the program can draw on the display it runs on.

#include <QString>

namespace DisplayCheck {

// False, with the reason in `why`, when the screen cannot show the program's
// pictures: on X11 a screen whose default visual is not true or direct
// colour with at least 15 bits (an 8-bit pseudo-colour screen, say), where
// Qt's raster engine cannot paint a window at all. True off X11.
bool canDraw(QString *why);

} // namespace DisplayCheck
