// A headless sway session for the end-to-end tests: the compositor, its
// Xwayland, a Wayland client that shows a known pattern and injects input,
// and the program under test, all under one unprivileged uid when the tests
// run as root (sway refuses root, and Xwayland refuses clients of another
// uid). The session's screen is read back with grim.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRgb>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// The outputs of a session: `outputs` of `mode` at `scale`, side by side;
// the program's screen is output `boardOutput` (sway's HEADLESS-1 is 0),
// placed after the others, so its top-left corner is not the desktop's.
// `fine`: the pattern differs at every pixel (wlpeerFinePattern).
struct SwayLayout {
    QSize mode;
    double scale = 1; // sway's output scale; 1.5 is shown through a viewport
    int outputs = 1;
    int boardOutput = 0;
    bool fine = false;
    // The program through Xwayland, as where Qt's Wayland plugin is missing;
    // its screen is then Xwayland's primary monitor.
    bool xwayland = false;
};

class SwaySession
{
public:
    SwaySession() = default;
    ~SwaySession();
    SwaySession(const SwaySession &) = delete;
    SwaySession &operator=(const SwaySession &) = delete;

    // Starts sway with one output of `mode` (physical pixels) at `scale`
    // and the pattern client on it.
    bool start(QSize mode, double scale, QString *why) { return start(SwayLayout{mode, scale}, why); }
    bool start(const SwayLayout &layout, QString *why);

    // Runs the program on the session's Xwayland with `extra` environment
    // (for example DBUS_SESSION_BUS_ADDRESS) and waits until its card shows.
    bool launchProgram(const QString &executable, const QProcessEnvironment &extra, QString *why);

    // Starts a session bus, PipeWire and the screenshot portal with its wlroots
    // backend, and waits until a copy through `probe` (run as the session's
    // user with the bus in its environment) succeeds.
    bool startPortal(const QString &probe, QString *why);
    QProcessEnvironment busEnvironment() const;

    // Input through the pattern client, at sway's layout coordinates, on
    // the board's output; each returns once sway has it.
    bool move(int x, int y);
    bool press(int button = 1);
    bool release(int button = 1);
    bool key(int evdevCode, bool down);
    bool doubleClick(int x, int y);
    // The pattern client's background becomes one colour.
    bool setBackground(QRgb colour);
    bool drag(QPoint from, QPoint to, int steps = 12);

    // The board's output's pixels now (physical), through grim.
    QImage screen(QString *why = nullptr) const;
    // Runs swaymsg with `args` and returns its output.
    QByteArray swaymsg(const QStringList &args) const;

    QSize logicalSize() const { return m_logical; }
    QSize physicalSize() const { return m_physical; }
    // Where the board's output lies in sway's layout (logical pixels).
    QPoint origin() const { return m_origin; }
    QProcess *program() { return m_program.get(); }
    QString programOutput();
    QString runtimeDir() const { return m_runtime; }
    QString tempPath() const { return m_dir ? m_dir->path() : QString(); }
    // Runs `command` with `args` as the session's user, in its environment.
    bool startAsUser(QProcess &process, const QString &command, const QStringList &args,
                     const QProcessEnvironment &extra = {}) const;
    // The environment the session's clients get.
    QProcessEnvironment clientEnvironment() const;
    // A copy of `file` that the session's user may run.
    QString runnable(const QString &file) const;

private:
    bool command(const QByteArray &line);
    void stopProcess(QProcess *p);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_runtime;
    QString m_waylandDisplay;
    QString m_display;
    QString m_swaysock;
    QSize m_logical;
    QSize m_physical;
    QPoint m_origin;
    QString m_outputName;
    std::unique_ptr<QProcess> m_sway;
    std::unique_ptr<QProcess> m_peer;
    std::unique_ptr<QProcess> m_program;
    std::vector<std::unique_ptr<QProcess>> m_services;
    QByteArray m_programLog;
};
