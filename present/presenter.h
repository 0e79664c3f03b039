#pragma once
// What shows the board's image on the screen without a copy of it in Qt's
// backing store: it allocates the image where the platform can show it
// straight from its memory, puts rectangles of it onto a native window, and
// lets the process's pages go while the card shows. The board's surface
// (present/boardsurface.h) uses it; where there is none, Qt paints.

#include <QImage>
#include <QRegion>
#include <QSize>

class BoardPresenter
{
public:
    virtual ~BoardPresenter() = default;

    // Memory for the persistent image, in device pixels, that present() can
    // show; a null image when none could be had (a plain image then does).
    virtual QImage allocate(QSize devicePixels) = 0;

    // Puts the rectangles `deviceRegion` of `image` onto the native window
    // `window` at the same place, and fills what lies outside the image with
    // `background`. Returns false when it cannot show this image so; the
    // caller then paints through Qt. With no window it only tells whether
    // it could. On Wayland `window` is the board's QWindow, and an empty
    // region commits the window's surface again (a configure Qt has
    // acknowledged takes effect).
    virtual bool present(const QImage &image, const QRegion &deviceRegion, quintptr window, QRgb background) = 0;

    // Lets the process's own mapping of the image's pages go while nothing
    // reads them; contents stay.
    virtual void releasePages(const QImage &image) = 0;

    // Maps the image's pages into the process again, a little at a time
    // while the event loop is idle, and reads one byte of each page again
    // every half second while the board is up, where the next read of the
    // whole image (the clear key's look at the screen under a compositing
    // manager) would otherwise pay for each page on the spot: a fault for a
    // page let go, and on a virtual machine even for a page still mapped
    // that the program has not read for a second or so (measured here: the
    // first look at a 1920 x 1080 board after a second of drawing took
    // 8-11 ms with no fault counted, against 1.1-2.2 ms with the pages read
    // once a second). releasePages() stops it.
    virtual void keepPagesWarm(const QImage &image) { Q_UNUSED(image); }

    // Where the window's own pixels, painted by Qt, must show instead of the
    // image (device pixels), for a presenter that covers the window itself;
    // the caller shapes its own window otherwise.
    virtual void setHoles(quintptr window, const QRegion &deviceHoles)
    {
        Q_UNUSED(window);
        Q_UNUSED(deviceHoles);
    }

    // The window is gone from the screen: what was shown over it goes too.
    virtual void windowHidden(quintptr window) { Q_UNUSED(window); }
};
