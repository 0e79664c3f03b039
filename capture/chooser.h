#pragma once
// Which screen copy the running session allows: the session is probed once,
// and the objects the probe made (a Wayland connection, the MIT-SHM source)
// are the ones the program then uses.

#include "capture/chain.h"
#include "capture/questionnotice.h"
#include "capture/screensource.h"

#include <QList>
#include <QRect>
#include <QStringList>
#include <memory>

class BoardPresenter;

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
};

// The captures to try, best first; empty when none can see the screen.
QList<CaptureKind> chooseCaptures(const CaptureSession &session);

// Whether the X server behind `connection` is Xwayland: its extension (newer
// servers) or its outputs' names ("XWAYLAND0", older ones).
bool isXwaylandServer(bool hasXwaylandExtension, const QStringList &outputNames);

// What the program copies the screen with and shows the board with.
struct CaptureSetup {
    std::unique_ptr<ScreenSource> source;
    // Null where Qt paints the board's image itself.
    std::unique_ptr<BoardPresenter> presenter;
    // The copy reads the X server's own screen, which a compositing manager
    // on that server paints, and input for the board can be held there.
    bool readsX11Screen = false;
    // A Wayland compositor's copy: nothing says when a hidden window has
    // left it, so the copy is compared with the window's look.
    bool compositorCopy = false;

    CaptureSetup();
    CaptureSetup(CaptureSetup &&) noexcept;
    CaptureSetup &operator=(CaptureSetup &&) noexcept;
    ~CaptureSetup();
};

// Looks at the running application: on X11 MIT-SHM, then Qt's grab; on
// Wayland the compositor's own copy (wlr-screencopy, KWin, the screenshot
// portal), never Xwayland's root, which holds no pixels. The D-Bus services
// are asked about only when no faster way was found. `notice` goes to the
// portal, the one source that may put a question to the user.
CaptureSetup probeCapture(const QuestionNotice &notice);
