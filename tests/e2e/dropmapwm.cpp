// A window manager that loses the first map request of each window and
// grants every later one, as openbox does with a request that comes while it
// is still starting (a program started with the desktop). It grants
// configure requests as asked and draws no frames. Prints "ready" once it
// holds the screen, then "dropped 0x..." and "mapped 0x..." for each map
// request.
#include <X11/Xlib.h>

#include <cstdio>
#include <set>

namespace {

bool otherManager = false;

int onError(Display *, XErrorEvent *e)
{
    // BadAccess on the redirect: someone else manages the screen. Any
    // other error is about a window that went before its request was
    // answered, which is no matter.
    if (e->error_code == BadAccess)
        otherManager = true;
    return 0;
}

} // namespace

int main()
{
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "dropmapwm: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(onError);
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(dpy, False);
    if (otherManager) {
        std::fprintf(stderr, "dropmapwm: another window manager holds the screen\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::set<Window> asked;
    for (;;) {
        XEvent e;
        XNextEvent(dpy, &e);
        switch (e.type) {
        case MapRequest: {
            const Window w = e.xmaprequest.window;
            if (asked.insert(w).second) {
                std::printf("dropped 0x%lx\n", w);
            } else {
                XMapWindow(dpy, w);
                std::printf("mapped 0x%lx\n", w);
            }
            std::fflush(stdout);
            break;
        }
        case ConfigureRequest: {
            const XConfigureRequestEvent &r = e.xconfigurerequest;
            XWindowChanges changes;
            changes.x = r.x;
            changes.y = r.y;
            changes.width = r.width;
            changes.height = r.height;
            changes.border_width = r.border_width;
            changes.sibling = r.above;
            changes.stack_mode = r.detail;
            XConfigureWindow(dpy, r.window, unsigned(r.value_mask), &changes);
            break;
        }
        case CirculateRequest:
            if (e.xcirculaterequest.place == PlaceOnTop)
                XRaiseWindow(dpy, e.xcirculaterequest.window);
            else
                XLowerWindow(dpy, e.xcirculaterequest.window);
            break;
        case DestroyNotify:
            asked.erase(e.xdestroywindow.window);
            break;
        default:
            break;
        }
        XFlush(dpy);
    }
}
