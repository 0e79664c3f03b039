// One program per display: the place a start takes, the private folder it
// keeps its lock and socket in, requests handed over the socket, and
// requests that reach the main window while it copies the screen, and the
// executable handing a request over by itself.
#include "app/instance.h"
#include "testsupport.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using CommandLine::Action;
using namespace TestSupport;

namespace {

// Hands `action` over from a thread of its own, as a later start does from
// its own process, while this thread's event loop serves.
struct LaterStart
{
    LaterStart(const QString &display, CommandLine::Request request, int timeoutMs)
        : thread([=, this] {
            Instance client(display);
            QString why;
            if (client.claim(&why) != Instance::Claim::Held) {
                error = QStringLiteral("the place was not held: ") + why;
                status = -1;
            } else {
                status = client.hand(request, timeoutMs, &error);
            }
            finished = true;
        })
    { }
    ~LaterStart() { thread.join(); }

    std::atomic<bool> finished{false};
    int status = -2;
    QString error;
    std::thread thread;
};

} // namespace

class InstanceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void displayNames_data();
    void displayNames();
    void folderOthersMayEnterIsRefused_data();
    void folderOthersMayEnterIsRefused();
    void unusableRuntimeFolderFallsBack_data();
    void unusableRuntimeFolderFallsBack();
    void placeIsHeldUntilTheHolderGoes();
    void requestsOverStaleSocket();
    void holderThatNeverAnswers();
    void executableHandsOverAlone_data();
    void executableHandsOverAlone();
    void requestsInsideSnapshotWait_data();
    void requestsInsideSnapshotWait();

private:
    QTemporaryDir m_runtime;
};

void InstanceTest::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    // The socket alone: no session bus of the machine's.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void InstanceTest::init()
{
    ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
}

void InstanceTest::displayNames_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("key");
    QTest::newRow("local") << ":0" << "" << ":0" << "display_0";
    QTest::newRow("screen number dropped") << ":12.1" << "" << ":12" << "display_12";
    QTest::newRow("remote") << "host.example:10.0" << "" << "host.example:10" << "displayhost.example_10";
    QTest::newRow("x beats wayland") << ":1" << "wayland-0" << ":1" << "display_1";
    QTest::newRow("wayland alone") << "" << "wayland-1" << "wayland:wayland-1" << "displaywayland_wayland-1";
    QTest::newRow("no path out of the folder") << "../../etc/x:0" << "" << "../../etc/x:0" << "display.._.._etc_x_0";
    // One local server, however it is spelt.
    QTest::newRow("unix:N") << "unix:12" << "" << ":12" << "display_12";
    QTest::newRow("unix:N.0") << "unix:12.0" << "" << ":12" << "display_12";
    QTest::newRow("unix/:N") << "unix/:12" << "" << ":12" << "display_12";
    QTest::newRow("unix/unix:N.S") << "UNIX/unix:12.3" << "" << ":12" << "display_12";
    QTest::newRow("socket path") << "/tmp/.X11-unix/X12" << "" << ":12" << "display_12";
    QTest::newRow("leading zero") << ":012" << "" << ":12" << "display_12";
    // TCP to this machine is one server too, but not the socket's.
    QTest::newRow("localhost") << "localhost:10.0" << "" << "localhost:10" << "displaylocalhost_10";
    QTest::newRow("127.0.0.1") << "127.0.0.1:10" << "" << "localhost:10" << "displaylocalhost_10";
    QTest::newRow("tcp/localhost") << "tcp/LocalHost:10" << "" << "localhost:10" << "displaylocalhost_10";
    QTest::newRow("::1") << "::1:10" << "" << "localhost:10" << "displaylocalhost_10";
    QTest::newRow("remote host, any case") << "Host.Example:10" << "" << "host.example:10" << "displayhost.example_10";
}

