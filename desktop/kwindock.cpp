#include "desktop/kwindock.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QString>
#include <QTemporaryFile>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace {

const QString kService = QStringLiteral("org.kde.KWin");
const QString kPath = QStringLiteral("/Scripting");
const QString kInterface = QStringLiteral("org.kde.kwin.Scripting");
const QString kPlugin = QStringLiteral("vellicor-dock-");
// KWin may still act on the window's earlier state (the end of full screen,
// its first placement) when the first move runs: the move is said again,
// a little later each time.
constexpr int kPlacements = 4;
constexpr int kPlacementMs = 150;

// KWin reads the script when it runs it, after loadScript has answered: the
// file stays until the next one replaces it.
std::unique_ptr<QTemporaryFile> &scriptFile()
{
    static std::unique_ptr<QTemporaryFile> file;
    return file;
}

bool callKWin(const QString &method, const QVariantList &args, QVariant *answer = nullptr)
{
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    m.setArguments(args);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return false;
    if (answer && !reply.arguments().isEmpty())
        *answer = reply.arguments().constFirst();
    return true;
}

// Runs the script that moves the card to `docked`.
void runPlacement(const QWidget *window, const QRect &docked)
{
    auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/vellicor-dock-XXXXXX.js"));
    if (!file->open())
        return;
    file->write(KWinDock::placeScript(QCoreApplication::applicationPid(), window->windowTitle(), docked));
    file->flush();
    // One script of ours at a time: the last one has run long since. KWin
    // lets go of an unloaded script later, and refuses a name it still
    // holds, so each script has a name of its own.
    static int count = 0;
    if (count > 0)
        callKWin(QStringLiteral("unloadScript"), {kPlugin + QString::number(count)});
    ++count;
    QVariant id;
    if (!callKWin(QStringLiteral("loadScript"), {file->fileName(), kPlugin + QString::number(count)}, &id)
        || id.toInt() < 0)
        return;
    scriptFile() = std::move(file);
    callKWin(QStringLiteral("start"), {});
}

void place(QPointer<QWidget> window, QRect docked, int left)
{
    if (!window || !window->isVisible())
        return;
    // Only the card: a window that has become the board stays where it is.
    // Right after the board the window may not have left full screen yet.
    if (!(window->windowState() & Qt::WindowFullScreen) && window->size() == docked.size())
        runPlacement(window, docked);
    if (left > 1)
        QTimer::singleShot(kPlacementMs * (kPlacements - left + 1), window,
                           [window, docked, left] { place(window, docked, left - 1); });
}

} // namespace

namespace KWinDock {

bool available()
{
    static const bool kwin = [] {
        if (QGuiApplication::platformName() != QLatin1String("wayland"))
            return false;
        const QDBusConnection bus = QDBusConnection::sessionBus();
        return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService).value();
    }();
    return kwin;
}

void placeSoon(QWidget *window, const QRect &docked)
{
    if (!window || !available())
        return;
    QPointer<QWidget> w(window);
    QTimer::singleShot(0, window, [w, docked] { place(w, docked, kPlacements); });
}

QByteArray placeScript(long long pid, const QString &title, const QRect &docked)
{
    // The title is ours ("Form1"); quoted as a JavaScript string all the same.
    QString t = title;
    t.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QStringLiteral("var clients = workspace.clientList();\n"
                          "for (var i = 0; i < clients.length; ++i) {\n"
                          "    var c = clients[i];\n"
                          "    if (c.pid == %1 && c.caption == \"%2\" && !c.fullScreen && c.width == %5 && c.height == %6)\n"
                          "        c.frameGeometry = {x: %3, y: %4, width: %5, height: %6};\n"
                          "}\n")
        .arg(pid)
        .arg(t)
        .arg(docked.x())
        .arg(docked.y())
        .arg(docked.width())
        .arg(docked.height())
        .toUtf8();
}

} // namespace KWinDock
