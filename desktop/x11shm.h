#pragma once
// The board's image in an MIT-SHM segment on the application's X
// connection: memory that the X server reads and writes itself. The screen
// copy lands in it (capture/xcbshm.h) and the board's surface is shown from
// it (present/x11presenter.h), so a snapshot and a stroke are each one block
// copy by the server. This is the one owner of the segments; the images may
// outlive whoever asked for them.

#include <QImage>
#include <QSize>

namespace X11Shm {

// Whether MIT-SHM can hold the image: the application talks to an X server
// with the extension, whose root stores 32-bit pixels in the image's own
// byte order, and the environment variable VELLICOR_NO_MITSHM is not 1 (to
// try the fallbacks on a server that has MIT-SHM).
bool usable();

// An image of `devicePixels` in a new segment attached on the server's side;
// a null image when that is not possible.
QImage allocate(QSize devicePixels);

// The server's id of the segment `image` lives in, 0 when it lives in none
// (as a copy of it that detached).
quint32 segmentOf(const QImage &image);

// Lets the process's own mapping of the image's pages go while nothing reads
// them; contents stay, as the server keeps the segment allocated. Does
// nothing for an image outside a segment.
void releasePages(const QImage &image);

// Reads one byte of each page of `bytes` of the segment that starts at
// `start`, from `offset` on: the pages releasePages() let go are mapped
// again, and those still mapped are quick to read again (see
// BoardPresenter::keepPagesWarm). False, reading nothing, when `start` is no
// longer a segment or the range lies outside it.
bool touchPages(const uchar *start, qsizetype offset, qsizetype bytes);

} // namespace X11Shm
