#include "xharness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include <cmath>

namespace xh {

namespace {

// Requests on windows that vanish between a query and the next call are
// normal here (the program maps, unmaps and destroys windows while we look),
// so errors are ignored instead of ending the test process.
int ignoreXErrors(Display *, XErrorEvent *)
{
    return 0;
}

void installErrorHandler()
{
    static bool installed = false;
    if (!installed) {
        XSetErrorHandler(ignoreXErrors);
        installed = true;
    }
}

QString artifactDirectory;

constexpr int firstDisplayNumber = 90;
constexpr int displayNumbersToTry = 40;

bool displayNumberLooksFree(int number)
{
    return !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))
        && !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number));
}

// The process id written in /tmp/.XN-lock by the server holding display N.
qint64 lockOwner(int number)
{
    QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(number));
    if (!lock.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 pid = lock.readAll().trimmed().toLongLong(&ok);
    return ok ? pid : -1;
}

QString xvfbExecutable()
{
#ifdef XVFB_EXECUTABLE
    if (QFileInfo::exists(QStringLiteral(XVFB_EXECUTABLE)))
        return QStringLiteral(XVFB_EXECUTABLE);
#endif
    return QStringLiteral("Xvfb");
}

int shiftOf(unsigned long mask)
{
    int shift = 0;
    if (mask == 0)
        return 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

int widthOf(unsigned long mask)
{
    int bits = 0;
    mask >>= shiftOf(mask);
    while (mask & 1) {
        mask >>= 1;
        ++bits;
    }
    return bits;
}

// Scales a channel of `bits` bits to 8 bits.
uint expandChannel(unsigned long value, int bits)
{
    if (bits >= 8)
        return uint(value >> (bits - 8)) & 0xff;
    if (bits <= 0)
        return 0;
    const unsigned long max = (1ul << bits) - 1;
    return uint((value * 255 + max / 2) / max);
}

QImage toQImage(XImage *xi)
{
    QImage out(xi->width, xi->height, QImage::Format_RGB32);
    const bool direct = xi->bits_per_pixel == 32 && xi->red_mask == 0xff0000
        && xi->green_mask == 0x00ff00 && xi->blue_mask == 0x0000ff
        && xi->byte_order == (QSysInfo::ByteOrder == QSysInfo::LittleEndian ? LSBFirst : MSBFirst);
    if (direct) {
        for (int y = 0; y < xi->height; ++y) {
            const auto *src = reinterpret_cast<const quint32 *>(xi->data + qsizetype(y) * xi->bytes_per_line);
            auto *dst = reinterpret_cast<quint32 *>(out.scanLine(y));
            for (int x = 0; x < xi->width; ++x)
                dst[x] = 0xff000000u | (src[x] & 0xffffffu);
        }
        return out;
    }
    const int rs = shiftOf(xi->red_mask), gs = shiftOf(xi->green_mask), bs = shiftOf(xi->blue_mask);
    const int rw = widthOf(xi->red_mask), gw = widthOf(xi->green_mask), bw = widthOf(xi->blue_mask);
    for (int y = 0; y < xi->height; ++y) {
        auto *dst = reinterpret_cast<quint32 *>(out.scanLine(y));
        for (int x = 0; x < xi->width; ++x) {
            const unsigned long p = XGetPixel(xi, x, y);
            dst[x] = qRgb(expandChannel((p & xi->red_mask) >> rs, rw),
                          expandChannel((p & xi->green_mask) >> gs, gw),
                          expandChannel((p & xi->blue_mask) >> bs, bw));
        }
    }
    return out;
}

// A window property as the server holds it: its type, its item size and
// its items (none when the window or the property is missing).
struct Property
{
    Atom type = None;
    int format = 0;
    QByteArray bytes; // 8-bit items
    QList<unsigned long> items; // 32-bit items, which Xlib hands over as longs
};

// Up to `maxItems` 32-bit lengths of the property `name` of `w`, of type
// `requested` (AnyPropertyType for any).
Property readProperty(Display *dpy, Window w, const char *name, Atom requested, long maxItems)
{
    Property p;
    if (!dpy || !w)
        return p;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, maxItems, False, requested, &type, &format,
                           &count, &after, &data)
            != Success
        || !data)
        return p;
    p.type = type;
    p.format = format;
    if (format == 8) {
        p.bytes = QByteArray(reinterpret_cast<const char *>(data), qsizetype(count));
    } else if (format == 32) {
        const auto *items = reinterpret_cast<const unsigned long *>(data);
        p.items = QList<unsigned long>(items, items + count);
    }
    XFree(data);
    return p;
}

QString readUtf8Property(Display *dpy, Window w, const char *name)
{
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Property p = readProperty(dpy, w, name, utf8, 4096);
    return p.type == utf8 && p.format == 8 ? QString::fromUtf8(p.bytes) : QString();
}

// The parent of `w` and its children, the bottom of the stacking order
// first; false when the window has gone.
bool queryTree(Display *dpy, Window w, Window *parent, std::vector<Window> *children = nullptr)
{
    Window rootReturn = 0, parentReturn = 0, *list = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, w, &rootReturn, &parentReturn, &list, &n))
        return false;
    if (parent)
        *parent = parentReturn;
    if (children)
        children->assign(list, list + n);
    if (list)
        XFree(list);
    return true;
}

