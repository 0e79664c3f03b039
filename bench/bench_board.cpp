// The board as a user meets it, measured from outside the process on the
// current X display (bench/run-benchmarks.sh starts Xvfb for it):
//   - start -> docked window mapped;
//   - double-click -> full-screen board mapped;
//   - the clear key (the key left of 1) on the board -> the board back on
//     the screen over a new copy of it (mapped again, or, where it stays
//     mapped and only leaves the picture, its shape and opacity whole again),
//     the same key once more with nothing drawn since, and on a board just
//     taken again from the card (after Esc) with nothing drawn on it;
//   - resident memory docked, with the board up, and docked again (Esc);
//   - CPU time of a 500-move Shift drag (rubber band), the moves about 2 ms
//     apart so that each reaches the program, from the scheduler's
//     nanosecond counts of all the program's threads.
// Wall times suffer when other work loads the machine; the CPU figures much
// less so.
// Each run starts a fresh program; figures are medians over the runs, and
// the timed waits are printed run by run below them as well. Given
// several programs (for instance the build before a change and after it),
// the runs alternate between them so that a busy machine weighs on all
// alike, and the figures are printed side by side.
//
// A drag that left no pen colour on the screen is reported: its CPU time
// would mean nothing. With BENCH_PERF_DIR set, the drag of the first run of
// each program is recorded by `perf record -g` into that folder.
//
// With --start first, only start -> docked window mapped is measured (and
// the CPU until then), the program ended at once: many runs in little time.
//
// Usage: bench_board [--start] [runs] <program> [program...]. Prints; never
// fails.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "benchutil.h"

extern char **environ;

namespace {

// CPU time of all threads of the process, in ms, with the scheduler's
// nanosecond resolution (the tick counts of /proc/pid/stat are 10 ms coarse).
double cpuMs(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return 0;
    double ns = 0;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(dir + "/" + e->d_name + "/schedstat");
        double run = 0;
        if (in >> run)
            ns += run;
    }
    closedir(d);
    return ns / 1e6;
}

// Idle when the process burns less than 1 ms of CPU in each of three
// periods of 100 ms in a row: a program that waits for the X server (a
// screen copy into a fresh segment) burns none meanwhile.
void settle(Display *d, pid_t pid)
{
    double last = cpuMs(pid);
    int quiet = 0;
    for (int i = 0; i < 100 && quiet < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        XSync(d, False);
        const double now = cpuMs(pid);
        quiet = now - last < 1 ? quiet + 1 : 0;
        last = now;
    }
}

// Whether the screen shows pure red (the default pen) somewhere in a small
// square around a point.
bool redNear(Display *d, int x, int y)
{
    XImage *img = XGetImage(d, DefaultRootWindow(d), x - 4, y - 4, 9, 9, AllPlanes, ZPixmap);
    if (!img)
        return false;
    bool red = false;
    for (int j = 0; j < 9 && !red; ++j)
        for (int i = 0; i < 9 && !red; ++i)
            red = (XGetPixel(img, i, j) & 0xffffff) == 0xff0000;
    XDestroyImage(img);
    return red;
}

pid_t startPerf(pid_t pid, const std::string &out)
{
    const std::string p = std::to_string(pid);
    const char *args[] = {"perf", "record", "-q", "-g", "-p", p.c_str(), "-o", out.c_str(), nullptr};
    pid_t perf = 0;
    if (posix_spawnp(&perf, "perf", nullptr, nullptr, const_cast<char **>(args), environ) != 0)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // until it is attached
    return perf;
}

// Whether `w` takes part in the picture: mapped, with a bounding shape that
// is not empty and an opacity above 0.
bool inPicture(Display *d, Window w)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable)
        return false;
    int count = 0, ordering = 0;
    if (XRectangle *r = XShapeGetRectangles(d, w, ShapeBounding, &count, &ordering))
        XFree(r);
    if (count == 0)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *v = nullptr;
    bool opaque = true;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_OPACITY", False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &n, &after, &v)
            == Success
        && v) {
        opaque = n == 0 || *reinterpret_cast<unsigned long *>(v) != 0;
        XFree(v);
    }
    return opaque;
}