void InstanceTest::displayNames()
{
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    QFETCH(QString, expected);
    QFETCH(QString, key);
    const QByteArray oldDisplay = qgetenv("DISPLAY"), oldWayland = qgetenv("WAYLAND_DISPLAY");
    qputenv("DISPLAY", display.toUtf8());
    qputenv("WAYLAND_DISPLAY", wayland.toUtf8());
    const QString got = Instance::currentDisplay();
    qputenv("DISPLAY", oldDisplay);
    qputenv("WAYLAND_DISPLAY", oldWayland);
    QCOMPARE(got, expected);
    QCOMPARE(Instance::fileKey(got), key);
    QVERIFY(!Instance::fileKey(got).contains(QLatin1Char('/')));
}

void InstanceTest::folderOthersMayEnterIsRefused_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("symlink");
    QTest::addColumn<bool>("inBase");
    QTest::newRow("group may enter") << 0750 << false << false;
    QTest::newRow("anyone may enter") << 0777 << false << false;
    QTest::newRow("a link to elsewhere") << 0700 << true << false;
    QTest::newRow("runtime folder others may enter") << 0755 << false << true;
    QTest::newRow("runtime folder a link") << 0700 << true << true;
}

void InstanceTest::folderOthersMayEnterIsRefused()
{
    QFETCH(int, mode);
    QFETCH(bool, symlink);
    QFETCH(bool, inBase);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    // The folder under test: the runtime folder itself, or its vellicor.
    const QString runtime = inBase ? base.filePath(QStringLiteral("runtime")) : base.path();
    const QByteArray dir = QFile::encodeName(inBase ? runtime : base.path() + QStringLiteral("/vellicor"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    if (symlink) {
        QVERIFY(::symlink(QFile::encodeName(m_runtime.path()).constData(), dir.constData()) == 0);
    } else {
        QVERIFY(::mkdir(dir.constData(), 0700) == 0);
        QVERIFY(::chmod(dir.constData(), mode_t(mode)) == 0);
    }
    // Not used: the place goes to the fallback folder, checked alike.
    const QString display = QStringLiteral("refused-%1:5").arg(::getpid());
    Instance instance(display);
    QString why;
    QCOMPARE(instance.claim(&why), Instance::Claim::Taken);
    const QString fallback = QStringLiteral("/tmp/vellicor-%1").arg(::geteuid());
    QCOMPARE(QFileInfo(instance.socketPath()).path(), fallback);
    QVERIFY(!QFile::exists(QFile::decodeName(dir) + QLatin1Char('/') + Instance::fileKey(display) + QStringLiteral(".lock")));
    QVERIFY(!QFile::exists(base.path() + QStringLiteral("/vellicor/") + Instance::fileKey(display) + QStringLiteral(".lock")));
    struct stat st {};
    QVERIFY(::lstat(QFile::encodeName(fallback).constData(), &st) == 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    QCOMPARE(st.st_uid, ::geteuid());
    QFile::remove(fallback + QLatin1Char('/') + Instance::fileKey(display) + QStringLiteral(".lock"));
}

void InstanceTest::unusableRuntimeFolderFallsBack_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("a regular file") << "file";
    QTest::newRow("another user's folder") << "other";
}

void InstanceTest::unusableRuntimeFolderFallsBack()
{
    QFETCH(QString, kind);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString runtime = base.filePath(QStringLiteral("runtime"));
    if (kind == QLatin1String("file")) {
        QFile f(runtime);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("other")) {
        QVERIFY(::mkdir(QFile::encodeName(runtime).constData(), 0700) == 0);
        if (::geteuid() != 0)
            QSKIP("making a folder another user's takes root");
        QVERIFY(::chown(QFile::encodeName(runtime).constData(), 65534, 65534) == 0);
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // Two starts on one display agree on one place.
    const QString display = QStringLiteral("fallback-%1:3").arg(::getpid());
    Instance first(display), second(display);
    QString why;
    QCOMPARE(first.claim(&why), Instance::Claim::Taken);
    QCOMPARE(second.claim(&why), Instance::Claim::Held);
    QCOMPARE(QFileInfo(first.socketPath()).path(), QStringLiteral("/tmp/vellicor-%1").arg(::geteuid()));
    // Nothing was made in the folder that could not be used.
    QVERIFY(!QFileInfo::exists(runtime + QStringLiteral("/vellicor")));
    QFile::remove(QFileInfo(first.socketPath()).path() + QLatin1Char('/') + Instance::fileKey(display)
                  + QStringLiteral(".lock"));
}

void InstanceTest::placeIsHeldUntilTheHolderGoes()
{
    QString why;
    auto first = std::make_unique<Instance>(QStringLiteral(":7"));
    QCOMPARE(first->claim(&why), Instance::Claim::Taken);
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(m_runtime.path() + QStringLiteral("/vellicor")).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));

    Instance second(QStringLiteral(":7"));
    QCOMPARE(second.claim(&why), Instance::Claim::Held);
    // Another display has a place of its own.
    Instance other(QStringLiteral(":8"));
    QCOMPARE(other.claim(&why), Instance::Claim::Taken);

    // Gone, however it ended: the next start takes the place.
    first.reset();
    Instance third(QStringLiteral(":7"));
    QCOMPARE(third.claim(&why), Instance::Claim::Taken);
}

void InstanceTest::requestsOverStaleSocket()
{
    QString why;
    Instance holder(QStringLiteral(":9"));
    QCOMPARE(holder.claim(&why), Instance::Claim::Taken);
    // A crashed run's socket: bound, nobody listening.
    const QByteArray path = QFile::encodeName(holder.socketPath());
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
        ::close(fd);
        QVERIFY(QFile::exists(holder.socketPath()));
    }
    QList<Action> received;
    QStringList monitors;
    holder.serve([&](const CommandLine::Request &r) {
        // A monitor the holder does not know is refused, with the reason.
        if (r.monitor == QLatin1String("nowhere"))
            return QStringLiteral("there is no monitor 'nowhere'");
        received << r.action;
        monitors << r.monitor;
        return QString();
    });

    // BindKey: the key kept by --bind-key, to be bound again.
    for (Action a : {Action::Board, Action::Dock, Action::Show, Action::Quit, Action::BindKey}) {
        LaterStart request(QStringLiteral(":9"), {a, {}}, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(request.finished, 10000);
        QVERIFY2(request.status == 0, qPrintable(request.error));
    }
    LaterStart named(QStringLiteral(":9"), {Action::Board, QStringLiteral("HDMI-1")}, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(named.finished, 10000);
    QVERIFY2(named.status == 0, qPrintable(named.error));
    LaterStart unknown(QStringLiteral(":9"), {Action::Board, QStringLiteral("nowhere")}, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(unknown.finished, 10000);
    QCOMPARE(unknown.status, 2);
    QVERIFY2(unknown.error.contains(QStringLiteral("no monitor 'nowhere'")), qPrintable(unknown.error));
    QTRY_COMPARE(received,
                 (QList<Action>{Action::Board, Action::Dock, Action::Show, Action::Quit, Action::BindKey, Action::Board}));
    QCOMPARE(monitors.last(), QStringLiteral("HDMI-1"));
}

void InstanceTest::holderThatNeverAnswers()
{
    QString why;
    Instance holder(QStringLiteral(":11"));
    QCOMPARE(holder.claim(&why), Instance::Claim::Taken);
    // Takes connections and never reads them, as a program that hangs.
    QLocalServer mute;
    QVERIFY(mute.listen(holder.socketPath()));
    LaterStart request(QStringLiteral(":11"), {Action::Board, {}}, 300);
    QTRY_VERIFY_WITH_TIMEOUT(request.finished, 10000);
    QCOMPARE(request.status, 1);
    QVERIFY2(request.error.contains(QStringLiteral("did not answer")), qPrintable(request.error));
}

void InstanceTest::executableHandsOverAlone_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("holder");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("received"); // the request line the holder took ("" = none)
    QTest::addColumn<QString>("err"); // a part of stderr ("" = nothing at all)
    QTest::newRow("--board") << QStringList{"--board"} << true << 0 << "board" << "";
    QTest::newRow("--board=MONITOR") << QStringList{"--board=HDMI-1"} << true << 0 << "board HDMI-1" << "";
    QTest::newRow("no option") << QStringList{} << true << 0 << "show" << "";
    QTest::newRow("--dock") << QStringList{"--dock"} << true << 0 << "dock" << "";
    QTest::newRow("refused") << QStringList{"--board=nowhere"} << true << 2 << ""
                             << "vellicor: there is no monitor 'nowhere'";
    // Anything but a plain request is the program's, which is not here.
    QTest::newRow("--version is the program's") << QStringList{"--version"} << true << 1 << ""
                                                << "cannot load the program";
    QTest::newRow("-display is the program's") << QStringList{"-display", ":40", "--board"} << true << 1 << ""
                                                << "cannot load the program";
    QTest::newRow("nobody listening") << QStringList{"--board"} << false << 1 << "" << "cannot load the program";
}

void InstanceTest::executableHandsOverAlone()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, holder);
    QFETCH(int, exitCode);
    QFETCH(QString, received);
    QFETCH(QString, err);
    // The executable alone, without the program it loads for everything
    // else: what it hands over it hands over without Qt.
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString exe = bin.filePath(QStringLiteral("vellicor"));
    QVERIFY(QFile::copy(QStringLiteral(VELLICOR_EXE), exe));
    QVERIFY(QFile::setPermissions(exe, QFile::ReadOwner | QFile::ExeOwner));

    const QString display = QStringLiteral(":40");
    Instance place(display);
    QString why;
    QCOMPARE(place.claim(&why), Instance::Claim::Taken);
    QStringList lines;
    if (holder)
        place.serve([&](const CommandLine::Request &r) {
            if (r.monitor == QLatin1String("nowhere"))
                return QStringLiteral("there is no monitor 'nowhere'");
            lines << QString::fromUtf8(CommandLine::requestLine(r));
            return QString();
        });

    QProcess start;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    start.setProcessEnvironment(env);
    start.start(exe, arguments);
    QVERIFY(start.waitForStarted());
    // The holder answers from this thread's event loop.
    QTRY_VERIFY_WITH_TIMEOUT(start.state() == QProcess::NotRunning, 10000);
    const QString stderrText = QString::fromUtf8(start.readAllStandardError());
    QCOMPARE(start.exitStatus(), QProcess::NormalExit);
    QVERIFY2(start.exitCode() == exitCode, qPrintable(stderrText));
    if (err.isEmpty())
        QVERIFY2(stderrText.isEmpty(), qPrintable(stderrText));
    else
        QVERIFY2(stderrText.contains(err), qPrintable(stderrText));
    QCOMPARE(lines, received.isEmpty() ? QStringList() : QStringList{received});
}