// `w` and its ancestors up to a child of the root, `w` first; empty for the
// root, for no window and when a window on the way has gone.
std::vector<Window> ancestry(Display *dpy, Window w)
{
    std::vector<Window> chain;
    const Window root = DefaultRootWindow(dpy);
    while (w != 0 && w != PointerRoot && w != root) {
        chain.push_back(w);
        Window parent = 0;
        if (!queryTree(dpy, w, &parent))
            return {};
        w = parent;
    }
    return chain;
}

QString readWmName(Display *dpy, Window w)
{
    XTextProperty text;
    std::memset(&text, 0, sizeof text);
    if (!XGetWMName(dpy, w, &text) || !text.value)
        return {};
    QString result;
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    if (text.format == 8 && text.encoding == XA_STRING) {
        result = QString::fromLatin1(reinterpret_cast<const char *>(text.value), int(text.nitems));
    } else if (text.format == 8 && text.encoding == utf8) {
        result = QString::fromUtf8(reinterpret_cast<const char *>(text.value), int(text.nitems));
    } else {
        char **list = nullptr;
        int n = 0;
        if (Xutf8TextPropertyToTextList(dpy, &text, &list, &n) >= Success && list) {
            if (n > 0)
                result = QString::fromUtf8(list[0]);
            XFreeStringList(list);
        }
    }
    XFree(text.value);
    return result;
}

void collectWindows(Display *dpy, Window parent, int depth, std::vector<Window> &out)
{
    std::vector<Window> list;
    if (!queryTree(dpy, parent, nullptr, &list))
        return;
    // Top of the stacking order first.
    std::reverse(list.begin(), list.end());
    for (Window w : list) {
        out.push_back(w);
        if (depth > 1)
            collectWindows(dpy, w, depth - 1, out);
    }
}

} // namespace

// ---------------------------------------------------------------------------

bool waitUntil(const std::function<bool()> &condition, int timeoutMs, int pollMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (condition())
            return true;
        if (timer.elapsed() >= timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, pollMs);
        QThread::msleep(pollMs);
    }
}

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
}

// ---------------------------------------------------------------------------

XvfbServer::XvfbServer(QSize size)
    : m_size(size)
{
}

XvfbServer::~XvfbServer()
{
    stop();
}

bool XvfbServer::start(QString *error)
{
    installErrorHandler();
    stop();
    QString lastError = QStringLiteral("no free display number from :%1 to :%2")
                            .arg(firstDisplayNumber)
                            .arg(firstDisplayNumber + displayNumbersToTry - 1);
    for (int i = 0; i < displayNumbersToTry; ++i) {
        const int number = firstDisplayNumber + i;
        if (!displayNumberLooksFree(number))
            continue;
        // Another test may have taken the number between our look and the
        // server's start; then Xvfb gives up and we go on to the next one.
        if (tryStart(number, &lastError))
            return true;
    }
    if (error)
        *error = lastError;
    return false;
}