// Waits until `w` has left the picture and come back (see inPicture()),
// looking at each change of its mapping, shape or properties.
bool waitBack(Display *d, Window w, double timeoutMs)
{
    const auto start = Clock::now();
    bool left = false;
    while (ms(start, Clock::now()) < timeoutMs) {
        bool changed = false;
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            changed = true;
        }
        if (changed) {
            const bool in = inPicture(d, w);
            left = left || !in;
            if (left && in)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// The clear key on `board` (X key code 49 is the key left of 1 on every
// evdev keyboard, whatever the layout), timed until the board is back in
// the picture over the new copy; the program is left idle after it.
void timeClear(Display *d, pid_t pid, Window board, std::vector<double> &into)
{
    XSelectInput(d, board, PropertyChangeMask | StructureNotifyMask);
    XShapeSelectInput(d, board, ShapeNotifyMask);
    XSync(d, True);
    const auto start = Clock::now();
    XTestFakeKeyEvent(d, 49, True, 0);
    XTestFakeKeyEvent(d, 49, False, 0);
    XFlush(d);
    if (waitBack(d, board, 10000))
        into.push_back(ms(start, Clock::now()));
    settle(d, pid);
}

struct Figures {
    std::vector<double> start, startCpu, board, clear, clearAgain, clearFromCard, rssDocked, rssBoard, rssDockedAgain, shmDocked, shmBoard, drag;
    int undrawn = 0;
    // Runs in which the screen did not show the card before the double-click.
    int cardOffScreen = 0;
};

// Whether the screen shows the window `w` (no window manager, nothing over
// it): its own pixels and the screen's at its place are the same.
bool onScreen(Display *d, Window w)
{
    XWindowAttributes a;
    int x = 0, y = 0;
    Window child;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable
        || !XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child))
        return false;
    XImage *own = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    XImage *shown = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    bool same = own && shown;
    for (int j = 0; same && j < a.height; ++j)
        for (int i = 0; same && i < a.width; ++i)
            same = (XGetPixel(own, i, j) & 0xffffff) == (XGetPixel(shown, i, j) & 0xffffff);
    if (own)
        XDestroyImage(own);
    if (shown)
        XDestroyImage(shown);
    return same;
}

