// Helpers for end-to-end tests that drive a real X server.
//
// Every test gets its own X server (Xvfb, or a real Xorg with the dummy video
// driver), paints a known picture on the root window,
// starts the program on that display and then looks at the real pixels of
// the screen and sends real input through XTest.
//
// Xlib headers define macros (None, Bool, Status, KeyPress, ...) that clash
// with Qt and Qt Test, so they stay inside xharness.cpp; X ids travel as
// plain unsigned longs here.
#pragma once

#include <QHash>
#include <QImage>
#include <optional>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct _XDisplay;

namespace xh {

using XWindow = unsigned long; // X11 Window
using XKeySym = unsigned long; // X11 KeySym

// Keeps calling `condition` (and pumping the Qt event loop in between) until
// it returns true or `timeoutMs` has passed. Returns the last result.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000, int pollMs = 20);

// Pumps the event loop for `ms` milliseconds.
void settle(int ms);

// Modifier keys that drag() holds down with real key presses.
enum Modifier {
    NoModifier = 0,
    Shift = 1 << 0,
    Control = 1 << 1,
    Alt = 1 << 2,
};
using Modifiers = int;

class XvfbServer
{
public:
    explicit XvfbServer(QSize size = QSize(1024, 768));
    ~XvfbServer();

    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    // Starts Xvfb on the first free display from :90 upwards and opens the
    // harness's own connection to it. Returns false (and fills `error`) when
    // no server could be brought up.
    bool start(QString *error = nullptr);
    void stop();

    bool isRunning() const { return m_display != nullptr; }
    int displayNumber() const { return m_number; }
    QString displayName() const { return QStringLiteral(":%1").arg(m_number); }
    QSize size() const { return m_size; }
    // Bits per pixel of the screen (24 unless set before start()).
    void setDepth(int depth) { m_depth = depth; }
    // With true (before start()), a real Xorg server with the dummy video
    // driver and no input devices instead of Xvfb: the server most desktops
    // run, with its own window and expose handling. Input comes through
    // XTest as on Xvfb. Needs Xorg, the dummy driver and gtf.
    void setXorg(bool xorg) { m_xorg = xorg; }
    bool isXorg() const { return m_xorg; }
    // Adds (before start(), on Xorg) a device of Xorg's inputtest driver
    // named `identifier`, with `options` as its Option lines (DeviceType,
    // TouchCount, ...); the harness gives it its SocketPath, where an
    // InputTestDevice (inputtest.h) connects once the server is up. Qt
    // takes a device whose name holds "Pen" or "Stylus" and that has
    // pressure for a stylus, one holding "Eraser" for a stylus's eraser end.
    void addTestDevice(const QString &identifier, const QList<QPair<QString, QString>> &options);
    // The socket of that device; empty before start() or for another name.
    QString testDeviceSocket(const QString &identifier) const;
    int depth() const { return m_depth; }
    QRect screenRect() const { return QRect(QPoint(0, 0), m_size); }

    // The root window ------------------------------------------------------

    // Makes `picture` the root window's background and repaints the root.
    // The picture should have the screen's size (the server tiles a smaller
    // one). Only the parts of the root not covered by windows change.
    void paintRoot(const QImage &picture);

    // The pointer's picture as the server shows it now (XFixes), its hot
    // spot in `hotSpot`; null when the server cannot say.
    QImage cursorImage(QPoint *hotSpot = nullptr);
    // Real pixels of the screen (root window and everything mapped on it).
    QImage grabScreen();
    QImage grabRect(const QRect &rect);
    // The pixels of `window` as the server has them for that window alone
    // (XGetImage of the window): what the program drew into it, which the
    // screen shows only when the window is really on screen there.
    QImage grabWindow(XWindow window);

    // Windows --------------------------------------------------------------