bool XvfbServer::serverCommand(int number, QString *program, QStringList *arguments, QString *error)
{
    // -noreset: without it the server resets when its last client leaves,
    // which throws away the root picture painted from a short connection.
    if (!m_xorg) {
        const QString screen = QStringLiteral("%1x%2x%3").arg(m_size.width()).arg(m_size.height()).arg(m_depth);
        *program = xvfbExecutable();
        *arguments = {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"), QStringLiteral("0"), screen,
                      QStringLiteral("-noreset"), QStringLiteral("-nolisten"), QStringLiteral("tcp")};
        return true;
    }
    // The dummy driver shows one mode of the monitor's: the screen's size
    // at 60 Hz, with the timings gtf computes for it.
    QProcess gtf;
    gtf.start(QStringLiteral("gtf"), {QString::number(m_size.width()), QString::number(m_size.height()),
                                      QStringLiteral("60"), QStringLiteral("-x")});
    const bool ran = gtf.waitForFinished(5000) && gtf.exitStatus() == QProcess::NormalExit && gtf.exitCode() == 0;
    const QRegularExpressionMatch modeline =
        QRegularExpression(QStringLiteral("^\\s*Modeline\\s+\"([^\"]+)\"([ 0-9.+\\-A-Za-z]+)$"),
                           QRegularExpression::MultilineOption)
            .match(QString::fromLatin1(gtf.readAllStandardOutput()));
    if (!ran || !modeline.hasMatch()) {
        *error = QStringLiteral("gtf gave no modeline for %1x%2 (x11-xserver-utils installs it)")
                     .arg(m_size.width())
                     .arg(m_size.height());
        return false;
    }
    static QTemporaryDir files(QDir::tempPath() + QStringLiteral("/vellicor-xorg-XXXXXX"));
    if (!files.isValid()) {
        *error = QStringLiteral("no folder for Xorg's configuration");
        return false;
    }
    m_xorgFiles = files.filePath(QStringLiteral("%1").arg(number));
    // Room for the frame buffer and the pixmaps of a few screens more.
    const int videoRamKb = std::max(32768, m_size.width() * m_size.height() * 4 * 3 / 1024);
    const QString config =
        QStringLiteral("Section \"ServerFlags\"\n"
                       "  Option \"AutoAddDevices\" \"false\"\n"
                       "  Option \"AutoEnableDevices\" \"false\"\n"
                       "  Option \"DontVTSwitch\" \"true\"\n"
                       "EndSection\n"
                       "Section \"Device\"\n"
                       "  Identifier \"dummy\"\n"
                       "  Driver \"dummy\"\n"
                       "  VideoRam %1\n"
                       "EndSection\n"
                       "Section \"Monitor\"\n"
                       "  Identifier \"monitor\"\n"
                       "  HorizSync 5.0-1000.0\n"
                       "  VertRefresh 5.0-200.0\n"
                       "  Modeline \"%2\" %3\n"
                       "EndSection\n"
                       "Section \"Screen\"\n"
                       "  Identifier \"screen\"\n"
                       "  Device \"dummy\"\n"
                       "  Monitor \"monitor\"\n"
                       "  DefaultDepth %4\n"
                       "  SubSection \"Display\"\n"
                       "    Depth %4\n"
                       "    Modes \"%2\"\n"
                       "    Virtual %5 %6\n"
                       "  EndSubSection\n"
                       "EndSection\n")
            .arg(videoRamKb)
            .arg(modeline.captured(1), modeline.captured(2).simplified())
            .arg(m_depth)
            .arg(m_size.width())
            .arg(m_size.height());
    QString devices;
    if (!m_testDevices.isEmpty()) {
        // The inputtest devices, each with its socket beside the log. A
        // layout names them; without it Xorg leaves them out.
        QString layout = QStringLiteral("Section \"ServerLayout\"\n  Identifier \"layout\"\n  Screen \"screen\"\n");
        for (const TestDevice &device : m_testDevices) {
            devices += QStringLiteral("Section \"InputDevice\"\n  Identifier \"%1\"\n  Driver \"inputtest\"\n"
                                      "  Option \"SocketPath\" \"%2\"\n")
                           .arg(device.identifier, testDeviceSocket(device.identifier));
            for (const auto &[name, value] : device.options)
                devices += QStringLiteral("  Option \"%1\" \"%2\"\n").arg(name, value);
            devices += QStringLiteral("EndSection\n");
            layout += QStringLiteral("  InputDevice \"%1\"\n").arg(device.identifier);
        }
        devices += layout + QStringLiteral("EndSection\n");
    }
    QFile file(m_xorgFiles + QStringLiteral(".conf"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write((config + devices).toLatin1()) < 0) {
        *error = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    file.close();
    *program = QStringLiteral("Xorg");
    *arguments = {QStringLiteral(":%1").arg(number), QStringLiteral("-config"), file.fileName(),
                  QStringLiteral("-noreset"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                  QStringLiteral("-novtswitch"), QStringLiteral("-sharevts"), QStringLiteral("-logfile"),
                  m_xorgFiles + QStringLiteral(".log")};
    return true;
}

void XvfbServer::addTestDevice(const QString &identifier, const QList<QPair<QString, QString>> &options)
{
    m_testDevices.append({identifier, options});
}

QString XvfbServer::testDeviceSocket(const QString &identifier) const
{
    for (qsizetype i = 0; i < m_testDevices.size(); ++i)
        if (m_testDevices[i].identifier == identifier && !m_xorgFiles.isEmpty())
            return m_xorgFiles + QStringLiteral("-input%1.sock").arg(i);
    return {};
}

bool XvfbServer::tryStart(int number, QString *error)
{
    QString program;
    QStringList arguments;
    if (!serverCommand(number, &program, &arguments, error))
        return false;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(program, arguments);
    if (!m_process->waitForStarted(5000)) {
        *error = QStringLiteral("cannot run %1: %2").arg(program, m_process->errorString());
        m_process.reset();
        return false;
    }
    const QByteArray name = QStringLiteral(":%1").arg(number).toLatin1();
    Display *dpy = nullptr;
    // Two tests may pick the same free number at once; the loser's Xvfb
    // exits, but until it does a connection would reach the winner's server.
    // The lock file names the process that owns the display, so connect only
    // once it names ours.
    const qint64 pid = m_process->processId();
    const bool up = waitUntil(
        [&] {
            if (m_process->state() != QProcess::Running)
                return true;
            if (lockOwner(number) != pid)
                return false;
            dpy = XOpenDisplay(name.constData());
            return dpy != nullptr;
        },
        10000, 25);
    if (!up || !dpy) {
        const QString output = QString::fromLocal8Bit(m_process->readAll());
        QString log;
        if (m_xorg) {
            QFile file(m_xorgFiles + QStringLiteral(".log"));
            if (file.open(QIODevice::ReadOnly))
                log = QString::fromLocal8Bit(file.readAll().right(2000));
        }
        *error = QStringLiteral("%1 on :%2 did not come up: %3 %4").arg(program).arg(number).arg(output.trimmed(), log);
        if (m_process->state() == QProcess::Running) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        m_process.reset();
        return false;
    }
    m_number = number;
    m_display = dpy;
    const int screenNo = DefaultScreen(dpy);
    m_size = QSize(DisplayWidth(dpy, screenNo), DisplayHeight(dpy, screenNo));
    // The first key XTest types comes from another device than the server's
    // own keyboard: the server then tells every client that the keyboard's
    // map changed, and window managers (openbox) give up and take again all
    // their key grabs on that notice, so a binding such as Alt+F4 pressed
    // meanwhile reaches the focused window instead. One Shift tap now, with
    // no client but this one, makes that switch before anybody listens.
    if (const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L)) {
        XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
        XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
        XSync(dpy, False);
    }
    return true;
}

void XvfbServer::stop()
{
    if (m_display) {
        XCloseDisplay(m_display);
        m_display = nullptr;
    }
    if (m_process) {
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            if (!m_process->waitForFinished(5000)) {
                m_process->kill();
                m_process->waitForFinished(5000);
            }
        }
        m_process.reset();
    }
    m_number = -1;
}

void XvfbServer::sync()
{
    if (m_display && !m_burst)
        XSync(m_display, False);
}

void XvfbServer::pause(int ms)
{
    if (!m_burst)
        settle(ms);
}

void XvfbServer::beginBurst()
{
    if (!m_display)
        return;
    // The first look-up of a key fetches the keyboard map from the server,
    // a round trip that would send the burst early: fetch it now.
    XKeysymToKeycode(m_display, XK_Escape);
    // While the server is grabbed it serves no other client: the program
    // can neither unmap nor move a window before every event of the burst
    // has been made for the windows as they are now, however the server
    // shares its time.
    XGrabServer(m_display);
    m_burst = true;
}

void XvfbServer::endBurst()
{
    if (!m_display)
        return;
    m_burst = false;
    XUngrabServer(m_display);
    sync();
}

void XvfbServer::paintRoot(const QImage &picture)
{
    if (!m_display || picture.isNull())
        return;
    // A connection of its own whose resources outlive it, so the background
    // pixmap stays after we close it.
    Display *dpy = XOpenDisplay(displayName().toLatin1().constData());
    if (!dpy)
        return;
    const int screenNo = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screenNo);
    const int depth = DefaultDepth(dpy, screenNo);
    QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const int w = image.width(), h = image.height();

    const Pixmap pixmap = XCreatePixmap(dpy, root, unsigned(w), unsigned(h), unsigned(depth));
    XImage *xi = XCreateImage(dpy, DefaultVisual(dpy, screenNo), unsigned(depth), ZPixmap, 0,
                              reinterpret_cast<char *>(image.bits()), unsigned(w), unsigned(h), 32,
                              int(image.bytesPerLine()));
    xi->byte_order = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? LSBFirst : MSBFirst;
    GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
    XPutImage(dpy, pixmap, gc, xi, 0, 0, 0, 0, unsigned(w), unsigned(h));
    XFreeGC(dpy, gc);
    xi->data = nullptr; // owned by the QImage
    XDestroyImage(xi);

    XSetWindowBackgroundPixmap(dpy, root, pixmap);
    // Compositing managers paint the desktop's background themselves, from
    // the pixmap that these properties name.
    for (const char *name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID", "_XSETROOT_ID"}) {
        const unsigned long id = pixmap;
        XChangeProperty(dpy, root, XInternAtom(dpy, name, False), XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&id), 1);
    }
    XClearWindow(dpy, root);
    XSetCloseDownMode(dpy, RetainPermanent);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    sync();
}

