// Freezing the screen from a command, measured from outside the process on
// the current X display (bench/run-benchmarks.sh starts Xvfb for it):
//   - `vellicor --board` started -> full-screen board mapped, the running
//     program reached through its private socket and through a private
//     session bus;
//   - `vellicor --dock` with the card up -> ended: a later start's own cost,
//     handing over a request that changes nothing;
//   - beside it, the double-click on the card -> board mapped, and a plain
//     small Qt program: started -> ended (QCoreApplication) and started ->
//     window mapped (QApplication).
// Each measurement of a board starts a fresh program and lets it settle.
// Figures are medians over the runs, the board's also run by run. Other
// builds of vellicor given after the runs are measured beside the first, run
// for run.
//
// Usage: bench_instance <vellicor> <bench_qtstart> [runs] [other vellicor...].
// Prints; never fails.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

pid_t spawn(const char *path, std::vector<const char *> args)
{
    args.insert(args.begin(), path);
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, path, nullptr, nullptr, const_cast<char **>(args.data()), environ) != 0)
        return 0;
    return pid;
}

// Each ended program's X ids, held until the next one has ended (see IdHold).
IdHold ids;

// Ends the program that showed `window` (0: none yet).
void end(Display *d, pid_t pid, Window window)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    ids.holdAfter(d, window);
}

// A fresh program with its card up and idle; 0 when it did not come up.
pid_t startCard(Display *d, const char *vellicor, Window *card)
{
    XSync(d, True);
    const pid_t pid = spawn(vellicor, {});
    if (!pid || !waitMapped(d, 0, 0, card, 10000)) {
        end(d, pid, 0);
        return 0;
    }
    // Let it draw the card and prepare its board.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    XSync(d, True);
    return pid;
}

