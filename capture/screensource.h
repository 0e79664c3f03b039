#pragma once
// Where the screen's pixels come from: one copy of an area of the desktop
// into an image. Each way of copying (MIT-SHM, Qt's grab, a compositor's
// copy) is one source; what shows the board's image is not a source's
// business (see present/presenter.h), nor is waiting for a hidden window to
// leave the screen (see capture/freeze.h). Tests put in a source of their own.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

class ScreenSource
{
public:
    virtual ~ScreenSource() = default;

    // Copies the screen's top-left `devicePixels` into the top-left of
    // `target` (clipped to both). Returns false when nothing could be copied.
    virtual bool grab(QImage &target, QSize devicePixels) = 0;

    // Copies `source`, a rectangle of the whole desktop in device pixels
    // (one monitor's place on it, say), into the top-left of `target`
    // (clipped to both). Returns false when nothing could be copied. The
    // default grabs what grab() copies (see copyArea) into a scratch image
    // when `source` is not exactly that.
    virtual bool grabArea(QImage &target, const QRect &source);

    // What grab() copies, in the desktop's device pixels: a null rectangle
    // for a copy of the whole desktop from its top-left corner (X11's root);
    // one monitor's rectangle for a compositor's copy of that one output,
    // which grab() fits to the size it is given.
    virtual QRect copyArea() const { return {}; }

    // Memory for the persistent image, in device pixels, where this source
    // copies in place (a compositor's shared buffer); a plain QImage else.
    virtual QImage allocate(QSize devicePixels);

    // Gets the copy into `target` ready ahead of time, where that makes the
    // first real copy faster. May leave any content in `target`.
    virtual void warmUp(QImage &target, QSize devicePixels);

    // A short name for diagnostics and benchmarks ("mit-shm", "qt-grab").
    virtual const char *name() const = 0;

    // Whether a copy takes long enough for the user to notice (a file or a
    // pipe through another process): the busy pointer then shows.
    virtual bool isSlow() const { return false; }

protected:
    // Copies `size` pixels at `at` of `whole` into the top-left of `target`
    // (clipped to both).
    static void copyPart(QImage &target, const QImage &whole, QPoint at, QSize size);
    // Copies rows of 32-bit pixels from `src` into the top-left of `target`.
    static void copyRows(QImage &target, const uchar *src, qsizetype srcStride, int width, int height);
};
