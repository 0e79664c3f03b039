#pragma once
// Which of Qt's platforms the program asks for on a Wayland desktop, where
// the user chose none. Asked before the application object exists.
//
// Through Xwayland the card keeps its corner and the Alt hold keeps its
// grab, so that is the rule. But Xwayland's screen has the outputs' logical
// pixels: on an output scaled 2x an X board shows every second pixel of the
// screen. Where the compositor gives a Wayland window its place (sway's IPC,
// KWin's scripting) the program is a Wayland client instead, on sway always,
// on KWin where an output is scaled by a whole factor above 1.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

namespace QtPlatform {

// What the choice depends on.
struct Session {
    bool userChoice = false; // QT_QPA_PLATFORM set, or -platform given
    bool wayland = false;    // WAYLAND_DISPLAY set
    bool sway = false;       // SWAYSOCK set
    bool kwin = false;       // the Wayland compositor is KWin
    double scale = 1;        // the largest scale of the compositor's outputs
};

// The value for QT_QPA_PLATFORM; empty where it stays as it is.
QByteArray choose(const Session &session);

// What the environment and the command line (`arguments`, the program's name
// first) say; the compositor is not asked.
Session fromEnvironment(const QProcessEnvironment &environment, const QStringList &arguments);

// The session this start runs in: the environment, the command line, and,
// where the choice depends on it, what the Wayland compositor says of itself
// and its outputs (one connection, closed again).
Session current(int argc, char **argv);

} // namespace QtPlatform