void runOnce(Display *d, const char *program, int index, bool profile, bool startOnly, IdHold &hold, Figures &f)
{
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    XSync(d, True);
    pid_t pid = 0;
    char *args[] = {const_cast<char *>(program), nullptr};
    const auto t0 = Clock::now();
    if (posix_spawn(&pid, program, nullptr, nullptr, args, environ) != 0) {
        std::printf("cannot start %s\n", program);
        return;
    }
    Window docked = 0, board = 0;
    if (!waitMapped(d, 0, 0, &docked, 10000)) {
        std::printf("%s: no window\n", program);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return;
    }
    const auto mapped = Clock::now();
    f.start.push_back(ms(t0, mapped));
    f.startCpu.push_back(cpuMs(pid));
    if (startOnly) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        hold.holdAfter(d, docked);
        return;
    }
    settle(d, pid);
    // As a user meets it: a card that has finished appearing (a fading
    // compositor fades it in for about 350 ms).
    const double sinceMap = ms(mapped, Clock::now());
    if (sinceMap < 1000)
        std::this_thread::sleep_for(std::chrono::microseconds(long((1000 - sinceMap) * 1000)));
    f.rssDocked.push_back(statusMiB(pid, "VmRSS:"));
    f.shmDocked.push_back(statusMiB(pid, "RssShmem:"));

    XWindowAttributes a;
    if (!onScreen(d, docked))
        ++f.cardOffScreen;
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
        f.board.push_back(ms(t1, Clock::now()));
    settle(d, pid);
    f.rssBoard.push_back(statusMiB(pid, "VmRSS:"));
    f.shmBoard.push_back(statusMiB(pid, "RssShmem:"));

    // A 500-move Shift drag across the middle of the screen.
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    pid_t perf = 0;
    if (profile) {
        const char *dir = getenv("BENCH_PERF_DIR");
        perf = startPerf(pid, std::string(dir) + "/drag-" + std::to_string(index) + "-" + std::to_string(sw) + "x"
                                  + std::to_string(sh) + ".data");
    }
    const double cpu0 = cpuMs(pid);
    XTestFakeKeyEvent(d, shift, True, 0);
    XTestFakeMotionEvent(d, -1, sw / 4, sh / 4, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    // Paced like a hand on a mouse (about 500 moves a second), so that the
    // program sees every move rather than one that sums up a burst.
    for (int i = 1; i <= 500; ++i) {
        XTestFakeMotionEvent(d, -1, sw / 4 + i * sw / 1000, sh / 4 + i * sh / 1000, 0);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XTestFakeButtonEvent(d, 1, False, 0);
    XTestFakeKeyEvent(d, shift, False, 0);
    XSync(d, False);
    settle(d, pid);
    f.drag.push_back(cpuMs(pid) - cpu0);
    if (perf) {
        kill(perf, SIGINT);
        waitpid(perf, nullptr, 0);
    }
    if (!redNear(d, sw / 2 - sw / 8, sh / 2 - sh / 8))
        ++f.undrawn;

    timeClear(d, pid, board, f.clear);
    // Again, with nothing drawn since: the board looks like the screen
    // beneath it, so its leaving changes nothing there.
    timeClear(d, pid, board, f.clearAgain);
    // Esc: the card again, and the program's memory there.
    const KeyCode escape = XKeysymToKeycode(d, XK_Escape);
    XTestFakeKeyEvent(d, escape, True, 0);
    XTestFakeKeyEvent(d, escape, False, 0);
    XSync(d, False);
    settle(d, pid);
    f.rssDockedAgain.push_back(statusMiB(pid, "VmRSS:"));

    // The board once more from the card (both past any fade-in), and the
    // clear key with nothing drawn on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    XTestFakeMotionEvent(d, -1, x, y, 0);
    for (int click = 0; click < 2; ++click) {
        XTestFakeButtonEvent(d, 1, True, 0);
        XTestFakeButtonEvent(d, 1, False, 0);
    }
    XFlush(d);
    if (waitMapped(d, sw, sh, &board, 10000)) {
        settle(d, pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        timeClear(d, pid, board, f.clearFromCard);
    }

    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    hold.holdAfter(d, docked);
    // A fading compositor fades the ended program's windows out: let it end
    // before the next start.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
}

} // namespace

int main(int argc, char **argv)
{
    int first = 1;
    int runs = 5;
    const bool startOnly = argc > first && !std::strcmp(argv[first], "--start");
    if (startOnly)
        ++first;
    if (argc > first && std::strspn(argv[first], "0123456789") == std::strlen(argv[first])) {
        runs = std::atoi(argv[first]);
        ++first;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [--start] [runs] <program> [program...]\n", argv[0]);
        return 0;
    }
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        std::printf("no X display\n");
        return 0;
    }
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    const bool profile = getenv("BENCH_PERF_DIR") != nullptr;

    std::vector<Figures> figures(size_t(argc - first));
    IdHold hold;
    for (int run = 0; run < runs; ++run)
        for (int p = first; p < argc; ++p)
            runOnce(d, argv[p], p - first, profile && run == 0, startOnly, hold, figures[size_t(p - first)]);

    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    std::printf("screen %dx%d, medians of %d runs\n", sw, sh, runs);
    std::printf("  %-34s", "program");
    for (int p = first; p < argc; ++p) {
        const char *slash = std::strrchr(argv[p], '/');
        std::printf(" %16.16s", slash ? slash + 1 : argv[p]);
    }
    std::printf("\n");
    const auto row = [&](const char *name, const char *unit, auto pick) {
        std::printf("  %-30s %-3s", name, unit);
        for (const Figures &f : figures)
            std::printf(" %16.1f", median(pick(f)));
        std::printf("\n");
    };
    row("start -> docked window mapped", "ms", [](const Figures &f) { return f.start; });
    row("  CPU of the program until then", "ms", [](const Figures &f) { return f.startCpu; });
    if (startOnly) {
        XCloseDisplay(d);
        return 0;
    }
    row("double-click -> board mapped", "ms", [](const Figures &f) { return f.board; });
    row("clear key -> board back", "ms", [](const Figures &f) { return f.clear; });
    row("  again, nothing drawn", "ms", [](const Figures &f) { return f.clearAgain; });
    row("  nothing drawn since the card", "ms", [](const Figures &f) { return f.clearFromCard; });
    row("resident memory, docked", "MiB", [](const Figures &f) { return f.rssDocked; });
    row("  of which shared memory", "MiB", [](const Figures &f) { return f.shmDocked; });
    row("resident memory, board up", "MiB", [](const Figures &f) { return f.rssBoard; });
    row("  of which shared memory", "MiB", [](const Figures &f) { return f.shmBoard; });
    row("resident memory, docked again", "MiB", [](const Figures &f) { return f.rssDockedAgain; });
    row("CPU for a 500-move Shift drag", "ms", [](const Figures &f) { return f.drag; });
    // Each run's figure of the waits that a compositor may stretch, in the
    // order run: a median hides a wait that is long in some runs only.
    std::printf("each run, ms:\n");
    const auto each = [&](const char *name, auto pick) {
        for (size_t i = 0; i < figures.size(); ++i) {
            const char *slash = std::strrchr(argv[first + int(i)], '/');
            std::printf("  %-30s %-16.16s", name, slash ? slash + 1 : argv[first + int(i)]);
            for (const double v : pick(figures[i]))
                std::printf(" %7.1f", v);
            std::printf("\n");
        }
    };
    each("double-click -> board mapped", [](const Figures &f) { return f.board; });
    each("clear key -> board back", [](const Figures &f) { return f.clear; });
    each("  again, nothing drawn", [](const Figures &f) { return f.clearAgain; });
    each("  nothing drawn since the card", [](const Figures &f) { return f.clearFromCard; });
    for (size_t i = 0; i < figures.size(); ++i) {
        if (figures[i].undrawn)
            std::printf("  note: %s left no line on the screen in %d of %d runs\n", argv[first + int(i)],
                        figures[i].undrawn, runs);
        if (figures[i].cardOffScreen)
            std::printf("  note: the screen did not show the card of %s before the double-click in %d of %d runs\n",
                        argv[first + int(i)], figures[i].cardOffScreen, runs);
    }
    XCloseDisplay(d);
    return 0;
}
