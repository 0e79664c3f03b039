#pragma once
// Freezing the screen: the window hides, the program waits until it has
// left the screen, and the screen is copied. Nothing tells an application
// reliably when a hidden window has gone from the screen, so each desktop
// has its own test for it, and the freeze runs the ones its session needs:
//
// - a window manager's frame goes a moment after the window (X11);
// - a compositing manager on X11 shows the window for a frame or a whole
//   fade more: the window first leaves the picture while still mapped
//   (which no compositor animates), and the screen's own pixels there must
//   change and hold still;
// - a Wayland compositor says nothing: the copy is taken again while it
//   still shows the window's look at its place.
//
// The freeze also keeps the input meant for the board while it is away
// (an input hold on X11), from the hiding until the board shows again.

#include "capture/screensource.h"

#include <QImage>
#include <QRect>
#include <QRegion>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class InputHold;
class QWidget;

// One way of telling that a hidden window has left the screen.
class GoneTest
{
public:
    virtual ~GoneTest() = default;
    // The window still shows: note what must go. With `mayStay` the window
    // keeps its place and size through the copy, and need not be hidden if
    // it can leave the picture otherwise (see leftInPlace()).
    virtual void beforeHide(bool mayStay) { Q_UNUSED(mayStay); }
    // Whether the window has left the picture while still shown, after
    // beforeHide() with `mayStay`; it is then not hidden at all.
    virtual bool leftInPlace() const { return false; }
    // The window was just hidden, or with `hidden` false left the picture
    // in place: wait, bounded, until it has gone.
    virtual void afterHide(bool hidden) { Q_UNUSED(hidden); }
    // Whether `copy` (the board's image, device pixels from its top-left)
    // still shows the window; the copy is then taken again, bounded.
    virtual bool stillShows(const QImage &copy) const
    {
        Q_UNUSED(copy);
        return false;
    }
    // `area` of the desktop (device pixels) was copied into the board's
    // image; done() follows.
    virtual void copied(const QRect &area) { Q_UNUSED(area); }
    // Whether `target` already holds `area` of the desktop as the test last
    // saw it, with the window gone: the copy need not be taken again.
    virtual bool holdsCopy(const QImage &target, const QRect &area) const
    {
        Q_UNUSED(target);
        Q_UNUSED(area);
        return false;
    }
    // The copy is over; the window is still hidden (or out of the picture).
    virtual void done() {}
    // The window is on the screen again (or, having stayed, shows the new
    // copy and may come back into the picture).
    virtual void shown() {}
};

// What the freeze needs to know of the window it hides.
struct FreezeHost {
    QWidget *window = nullptr;
    // The window's monitor on the desktop in device pixels, and the ratio
    // of device to logical pixels there.
    std::function<QRect()> deviceArea;
    std::function<qreal()> devicePixelRatio;
    // An image as large as that monitor whose content may be lost (the
    // board's, about to take a new copy anyway).
    std::function<QImage &()> scratch;
    // A count that grows with every stroke, figure or clear painted on that
    // image: while it stays, the image holds what it held. May be empty.
    std::function<quint64()> changes;
};

// The window manager's frame (X11): waits until it is off the screen.
std::unique_ptr<GoneTest> frameGoneTest(const FreezeHost &host);
// A compositing manager on X11: the window leaves the picture while still
// mapped (X11Window::leavePicture), which no compositor animates, and the
// copy waits until the screen at its place, with a margin for a shadow, has
// changed once and held still. Where the compositor ignored that, the
// window's unmapping is waited for the same way, fade and all. A window
// that keeps its place is not unmapped at all once the screen has changed
// (no new pixmap, no window manager, no fade); it comes back into the
// picture once it shows the new copy. Nor is it unmapped when it showed
// just its last copy and nothing changed within twice the time this
// compositor took before to show a leaving. For a window that stays, the
// last look at the still screen is the copy. Does nothing while no
// compositing manager runs.
std::unique_ptr<GoneTest> compositorSettleTest(const FreezeHost &host, ScreenSource &source);
// A Wayland compositor: the window's own look, until the copy no longer
// shows it at the window's place.
std::unique_ptr<GoneTest> lookGoneTest(const FreezeHost &host);

// A fingerprint of what the screen shows in `area` (device pixels), copied
// through `scratch`, whose content it leaves undefined; what lies in
// `ignore` (device pixels of the desktop) counts for nothing. Nullopt when
// the area cannot be copied.
std::optional<quint64> screenFingerprint(ScreenSource &source, QImage &scratch, const QRect &area,
                                         const QRegion &ignore = QRegion());
