#pragma once
// Screen copy from KDE Plasma's compositor over D-Bus
// (org.kde.KWin.ScreenShot2): raw pixels through a pipe. KWin answers only
// programs whose installed desktop entry names that interface.

#include "shared/screencapture.h"

#include <QRect>
#include <memory>

std::unique_ptr<ScreenCapture> createKWinCapture(const QRect &screen, const QRect &desktop, int timeoutMs = 5000);
