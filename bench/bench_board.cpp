// The board as a user meets it, measured from outside the process on the
// current X display (bench/run-benchmarks.sh starts Xvfb for it):
//   - start -> docked window mapped;
//   - double-click -> full-screen board mapped;
//   - resident memory docked and with the board up;
//   - CPU time of a 500-move Shift drag (rubber band).
// Each run starts a fresh vellicor; figures are medians over the runs.
//
// Usage: bench_board <path to vellicor> [runs]. Prints; never fails.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

long rssKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

double cpuMs(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = s.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::vector<std::string> f;
    size_t p = close + 2;
    while (p < s.size()) {
        const size_t q = s.find(' ', p);
        f.push_back(s.substr(p, q - p));
        if (q == std::string::npos)
            break;
        p = q + 1;
    }
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after ')'.
    const double ticks = std::atof(f[11].c_str()) + std::atof(f[12].c_str());
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Waits for the MapNotify of a top-level window of the given size (0 = any).
bool waitMapped(Display *d, int w, int h, Window *win, double timeoutMs)
{
    const auto start = Clock::now();
    while (ms(start, Clock::now()) < timeoutMs) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify) {
                XWindowAttributes a;
                if (XGetWindowAttributes(d, e.xmap.window, &a) && (w == 0 || (a.width == w && a.height == h))) {
                    *win = e.xmap.window;
                    return true;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

void settle(Display *d, pid_t pid)
{
    // Idle when the process burns no CPU for 100 ms.
    double last = cpuMs(pid);
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        XSync(d, False);
        const double now = cpuMs(pid);
        if (now - last < 1)
            return;
        last = now;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <vellicor> [runs]\n", argv[0]);
        return 0;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        std::printf("no X display\n");
        return 0;
    }
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);

    std::vector<double> tStart, tBoard, rssDocked, rssBoard, cpuDrag;
    for (int run = 0; run < runs; ++run) {
        XSync(d, True);
        pid_t pid = 0;
        char *args[] = {argv[1], nullptr};
        const auto t0 = Clock::now();
        if (posix_spawn(&pid, argv[1], nullptr, nullptr, args, environ) != 0) {
            std::printf("cannot start %s\n", argv[1]);
            return 0;
        }
        Window docked = 0, board = 0;
        if (!waitMapped(d, 0, 0, &docked, 10000)) {
            std::printf("run %d: no window\n", run);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            continue;
        }
        tStart.push_back(ms(t0, Clock::now()));
        settle(d, pid);
        rssDocked.push_back(double(rssKiB(pid)) / 1024.0);

        XWindowAttributes a;
        XGetWindowAttributes(d, docked, &a);
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(d, docked, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
        XTestFakeMotionEvent(d, -1, x, y, 0);
        XSync(d, False);
        const auto t1 = Clock::now();
        for (int click = 0; click < 2; ++click) {
            XTestFakeButtonEvent(d, 1, True, 0);
            XTestFakeButtonEvent(d, 1, False, 0);
        }
        XFlush(d);
        if (waitMapped(d, sw, sh, &board, 10000))
            tBoard.push_back(ms(t1, Clock::now()));
        settle(d, pid);
        rssBoard.push_back(double(rssKiB(pid)) / 1024.0);

        // A 500-move Shift drag across the middle of the screen.
        const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
        const double cpu0 = cpuMs(pid);
        XTestFakeKeyEvent(d, shift, True, 0);
        XTestFakeMotionEvent(d, -1, sw / 4, sh / 4, 0);
        XTestFakeButtonEvent(d, 1, True, 0);
        for (int i = 1; i <= 500; ++i) {
            XTestFakeMotionEvent(d, -1, sw / 4 + i * sw / 1000, sh / 4 + i * sh / 1000, 0);
            if (i % 50 == 0)
                XSync(d, False);
        }
        XTestFakeButtonEvent(d, 1, False, 0);
        XTestFakeKeyEvent(d, shift, False, 0);
        XSync(d, False);
        settle(d, pid);
        cpuDrag.push_back(cpuMs(pid) - cpu0);

        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    std::printf("screen %dx%d, %d runs (medians):\n", sw, sh, runs);
    std::printf("  start -> docked window mapped   %8.1f ms\n", median(tStart));
    std::printf("  double-click -> board mapped    %8.1f ms\n", median(tBoard));
    std::printf("  resident memory docked          %8.1f MiB\n", median(rssDocked));
    std::printf("  resident memory, board up       %8.1f MiB\n", median(rssBoard));
    std::printf("  CPU for a 500-move Shift drag   %8.1f ms\n", median(cpuDrag));
    XCloseDisplay(d);
    return 0;
}
