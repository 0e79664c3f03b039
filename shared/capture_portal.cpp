/*
 * Gets a picture of the desktop from the screenshot portal, whose real answer is a Response signal
 * and not the reply to the call. grab() subscribes to that signal, makes the call, then runs a
 * local event loop until ResponseWaiter has recorded the answer or time is up. A successful answer
 * names a file, which is loaded, deleted and cut down to the board's screen. Every failure returns
 * false with the target untouched.
 */
#include "shared/capture_portal.h"

#include "shared/capture_common.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusObjectPath>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <QRandomGenerator>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Receives the portal's Response signal for one request.
class ResponseWaiter : public QObject
{
    Q_OBJECT
public:
    // Starts as a failure code; grab() accepts only 0.
    uint response = 2;
    QVariantMap results;
    bool answered = false;
    QEventLoop loop;

public Q_SLOTS:
    void onResponse(uint r, const QVariantMap &res)
    {
        response = r;
        results = res;
        answered = true;
        // Ends the exec() in grab() early; otherwise its timer does.
        loop.quit();
    }
};

class PortalCapture final : public ScreenCapture
{
public:
    PortalCapture(const QRect &screen, const QRect &desktop, int timeoutMs)
        : m_screen(screen), m_desktop(desktop), m_timeout(timeoutMs)
    {
    }

    bool grab(QImage &target, QSize devicePixels) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return false;
        // The request's object path is known before the call, so the answer
        // cannot slip past us (the portal's documented handle_token scheme).
        const QString token = QStringLiteral("vellicor%1").arg(QRandomGenerator::global()->generate());
        // The portal builds the path from the caller's unique bus name without the colon and with
        // dots as underscores: ":1.42" becomes "1_42".
        QString sender = bus.baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString request = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
        ResponseWaiter waiter;
        if (!bus.connect(kService, request, QStringLiteral("org.freedesktop.portal.Request"),
                         QStringLiteral("Response"), &waiter, SLOT(onResponse(uint, QVariantMap))))
            return false;
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.portal.Screenshot"),
                                                           QStringLiteral("Screenshot"));
        call << QString() << QVariantMap{{QStringLiteral("handle_token"), token},
                                         {QStringLiteral("interactive"), false},
                                         {QStringLiteral("modal"), false}};
        // This wait and the loop below each have the full limit, so with 8000 ms grab() can take
        // about 16 seconds.
        const QDBusMessage reply = bus.call(call, QDBus::Block, m_timeout);
        if (reply.type() == QDBusMessage::ReplyMessage && !waiter.answered) {
            // Bounded: a permission question left open must not hold the
            // program; its answer is kept by the desktop for the next time.
            QTimer::singleShot(m_timeout, &waiter.loop, &QEventLoop::quit);
            // User input stays queued meanwhile, so no click or key is handled in the middle of a
            // grab.
            waiter.loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        bus.disconnect(kService, request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                       &waiter, SLOT(onResponse(uint, QVariantMap)));
        if (!waiter.answered || waiter.response != 0)
            return false;
        const QUrl uri(waiter.results.value(QStringLiteral("uri")).toString());
        if (!uri.isLocalFile())
            return false;
        const QString file = uri.toLocalFile();
        QImage shot;
        // Only a regular file the portal just wrote is read and removed.
        if (QFileInfo(file).isFile() && !QFileInfo(file).isSymLink()) {
            shot.load(file);
            // Deleted even when loading failed; the null check comes afterwards.
            QFile::remove(file);
        }
        if (shot.isNull())
            return false;
        // The picture covers the whole desktop; cut out the board's screen.
        const qreal fx = m_desktop.width() > 0 ? qreal(shot.width()) / m_desktop.width() : 1;
        const qreal fy = m_desktop.height() > 0 ? qreal(shot.height()) / m_desktop.height() : 1;
        // From desktop coordinates to picture pixels. With a desktop 3840 wide starting at x =
        // -1920 and a picture 7680 wide, fx is 2, so a screen at x = 0, 1920 wide, is cut from
        // pixel 3840 with width 3840.
        const QRect part(qRound((m_screen.x() - m_desktop.x()) * fx), qRound((m_screen.y() - m_desktop.y()) * fy),
                         qRound(m_screen.width() * fx), qRound(m_screen.height() * fy));
        CompositorCopy::fit(target, devicePixels, shot.convertToFormat(QImage::Format_RGB32), part);
        return true;
    }

    bool isSlow() const override { return true; }
    const char *name() const override { return "portal"; }

private:
    QRect m_screen;
    QRect m_desktop;
    int m_timeout;
};

} // namespace

std::unique_ptr<ScreenCapture> createPortalCapture(const QRect &screen, const QRect &desktop, int timeoutMs)
{
    return std::make_unique<PortalCapture>(screen, desktop, timeoutMs);
}

#include "capture_portal.moc"
