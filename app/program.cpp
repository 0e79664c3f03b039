#include "app/program.h"

#include "app/commandline.h"
#include "app/form1.h"
#include "app/handover.h"
#include "app/instance.h"
#include "app/translations.h"
#include "app/tray.h"
#include "desktop/autostart.h"
#include "desktop/keybinding.h"
#include "desktop/displaycheck.h"
#include "desktop/globalshortcuts.h"
#include "desktop/qtplatform.h"
#include "desktop/runtime.h"
#include "desktop/x11window.h"
#include "options/module1.h"

#include <QApplication>
#include <QFileInfo>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kAnswerMs = HandOver::kAnswerMs;
// How long --bind-key waits for the desktop's portal, which the session bus
// may have to start first.
constexpr int kPortalStartMs = 10000;

// A later start: hands its request to the program running on this display
// and ends, without a window or a connection to the X server.
int handOver(int &argc, char **argv, Instance &instance, const CommandLine::Request &request)
{
    QCoreApplication app(argc, argv);
    QString why;
    const int status = instance.hand(request, kAnswerMs, &why);
    if (status != 0)
        std::fprintf(stderr, "vellicor: %s\n", qPrintable(why));
    // A thread may still wait for a bus that never answered.
    std::fflush(nullptr);
    ::_exit(status);
}

// What a monitor's name that is not there is answered with.
QString unknownMonitor(const QString &name)
{
    QStringList names;
    for (const QString &monitor : Form1::monitorNames())
        names << CommandLine::printable(monitor);
    return QStringLiteral("there is no monitor '%1'; there are: %2")
        .arg(CommandLine::printable(name), names.join(QStringLiteral(", ")));
}

// The same, for a start that has no application yet: the monitors as the
// program sees them on this display.
QString unknownMonitor(int &argc, char **argv, const QString &name)
{
    if (!DisplayCheck::reachable())
        return QStringLiteral("there is no monitor '%1'").arg(CommandLine::printable(name));
    QGuiApplication app(argc, argv);
    return unknownMonitor(name);
}

// The monitors, for --help: the names --board takes, as the program sees
// them on this display. Nothing where no display can be reached.
QString monitorList(int &argc, char **argv)
{
    if (!DisplayCheck::reachable())
        return {};
    QGuiApplication app(argc, argv);
    QString text = QStringLiteral("\nMonitors (--board=MONITOR):\n");
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        text += QStringLiteral("  %1  %2x%3 at %4,%5%6\n")
                    .arg(screen->name())
                    .arg(g.width())
                    .arg(g.height())
                    .arg(g.x())
                    .arg(g.y())
                    .arg(screen == QGuiApplication::primaryScreen() ? QStringLiteral(" (primary, the card's)")
                                                                    : QString());
    }
    return text;
}

// What a request does in the running program. The window's requests wait
// there until it is free for them (Form1::runRequests); the program's own
// act at once.
void perform(Form1 &form, const CommandLine::Request &request, const std::function<void()> &bindKeptKey)
{
    switch (request.action) {
    case CommandLine::Action::Quit:
        Runtime::End();
        break;
    case CommandLine::Action::BindKey:
        bindKeptKey();
        break;
    default:
        form.request(request);
        break;
    }
}

// Runs `then` once the window is on the screen (or after two seconds).
void whenExposed(QWidget *window, std::function<void()> then, int triesLeft = 100)
{
    if (window->windowHandle() && window->windowHandle()->isExposed()) {
        then();
        return;
    }
    if (triesLeft == 0) {
        then();
        return;
    }
    QTimer::singleShot(20, window, [=] { whenExposed(window, then, triesLeft - 1); });
}

} // namespace