QImage XvfbServer::grabScreen()
{
    return grabRect(screenRect());
}

QImage XvfbServer::grabRect(const QRect &rect)
{
    const QRect r = rect.intersected(screenRect());
    if (!m_display || r.isEmpty())
        return {};
    XSync(m_display, False);
    XImage *xi = XGetImage(m_display, DefaultRootWindow(m_display), r.x(), r.y(), unsigned(r.width()),
                           unsigned(r.height()), AllPlanes, ZPixmap);
    if (!xi)
        return {};
    QImage image = toQImage(xi);
    XDestroyImage(xi);
    return image;
}

QImage XvfbServer::grabWindow(XWindow window)
{
    if (!m_display || !window)
        return {};
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, window, &attributes) || attributes.map_state != IsViewable)
        return {};
    XImage *xi = XGetImage(m_display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
                           ZPixmap);
    if (!xi)
        return {};
    QImage image = toQImage(xi);
    XDestroyImage(xi);
    return image;
}

QList<XWindow> XvfbServer::findWindows(const QString &title)
{
    QList<XWindow> found;
    if (!m_display)
        return found;
    std::vector<Window> windows;
    // Depth 3: top-level windows and, where a window manager has reparented
    // them, the clients inside its frames (some window managers nest a frame
    // and a container).
    collectWindows(m_display, DefaultRootWindow(m_display), 3, windows);
    for (Window w : windows) {
        if (!isViewable(w))
            continue;
        if (readUtf8Property(m_display, w, "_NET_WM_NAME") == title || readWmName(m_display, w) == title)
            found.append(w);
    }
    return found;
}

XWindow XvfbServer::findWindow(const QString &title)
{
    const QList<XWindow> found = findWindows(title);
    return found.isEmpty() ? 0 : found.first();
}

XWindow XvfbServer::waitForWindow(const QString &title, int timeoutMs)
{
    XWindow found = 0;
    waitUntil([&] { return (found = findWindow(title)) != 0; }, timeoutMs);
    return found;
}

XWindow XvfbServer::waitForWindowAt(const QString &title, const QRect &geometry, int timeoutMs)
{
    XWindow found = 0;
    waitUntil(
        [&] {
            found = 0;
            for (XWindow w : findWindows(title)) {
                if (windowGeometry(w) == geometry) {
                    found = w;
                    break;
                }
            }
            return found != 0;
        },
        timeoutMs);
    return found;
}

