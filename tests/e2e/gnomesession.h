// A headless GNOME Shell (Wayland, with Xwayland) for the end-to-end tests:
// gnome-shell --headless with one virtual monitor, a session bus on which
// the screenshot portal (xdg-desktop-portal with its GNOME backend) and the
// permission store start on demand, a system bus of its own, and the program
// installed into a private prefix as `cmake --install` lays it out.
//
// Mutter will not start Xwayland beside the machine's other X servers (their
// lock files and abstract sockets), nor without logind once it sees systemd:
// the whole session lives in a mount and network namespace of the test's own
// (enterPrivateNamespace), with a /tmp and a /run/systemd of its own. The
// session's processes run as one unprivileged uid when the tests run as root.
//
// Input, the pattern on the screen, the stored screenshot permission and the
// read-back of the screen go through the session's client (gnomepeer.cpp).
#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class GnomeSession
{
public:
    // Moves this process into a mount and network namespace of its own, with
    // private /tmp and /run/systemd. The folders in `keep` (the build, the
    // sources) stay where they are, also when they lie in /tmp. Call once,
    // before any thread starts.
    static bool enterPrivateNamespace(const QStringList &keep, QString *why);
    // Ends every process left in the namespace but this one.
    static void endLeftovers();

    GnomeSession() = default;
    ~GnomeSession();
    GnomeSession(const GnomeSession &) = delete;
    GnomeSession &operator=(const GnomeSession &) = delete;

    // Installs the build in `buildDir` into the session's prefix and starts
    // GNOME Shell with one monitor of `size` and the session's client.
    bool start(const QString &buildDir, QSize size, QString *why);

    // Runs the installed program (with `args`) on the session's Xwayland.
    // The first start is kept as the program; later ones end by themselves.
    bool runProgram(const QStringList &args, QString *why);
    // What every later start of the program gets in its environment besides
    // the session's (QT_QPA_PLATFORM, say).
    void setProgramEnvironment(const QProcessEnvironment &env) { m_programEnv = env; }

    // One top-level X window of the program.
    struct Window {
        QString id;
        QString name;
        QRect rect; // on the screen
        bool mapped = false;
        bool modal = false; // a modal dialog (_NET_WM_STATE_MODAL)
    };
    // With `states` false, without `mapped` and `modal` (one X request
    // instead of several per window, for timing).
    QList<Window> programWindows(bool states = true) const;
    // The program's main window (the card or the board); empty when none.
    Window mainWindow() const;

    // Through the session's client (see gnomepeer.cpp).
    bool showPattern() { return command("pattern"); }
    bool hidePattern() { return command("unpattern"); }
    bool setPermission(const QByteArray &answer) { return command("permission " + answer); }
    // Whether `busName` has an owner on the session bus (D-Bus activation
    // started it).
    bool hasOwner(const QByteArray &busName) { return command("owner " + busName); }
    bool move(int x, int y);
    bool press(int button = 1);
    bool release(int button = 1);
    bool key(int evdevCode);
    bool doubleClick(int x, int y);

    // The screen as GNOME Shell composes it.
    QImage screen(QString *why = nullptr) const;
    // Picture files anywhere in the user's home folder.
    QStringList picturesInHome() const;

    // Starts `command` as the session's user, on its displays and buses.
    bool startAsUser(QProcess &process, const QString &command, const QStringList &args) const;

    QSize size() const { return m_size; }
    QString programOutput();
    QString sessionOutput();

private:
    // The buses and the shell with its Xwayland; stopDesktop() ends them
    // and everything they started.
    bool startDesktop(const QString &systemConf, QString *why);
    void stopDesktop();
    QProcessEnvironment clientEnvironment() const;
    bool command(const QByteArray &line);
    QString runTool(const QString &tool, const QStringList &args) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_runtime;
    QString m_home;
    QString m_prefix;
    QString m_shots;
    QString m_display;
    QString m_xauthority;
    QString m_waylandDisplay = QStringLiteral("wayland-vellicor");
    QSize m_size;
    QProcessEnvironment m_programEnv;
    std::unique_ptr<QProcess> m_systemBus;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_shell;
    std::unique_ptr<QProcess> m_peer;
    std::unique_ptr<QProcess> m_program;
    QByteArray m_programLog;
    QByteArray m_sessionLog;
    QString m_peerError;
};
