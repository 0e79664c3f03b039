#include "capture/chooser.h"

#include "capture/qtgrab.h"
#include "present/presenter.h"
#ifdef VELLICOR_HAS_X11
#include "capture/xcbshm.h"
#include "present/x11presenter.h"
#endif
#ifdef VELLICOR_HAS_WAYLAND
#include "capture/kwin.h"
#include "capture/portal.h"
#include "capture/wlrscreencopy.h"
#include "desktop/portalbus.h"
#include "present/waylandpresenter.h"
#endif

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QGuiApplication>
#include <QScreen>

#include <vector>

CaptureSetup::CaptureSetup() = default;
CaptureSetup::CaptureSetup(CaptureSetup &&) noexcept = default;
CaptureSetup &CaptureSetup::operator=(CaptureSetup &&) noexcept = default;
CaptureSetup::~CaptureSetup() = default;

bool isXwaylandServer(bool hasXwaylandExtension, const QStringList &outputNames)
{
    if (hasXwaylandExtension)
        return true;
    for (const QString &n : outputNames)
        if (n.startsWith(QLatin1String("XWAYLAND")))
            return true;
    return false;
}

QList<CaptureKind> chooseCaptures(const CaptureSession &s)
{
    if (s.x11 && !s.xwayland)
        return {s.xcbShm ? CaptureKind::XcbShm : CaptureKind::QtGrab};
    if (s.wayland || s.xwayland) {
        // Xwayland's root is never copied: it is black, or refused.
        QList<CaptureKind> order;
        if (s.wlrScreencopy)
            order << CaptureKind::WlrScreencopy;
        if (s.kwin)
            order << CaptureKind::KWin;
        if (s.portal)
            order << CaptureKind::Portal;
        return order;
    }
    return {CaptureKind::QtGrab};
}

namespace {

// The session, and the sources the probe had to make to find it out.
struct Probe {
    CaptureSession session;
    std::unique_ptr<ScreenSource> xcbShm;
    std::unique_ptr<ScreenSource> wlrScreencopy;
};

Probe probe()
{
    Probe p;
    CaptureSession &s = p.session;
    QScreen *screen = QGuiApplication::primaryScreen();
    if (screen) {
        s.screen = screen->geometry();
        s.devicePixelRatio = screen->devicePixelRatio();
        s.desktop = screen->virtualGeometry();
    }
    s.wayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
        || QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
#ifdef VELLICOR_HAS_X11
    const X11Server server = probeX11Server();
    if (server.connected) {
        s.x11 = true;
        QStringList names;
        for (QScreen *sc : QGuiApplication::screens())
            names << sc->name();
        s.xwayland = isXwaylandServer(server.xwaylandExtension, names);
        if (!s.xwayland) {
            p.xcbShm = createXcbShmSource();
            s.xcbShm = p.xcbShm != nullptr;
        }
    }
#endif
    if (s.x11 && !s.xwayland)
        return p;
    if (!s.wayland && !s.xwayland)
        return p;
#ifdef VELLICOR_HAS_WAYLAND
    p.wlrScreencopy = createWlrScreencopyCapture(s.screen);
    s.wlrScreencopy = p.wlrScreencopy != nullptr;
    if (s.wlrScreencopy)
        return p;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface()) {
        s.kwin = bus.interface()->isServiceRegistered(QStringLiteral("org.kde.KWin"));
        s.portal = bus.interface()->isServiceRegistered(PortalBus::kService);
        if (!s.portal) {
            const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
            s.portal = activatable.isValid() && activatable.value().contains(PortalBus::kService);
        }
    }
#endif
    return p;
}

} // namespace

CaptureSetup probeCapture(const QuestionNotice &notice)
{
    Probe p = probe();
    const CaptureSession &session = p.session;
    std::vector<std::unique_ptr<ScreenSource>> chain;
    bool qtGrab = false;
    for (CaptureKind kind : chooseCaptures(session)) {
        std::unique_ptr<ScreenSource> c;
        switch (kind) {
        case CaptureKind::XcbShm: c = std::move(p.xcbShm); break;
        case CaptureKind::QtGrab:
            c = createQtGrabSource();
            qtGrab = true;
            break;
#ifdef VELLICOR_HAS_WAYLAND
        case CaptureKind::WlrScreencopy: c = std::move(p.wlrScreencopy); break;
        case CaptureKind::KWin: c = createKWinCapture(); break;
        case CaptureKind::Portal: c = createPortalCapture(session.screen, session.desktop, 8000, kQuestionWaitMs, notice); break;
#else
        case CaptureKind::WlrScreencopy:
        case CaptureKind::KWin:
        case CaptureKind::Portal: Q_UNUSED(notice); break;
#endif
        }
        if (c)
            chain.push_back(std::move(c));
    }
    CaptureSetup setup;
    if (!session.wayland && !session.xwayland && chain.size() == 1) {
        setup.source = std::move(chain.front());
        setup.readsX11Screen = session.xcbShm || (qtGrab && qtGrabReadsX11Screen());
#ifdef VELLICOR_HAS_X11
        if (session.xcbShm)
            setup.presenter = createX11Presenter();
#endif
        return setup;
    }
    // An X server that is not known to be Xwayland but runs inside a Wayland
    // session may still have an empty root: a black copy is no copy there.
    // The compositors' copies are of the board's screen alone, where X11's
    // root is the whole desktop.
    const bool oneScreen = session.xwayland || !session.x11;
    const QRect area(session.screen.topLeft(), session.screen.size() * session.devicePixelRatio);
    setup.source = createCaptureChain(std::move(chain), session.wayland && session.x11 && !session.xwayland,
                                      oneScreen ? area : QRect());
    setup.compositorCopy = true;
#ifdef VELLICOR_HAS_WAYLAND
    // The board is a Wayland surface and its image the compositor's copy:
    // shown straight from that memory.
    if (session.wlrScreencopy && !session.x11)
        setup.presenter = createWaylandPresenter();
#endif
    return setup;
}