QString XvfbServer::windowTitle(XWindow window)
{
    if (!m_display || !window)
        return {};
    const QString net = readUtf8Property(m_display, window, "_NET_WM_NAME");
    return net.isEmpty() ? readWmName(m_display, window) : net;
}

QRect XvfbServer::windowGeometry(XWindow window)
{
    if (!m_display || !window)
        return {};
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, window, &attributes))
        return {};
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child))
        return {};
    return QRect(x, y, attributes.width, attributes.height);
}

bool XvfbServer::isViewable(XWindow window)
{
    if (!m_display || !window)
        return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, window, &attributes))
        return false;
    return attributes.map_state == IsViewable;
}

int XvfbServer::unmappings(XWindow window)
{
    if (!m_display || !window)
        return 0;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, window, &attributes))
        return 0;
    if (!(attributes.your_event_mask & StructureNotifyMask)) {
        XSelectInput(m_display, window, attributes.your_event_mask | StructureNotifyMask);
        XSync(m_display, False);
        m_unmappings[window] = 0;
        return 0;
    }
    XSync(m_display, False);
    XEvent e;
    while (XCheckTypedWindowEvent(m_display, window, UnmapNotify, &e))
        ++m_unmappings[window];
    return m_unmappings.value(window);
}

bool XvfbServer::isUndecorated(XWindow window)
{
    if (!m_display || !window)
        return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, window, &attributes))
        return false;
    if (attributes.override_redirect)
        return true; // no window manager would ever frame it
    // flags, functions, decorations, input mode, status
    const Property hints = readProperty(m_display, window, "_MOTIF_WM_HINTS", AnyPropertyType, 5);
    constexpr unsigned long decorationsFlag = 1ul << 1;
    return hints.format == 32 && hints.items.size() >= 3 && (hints.items[0] & decorationsFlag)
        && hints.items[2] == 0;
}

bool XvfbServer::windowExists(XWindow window)
{
    if (!m_display || !window)
        return false;
    XWindowAttributes attributes;
    return XGetWindowAttributes(m_display, window, &attributes) != 0;
}

QStringList XvfbServer::atomNames(XWindow window, const char *property)
{
    QStringList names;
    const Property atoms = readProperty(m_display, window, property, XA_ATOM, 1024);
    if (atoms.type != XA_ATOM || atoms.format != 32)
        return names;
    for (const unsigned long atom : atoms.items) {
        char *name = XGetAtomName(m_display, Atom(atom));
        names << QString::fromLatin1(name ? name : "?");
        if (name)
            XFree(name);
    }
    return names;
}

QList<unsigned long> XvfbServer::cardinals(XWindow window, const char *property)
{
    QList<unsigned long> values = readProperty(m_display, window, property, AnyPropertyType, 1024).items;
    for (unsigned long &v : values)
        v &= 0xffffffffu;
    return values;
}

XWindow XvfbServer::rootWindow()
{
    return m_display ? DefaultRootWindow(m_display) : 0;
}

XWindow XvfbServer::topLevel(XWindow window)
{
    if (!m_display || !window)
        return 0;
    const std::vector<Window> chain = ancestry(m_display, window);
    return chain.empty() ? 0 : chain.back();
}

QList<XWindow> XvfbServer::stackingOrder()
{
    std::vector<Window> children;
    if (!m_display || !queryTree(m_display, DefaultRootWindow(m_display), nullptr, &children))
        return {};
    return QList<XWindow>(children.begin(), children.end());
}

namespace {

// A client message of `type` about `about` with up to five 32-bit items:
// to the window itself, or (`toRoot`) to the window manager, through the
// root window.
void sendClientMessage(Display *dpy, XWindow about, const char *type, std::initializer_list<long> items, bool toRoot)
{
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = about;
    event.xclient.message_type = XInternAtom(dpy, type, False);
    event.xclient.format = 32;
    int i = 0;
    for (const long item : items)
        event.xclient.data.l[i++] = item;
    if (toRoot)
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
    else
        XSendEvent(dpy, about, False, NoEventMask, &event);
    XFlush(dpy);
}

// Source indication of _NET_* requests: a pager or a similar tool acting
// for the user.
constexpr long fromPager = 2;

} // namespace

void XvfbServer::requestClose(XWindow window)
{
    if (!m_display || !window)
        return;
    sendClientMessage(m_display, window, "_NET_CLOSE_WINDOW", {CurrentTime, fromPager}, true);
    sync();
}

void XvfbServer::sendDeleteWindow(XWindow window)
{
    if (!m_display || !window)
        return;
    sendClientMessage(m_display, window, "WM_PROTOCOLS",
                      {long(XInternAtom(m_display, "WM_DELETE_WINDOW", False)), CurrentTime}, false);
    sync();
}

void XvfbServer::requestActivate(XWindow window)
{
    if (!m_display || !window)
        return;
    sendClientMessage(m_display, window, "_NET_ACTIVE_WINDOW", {fromPager, CurrentTime}, true);
    sync();
}