    // A viewable window whose _NET_WM_NAME or WM_NAME equals `title`,
    // searched among the root's children and two levels below them (inside
    // a window manager's frame). 0 if none.
    XWindow findWindow(const QString &title);
    // All viewable windows with this title, topmost first.
    QList<XWindow> findWindows(const QString &title);
    XWindow waitForWindow(const QString &title, int timeoutMs = 10000);
    // Waits for a viewable window with this title and this exact geometry.
    XWindow waitForWindowAt(const QString &title, const QRect &geometry, int timeoutMs = 10000);
    QString windowTitle(XWindow window);
    QRect windowGeometry(XWindow window);
    bool isViewable(XWindow window);
    // Counts the unmappings of `window` from the first call on: the number
    // since then (0 on the first call, which starts the count).
    int unmappings(XWindow window);
    bool windowExists(XWindow window);
    // True when the window asks window managers for no frame
    // (_MOTIF_WM_HINTS without decorations) or bypasses them altogether.
    bool isUndecorated(XWindow window);
    // The names of the atoms in an ATOM list property such as _NET_WM_STATE
    // or _NET_WM_WINDOW_TYPE; empty when the window has no such property.
    QStringList atomNames(XWindow window, const char *property);
    // The items of a 32-bit property (CARDINAL, WINDOW); empty when unset.
    QList<unsigned long> cardinals(XWindow window, const char *property);
    XWindow rootWindow();
    // The window's ancestor just below the root: the frame a window manager
    // put around it, or the window itself. 0 when the window is gone.
    XWindow topLevel(XWindow window);
    // The root's children from the bottom of the stacking order to the top.
    QList<XWindow> stackingOrder();
    // Asks the window manager to close `window`, as the close box of its
    // title bar does (a _NET_CLOSE_WINDOW message to the root).
    void requestClose(XWindow window);
    // Sends `window` the WM_DELETE_WINDOW message of WM_PROTOCOLS itself, as
    // a window manager does when the user closes the window.
    void sendDeleteWindow(XWindow window);
    // Asks the window manager to activate `window` (a _NET_ACTIVE_WINDOW
    // message to the root, as a pager or taskbar sends for the user).
    void requestActivate(XWindow window);
    // True when nobody holds the pointer: the harness's own XGrabPointer
    // succeeds (and is let go at once).
    bool pointerGrabbable();
    // The window that has the keyboard focus: 0 for none, 1 for the
    // pointer's root (X's None and PointerRoot).
    XWindow inputFocus();
    // Waits until `window` or a window inside it has the keyboard focus, so
    // that keys typed now reach it.
    bool waitForFocus(XWindow window, int timeoutMs = 10000);
    // "0x400001 "Form1" 857,468 159x233 viewable" lines for failure messages.
    QString describeWindows();

    // Screen size -------------------------------------------------------------

    // Switches the screen to `size` through RandR, as a change of resolution
    // does: adds a mode of that size to the server's output if it lacks one
    // and selects it, so that the root window and the output both take the
    // new size and clients get the RandR notifications. Needs the xrandr
    // program. Returns false (and fills `error`) if the root did not change.
    bool resizeScreen(QSize size, QString *error = nullptr);
    // Runs the xrandr program on this display with `arguments`. Returns
    // false (and fills `error` with its output) when it is missing or fails.
    bool xrandr(const QStringList &arguments, QString *error = nullptr);

    // Selections -------------------------------------------------------------

    // The window that owns the selection `name` (such as _NET_WM_CM_S0, held
    // by a compositing manager), or 0.
    XWindow selectionOwner(const char *name);

    // Input through XTest ----------------------------------------------------

    void moveTo(int x, int y);
    void moveTo(QPoint p) { moveTo(p.x(), p.y()); }
    void press(int button = 1);
    void release(int button = 1);
    void click(int x, int y, int button = 1);
    void click(QPoint p, int button = 1) { click(p.x(), p.y(), button); }
    void doubleClick(int x, int y, int button = 1);
    void doubleClick(QPoint p, int button = 1) { doubleClick(p.x(), p.y(), button); }
    void drag(QPoint from, QPoint to, int steps = 10, Modifiers modifiers = NoModifier,
              int button = 1);
    void keyPress(XKeySym keysym);
    void keyRelease(XKeySym keysym);
    void keyTap(XKeySym keysym);
    // Types printable ASCII (and \n, \t) with the server's keyboard map,
    // pressing Shift where the character needs it.
    bool typeText(const QString &text);
    void keyTapKeycode(int keycode);
    static XKeySym keysym(const char *name);

