#pragma once
// One program per desktop session.
//
// The first start on a display takes that display's place: it holds a lock
// (flock, so the kernel lets go of it when the process dies, and a crashed
// run never blocks the next start), listens on a private local socket beside
// it and, where a session bus runs, owns the display's own name
// org.vellicor.Vellicor.Display<display> (busName()) and, when it is the
// first on that bus, the common name org.vellicor.Vellicor, both with the
// object /org/vellicor/Vellicor:
//
//   interface org.vellicor.Vellicor (its methods are the table of
//   requests' own, see app/requests.h)
//     method Show()     the card (or the board) comes up
//     method BoardOn(s) freezes the named monitor (exactly as `xrandr
//                       --listmonitors` names it), also when the board is up
//                       on another one; an unknown name is refused
//     method Board()    freezes the screen, as the double-click on the card
//                       does; nothing changes while the board is up
//     method Whiteboard() the board on its white sheet, as W does (the
//                       screen frozen beneath it first if it was docked)
//     method Blackboard() the same on the black sheet, as K does
//     method Dock()     puts the board away, as Esc does
//     method Quit()     ends the program, as "退出程序" does
//     property Display  (string, read) the X display the program shows on
//
// Later starts find the lock held and hand their request over, through the
// display's socket, else through the display's own bus name, and wait a
// bounded time for the answer. The socket keeps a bounded number of
// connections at once, the newest, so that a flood of them neither keeps
// the program busy nor a later start waiting. A request whose caller has given up waiting
// (gone from the socket or the bus by the time it is read) is dropped. The
// lock and the socket live in $XDG_RUNTIME_DIR/vellicor, or in
// /tmp/vellicor-<uid> when that runtime folder is unset or cannot be used
// (missing, not a folder, not this user's own and private), in a folder
// only the user may enter; they are named after the display, so that
// programs on different displays of one bus each have their own.

#include "app/commandline.h"
#include "app/handover.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class InstanceBusObject;
class QSocketNotifier;
class QTimer;

inline const QString kBusName = QStringLiteral("org.vellicor.Vellicor");
inline const QString kBusPath = QStringLiteral("/org/vellicor/Vellicor");
inline const QString kBusInterface = QStringLiteral("org.vellicor.Vellicor");

class Instance : public QObject
{
    Q_OBJECT
public:
    // `display` as displayKey() gives it.
    explicit Instance(QString display);
    ~Instance() override;

    // The display this process shows on, from $DISPLAY (or
    // $WAYLAND_DISPLAY), as canonicalDisplay() names it.
    static QString currentDisplay();
    // One name for each X server, however the display is spelt: the screen
    // number goes (":0.0" and ":0" are one), the local socket is ":N"
    // ("unix:N", "unix/:N", "/tmp/.X11-unix/XN"), and TCP to this machine
    // is "localhost:N" (also "127.0.0.1:N", "tcp/localhost:N", the machine's
    // own name). The two are not merged: the TCP port can belong to another
    // server than the socket does, as ssh's forwarding at localhost:10 does.
    static QString canonicalDisplay(const QString &display);
    // The display as a file name.
    static QString fileKey(const QString &display);
    // The display's own name on the session bus (empty when too long).
    static QString busName(const QString &display);
    // The folder of the lock and the socket, created if missing. Empty (with
    // `error` set) when it is not a folder of this user's that only this user
    // may enter.
    static QString runtimeDirectory(QString *error);
    // Whether $XDG_RUNTIME_DIR is set and names a folder of this user's that
    // only this user may enter (no link).
    static bool runtimeFolderUsable();

    enum class Claim {
        Taken, // this process now holds the display's place
        Held, // another program holds it: hand the request over
        Failed, // no place to hold (see `error`): run on our own
    };
    // Needs no application object.
    Claim claim(QString *error);

    // For the holder: listens on the socket and the session bus and passes
    // each request to `handler`, which takes it (returning "") or says why
    // it cannot (an unknown monitor): the caller is told.
    void serve(std::function<QString(const CommandLine::Request &)> handler);

    // For a later start: hands `request` to the program holding the place.
    // Returns the exit status: 0 done, 1 no answer within `timeoutMs`, 2
    // refused (with `error` set). Needs a QCoreApplication.
    int hand(const CommandLine::Request &request, int timeoutMs, QString *error);

    QString socketPath() const;

private:
    // Takes the connections waiting; past a bound at once, or out of
    // descriptors, the oldest connection goes to make room (with none to
    // let go, the socket is not watched for a moment).
    void acceptConnections();
    void dropOldestClient();
    void connectBus();
    using Answer = HandOver::Answer;
    Answer handOverBus(const CommandLine::Request &request, int timeoutMs, QString *error);
    // NotHere: nobody listens (yet); with `waitForListener` it tries again
    // until the time is up.
    Answer handOverSocket(const CommandLine::Request &request, int timeoutMs, bool waitForListener, QString *error);

    QString m_display;
    QString m_dir;
    int m_lockFd = -1;
    // The listening socket (plain POSIX: the program's start need not load
    // a network library for one local socket).
    int m_listenFd = -1;
    QSocketNotifier *m_listening = nullptr;
    std::vector<QObject *> m_clients; // oldest first
    QTimer *m_noDescriptor = nullptr;
    std::function<QString(const CommandLine::Request &)> m_handler;
    std::unique_ptr<InstanceBusObject> m_busObject;
    struct BusThread;
    std::unique_ptr<BusThread> m_busThread;
};
