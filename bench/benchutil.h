#pragma once
// What the benchmarks share: times in milliseconds, medians, a process's
// memory from /proc, and (for the ones that talk to the X server through
// Xlib, included before this header) the wait for a window to be mapped.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

inline double ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The median of the runs; 0 when there were none.
inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A field of /proc/<pid>/status in KiB ("VmRSS:", "RssShmem:", ...), of this
// process for pid 0; -1 when the process or the field is not there.
inline long statusKiB(long long pid, const std::string &key)
{
    std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}

inline double statusMiB(long long pid, const std::string &key)
{
    return double(statusKiB(pid, key)) / 1024.0;
}

// Resident memory in KiB, of this process for pid 0.
inline long rssKiB(long long pid = 0)
{
    return statusKiB(pid, "VmRSS:");
}

#ifdef X_PROTOCOL
// Waits for a window of `w` x `h` (any size for 0) to be mapped, handling
// the display's events (the caller selected SubstructureNotify on the root).
inline bool waitMapped(Display *d, int w, int h, Window *win, double timeoutMs)
{
    const auto start = Clock::now();
    while (ms(start, Clock::now()) < timeoutMs) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify) {
                XWindowAttributes a;
                // The program's own windows, not the input-only one that keeps
                // clicks and keys for the board while it is away for a copy.
                if (XGetWindowAttributes(d, e.xmap.window, &a) && a.c_class == InputOutput
                    && (w == 0 || (a.width == w && a.height == h))) {
                    *win = e.xmap.window;
                    return true;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// Whether `w` is among the root window's children (the benchmarks run with no
// window manager, so the program's windows are).
inline bool topLevelExists(Display *d, Window w)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
        return false;
    const bool found = std::find(children, children + n, w) != children + n;
    if (children)
        XFree(children);
    return found;
}

// The X server gives a new client the lowest free client slot, and with it
// the window ids of the client that last had that slot: a program started
// right after another gets the ended one's ids. xcompmgr -f never draws a
// window created with the id of one it is still fading out (when that fade
// ends it drops the new window's record, not the old one's), so that
// program's card and board stay off the screen for all its life, and its
// double-click sees no change on the screen and waits out its bounds. How
// long the fade lasts after the end depends on how busy the machine is; an
// idle connection of the benchmark's own takes each ended program's slot
// instead, until the next program has ended.
class IdHold
{
public:
    IdHold() = default;
    IdHold(const IdHold &) = delete;
    IdHold &operator=(const IdHold &) = delete;
    ~IdHold()
    {
        if (m_held)
            XCloseDisplay(m_held);
    }

    // After the end of the program that had `window`: once the server has
    // destroyed the window, and so let the program's slot go, takes that
    // slot and lets the one held before go (it has no windows).
    void holdAfter(Display *d, Window window)
    {
        const auto start = Clock::now();
        while (window && topLevelExists(d, window) && ms(start, Clock::now()) < 2000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Display *next = XOpenDisplay(DisplayString(d));
        if (next)
            XSync(next, False);
        if (m_held)
            XCloseDisplay(m_held);
        m_held = next;
    }

private:
    Display *m_held = nullptr;
};
#endif