bool XvfbServer::pointerGrabbable()
{
    if (!m_display)
        return false;
    const int status = XGrabPointer(m_display, DefaultRootWindow(m_display), False, ButtonPressMask, GrabModeAsync,
                                    GrabModeAsync, None, None, CurrentTime);
    if (status == GrabSuccess)
        XUngrabPointer(m_display, CurrentTime);
    XSync(m_display, False);
    return status == GrabSuccess;
}

XWindow XvfbServer::inputFocus()
{
    if (!m_display)
        return 0;
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(m_display, &focus, &revertTo);
    return focus;
}

bool XvfbServer::waitForFocus(XWindow window, int timeoutMs)
{
    // The focus is on the window or on one of its children.
    const auto inside = [&](Window focus) {
        const std::vector<Window> chain = ancestry(m_display, focus);
        return std::find(chain.begin(), chain.end(), window) != chain.end();
    };
    return m_display && window && waitUntil([&] { return inside(inputFocus()); }, timeoutMs);
}

QString XvfbServer::describeWindows()
{
    if (!m_display)
        return QStringLiteral("(no display)");
    std::vector<Window> windows;
    collectWindows(m_display, DefaultRootWindow(m_display), 3, windows);
    QStringList lines;
    for (Window w : windows) {
        const QRect g = windowGeometry(w);
        lines << QStringLiteral("0x%1 \"%2\" %3,%4 %5x%6 %7")
                     .arg(qulonglong(w), 0, 16)
                     .arg(windowTitle(w))
                     .arg(g.x())
                     .arg(g.y())
                     .arg(g.width())
                     .arg(g.height())
                     .arg(isViewable(w) ? QStringLiteral("viewable") : QStringLiteral("hidden"));
    }
    return lines.isEmpty() ? QStringLiteral("(no windows)") : lines.join(QLatin1Char('\n'));
}

// --- screen size -----------------------------------------------------------

bool XvfbServer::resizeScreen(QSize size, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!m_display)
        return fail(QStringLiteral("no server"));
    const QString xrandr = QStandardPaths::findExecutable(QStringLiteral("xrandr"));
    if (xrandr.isEmpty())
        return fail(QStringLiteral("the xrandr program is not installed"));
    QString log;
    const auto run = [&](const QStringList &arguments) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), displayName());
        p.setProcessEnvironment(env);
        p.start(xrandr, arguments);
        const bool ok = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        const QString out = QString::fromLocal8Bit(p.readAll());
        log += QStringLiteral("$ xrandr %1 -> %2\n%3")
                   .arg(arguments.join(QLatin1Char(' ')), ok ? QStringLiteral("ok") : QStringLiteral("failed"), out);
        return std::make_pair(ok, out);
    };

    // The first connected output and the names of its modes.
    const auto [queried, listing] = run({QStringLiteral("--query")});
    if (!queried)
        return fail(log);
    QString output;
    QStringList modes;
    for (const QString &line : listing.split(QLatin1Char('\n'))) {
        if (output.isEmpty()) {
            const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.size() >= 2 && words[1] == QLatin1String("connected"))
                output = words[0];
        } else if (line.startsWith(QLatin1Char(' '))) {
            modes << line.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0);
        } else {
            break;
        }
    }
    if (output.isEmpty())
        return fail(QStringLiteral("no connected output\n") + log);

    const QString mode = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    if (!modes.contains(mode)) {
        // A virtual server ignores the timings; they only have to be valid.
        const int w = size.width(), h = size.height();
        const QString clock = QString::number(double(w + 3) * (h + 3) * 60 / 1e6, 'f', 2);
        QStringList newmode{QStringLiteral("--newmode"), mode, clock};
        for (int v : {w, w + 1, w + 2, w + 3, h, h + 1, h + 2, h + 3})
            newmode << QString::number(v);
        run(newmode);
        run({QStringLiteral("--addmode"), output, mode});
    }
    run({QStringLiteral("--output"), output, QStringLiteral("--mode"), mode});

    XSync(m_display, False);
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(m_display, DefaultRootWindow(m_display), &root, &x, &y, &width, &height, &border, &depth))
        return fail(QStringLiteral("cannot read the root's size\n") + log);
    if (QSize(int(width), int(height)) != size)
        return fail(QStringLiteral("the root is %1x%2\n").arg(width).arg(height) + log);
    m_size = size;
    return true;
}

bool XvfbServer::xrandr(const QStringList &arguments, QString *error)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xrandr"));
    if (program.isEmpty()) {
        if (error)
            *error = QStringLiteral("the xrandr program is not installed");
        return false;
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), displayName());
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    const bool ok = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok && error)
        *error = QStringLiteral("xrandr %1 failed: %2")
                     .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAll()));
    return ok;
}

// --- selections ------------------------------------------------------------

XWindow XvfbServer::selectionOwner(const char *name)
{
    if (!m_display)
        return 0;
    return XGetSelectionOwner(m_display, XInternAtom(m_display, name, False));
}

// --- input -----------------------------------------------------------------

