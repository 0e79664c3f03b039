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
#endif
