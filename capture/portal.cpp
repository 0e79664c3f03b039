#include "capture/portal.h"

#include "capture/compositorcopy.h"
#include "desktop/portalbus.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

namespace {

using PortalBus::kPath;
using PortalBus::kRequest;
using PortalBus::kResponse;
using PortalBus::kService;
const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");

// The board's words while GNOME asks whether the program may take screenshots.
// (UTF-8, translated where it is shown.)
const char *const kQuestionText = QT_TRANSLATE_NOOP("PortalCapture",
                                                    "请在 GNOME 显示的问题中允许 Vellicor 截取屏幕。\n"
                                                    "Allow Vellicor to take screenshots in the question GNOME shows");

// A portal that knows its answer (allowed or refused before) answers within
// a second or so; one that asks the user has not answered after this long.
constexpr int kAskingAfterMs = 400;
// Without the permission store to go by, only a long silence tells.
constexpr int kAskingAfterUnknownMs = 2000;
// How long the copy waits for the desktop to take the notice down.
constexpr int kNoticeGoneMs = 2000;

// The picture an answer hands over: a regular file the portal wrote, never
// a link. Empty when there is none.
QString answeredFile(uint response, const QVariantMap &results)
{
    if (response != 0)
        return {};
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile())
        return {};
    const QString file = uri.toLocalFile();
    const QFileInfo info(file);
    return info.isFile() && !info.isSymLink() ? file : QString();
}

// Receives the portal's Response signal for one request. When the copy stops
// waiting, the waiter stays until the answer comes and removes its file: no
// picture of the screen is left on disk.
class ResponseWaiter : public QObject
{
    Q_OBJECT
public:
    explicit ResponseWaiter(const QString &request)
        : m_request(request)
    {
    }

    bool connectTo(QDBusConnection &bus)
    {
        return bus.connect(kService, m_request, kRequest, kResponse, this, SLOT(onResponse(uint, QVariantMap)));
    }

    // Waits (handling events but no input) until answered or `ms` passed.
    void waitFor(int ms)
    {
        if (answered || ms <= 0)
            return;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &m_loop, &QEventLoop::quit);
        timer.start(ms);
        m_loop.exec(QEventLoop::ExcludeUserInputEvents);
    }

    // The copy no longer waits: the answer, whenever it comes, is removed.
    void abandon()
    {
        setParent(QCoreApplication::instance());
        m_abandoned = true;
    }

    void disconnectFrom(QDBusConnection &bus)
    {
        bus.disconnect(kService, m_request, kRequest, kResponse, this, SLOT(onResponse(uint, QVariantMap)));
    }

    uint response = 2;
    QVariantMap results;
    bool answered = false;

public Q_SLOTS:
    void onResponse(uint r, const QVariantMap &res)
    {
        if (answered)
            return;
        response = r;
        results = res;
        answered = true;
        m_loop.quit();
        if (m_abandoned) {
            const QString file = answeredFile(response, results);
            if (!file.isEmpty())
                QFile::remove(file);
            QDBusConnection bus = QDBusConnection::sessionBus();
            disconnectFrom(bus);
            deleteLater();
        }
    }

private:
    QString m_request;
    QEventLoop m_loop;
    bool m_abandoned = false;
};

enum class Stored { Answer, None, Unknown };

// The permission store's answer about screenshots, asked for.
QDBusMessage storedAnswerLookup()
{
    QDBusMessage lookup = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
        QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("Lookup"));
    lookup << QStringLiteral("screenshot") << QStringLiteral("screenshot");
    return lookup;
}

// Whether the desktop keeps an answer for this program about screenshots:
// xdg-desktop-portal asks the user only when it keeps none. The program is
// not sandboxed, so its application id is empty.
Stored storedAnswer(QDBusConnection &bus)
{
    const QDBusMessage reply = bus.call(storedAnswerLookup(), QDBus::Block, 1000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return reply.errorName() == QLatin1String("org.freedesktop.portal.Error.NotFound") ? Stored::None : Stored::Unknown;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Stored::Unknown;
    const auto permissions = qdbus_cast<QMap<QString, QStringList>>(reply.arguments().first());
    const QStringList mine = permissions.value(QString());
    return mine.contains(QLatin1String("yes")) || mine.contains(QLatin1String("no")) ? Stored::Answer : Stored::None;
}

// GNOME's session names itself "GNOME" (also as in "ubuntu:GNOME"); the
// lower-case "gnome" of other desktops only picks GNOME's portal backends.
bool desktopIsGnome()
{
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':')).contains(QLatin1String("GNOME"));
}

class PortalCapture final : public ScreenSource
{
public:
    PortalCapture(const QRect &screen, const QRect &desktop, int timeoutMs, int questionTimeoutMs,
                  QuestionNotice notice)
        : m_screen(screen), m_desktop(desktop), m_timeout(timeoutMs), m_questionTimeout(questionTimeoutMs)
        , m_notice(std::move(notice))
    {
    }

