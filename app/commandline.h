#pragma once
// The command line: what a start of the program asks for. Parsed before any
// window or connection exists, so that --help and --version work anywhere
// and a bad option costs nothing.

#include "app/requests.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace CommandLine {

// What a start asks of the program running on this display (or of itself
// when none runs yet): a verb of the table of requests.
using Action = Requests::Verb;

// A request handed to the running program: the action and, for Board, the
// monitor to freeze (empty: the one under the pointer); for Zoom, `monitor`
// carries the level, as the request's one argument.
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
    // --board=NAME: the monitor to freeze, as `xrandr --listmonitors` names it;
    // with --zoom, the level.
    QString monitor;
    // --bind-key KEY.
    QString bindKey;
    // --autostart on (true) or off.
    bool autostart = false;
    // --export-lesson FILE; empty when left out.
    QString file;
    // --help: the text above is to be followed by the board's keys
    // (app/keyhelp.h) and the monitors.
    bool listMonitors = false;
};

// `arguments` as main() gets them, the program's path first. Qt's own
// options (-platform, -display, -style, ..., also with two dashes) are
// left for QApplication, which takes them out of argv itself.
Parsed parse(const QStringList &arguments);

// The table's words of the local protocol and names of the D-Bus methods.
QByteArray requestWord(Action action);
std::optional<Action> actionFromWord(QByteArray word);
QString methodName(Action action);
// A request as one line of the local protocol and back (Requests::line).
QByteArray requestLine(const Request &request);
std::optional<Request> requestFromLine(const QByteArray &line);
// The D-Bus method that carries the request (Requests::method); empty where
// the session bus has none for it.
QString requestMethod(const Request &request);

// Text the user gave (an option, a monitor's name, a key) as a message shows
// it: each character that does not print, such as escape, bell or a newline,
// as \xNN (\uNNNN beyond Latin-1), and cut after 64 characters with "...",
// so that a refused argument can neither play a terminal's escape sequences
// nor fill the terminal.
QString printable(const QString &text);

} // namespace CommandLine
