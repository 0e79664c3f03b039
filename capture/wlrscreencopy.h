#pragma once
// Screen copy from a wlroots compositor (sway and its kin) through
// zwlr_screencopy_manager_v1, on a Wayland connection of our own: the
// program itself may be an X client through Xwayland.
//
// The compositor writes into a wl_shm buffer; when the output's pixels are
// the board's device pixels, that buffer is the board's own memory, as with
// MIT-SHM on X11, so a snapshot is one copy done by the compositor.

#include "capture/screensource.h"

#include <QRect>
#include <memory>

class WlrScreencopyCapture;

// Null when there is no Wayland connection or the compositor lacks
// screencopy. `screen` is the screen the board covers, in the coordinates
// the program sees (logical pixels under Xwayland), used to find its output.
std::unique_ptr<ScreenSource> createWlrScreencopyCapture(const QRect &screen);
