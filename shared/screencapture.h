#pragma once
// Copies the screen's pixels into the persistent image.
//
// On X11 the copy goes through MIT-SHM straight into the image's own memory:
// the image is allocated in a shared-memory segment that the X server writes
// into, so one snapshot is one block copy with no scaling, no conversion and
// no second copy of the screen. Where MIT-SHM is missing, Qt's own screen
// grab does the job. Tests put in a source of their own.

#include <QImage>
#include <QRegion>
#include <QSize>
#include <memory>

class ScreenCapture
{
public:
    virtual ~ScreenCapture() = default;

    // Memory for the persistent image, in device pixels. The default is a
    // plain QImage; a capture that copies in place returns its own memory.
    virtual QImage allocate(QSize devicePixels);

    // Copies the screen's top-left `devicePixels` into the top-left of
    // `target` (clipped to both). Returns false when nothing could be copied.
    virtual bool grab(QImage &target, QSize devicePixels) = 0;

    // Gets the copy into `target` ready ahead of time, where that makes the
    // first real copy faster. May leave any content in `target`.
    virtual void warmUp(QImage &target, QSize devicePixels);

    // Puts the rectangles `deviceRegion` of `image` (an image this capture
    // allocated) onto the native window `window` at the same place, and fills
    // what lies outside the image with `background`. Returns false when it
    // cannot show this image so; the caller then paints through Qt. With no
    // window it only tells whether it could.
    virtual bool present(const QImage &image, const QRegion &deviceRegion, quintptr window, QRgb background);

    // Lets the process's own mapping of the image's pages go while nothing
    // reads them; contents stay. Only where the memory is shared with the
    // display server and stays allocated there; elsewhere it does nothing.
    virtual void releasePages(const QImage &image);

    // A short name for diagnostics and benchmarks ("mit-shm", "qt-grab").
    virtual const char *name() const = 0;

    // The best capture the running platform offers.
    static std::unique_ptr<ScreenCapture> createDefault();
    // Qt's generic grab, whatever the platform.
    static std::unique_ptr<ScreenCapture> createQtGrab();
    // MIT-SHM on the application's X connection; null when not available.
    static std::unique_ptr<ScreenCapture> createXcbShm();
};
