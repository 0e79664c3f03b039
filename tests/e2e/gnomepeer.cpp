// A client of a headless GNOME Shell for the end-to-end tests, run as the
// session's user on its bus and its Xwayland:
// - shows the known pattern in a full-screen X window, pixel for pixel;
// - injects pointer and keyboard input through one remote desktop session
//   of mutter (org.gnome.Mutter.RemoteDesktop), which lives as long as it runs;
// - reads the screen back through GNOME Shell's own screenshot interface
//   (org.gnome.Shell.Screenshot). The shell serves that interface to a few
//   well-known names only; on the session's private bus this client takes
//   one of them (that of GNOME's screenshot tool);
// - sets or clears the stored answer about screenshots in the permission
//   store that the screenshot portal consults.
//
// Commands on standard input, one a line, each answered with "ok" (or
// "error ...") once done:
//   pattern         the pattern covers the screen (a full-screen window)
//   unpattern       the pattern's window goes
//   move X Y        the pointer to X,Y of the screen
//   press B / release B   button B (1 left, 2 right, 3 middle)
//   key CODE 1|0    an evdev key code down or up
//   shot FILE       the screen as GNOME Shell composes it, saved as FILE (PNG)
//   permission yes|no|none   the stored answer for unsandboxed programs
//   owner NAME      "ok" when NAME has an owner on the session bus
// The pattern's colour at (x, y) of the screen is wlpeerPattern(x, y).

#include "wlpeer_pattern.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

const QString kMutterRd = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kSessionIface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
const QString kStore = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
const QString kStorePath = QStringLiteral("/org/freedesktop/impl/portal/PermissionStore");

// evdev's BTN_LEFT, BTN_RIGHT, BTN_MIDDLE.
int evdevButton(int b)
{
    return b == 2 ? 0x111 : b == 3 ? 0x112 : 0x110;
}

class PatternWindow : public QRasterWindow
{
public:
    bool painted = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.drawImage(0, 0, m_image);
        painted = true;
    }
    void resizeEvent(QResizeEvent *) override
    {
        // Device pixels of the screen, one for one (Xwayland at scale 1).
        QImage img(size() * devicePixelRatio(), QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                line[x] = wlpeerPattern(x, y);
        }
        img.setDevicePixelRatio(devicePixelRatio());
        m_image = img;
    }

private:
    QImage m_image;
};

class Peer : public QObject
{
public:
    bool start(QString *why)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            *why = QStringLiteral("no session bus");
            return false;
        }
        if (!bus.registerService(QStringLiteral("org.gnome.Screenshot"))) {
            *why = QStringLiteral("cannot own org.gnome.Screenshot: %1").arg(bus.lastError().message());
            return false;
        }
        const QDBusMessage created = bus.call(QDBusMessage::createMethodCall(
            kMutterRd, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), kMutterRd, QStringLiteral("CreateSession")));
        if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty()) {
            *why = QStringLiteral("no remote desktop session: %1").arg(created.errorMessage());
            return false;
        }
        m_session = qvariant_cast<QDBusObjectPath>(created.arguments().first()).path();
        if (!call(QStringLiteral("Start"), {}, why))
            return false;
        return true;
    }

    void handle(const QByteArray &raw)
    {
        const QList<QByteArray> w = raw.trimmed().split(' ');
        const QByteArray verb = w.value(0);
        QString why;
        bool ok = false;
        if (verb == "pattern") {
            ok = showPattern(&why);
        } else if (verb == "unpattern") {
            m_pattern.reset();
            ok = true;
        } else if (verb == "move" && w.size() == 3) {
            // Only relative motion needs no screen-cast stream: first into
            // the bottom right corner (the pointer stops at the screen's
            // edges; the top left one is GNOME's hot corner, which would
            // hold it), then back from there. Remote input has no
            // acceleration.
            const QSize screen = QGuiApplication::primaryScreen()->size();
            ok = call(QStringLiteral("NotifyPointerMotionRelative"), {100000.0, 100000.0}, &why)
                && call(QStringLiteral("NotifyPointerMotionRelative"),
                        {w[1].toDouble() - (screen.width() - 1), w[2].toDouble() - (screen.height() - 1)}, &why);
        } else if ((verb == "press" || verb == "release") && w.size() == 2) {
            ok = call(QStringLiteral("NotifyPointerButton"), {evdevButton(w[1].toInt()), verb == "press"}, &why);
        } else if (verb == "key" && w.size() == 3) {
            ok = call(QStringLiteral("NotifyKeyboardKeycode"), {uint(w[1].toUInt()), w[2] == "1"}, &why);
        } else if (verb == "shot" && w.size() == 2) {
            ok = shot(QString::fromLocal8Bit(w[1]), &why);
        } else if (verb == "permission" && w.size() == 2) {
            ok = permission(w[1], &why);
        } else if (verb == "owner" && w.size() == 2) {
            ok = QDBusConnection::sessionBus().interface()->isServiceRegistered(QString::fromLatin1(w[1]));
            if (!ok)
                why = QStringLiteral("no owner");
        } else {
            why = QStringLiteral("unknown command");
        }
        if (ok)
            std::printf("ok\n");
        else
            std::printf("error %s\n", qPrintable(why));
        std::fflush(stdout);
    }

