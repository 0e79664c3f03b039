// A headless KDE Plasma compositor for the end-to-end tests: kwin_wayland on
// its virtual backend with Xwayland, its own session bus, the pattern client
// (which injects input through KWin's fake input), and the program installed
// into a private prefix the way `cmake --install` lays it out, so that KWin
// checks the program's real desktop entry before it hands out screenshots.
// Everything runs under one unprivileged uid when the tests run as root. The
// screen is read back through KWin's screenshot interface by a small tool
// with a desktop entry of its own.
#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRgb>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class KWinSession
{
public:
    KWinSession() = default;
    ~KWinSession();
    KWinSession(const KWinSession &) = delete;
    KWinSession &operator=(const KWinSession &) = delete;

    // Installs the build in `buildDir` into the session's prefix and starts
    // KWin with one output of `size` (logical pixels) at `scale`, Xwayland
    // and the pattern client, which shows wlpeerFinePattern where `fine`.
    bool start(const QString &buildDir, QSize size, QString *why, double scale = 1, bool fine = false);

    // Runs the installed program (with `args`) on the session's Xwayland.
    // The first start is kept as program(); later ones end by themselves.
    bool runProgram(const QStringList &args, QString *why);
    // What every later start of the program gets in its environment besides
    // the session's (QT_QPA_PLATFORM, say).
    void setProgramEnvironment(const QProcessEnvironment &env) { m_programEnv = env; }
    // Runs the installed program with `args` and waits for its end, kept
    // apart from program(): its exit code and output. False when it did not
    // end.
    bool runToEnd(const QStringList &args, int *exitCode, QString *output);
    // The program's main window as Xwayland sees it: its rectangle, and
    // whether it is mapped. Empty when there is none.
    QRect window(bool *mapped = nullptr) const;

    bool move(int x, int y);
    bool press(int button = 1);
    bool release(int button = 1);
    bool key(int evdevCode, bool down);
    bool doubleClick(int x, int y);
    bool setBackground(QRgb colour);
    // A Wayland window of one colour that asks to be full screen.
    bool showFullScreenWindow(QRgb colour);

    // The output's physical pixels now, through KWin's screenshot interface.
    QImage screen(QString *why = nullptr) const;
    // What the screen reader said of its last copy (its name, result, time).
    QString lastCopy() const { return m_lastCopy; }

    // The output in logical pixels (where input goes) and in physical ones
    // (what screen() returns).
    QSize size() const { return m_size; }
    QSize pixels() const { return m_pixels; }
    QString installedProgram() const { return m_prefix + QStringLiteral("/bin/vellicor"); }
    QString programOutput();
    QString kwinOutput();

private:
    bool startAsUser(QProcess &process, const QString &command, const QStringList &args,
                     const QProcessEnvironment &extra = {}) const;
    QProcessEnvironment clientEnvironment() const;
    bool reserveXDisplay(QString *why);
    bool command(const QByteArray &line);
    void stopProcess(QProcess *p);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_runtime;
    QString m_prefix;
    QString m_toolData;
    QString m_captureTool;
    QString m_display;
    int m_displayNumber = -1;
    int m_xSockets[2] = {-1, -1};
    QString m_waylandDisplay = QStringLiteral("wayland-vellicor");
    QSize m_size;
    QSize m_pixels;
    QProcessEnvironment m_programEnv;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_kwin;
    std::unique_ptr<QProcess> m_peer;
    std::unique_ptr<QProcess> m_program;
    QByteArray m_programLog;
    QByteArray m_kwinLog;
    QString m_lastCopy;
};
