#pragma once
// Screen copy from KDE Plasma's compositor over D-Bus
// (org.kde.KWin.ScreenShot2): raw pixels through a pipe. KWin answers only
// programs whose installed desktop entry names that interface.

#include "capture/screensource.h"

#include <memory>

// Copies the screen KWin calls active (the one under the pointer, where the
// card was just double-clicked), in its physical pixels.
std::unique_ptr<ScreenSource> createKWinCapture(int timeoutMs = 5000);