QImage XvfbServer::cursorImage(QPoint *hotSpot)
{
    int event = 0, error = 0;
    if (!m_display || !XFixesQueryExtension(m_display, &event, &error))
        return {};
    XFixesCursorImage *cursor = XFixesGetCursorImage(m_display);
    if (!cursor)
        return {};
    QImage image(cursor->width, cursor->height, QImage::Format_ARGB32_Premultiplied);
    // Xlib hands the ARGB pixels over as longs.
    for (int y = 0; y < cursor->height; ++y)
        for (int x = 0; x < cursor->width; ++x)
            image.setPixel(x, y, QRgb(cursor->pixels[y * cursor->width + x] & 0xffffffffu));
    if (hotSpot)
        *hotSpot = QPoint(cursor->xhot, cursor->yhot);
    XFree(cursor);
    return image;
}

void XvfbServer::moveTo(int x, int y)
{
    if (!m_display)
        return;
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), x, y, CurrentTime);
    sync();
    pause(10);
}

void XvfbServer::press(int button)
{
    if (!m_display)
        return;
    XTestFakeButtonEvent(m_display, unsigned(button), True, CurrentTime);
    sync();
    pause(10);
}

void XvfbServer::release(int button)
{
    if (!m_display)
        return;
    XTestFakeButtonEvent(m_display, unsigned(button), False, CurrentTime);
    sync();
    pause(10);
}

void XvfbServer::click(int x, int y, int button)
{
    moveTo(x, y);
    pause(20);
    press(button);
    release(button);
}

void XvfbServer::doubleClick(int x, int y, int button)
{
    moveTo(x, y);
    pause(20);
    press(button);
    release(button);
    pause(50); // far inside any double-click interval
    press(button);
    release(button);
}

void XvfbServer::drag(QPoint from, QPoint to, int steps, Modifiers modifiers, int button)
{
    std::vector<XKeySym> held;
    if (modifiers & Shift)
        held.push_back(XK_Shift_L);
    if (modifiers & Control)
        held.push_back(XK_Control_L);
    if (modifiers & Alt)
        held.push_back(XK_Alt_L);
    for (XKeySym k : held)
        keyPress(k);
    moveTo(from);
    pause(20);
    press(button);
    steps = std::max(1, steps);
    for (int i = 1; i <= steps; ++i) {
        const QPoint p = from + (to - from) * i / steps;
        moveTo(p);
    }
    pause(20);
    release(button);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        keyRelease(*it);
}

void XvfbServer::fakeKeycode(int keycode, bool down)
{
    if (!m_display || keycode <= 0)
        return;
    XTestFakeKeyEvent(m_display, unsigned(keycode), down ? True : False, CurrentTime);
    sync();
    pause(10);
}

void XvfbServer::keyPress(XKeySym keysym)
{
    if (m_display)
        fakeKeycode(XKeysymToKeycode(m_display, keysym), true);
}

void XvfbServer::keyRelease(XKeySym keysym)
{
    if (m_display)
        fakeKeycode(XKeysymToKeycode(m_display, keysym), false);
}

void XvfbServer::keyTap(XKeySym keysym)
{
    keyPress(keysym);
    keyRelease(keysym);
}

void XvfbServer::keyTapKeycode(int keycode)
{
    fakeKeycode(keycode, true);
    fakeKeycode(keycode, false);
}

bool XvfbServer::typeText(const QString &text)
{
    if (!m_display)
        return false;
    bool all = true;
    for (QChar c : text) {
        KeySym ks = NoSymbol;
        const ushort u = c.unicode();
        if (u == '\n')
            ks = XK_Return;
        else if (u == '\t')
            ks = XK_Tab;
        else if (u >= 0x20 && u < 0x7f)
            ks = u; // Latin-1 keysyms are their code points
        const KeyCode kc = ks == NoSymbol ? 0 : XKeysymToKeycode(m_display, ks);
        if (!kc) {
            all = false;
            continue;
        }
        const bool needsShift = XkbKeycodeToKeysym(m_display, kc, 0, 0) != ks
            && XkbKeycodeToKeysym(m_display, kc, 0, 1) == ks;
        if (needsShift)
            keyPress(XK_Shift_L);
        fakeKeycode(kc, true);
        fakeKeycode(kc, false);
        if (needsShift)
            keyRelease(XK_Shift_L);
    }
    return all;
}

XKeySym XvfbServer::keysym(const char *name)
{
    return XStringToKeysym(name);
}

// --- programs --------------------------------------------------------------

Program::~Program()
{
    stop();
}

bool Program::start(const XvfbServer &server, const QString &path, const QStringList &arguments,
                    const QProcessEnvironment &extraEnvironment)
{
    stop();
    m_output.clear();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("DISPLAY"), server.displayName());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const QString &key : extraEnvironment.keys())
        env.insert(key, extraEnvironment.value(key));
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setProcessEnvironment(env);
    m_process->start(path, arguments);
    return m_process->waitForStarted(10000);
}

void Program::stop(int timeoutMs)
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(timeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(timeoutMs);
        }
    }
    m_output += m_process->readAll();
}

bool Program::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

bool Program::waitForExit(int timeoutMs)
{
    if (!m_process)
        return true;
    if (m_process->state() == QProcess::NotRunning)
        return true;
    return m_process->waitForFinished(timeoutMs);
}

int Program::exitCode() const
{
    return m_process ? m_process->exitCode() : -1;
}

QProcess::ExitStatus Program::exitStatus() const
{
    return m_process ? m_process->exitStatus() : QProcess::CrashExit;
}

QString Program::output()
{
    if (m_process)
        m_output += m_process->readAll();
    return QString::fromLocal8Bit(m_output);
}

