#pragma once
// Copies the screen's pixels into the persistent image.
//
// On X11 the copy goes through MIT-SHM straight into the image's own memory:
// the image is allocated in a shared-memory segment that the X server writes
// into, so one snapshot is one block copy with no scaling, no conversion and
// no second copy of the screen. Where MIT-SHM is missing, Qt's own screen
// grab does the job. Tests put in a source of their own.

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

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

    // Whether a copy takes long enough for the user to notice (a file or a
    // pipe through another process): the busy pointer then shows.
    virtual bool isSlow() const;

    // Called just before `window` hides for a copy, with its place in the
    // copy's device pixels. Where nothing reports that a hidden window has
    // left the screen (a Wayland compositor), the next copy is repeated
    // until the window's pixels are gone from that place, bounded.
    virtual void expectGone(QWidget *window, const QRect &devicePlace);

    // Told when the desktop puts a question to the user before it lets the
    // program copy the screen (`text` says what to do) and, with an empty
    // text, when the question is over. The copy waits for the answer in
    // between; what the notice showed is never part of the copy.
    using QuestionNotice = std::function<void(const QString &text)>;
    virtual void setQuestionNotice(QuestionNotice notice);

    // The best capture the running session offers: on X11 MIT-SHM, then
    // Qt's grab; on Wayland the compositor's own copy (wlr-screencopy, KWin,
    // the screenshot portal), never Xwayland's root, which holds no pixels.

    // True when the copy reads the X server's own screen, which a
    // compositing manager on that server paints (see waitUntilSettled).
    virtual bool readsX11Screen() const { return false; }

    // A fingerprint of what the screen shows in `area` (device pixels),
    // copied through `scratch`, whose content it leaves undefined. Nullopt
    // when the area cannot be copied.
    std::optional<quint64> fingerprint(QImage &scratch, const QRect &area);

    // A compositing manager shows a window that was just hidden for a frame
    // or for a whole fade more. Given the fingerprint of `area` while the
    // window was up, waits until the screen there has changed and then held
    // still for a few of the compositor's frames, or for a short while when
    // nothing changes at all (the window looked like what lies beneath it).
    // Returns false when the screen was still changing after `timeoutMs`.
    bool waitUntilSettled(QImage &scratch, const QRect &area, quint64 shown, int timeoutMs);

    static std::unique_ptr<ScreenCapture> createDefault();
    // Qt's generic grab, whatever the platform.
    static std::unique_ptr<ScreenCapture> createQtGrab();
    // MIT-SHM on the application's X connection; null when not available,
    // and when the environment variable VELLICOR_NO_MITSHM is 1 (to try the
    // fallback on a server that has MIT-SHM).
    static std::unique_ptr<ScreenCapture> createXcbShm();

protected:
    // Copies `size` pixels at `at` of `whole` into the top-left of `target`
    // (clipped to both).
    static void copyPart(QImage &target, const QImage &whole, QPoint at, QSize size);
};