void InstanceTest::requestsInsideSnapshotWait_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("fullScreen");
    QTest::newRow("board") << int(Action::Board) << true;
    QTest::newRow("dock") << int(Action::Dock) << false;
    QTest::newRow("show") << int(Action::Show) << true;
}

void InstanceTest::requestsInsideSnapshotWait()
{
    QFETCH(int, action);
    QFETCH(bool, fullScreen);
    MainWindow b = makeBoard(patternPicture());
    Form1 &form = *b.form;
    QVERIFY(showAndSettle(form));
    // Arrives while the window is hidden for the copy, when the snapshot
    // handles the events already queued.
    QTimer::singleShot(0, &form, [&form, action] { form.request({Action(action), {}}); });
    bool visibleAtCopy = true;
    b.capture->onGrab = [&] { visibleAtCopy = form.isVisible(); };
    form.DblClick();
    QVERIFY(!visibleAtCopy);
    QCOMPARE(b.capture->grabs, 1);
    QVERIFY(form.onBoard());
    QVERIFY(form.isVisible());
    // A later request of the same kind behind it shows that the first has
    // had its turn.
    form.request({Action::Show, {}});
    QTRY_COMPARE(form.onBoard(), fullScreen);
    QCOMPARE(b.capture->grabs, 1);
    QVERIFY(form.isVisible());
    // The board keeps its snapshot; docked, the card is back.
    if (fullScreen)
        QCOMPARE(form.board().canvas().image().pixel(5, 5), pattern(5, 5));
    else
        QVERIFY(form.board().canvas().image().pixel(5, 5) != pattern(5, 5));
}

QTEST_MAIN(InstanceTest)
#include "tst_instance.moc"
