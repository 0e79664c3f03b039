#pragma once
// Screen copy through the desktop's screenshot portal
// (org.freedesktop.portal.Screenshot): GNOME and every desktop without a
// faster way. Slow (a file goes through the disk), so the busy pointer shows
// while it runs; the wait for the answer is bounded, also when the desktop
// first asks the user for permission.

#include "shared/screencapture.h"

#include <QRect>
#include <memory>

// `screen` is the board's screen and `desktop` the whole desktop, both in
// the coordinates the program sees: the portal returns the whole desktop.
std::unique_ptr<ScreenCapture> createPortalCapture(const QRect &screen, const QRect &desktop, int timeoutMs = 8000);