    // Input sent between beginBurst() and endBurst() goes out in one go, with
    // no pauses and no round trips, and the server is held for us meanwhile:
    // it turns it all into events for the windows as they are at the start,
    // before the program can react, so the program finds the later ones
    // already queued while it handles the first.
    void beginBurst();
    void endBurst();

    _XDisplay *display() const { return m_display; }

private:
    bool tryStart(int number, QString *error);
    // The program and arguments that run the server on display `number`.
    bool serverCommand(int number, QString *program, QStringList *arguments, QString *error);
    void sync();
    // Pumps the event loop for `ms`, except inside a burst.
    void pause(int ms);
    void fakeKeycode(int keycode, bool down);

    QSize m_size;
    int m_depth = 24;
    bool m_xorg = false;
    int m_number = -1;
    QString m_xorgFiles; // Xorg's configuration and log
    struct TestDevice {
        QString identifier;
        QList<QPair<QString, QString>> options;
    };
    QList<TestDevice> m_testDevices;
    std::unique_ptr<QProcess> m_process;
    _XDisplay *m_display = nullptr;
    bool m_burst = false;
    QHash<XWindow, int> m_unmappings;
};

// A program started on an XvfbServer's display.
class Program
{
public:
    Program() = default;
    ~Program();

    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    bool start(const XvfbServer &server, const QString &path, const QStringList &arguments = {},
               const QProcessEnvironment &extraEnvironment = {});
    // Asks the program to end (SIGTERM), then kills it if it does not.
    void stop(int timeoutMs = 5000);
    bool isRunning() const;
    bool waitForExit(int timeoutMs = 10000);
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;
    // Everything the program wrote to stdout and stderr so far.
    QString output();
    qint64 pid() const;
    // Stops the program (SIGSTOP) as if it were busy, so that input sent
    // meanwhile piles up unread; resume() lets it go on (SIGCONT), and it
    // then finds all of that input waiting at once.
    bool suspend();
    bool resume();

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
};

// A picture in which nearly every pixel has its own colour: red follows x,
// green follows y, blue carries the high bits of both; tinted blocks and a
// two-tone grid sit on top. Any shift, scaling, flip or channel swap shows.
// `variant` gives a different, equally busy picture.
QImage testPattern(QSize size, int variant = 0);

// Compares RGB only. Images of different sizes are unequal (firstDiff is
// left at (-1,-1)). On a pixel mismatch `firstDiff` gets its position.
bool imagesEqual(const QImage &a, const QImage &b, QPoint *firstDiff = nullptr);

// Like imagesEqual but pixels inside `ignore` (in image coordinates) are skipped.
bool imagesEqualExcept(const QImage &a, const QImage &b, const QRect &ignore,
                       QPoint *firstDiff = nullptr);

// Number of RGB mismatches (for messages).
int countDifferences(const QImage &a, const QImage &b, const QRect &ignore = QRect());

// `picture` zoomed `level` times as a screen shows it, its pixel
// floor((shift + s + 0.5) / level) at the screen pixel s (shift in screen
// pixels of the zoomed picture), and which of the `level` x `level` shifts
// that keep the picture's pixel `pointer` under the screen's pixel `pointer`
// makes `screen` show exactly that, `ignore` left out: nothing when none does.
QImage zoomedPicture(const QImage &picture, int level, QPoint shift);
std::optional<QPoint> zoomShift(const QImage &screen, const QImage &picture, int level, QPoint pointer,
                                const QRect &ignore = QRect());

// "#rrggbb" of a pixel, for messages.
QString pixelText(const QImage &image, QPoint p);

// Saves `image` as PNG in the artifact directory (the directory given by the
// VELLICOR_E2E_ARTIFACTS environment variable, else the directory passed to
// setArtifactDirectory, else the working directory). Returns the full path.
QString saveArtifact(const QImage &image, const QString &name);
void setArtifactDirectory(const QString &dir);

} // namespace xh
