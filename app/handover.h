#pragma once
// How a later start reaches the program already running on its display, in
// plain C++ and POSIX: the executable uses it before it loads Qt, so that
// `vellicor --board` with a program running costs a small process and one
// local socket rather than the start of a Qt program. Instance (instance.h)
// is built on the same functions, so both name the same places alike.
// What a request asks, and its line, is app/requests.h's.

#include <cstddef>
#include <string>

struct sockaddr_un;

namespace HandOver {

// How long a later start waits for the running program's answer.
constexpr int kAnswerMs = 2500;
// The longest answer read: "ok", or why not.
constexpr size_t kMaxAnswer = 1024;

// The display this process shows on, from $DISPLAY (or $WAYLAND_DISPLAY),
// as canonicalDisplay() names it.
std::string currentDisplay();
// One name for each X server, however the display is spelt (see
// Instance::canonicalDisplay).
std::string canonicalDisplay(const std::string &display);
// The display as a file name.
std::string fileKey(const std::string &display);

// Whether $XDG_RUNTIME_DIR is set and names a folder of this user's that
// only this user may enter (no link).
bool runtimeFolderUsable();
// The folder of the lock and the socket: $XDG_RUNTIME_DIR/vellicor, else
// /tmp/vellicor-<uid>. With `create`, missing folders are made; without, a
// missing folder means that no program runs and the answer is empty. Empty
// (with `error` set) when the folder is not this user's alone.
std::string runtimeDirectory(bool create, std::string *error);
std::string socketPath(const std::string &folder, const std::string &display);
// The socket's address; false when the path is empty or too long for one.
bool socketAddress(const std::string &path, sockaddr_un *addr);

enum class Answer {
    Done, // the running program took the request
    NotHere, // nobody listens on the socket (yet)
    NoAnswer, // no answer in time, or one that makes no sense
    Refused, // the running program said why not (in `error`)
};
// Sends one request line to the program listening at `socketPath` and waits
// up to `timeoutMs` for its answer. With `waitForListener` a socket nobody
// listens on is tried again until the time is up.
Answer send(const std::string &socketPath, const std::string &line, int timeoutMs, bool waitForListener,
            std::string *error);
// The exit status of a later start: 0 done, 2 refused, 1 anything else.
int exitStatus(Answer answer);

} // namespace HandOver