// `vellicor --board` started -> board mapped.
double boardByCommand(Display *d, const char *vellicor, int sw, int sh)
{
    Window card = 0, board = 0;
    const pid_t pid = startCard(d, vellicor, &card);
    if (!pid)
        return -1;
    const auto t0 = Clock::now();
    const pid_t later = spawn(vellicor, {"--board"});
    const bool mapped = waitMapped(d, sw, sh, &board, 10000);
    const double t = ms(t0, Clock::now());
    int status = 0;
    waitpid(later, &status, 0);
    end(d, pid, card);
    return mapped && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

// `vellicor --dock` with the card up -> that start ended.
double laterStartAlone(Display *d, const char *vellicor)
{
    Window card = 0;
    const pid_t pid = startCard(d, vellicor, &card);
    if (!pid)
        return -1;
    const auto t0 = Clock::now();
    const pid_t later = spawn(vellicor, {"--dock"});
    int status = 0;
    waitpid(later, &status, 0);
    const double t = ms(t0, Clock::now());
    end(d, pid, card);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

// Double-click on the card -> board mapped.
double boardByDoubleClick(Display *d, const char *vellicor, int sw, int sh)
{
    Window card = 0, board = 0;
    const pid_t pid = startCard(d, vellicor, &card);
    if (!pid)
        return -1;
    XWindowAttributes a;
    XGetWindowAttributes(d, card, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, card, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XSync(d, False);
    const auto t0 = Clock::now();
    for (int click = 0; click < 2; ++click) {
        XTestFakeButtonEvent(d, 1, True, 0);
        XTestFakeButtonEvent(d, 1, False, 0);
    }
    XFlush(d);
    const bool mapped = waitMapped(d, sw, sh, &board, 10000);
    const double t = ms(t0, Clock::now());
    end(d, pid, card);
    return mapped ? t : -1;
}

// A private session bus: its address goes into the environment.
pid_t startBus()
{
    FILE *p = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!p)
        return 0;
    char address[512] = {}, pidText[32] = {};
    const bool ok = std::fgets(address, sizeof address, p) && std::fgets(pidText, sizeof pidText, p);
    pclose(p);
    if (!ok)
        return 0;
    address[std::strcspn(address, "\n")] = 0;
    setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    return pid_t(std::atol(pidText));
}

void add(std::vector<double> &v, double t)
{
    if (t >= 0)
        v.push_back(t);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <vellicor> <bench_qtstart> [runs] [other vellicor...]\n", argv[0]);
        return 0;
    }
    const char *qtstart = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    std::vector<const char *> programs{argv[1]};
    for (int i = 4; i < argc; ++i)
        programs.push_back(argv[i]);
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        std::printf("no X display\n");
        return 0;
    }
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    // A runtime folder of our own: no other program's place on this display.
    char runtime[] = "/tmp/bench-instance-XXXXXX";
    if (!mkdtemp(runtime)) {
        std::printf("no temporary folder\n");
        return 0;
    }
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");

    struct Figures
    {
        std::vector<double> click, later, socketBoard, busBoard;
    };
    std::vector<Figures> figures(programs.size());
    std::vector<double> core, window;
    for (int run = 0; run < runs; ++run) {
        auto t0 = Clock::now();
        pid_t pid = spawn(qtstart, {"core"});
        waitpid(pid, nullptr, 0);
        core.push_back(ms(t0, Clock::now()));

        XSync(d, True);
        Window w = 0;
        t0 = Clock::now();
        pid = spawn(qtstart, {"window"});
        if (waitMapped(d, 0, 0, &w, 10000))
            window.push_back(ms(t0, Clock::now()));
        end(d, pid, w);

        for (size_t p = 0; p < programs.size(); ++p) {
            add(figures[p].click, boardByDoubleClick(d, programs[p], sw, sh));
            add(figures[p].later, laterStartAlone(d, programs[p]));
            add(figures[p].socketBoard, boardByCommand(d, programs[p], sw, sh));
        }
    }
    const pid_t bus = startBus();
    if (bus)
        for (int run = 0; run < runs; ++run)
            for (size_t p = 0; p < programs.size(); ++p)
                add(figures[p].busBoard, boardByCommand(d, programs[p], sw, sh));

    std::printf("screen %dx%d, %d runs (medians):\n", sw, sh, runs);
    std::printf("  small Qt program: start -> end (QCoreApplication) %8.1f ms\n", median(core));
    std::printf("  small Qt program: start -> window mapped          %8.1f ms\n", median(window));
    for (size_t p = 0; p < programs.size(); ++p) {
        const Figures &f = figures[p];
        if (programs.size() > 1)
            std::printf(" %s:\n", programs[p]);
        std::printf("  double-click -> board mapped                      %8.1f ms\n", median(f.click));
        std::printf("  vellicor --dock, card up -> ended                 %8.1f ms\n", median(f.later));
        std::printf("  vellicor --board -> board mapped (socket)         %8.1f ms  (%zu runs)\n",
                    median(f.socketBoard), f.socketBoard.size());
        if (bus)
            std::printf("  vellicor --board -> board mapped (session bus)    %8.1f ms  (%zu runs)\n",
                        median(f.busBoard), f.busBoard.size());
        else
            std::printf("  vellicor --board over a session bus: no dbus-daemon\n");
        std::printf("  --board beyond the double-click                   %8.1f ms\n",
                    median(f.socketBoard) - median(f.click));
        // Run by run: a median hides a wait that is long in some runs only.
        const auto each = [](const char *name, const std::vector<double> &v) {
            std::printf("  %-48s", name);
            for (const double t : v)
                std::printf(" %6.1f", t);
            std::printf("\n");
        };
        each("each run, double-click (ms)", f.click);
        each("each run, vellicor --board, socket (ms)", f.socketBoard);
    }
    if (bus)
        kill(bus, SIGTERM);
    rmdir((std::string(runtime) + "/vellicor").c_str());
    XCloseDisplay(d);
    return 0;
}