private:
    bool call(const QString &method, const QVariantList &args, QString *why)
    {
        QDBusMessage m = QDBusMessage::createMethodCall(kMutterRd, m_session, kSessionIface, method);
        m.setArguments(args);
        const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 10000);
        if (r.type() != QDBusMessage::ReplyMessage) {
            *why = method + QStringLiteral(": ") + r.errorMessage();
            return false;
        }
        return true;
    }

    bool showPattern(QString *why)
    {
        m_pattern = std::make_unique<PatternWindow>();
        m_pattern->setTitle(QStringLiteral("pattern"));
        m_pattern->showFullScreen();
        const QSize want = m_pattern->screen()->size();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000 && !(m_pattern->painted && m_pattern->size() == want))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!m_pattern->painted || m_pattern->size() != want) {
            *why = QStringLiteral("the pattern's window is %1x%2, not full screen").arg(m_pattern->width()).arg(m_pattern->height());
            return false;
        }
        return true;
    }

    bool shot(const QString &file, QString *why)
    {
        QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell.Screenshot"),
                                                        QStringLiteral("/org/gnome/Shell/Screenshot"),
                                                        QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("Screenshot"));
        m << false << false << file; // no pointer, no flash
        const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 15000);
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().size() < 2 || !r.arguments().at(0).toBool()) {
            *why = QStringLiteral("the shell's screenshot failed: %1").arg(r.errorMessage());
            return false;
        }
        return true;
    }

    bool permission(const QByteArray &answer, QString *why)
    {
        QDBusMessage m;
        if (answer == "none") {
            m = QDBusMessage::createMethodCall(kStore, kStorePath, kStore, QStringLiteral("Delete"));
            m << QStringLiteral("screenshot") << QStringLiteral("screenshot");
        } else if (answer == "yes" || answer == "no") {
            m = QDBusMessage::createMethodCall(kStore, kStorePath, kStore, QStringLiteral("SetPermission"));
            m << QStringLiteral("screenshot") << true << QStringLiteral("screenshot") << QString()
              << QStringList{QString::fromLatin1(answer)};
        } else {
            *why = QStringLiteral("yes, no or none");
            return false;
        }
        const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 10000);
        // Deleting what is not there is no fault.
        if (r.type() != QDBusMessage::ReplyMessage
            && !(answer == "none" && r.errorName() == QLatin1String("org.freedesktop.portal.Error.NotFound"))) {
            *why = r.errorMessage();
            return false;
        }
        return true;
    }

    QString m_session;
    std::unique_ptr<PatternWindow> m_pattern;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    Peer peer;
    QString why;
    if (!peer.start(&why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[512];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buf, n);
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            peer.handle(line);
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
