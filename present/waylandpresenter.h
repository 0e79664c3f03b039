#pragma once
// Shows the board's image on Wayland from its memory file
// (desktop/waylandshm.h): sub-surfaces of the board's own wl_surface, on Qt's
// connection, show that memory as a wl_shm buffer, and each stroke is only
// damage on them. The compositor reads the pixels where the screen copy
// put them; Qt's backing store for the board is never painted.
//
// Where notes or the editor lie (the holes), no sub-surface covers the
// board, so Qt's pixels show there: the image is shown in tiles around the
// holes, each a crop of the same buffer (wp_viewporter).

#include "present/presenter.h"

#include <memory>

// Null where Qt is no Wayland client or the compositor lacks sub-surfaces
// or wp_viewporter. The `window` of present() is the board's QWindow.
std::unique_ptr<BoardPresenter> createWaylandPresenter();
