#pragma once
// Shows the board's image on X11 from its MIT-SHM segment
// (desktop/x11shm.h) with xcb_shm_put_image: the server reads the pixels
// where the screen copy put them.

#include "present/presenter.h"

#include <memory>

// Null where MIT-SHM is not usable.
std::unique_ptr<BoardPresenter> createX11Presenter();
