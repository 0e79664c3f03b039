// A stand-in for a desktop shell's wallpaper: KWin paints nothing of the
// root window, and Plasma shows its wallpaper in a window of the desktop
// type instead. This is such a window, over the whole screen, showing the
// picture that the root's _XROOTPMAP_ID names, and showing it anew each
// time that property changes. Prints "shown" each time it shows a picture.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>

namespace {

// A copy of the root's picture, or None: the pixmap it names may be freed
// once the next picture comes.
Pixmap copyOfRootPicture(Display *dpy, Window root, Atom property, unsigned w, unsigned h, int depth)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(dpy, root, property, 0, 1, False, XA_PIXMAP, &type, &format, &count, &after, &data)
            != Success
        || !data || count != 1 || format != 32) {
        if (data)
            XFree(data);
        return None;
    }
    const Pixmap source = Pixmap(*reinterpret_cast<unsigned long *>(data));
    XFree(data);
    const Pixmap copy = XCreatePixmap(dpy, root, w, h, unsigned(depth));
    GC gc = XCreateGC(dpy, copy, 0, nullptr);
    XCopyArea(dpy, source, copy, gc, 0, 0, w, h, 0, 0);
    XFreeGC(dpy, gc);
    return copy;
}

} // namespace

int main()
{
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "desktopwall: cannot open display\n");
        return 1;
    }
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    const unsigned w = unsigned(DisplayWidth(dpy, screen)), h = unsigned(DisplayHeight(dpy, screen));
    const int depth = DefaultDepth(dpy, screen);
    const Atom picture = XInternAtom(dpy, "_XROOTPMAP_ID", False);
    XSelectInput(dpy, root, PropertyChangeMask);

    XSetWindowAttributes attributes;
    attributes.background_pixel = 0;
    attributes.event_mask = ExposureMask;
    const Window win = XCreateWindow(dpy, root, 0, 0, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWBackPixel | CWEventMask, &attributes);
    const Atom desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&desktop), 1);
    XStoreName(dpy, win, "desktop wallpaper");
    Pixmap shown = copyOfRootPicture(dpy, root, picture, w, h, depth);
    if (shown != None)
        XSetWindowBackgroundPixmap(dpy, win, shown);
    XMapWindow(dpy, win);
    XFlush(dpy);

    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == PropertyNotify && ev.xproperty.atom == picture) {
            const Pixmap next = copyOfRootPicture(dpy, root, picture, w, h, depth);
            if (next == None)
                continue;
            XSetWindowBackgroundPixmap(dpy, win, next);
            XClearWindow(dpy, win);
            if (shown != None)
                XFreePixmap(dpy, shown);
            shown = next;
            XSync(dpy, False);
            std::printf("shown\n");
        } else if (ev.type == Expose && ev.xexpose.count == 0) {
            std::printf("shown\n");
        }
        std::fflush(stdout);
    }
}
