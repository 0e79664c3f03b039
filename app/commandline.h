#pragma once
// The command line: what a start of the program asks for. Parsed before any
// window or connection exists, so that --help and --version work anywhere
// and a bad option costs nothing.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace CommandLine {

// What a start asks of the program running on this display (or of itself
// when none runs yet).
enum class Action {
    Show, // no option: start, or bring the running program's window up
    Board, // --board: freeze the screen now, as the double-click on the card does
    Dock, // --dock: put the board away, as Esc does
    Quit, // --quit: end the program, as "退出程序" does
    BindKey, // --bind-key KEY: a key for the freeze on this desktop; needs no program.
             // Handed over (without the key), it asks the running program to
             // bind the key kept for it again (KDE Plasma's global shortcuts).
};

// A request handed to the running program: the action and, for Board, the
// monitor to freeze (empty: the one under the pointer).
struct Request
{
    Action action = Action::Show;
    QString monitor;
};

struct Parsed
{
    // False: print `out` (stdout) and `err` (stderr) and end with `exitCode`.
    bool run = true;
    int exitCode = 0;
    Action action = Action::Show;
    QString out;
    QString err;
    // The X display given with Qt's own option -display, else empty.
    QString display;
    // --board=NAME: the monitor to freeze, as `xrandr --listmonitors` names it.
    QString monitor;
    // --bind-key KEY.
    QString bindKey;
    // --help: the text above is to be followed by the monitors.
    bool listMonitors = false;
};

// `arguments` as main() gets them, the program's path first. Qt's own
// options (-platform, -display, -style, ..., also with two dashes) are
// left for QApplication, which takes them out of argv itself.
Parsed parse(const QStringList &arguments);

// The words of the local protocol and the names of the D-Bus methods.
QByteArray requestWord(Action action);
std::optional<Action> actionFromWord(QByteArray word);
QString methodName(Action action);
// A request as one line of the local protocol (without its newline), and
// back, exactly as written: one word, and for Board a space and a monitor's
// name, one printable word.
QByteArray requestLine(const Request &request);
std::optional<Request> requestFromLine(const QByteArray &line);

// Text the user gave (an option, a monitor's name, a key) as a message shows
// it: each character that does not print, such as escape, bell or a newline,
// as \xNN (\uNNNN beyond Latin-1), and cut after 64 characters with "...",
// so that a refused argument can neither play a terminal's escape sequences
// nor fill the terminal.
QString printable(const QString &text);

} // namespace CommandLine
