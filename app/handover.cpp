#include "app/handover.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace HandOver {

namespace {

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

bool isDigits(const std::string &s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "N" or "N.S", both decimal: the display's number, without leading zeros.
std::optional<std::string> displayNumber(const std::string &s)
{
    const size_t dot = s.find('.');
    const std::string number = s.substr(0, dot);
    if (!isDigits(number) || (dot != std::string::npos && !isDigits(s.substr(dot + 1))))
        return std::nullopt;
    const size_t first = number.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : number.substr(first);
}

std::string hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return lower(name);
}

std::string envOr(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

enum class Folder { Usable, Missing, Unusable };

// A folder of this user's that only this user may enter, no link; made when
// missing if `create`.
Folder privateFolder(const std::string &dir, bool create, std::string *error)
{
    if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot create " + dir + ": " + std::strerror(errno);
        return Folder::Unusable;
    }
    // Someone else's folder, or one others may enter, could hand a later
    // start a socket of theirs.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (!create && errno == ENOENT)
            return Folder::Missing;
        *error = dir + " is not a folder that only this user may enter";
        return Folder::Unusable;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        *error = dir + " is not a folder that only this user may enter";
        return Folder::Unusable;
    }
    return Folder::Usable;
}

int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    using std::chrono::duration_cast, std::chrono::milliseconds, std::chrono::steady_clock;
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    return int(std::max<long long>(1, left.count()));
}

std::string trimmed(const std::string &s)
{
    const size_t first = s.find_first_not_of(" \t\n\r\v\f");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\n\r\v\f") - first + 1);
}

} // namespace

std::string currentDisplay()
{
    const std::string x = envOr("DISPLAY");
    if (!x.empty())
        return canonicalDisplay(x);
    const std::string wayland = envOr("WAYLAND_DISPLAY");
    return wayland.empty() ? std::string() : "wayland:" + wayland;
}

std::string canonicalDisplay(const std::string &x)
{
    // The server's own socket named as a path.
    static const std::string socketFolder = "/tmp/.X11-unix/X";
    if (x.compare(0, socketFolder.size(), socketFolder) == 0) {
        if (const auto number = displayNumber(x.substr(socketFolder.size())))
            return ":" + *number;
    }
    // [protocol/][host]:number[.screen], as Xlib and xcb read it: neither the
    // protocol nor the host holds a slash, and the number follows the last
    // colon (the host may hold colons: "::1:10").
    const size_t slash = x.find('/');
    if (slash != std::string::npos && x.find('/', slash + 1) != std::string::npos)
        return x;
    const std::string protocol = slash == std::string::npos ? std::string() : lower(x.substr(0, slash));
    const std::string rest = slash == std::string::npos ? x : x.substr(slash + 1);
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos)
        return x;
    const auto number = displayNumber(rest.substr(colon + 1));
    if (!number)
        return x;
    const std::string host = lower(rest.substr(0, colon));
    // The local socket /tmp/.X11-unix/X<number>: no host, or the host
    // "unix", by the local protocol or none.
    if ((protocol.empty() || protocol == "unix") && (host.empty() || host == "unix"))
        return ":" + *number;
    // TCP to this machine reaches port 6000 + number here, however the host
    // is spelt. It stays apart from the local socket: the port may belong to
    // another server than the socket does (ssh's X11 forwarding listens on
    // localhost:10 beside a local server :10).
    static const std::string self = hostName();
    const bool tcp = protocol.empty() || protocol == "tcp" || protocol == "inet" || protocol == "inet6";
    if (tcp && (host == "localhost" || host == "127.0.0.1" || host == "::1" || (!self.empty() && host == self)))
        return "localhost:" + *number;
    return (protocol.empty() ? std::string() : protocol + "/") + host + ":" + *number;
}

std::string fileKey(const std::string &display)
{
    std::string key = "display";
    for (const char c : display)
        key += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ? c
                                                                                                                : '_';
    return key;
}

bool runtimeFolderUsable()
{
    // The runtime folder itself must be this user's own and private: after
    // `su` it is still the first user's, and a start as root could
    // otherwise settle in there.
    const std::string base = envOr("XDG_RUNTIME_DIR");
    struct stat st {};
    return !base.empty() && base[0] == '/' && ::lstat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string runtimeDirectory(bool create, std::string *error)
{
    const std::string fallback = "/tmp/vellicor-" + std::to_string(::geteuid());
    const auto use = [create, error](const std::string &dir) {
        return privateFolder(dir, create, error) == Folder::Usable ? dir : std::string();
    };
    const std::string base = envOr("XDG_RUNTIME_DIR");
    if (base.empty() || base[0] != '/')
        return use(fallback);
    std::string why;
    if (!runtimeFolderUsable()) {
        why = base + " is not a folder that only this user may enter";
    } else {
        switch (privateFolder(base + "/vellicor", create, &why)) {
        case Folder::Usable:
            return base + "/vellicor";
        case Folder::Missing:
            return {};
        case Folder::Unusable:
            break;
        }
    }
    // Every start with the same environment comes here alike, so the
    // fallback is one place for all of them.
    const std::string dir = use(fallback);
    if (dir.empty() && !error->empty())
        *error = why + "; " + *error;
    return dir;
}

std::string socketPath(const std::string &folder, const std::string &display)
{
    return folder + "/" + fileKey(display) + ".socket";
}

bool socketAddress(const std::string &path, sockaddr_un *addr)
{
    *addr = sockaddr_un {};
    addr->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr->sun_path)
        return false;
    std::memcpy(addr->sun_path, path.data(), path.size());
    return true;
}

Answer send(const std::string &path, const std::string &line, int timeoutMs, bool waitForListener, std::string *error)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string noAnswer =
        "the running program (" + path + ") did not answer within " + std::to_string(timeoutMs) + " ms";
    sockaddr_un addr;
    if (!socketAddress(path, &addr)) {
        *error = "the path " + path + " is too long for a socket";
        return Answer::NoAnswer;
    }
    int fd = -1;
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            *error = std::string("cannot make a socket: ") + std::strerror(errno);
            return Answer::NoAnswer;
        }
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            break;
        ::close(fd);
        if (!waitForListener)
            return Answer::NotHere;
        if (std::chrono::steady_clock::now() >= deadline) {
            *error = noAnswer;
            return Answer::NoAnswer;
        }
        // The program holding the place has only just started and does not
        // listen yet, or has a queue of starts to take first.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string request = line + '\n';
    std::string answer;
    const bool sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    while (sent && answer.find('\n') == std::string::npos && answer.size() <= kMaxAnswer) {
        pollfd p {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buf[kMaxAnswer + 1];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        answer.append(buf, size_t(n));
    }
    ::close(fd);
    if (answer.compare(0, 3, "ok\n") == 0)
        return Answer::Done;
    if (answer.compare(0, 8, "refused ") == 0) {
        *error = trimmed(answer.substr(8));
        return Answer::Refused;
    }
    if (answer.find('\n') == std::string::npos && answer.size() <= kMaxAnswer) {
        *error = noAnswer;
        return Answer::NoAnswer;
    }
    *error = "the running program refused the request: " + trimmed(answer);
    return Answer::NoAnswer;
}

int exitStatus(Answer answer)
{
    return answer == Answer::Done ? 0 : answer == Answer::Refused ? 2 : 1;
}

} // namespace HandOver
