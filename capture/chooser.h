#pragma once
// Which screen copy the running session allows, and the chain that tries
// them in turn.

#include "capture/screencapture.h"

#include <QList>
#include <QRect>
#include <memory>
#include <vector>

enum class CaptureKind { XcbShm, QtGrab, WlrScreencopy, KWin, Portal };

// What was found about the session the program runs in.
struct CaptureSession {
    bool x11 = false;           // Qt talks to an X server
    bool xwayland = false;      // that X server is Xwayland (its root has no pixels)
    bool wayland = false;       // a Wayland compositor runs the session
    bool xcbShm = false;        // MIT-SHM works on the X connection
    bool wlrScreencopy = false; // the compositor offers zwlr_screencopy_manager_v1
    bool kwin = false;          // KWin's ScreenShot2 is on the session bus
    bool portal = false;        // the desktop portal is on (or can start on) the session bus
    QRect screen;               // the board's screen, as the program sees it
    qreal devicePixelRatio = 1; // of that screen
    QRect desktop;              // all screens together

    // Looks at the running application. The D-Bus services are asked about
    // only when no faster way was found.
    static CaptureSession probe();
};

// The captures to try, best first; empty when none can see the screen.
QList<CaptureKind> chooseCaptures(const CaptureSession &session);

// Whether the X server behind `connection` is Xwayland: its extension (newer
// servers) or its outputs' names ("XWAYLAND0", older ones).
bool isXwaylandServer(bool hasXwaylandExtension, const QStringList &outputNames);

// Tries `chain` in order for each copy, shows the busy pointer while a slow
// one works, waits for a hidden window to leave the copy where asked (see
// ScreenCapture::expectGone), and counts an all-black copy as a failure when
// `blackIsFailure`. Never leaves a previous picture in place of a failed copy.
// `area` is what each member copies (see ScreenCapture::copyArea): null for
// copies of the whole desktop, the board's screen (device pixels) for a
// compositor's copy of one output.
std::unique_ptr<ScreenCapture> createCaptureChain(std::vector<std::unique_ptr<ScreenCapture>> chain,
                                                  bool blackIsFailure, const QRect &area = QRect());