// The same for a copy of `area` already in `scratch`.
quint64 lookFingerprint(QImage &scratch, const QRect &area, const QRegion &ignore = QRegion());

// How long a wait for the screen to hold still may take, and what counts
// as holding still.
struct SettleWait {
    // With no change at all for this long, the window looked like what
    // lies beneath it.
    int noChangeMs = 200;
    // The least stillness that ends the wait after one change, and after
    // several (a fade, whose steps a busy compositor can space out); each
    // grows to twice the longest step seen, counting the compositor's delay
    // before its first.
    int leastQuietMs = 48;
    int leastQuietInFadeMs = 48;
    int timeoutMs = 1000;
    // The screen was just seen to have changed from what the window showed
    // to this: the wait starts with that change, and the stillness counts
    // from its start.
    std::optional<quint64> changedTo;
    // A look with exactly this fingerprint ends the wait at once: the
    // window's last copy of the screen, where the window showed more than
    // that copy (strokes drawn on it). Such a look holds no part of the
    // window: a fade would still blend the strokes in, a compositor that has
    // not reacted would still show them, and nothing beneath has changed.
    std::optional<quint64> endsAt;
};

// What a wait for stillness saw.
struct Settling {
    // The changes of the picture, counting the one the wait started with.
    int changes = 0;
    // The fingerprint of the last look, whose pixels the scratch holds.
    std::optional<quint64> last;
};

enum class Settled {
    Changed, // the screen changed and then held still
    Unchanged, // nothing changed for noChangeMs
    Unsettled, // still changing at timeoutMs, or no copy could be taken
};

// A compositing manager shows a window that was just hidden for a frame or
// for a whole fade more. Given the fingerprint of `area` while the window
// was up, waits until the screen there has changed and then held still for
// a few of the compositor's frames, or for a short while when nothing
// changes at all.
Settled waitUntilSettled(ScreenSource &source, QImage &scratch, const QRect &area, quint64 shown,
                         const SettleWait &wait = {}, const QRegion &ignore = QRegion(), Settling *seen = nullptr);

// Copies `area` of the desktop through `source` into `target`, again while
// one of `tests` says the copy still shows the hidden window, bounded.
bool copyWhenGone(ScreenSource &source, QImage &target, const QRect &area, const std::vector<GoneTest *> &tests);

class Freeze;

// The freeze a session needs: the window manager's frame always (it does
// nothing off X11), the compositing manager's fade where the copy reads the
// X server's own screen (`readsX11Screen`; the input is held there too), the
// window's look where a Wayland compositor makes the copy (`compositorCopy`).
std::unique_ptr<Freeze> createFreeze(const FreezeHost &host, ScreenSource &source, bool readsX11Screen,
                                     bool compositorCopy);

class Freeze
{
public:
    // `holdInput`: keep the input meant for the window while it is away.
    Freeze(const FreezeHost &host, ScreenSource &source, std::vector<std::unique_ptr<GoneTest>> tests,
           bool holdInput);
    ~Freeze();

    // Hides the window and waits until it has left the screen; then
    // `whileHidden` puts the window in its new place and returns the area of
    // the desktop to copy (device pixels), which lands in `target`. On a
    // failed copy the input is let go (a message box needs it) and false
    // comes back; `target` then shows no old picture where the source says
    // so. Placing the window as the board is the caller's own step (it
    // needs no freeze where nothing is copied); the freeze only copies.
    bool freeze(const std::function<QRect()> &whileHidden, QImage &target);

    // As freeze(), for a window that keeps its place and size: copies `area`
    // into `target`. Where the window can leave the picture without being
    // hidden (under a compositing manager) it stays visible: the caller
    // draws the new copy on it and calls boardShown(), which brings it back
    // into the picture. Otherwise it is hidden as by freeze(), and must be
    // shown again.
    bool freezeInPlace(const QRect &area, QImage &target);

    // The board is on the screen again: what came in meanwhile goes to it.
    void boardShown();

private:
    bool run(const std::function<QRect()> &whileHidden, QImage &target, bool mayStay);

    FreezeHost m_host;
    ScreenSource &m_source;
    std::vector<std::unique_ptr<GoneTest>> m_tests;
    InputHold *m_hold = nullptr;
};