qint64 Program::pid() const
{
    return m_process ? m_process->processId() : 0;
}

bool Program::suspend()
{
    return isRunning() && pid() > 0 && ::kill(pid_t(pid()), SIGSTOP) == 0;
}

bool Program::resume()
{
    return isRunning() && pid() > 0 && ::kill(pid_t(pid()), SIGCONT) == 0;
}

// --- pictures --------------------------------------------------------------

QImage testPattern(QSize size, int variant)
{
    static const quint32 tints[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0x00ffff, 0xff00ff};
    // Every pixel of another variant differs from variant 0 in all channels.
    const quint32 flip = variant == 0 ? 0u : (0x5aa53cu * quint32(variant)) | 0x808080u;
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // Unique colour per pixel up to 4096 x 4096.
            quint32 rgb = (quint32(x & 0xff) << 16) | (quint32(y & 0xff) << 8)
                | (quint32((x >> 8) & 0xf) << 4) | quint32((y >> 8) & 0xf);
            // Tinted squares inside some 128 px cells.
            const int cx = x / 128, cy = y / 128;
            if ((cx + 2 * cy) % 3 == 0 && x % 128 >= 16 && x % 128 < 112 && y % 128 >= 16
                && y % 128 < 112)
                rgb ^= tints[(cx + cy) % 6];
            // A grid of black and white lines every 64 px.
            if (x % 64 == 0 || y % 64 == 0)
                rgb = ((x / 64 + y / 64) & 1) ? 0xffffffu : 0x000000u;
            line[x] = 0xff000000u | (rgb ^ flip);
        }
    }
    return image;
}

bool imagesEqualExcept(const QImage &a, const QImage &b, const QRect &ignore, QPoint *firstDiff)
{
    if (firstDiff)
        *firstDiff = QPoint(-1, -1);
    if (a.isNull() || b.isNull() || a.size() != b.size())
        return false;
    const QImage ca = a.convertToFormat(QImage::Format_RGB32);
    const QImage cb = b.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < ca.height(); ++y) {
        const auto *la = reinterpret_cast<const quint32 *>(ca.constScanLine(y));
        const auto *lb = reinterpret_cast<const quint32 *>(cb.constScanLine(y));
        for (int x = 0; x < ca.width(); ++x) {
            if (((la[x] ^ lb[x]) & 0xffffffu) == 0)
                continue;
            if (!ignore.isNull() && ignore.contains(x, y))
                continue;
            if (firstDiff)
                *firstDiff = QPoint(x, y);
            return false;
        }
    }
    return true;
}

bool imagesEqual(const QImage &a, const QImage &b, QPoint *firstDiff)
{
    return imagesEqualExcept(a, b, QRect(), firstDiff);
}

QImage zoomedPicture(const QImage &picture, int level, QPoint shift)
{
    QImage out(picture.size(), QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        const int sy = std::min(picture.height() - 1, int(std::floor((shift.y() + y + 0.5) / level)));
        auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const int sx = std::min(picture.width() - 1, int(std::floor((shift.x() + x + 0.5) / level)));
            row[x] = picture.pixel(sx, sy);
        }
    }
    return out;
}

std::optional<QPoint> zoomShift(const QImage &screen, const QImage &picture, int level, QPoint pointer,
                                const QRect &ignore)
{
    const auto first = [&](int p) { return int(std::ceil(double(p) * level - p - 0.5)); };
    for (int ky = first(pointer.y()); ky < first(pointer.y()) + level; ++ky)
        for (int kx = first(pointer.x()); kx < first(pointer.x()) + level; ++kx)
            if (imagesEqualExcept(screen, zoomedPicture(picture, level, QPoint(kx, ky)), ignore))
                return QPoint(kx, ky);
    return std::nullopt;
}

int countDifferences(const QImage &a, const QImage &b, const QRect &ignore)
{
    if (a.size() != b.size())
        return -1;
    const QImage ca = a.convertToFormat(QImage::Format_RGB32);
    const QImage cb = b.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < ca.height(); ++y)
        for (int x = 0; x < ca.width(); ++x)
            if (((ca.pixel(x, y) ^ cb.pixel(x, y)) & 0xffffffu) && !(!ignore.isNull() && ignore.contains(x, y)))
                ++n;
    return n;
}

QString pixelText(const QImage &image, QPoint p)
{
    if (!image.valid(p))
        return QStringLiteral("(outside)");
    return QStringLiteral("#%1").arg(image.pixel(p) & 0xffffffu, 6, 16, QLatin1Char('0'));
}

void setArtifactDirectory(const QString &dir)
{
    artifactDirectory = dir;
}

QString saveArtifact(const QImage &image, const QString &name)
{
    QString dir = qEnvironmentVariable("VELLICOR_E2E_ARTIFACTS");
    if (dir.isEmpty())
        dir = artifactDirectory;
    if (dir.isEmpty())
        dir = QDir::currentPath();
    QDir().mkpath(dir);
    QString file = name;
    file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    if (!file.endsWith(QLatin1String(".png")))
        file += QLatin1String(".png");
    const QString path = QDir(dir).absoluteFilePath(file);
    if (!image.save(path, "PNG"))
        return QStringLiteral("(could not save %1)").arg(path);
    return path;
}

} // namespace xh