    bool grab(QImage &target, QSize devicePixels) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return false;
        QImage shot;
        bool asked = false;
        if (!take(bus, shot, asked))
            return false;
        if (asked && !takeWithoutNotice(bus, shot))
            return false;
        const QRect part = inShot(shot, m_screen);
        CompositorCopy::fit(target, devicePixels, shot.convertToFormat(QImage::Format_RGB32), part);
        return true;
    }

    // While the card shows: D-Bus starts the portal (and the portal its
    // desktop's backends), so that the first double-click does not wait for
    // that. Only a screenshot request may bring up a question to the user,
    // and none is made here: the portal's version and, on GNOME, the stored
    // answer are read, without waiting for either reply.
    void warmUp(QImage &, QSize) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (m_started || !bus.isConnected())
            return;
        m_started = true;
        bus.asyncCall(PortalBus::versionQuery(kScreenshot));
        if (desktopIsGnome())
            bus.asyncCall(storedAnswerLookup());
    }

    bool isSlow() const override { return true; }
    const char *name() const override { return "portal"; }

private:
    // `area` of the desktop in the pixels of `shot`, a picture of the whole
    // desktop.
    QRect inShot(const QImage &shot, const QRect &area) const
    {
        const qreal fx = m_desktop.width() > 0 ? qreal(shot.width()) / m_desktop.width() : 1;
        const qreal fy = m_desktop.height() > 0 ? qreal(shot.height()) / m_desktop.height() : 1;
        return QRect(qRound((area.x() - m_desktop.x()) * fx), qRound((area.y() - m_desktop.y()) * fy),
                     qRound(area.width() * fx), qRound(area.height() * fy));
    }

    // `shot` was taken as the question was answered, with our notice still
    // up; with the answer kept now, later requests are quick. The notice has
    // gone from the screen once the pictures no longer show there what
    // `shot` showed and two in a row agree: GNOME Shell animates a closing
    // window, and a picture taken just after the notice went can hold it
    // whole or half faded. Bounded; the last picture is kept then.
    bool takeWithoutNotice(QDBusConnection &bus, QImage &shot)
    {
        const QRect where = m_noticeArea.isNull() ? QRect() : inShot(shot, m_noticeArea) & shot.rect();
        const QImage answeredWith = shot.copy(where);
        QImage previous;
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            bool again = false;
            if (!take(bus, shot, again) || again)
                return false;
            if (where.isEmpty())
                return true;
            const QImage now = shot.copy(where);
            if ((now != answeredWith && now == previous) || clock.elapsed() >= kNoticeGoneMs)
                return true;
            previous = now;
        }
    }

    // One screenshot request. `asked` tells whether the desktop asked the
    // user meanwhile (the notice was shown).
    bool take(QDBusConnection &bus, QImage &shot, bool &asked)
    {
        asked = false;
        // Before the request, so that the question it may raise is not
        // mistaken for an answer.
        const bool gnome = desktopIsGnome();
        const Stored stored = gnome ? storedAnswer(bus) : Stored::Answer;
        const QString token = QStringLiteral("vellicor%1").arg(QRandomGenerator::global()->generate());
        auto *waiter = new ResponseWaiter(PortalBus::requestPath(bus, token));
        if (!waiter->connectTo(bus)) {
            delete waiter;
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kScreenshot, QStringLiteral("Screenshot"));
        call << QString() << QVariantMap{{QStringLiteral("handle_token"), token},
                                         {QStringLiteral("interactive"), false},
                                         {QStringLiteral("modal"), false}};
        const QDBusMessage reply = bus.call(call, QDBus::Block, m_timeout);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            waiter->disconnectFrom(bus);
            delete waiter;
            return false;
        }
        if (stored != Stored::Answer) {
            waiter->waitFor((stored == Stored::None ? kAskingAfterMs : kAskingAfterUnknownMs) - int(clock.elapsed()));
            if (!waiter->answered) {
                // GNOME asks the user now. The board says so and waits for
                // the answer as long as GNOME does (kQuestionWaitMs).
                asked = true;
                m_noticeArea = QRect();
                if (m_notice)
                    m_notice(QCoreApplication::translate("PortalCapture", kQuestionText));
                waiter->waitFor(m_questionTimeout);
                if (m_notice)
                    m_noticeArea = m_notice(QString());
            }
        }
        if (!asked)
            waiter->waitFor(m_timeout - int(clock.elapsed()));
        if (!waiter->answered) {
            // Bounded: an answer that comes later still has its file removed.
            waiter->abandon();
            return false;
        }
        waiter->disconnectFrom(bus);
        const QString file = answeredFile(waiter->response, waiter->results);
        delete waiter;
        if (file.isEmpty())
            return false;
        shot.load(file);
        QFile::remove(file);
        return !shot.isNull();
    }

    QRect m_screen;
    QRect m_desktop;
    int m_timeout;
    int m_questionTimeout;
    QuestionNotice m_notice;
    QRect m_noticeArea; // where the notice was, when it last went
    bool m_started = false; // warmUp() asked the portal to start
};

} // namespace

std::unique_ptr<ScreenSource> createPortalCapture(const QRect &screen, const QRect &desktop, int timeoutMs,
                                                  int questionTimeoutMs, QuestionNotice notice)
{
    return std::make_unique<PortalCapture>(screen, desktop, timeoutMs, questionTimeoutMs, std::move(notice));
}

#include "portal.moc"
