#pragma once
// The board's image in a memory file that Wayland clients hand to the
// compositor as a wl_shm pool: the screen copy (capture/wlrscreencopy.h) has
// the compositor write into it on the copy's own connection, and the board's
// presenter (present/waylandpresenter.h) shows it on Qt's connection, so a
// snapshot and a stroke each need no copy of our own. This is the one owner
// of the files; the images may outlive whoever asked for them.

#include <QImage>
#include <QSize>

namespace WaylandShm {

// An image of `devicePixels` (32-bit, rows without padding) in a new memory
// file; a null image when that is not possible.
QImage allocate(QSize devicePixels);

// The memory file behind `image`, -1 when it lives in none (as a copy of it
// that detached). The file stays open while the image lives.
int fileOf(const QImage &image);

// A number that names `image`'s memory for as long as the process runs (an
// address may be handed out again once an image is gone); 0 for none.
quint64 serialOf(const QImage &image);

// Lets the process's own mapping of the image's pages from row `fromRow` on
// go while nothing here reads them; contents stay in the file. Does nothing
// for another image.
void releasePages(const QImage &image, int fromRow = 0);

} // namespace WaylandShm
