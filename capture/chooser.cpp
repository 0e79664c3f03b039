#include "capture/chooser.h"

#include "capture/compositorcopy.h"
#include "capture/wlrscreencopy.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstring>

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

CaptureSession CaptureSession::probe()
{
    CaptureSession s;
    QScreen *screen = QGuiApplication::primaryScreen();
    if (screen) {
        s.screen = screen->geometry();
        s.devicePixelRatio = screen->devicePixelRatio();
        s.desktop = screen->virtualGeometry();
    }
    s.wayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
        || QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (xcb_connection_t *c = x11 ? x11->connection() : nullptr) {
        s.x11 = true;
        const char ext[] = "XWAYLAND";
        xcb_query_extension_reply_t *r =
            xcb_query_extension_reply(c, xcb_query_extension(c, uint16_t(std::strlen(ext)), ext), nullptr);
        const bool hasExt = r && r->present;
        free(r);
        QStringList names;
        for (QScreen *sc : QGuiApplication::screens())
            names << sc->name();
        s.xwayland = isXwaylandServer(hasExt, names);
        if (!s.xwayland)
            s.xcbShm = ScreenCapture::createXcbShm() != nullptr;
    }
    if (s.x11 && !s.xwayland)
        return s;
    if (!s.wayland && !s.xwayland)
        return s;
    s.wlrScreencopy = createWlrScreencopyCapture(s.screen) != nullptr;
    if (s.wlrScreencopy)
        return s;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface()) {
        s.kwin = bus.interface()->isServiceRegistered(QStringLiteral("org.kde.KWin"));
        const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
        s.portal = bus.interface()->isServiceRegistered(portal);
        if (!s.portal) {
            const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
            s.portal = activatable.isValid() && activatable.value().contains(portal);
        }
    }
    return s;
}

namespace {

constexpr int kLeaveWaitMs = 600;

bool allBlack(const QImage &img, QSize devicePixels)
{
    const int w = qMin(devicePixels.width(), img.width());
    const int h = qMin(devicePixels.height(), img.height());
    for (int y = 0; y < h; ++y) {
        const auto *p = reinterpret_cast<const quint32 *>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (p[x] & 0xffffff)
                return false;
    }
    return true;
}

class CaptureChain final : public ScreenCapture
{
public:
    CaptureChain(std::vector<std::unique_ptr<ScreenCapture>> chain, bool blackIsFailure, const QRect &area)
        : m_chain(std::move(chain)), m_blackIsFailure(blackIsFailure), m_area(area)
    {
    }

    QRect copyArea() const override { return m_area; }

    QImage allocate(QSize devicePixels) override
    {
        return m_chain.empty() ? ScreenCapture::allocate(devicePixels) : m_chain.front()->allocate(devicePixels);
    }

    void warmUp(QImage &target, QSize devicePixels) override
    {
        if (!m_chain.empty())
            m_chain.front()->warmUp(target, devicePixels);
    }

    bool isSlow() const override { return !m_chain.empty() && m_chain.front()->isSlow(); }

    void setQuestionNotice(QuestionNotice notice) override
    {
        for (const auto &c : m_chain)
            c->setQuestionNotice(notice);
    }

    void expectGone(QWidget *window, const QRect &devicePlace) override
    {
        if (isSlow())
            busy();
        // What the window shows now is what must be gone from the copy.
        if (window && !devicePlace.isEmpty()) {
            m_look = window->grab().toImage();
            m_place = devicePlace;
        }
    }

    bool grab(QImage &target, QSize devicePixels) override
    {
        bool ok = false;
        for (const auto &c : m_chain) {
            if (c->isSlow())
                busy();
            ok = c->grab(target, devicePixels);
            if (ok && !m_look.isNull()) {
                QElapsedTimer t;
                t.start();
                while (ok && CompositorCopy::stillShows(target, m_place, m_look) && t.elapsed() < kLeaveWaitMs) {
                    QThread::msleep(10);
                    ok = c->grab(target, devicePixels);
                }
            }
            if (ok && m_blackIsFailure && allBlack(target, devicePixels))
                ok = false;
            if (ok)
                break;
        }
        m_look = QImage();
        if (!ok) {
            // A failed copy may have written part of the screen, and what was
            // there before is an old picture: neither is shown as the board.
            const int w = qMin(devicePixels.width(), target.width());
            const int h = qMin(devicePixels.height(), target.height());
            for (int y = 0; y < h; ++y)
                std::memset(target.scanLine(y), 0, size_t(w) * 4);
        }
        if (m_busy) {
            QGuiApplication::restoreOverrideCursor();
            m_busy = false;
        }
        return ok;
    }

    const char *name() const override { return m_chain.empty() ? "none" : m_chain.front()->name(); }

private:
    void busy()
    {
        if (m_busy)
            return;
        m_busy = true;
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        // Shown now, not once the copy is over.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }

    std::vector<std::unique_ptr<ScreenCapture>> m_chain;
    bool m_blackIsFailure;
    QRect m_area;
    bool m_busy = false;
    QImage m_look;
    QRect m_place;
};

} // namespace

std::unique_ptr<ScreenCapture> createCaptureChain(std::vector<std::unique_ptr<ScreenCapture>> chain,
                                                  bool blackIsFailure, const QRect &area)
{
    return std::make_unique<CaptureChain>(std::move(chain), blackIsFailure, area);
}