int vellicor_program(int argc, char *argv[])
{
    // On a Wayland desktop run through Xwayland unless the user chose a Qt
    // platform, or a Wayland window is the only way to show a scaled output's
    // own pixels (desktop/qtplatform.h). The screen copy itself comes from
    // the compositor (see capture/chooser.h).
    const QByteArray platform = QtPlatform::choose(QtPlatform::current(argc, argv));
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine::Parsed command = CommandLine::parse(arguments);
    if (!command.run) {
        std::fputs(command.out.toLocal8Bit().constData(), stdout);
        if (command.listMonitors)
            std::fputs(monitorList(argc, argv).toLocal8Bit().constData(), stdout);
        std::fputs(command.err.toLocal8Bit().constData(), stderr);
        return command.exitCode;
    }
    // Qt's -display names the display the program shows on, before $DISPLAY.
    const QString display = command.display.isEmpty() ? Instance::currentDisplay()
                                                      : Instance::canonicalDisplay(command.display);
    // The start's own work, for this user's session: no application, no
    // window, no running program asked. The entry names this executable.
    if (command.action == CommandLine::Action::Autostart) {
        const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        const Autostart::Result done =
            Autostart::set(command.autostart, executable, QProcessEnvironment::systemEnvironment());
        std::fputs(done.out.toLocal8Bit().constData(), stdout);
        std::fputs(done.err.toLocal8Bit().constData(), stderr);
        return done.exitCode;
    }
    if (command.action == CommandLine::Action::BindKey) {
        QCoreApplication app(argc, argv);
        // KDE Plasma's global shortcuts live while the program runs: the key
        // is kept, and the program running on this display binds it now.
        KeyBinding::PortalBinding portal;
        portal.offered = [] { return GlobalShortcuts::offered(GlobalShortcuts::sessionBus(kAnswerMs), kPortalStartMs); };
        portal.store = Module1::storeFreezeKey;
        portal.askRunningProgram = [&display](QString *why) {
            Instance instance(display);
            switch (instance.claim(why)) {
            case Instance::Claim::Held:
                return instance.hand({CommandLine::Action::BindKey, {}}, kAnswerMs, why) == 0
                    ? KeyBinding::PortalBinding::Asked::Bound
                    : KeyBinding::PortalBinding::Asked::NoAnswer;
            case Instance::Claim::Taken:
            case Instance::Claim::Failed:
                break;
            }
            return KeyBinding::PortalBinding::Asked::NotRunning;
        };
        const KeyBinding::Result bound = KeyBinding::bind(command.bindKey, QCoreApplication::applicationFilePath(),
                                                          QProcessEnvironment::systemEnvironment(), &portal);
        std::fputs(bound.out.toLocal8Bit().constData(), stdout);
        std::fputs(bound.err.toLocal8Bit().constData(), stderr);
        // A thread may still wait for a bus that never answered.
        std::fflush(nullptr);
        ::_exit(bound.exitCode);
    }
    // A name the running program could not even be asked about (a space, a
    // control character, too long) is no monitor's: refused here, as the
    // running program refuses a name it does not know.
    const Requests::Row &asked = Requests::row(command.action);
    const bool namedMonitor = asked.argument == Requests::Argument::Monitor && !command.monitor.isEmpty();
    if (namedMonitor && !Requests::isMonitorName(command.monitor.toStdString())) {
        std::fprintf(stderr, "vellicor: %s\n", qPrintable(unknownMonitor(argc, argv, command.monitor)));
        return 2;
    }
    Instance instance(display);
    QString why;
    switch (instance.claim(&why)) {
    case Instance::Claim::Held:
        return handOver(argc, argv, instance, {command.action, command.monitor});
    case Instance::Claim::Failed:
        std::fprintf(stderr, "vellicor: %s; running on its own\n", qPrintable(why));
        break;
    case Instance::Claim::Taken:
        break;
    }
    // Nothing runs that it could act on (--quit: nothing to end).
    if (asked.firstStart == Requests::FirstStart::Nothing)
        return 0;
    // A missing runtime folder stays missing: Qt would create it, and later
    // starts would then look for this program there rather than where it is.
    // (Any other runtime folder stays set: a Wayland display's socket may
    // live in it.)
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && !QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR"))
        && !QFileInfo(qEnvironmentVariable("XDG_RUNTIME_DIR")).isSymLink())
        qunsetenv("XDG_RUNTIME_DIR");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellicor"));
    Translations::install(Translations::chosenLocale(QProcessEnvironment::systemEnvironment()));
    // A monitor that is not there ends the start as the running program's
    // refusal would: a desktop's key with a mistyped name must not leave a
    // program behind at every press.
    if (namedMonitor && !Form1::monitorNamed(command.monitor)) {
        std::fprintf(stderr, "vellicor: %s\n", qPrintable(unknownMonitor(command.monitor)));
        return 2;
    }
    // Rather than an invisible card and invisible boxes, say why not.
    if (!DisplayCheck::canDraw(&why)) {
        std::fprintf(stderr, "vellicor: cannot draw on this display: %s\n", qPrintable(why));
        return 1;
    }
    // The board is a tool window and the options dialog may be destroyed by
    // its close box; neither ends the program. Only "退出程序" does.
    QApplication::setQuitOnLastWindowClosed(false);
    Form1 form;
    // On KDE Plasma the key kept by --bind-key is a global shortcut of the
    // desktop's portal, which lives as long as this program holds it.
    std::unique_ptr<GlobalShortcuts> shortcuts;
    const std::function<void()> bindKeptKey = [&form, &shortcuts] {
        // Elsewhere the desktop keeps the key itself: nothing is read.
        if (KeyBinding::detect(QProcessEnvironment::systemEnvironment()) != KeyBinding::Desktop::Kde)
            return;
        const auto key = KeyBinding::parseAccelerator(Module1::storedFreezeKey());
        if (!key)
            return;
        if (!shortcuts) {
            const QDBusConnection bus = GlobalShortcuts::sessionBus(kAnswerMs);
            if (!bus.isConnected())
                return;
            shortcuts = std::make_unique<GlobalShortcuts>(bus);
            QObject::connect(shortcuts.get(), &GlobalShortcuts::freeze, &form,
                             [&form] { form.request({CommandLine::Action::Board, {}}); });
            QObject::connect(shortcuts.get(), &GlobalShortcuts::failed, &form, [](const QString &reason) {
                std::fprintf(stderr, "vellicor: the key that freezes the screen is not bound: %s\n", qPrintable(reason));
            });
        }
        shortcuts->bind(KeyBinding::toXdg(*key));
    };
    // Requests come in while the program handles events, even inside a
    // snapshot; each runs from the event loop when its turn comes.
    instance.serve([&form, &bindKeptKey](const CommandLine::Request &request) {
        if (!request.monitor.isEmpty() && !Form1::monitorNamed(request.monitor))
            return unknownMonitor(request.monitor);
        QTimer::singleShot(0, &form, [&form, &bindKeptKey, request] { perform(form, request, bindKeptKey); });
        return QString();
    });
    form.show();
    // Started with the desktop, the card may come before the window manager
    // is ready for it: the request to show it is made again if it is lost.
    X11Window::mapAgainIfUnanswered(&form);
    QTimer::singleShot(0, &form, bindKeptKey);
    // The tray's icon, where the desktop has a tray, once the card is up:
    // finding the tray may wait for the session bus.
    whenExposed(&form, [&form, &bindKeptKey] {
        Tray::showIfAvailable(form.windowIcon(),
                              [&form, &bindKeptKey](const CommandLine::Request &request) {
                                  perform(form, request, bindKeptKey);
                              },
                              &form);
    });
    if (asked.firstStart == Requests::FirstStart::CardThenRun)
        whenExposed(&form, [&form, request = CommandLine::Request{command.action, command.monitor}] { form.request(request); });
    return app.exec();
}
