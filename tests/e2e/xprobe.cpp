// A tiny Xlib client used to check the test harness itself: it shows one
// solid window with a given title and geometry and reports the input it gets
// on stdout, one event per line.
//
//   xprobe --title NAME --geometry X,Y,W,H --color RRGGBB [--legacy-name] [--framed] [--pattern]
//
// --legacy-name  only sets WM_NAME (Latin-1), no _NET_WM_NAME
// --framed       puts the titled window inside an untitled parent window, 5,7
//                pixels in, as a reparenting window manager would; the
//                geometry is then the titled window's own
// --pattern      fills the window with probePattern() instead of the colour:
//                red (x * 3 + y) & 255, green (x ^ (y * 5)) & 255,
//                blue (x + y * 7) & 255, at window coordinates
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void setTitle(Display *dpy, Window w, const std::string &title, bool legacy)
{
    if (legacy) {
        XStoreName(dpy, w, title.c_str());
        return;
    }
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(title.data()), int(title.size()));
}

unsigned long probePattern(int x, int y)
{
    return (((x * 3 + y) & 255ul) << 16) | (((x ^ (y * 5)) & 255ul) << 8) | ((x + y * 7) & 255ul);
}

// The pattern as the window's background, so the server repaints it by
// itself. Needs a 24-bit TrueColor screen, as Xvfb's.
Pixmap patternPixmap(Display *dpy, int screen, int w, int h)
{
    XImage *img = XCreateImage(dpy, DefaultVisual(dpy, screen), unsigned(DefaultDepth(dpy, screen)), ZPixmap, 0,
                               nullptr, unsigned(w), unsigned(h), 32, 0);
    img->data = static_cast<char *>(std::malloc(size_t(img->bytes_per_line) * size_t(h)));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            XPutPixel(img, x, y, probePattern(x, y));
    const Pixmap pm = XCreatePixmap(dpy, RootWindow(dpy, screen), unsigned(w), unsigned(h),
                                    unsigned(DefaultDepth(dpy, screen)));
    XPutImage(dpy, pm, DefaultGC(dpy, screen), img, 0, 0, 0, 0, unsigned(w), unsigned(h));
    XDestroyImage(img);
    return pm;
}

const char *keysymName(KeySym ks)
{
    const char *name = ks == NoSymbol ? nullptr : XKeysymToString(ks);
    return name ? name : "NoSymbol";
}

} // namespace

int main(int argc, char **argv)
{
    std::string title = "probe";
    int x = 10, y = 10, w = 100, h = 80;
    unsigned long color = 0x336699;
    bool legacy = false, framed = false, pattern = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--title" && hasValue)
            title = argv[++i];
        else if (arg == "--geometry" && hasValue)
            std::sscanf(argv[++i], "%d,%d,%d,%d", &x, &y, &w, &h);
        else if (arg == "--color" && hasValue)
            color = std::strtoul(argv[++i], nullptr, 16);
        else if (arg == "--legacy-name")
            legacy = true;
        else if (arg == "--framed")
            framed = true;
        else if (arg == "--pattern")
            pattern = true;
        else {
            std::fprintf(stderr, "xprobe: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }

    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "xprobe: cannot open display\n");
        return 1;
    }
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    Window parent = root;
    int wx = x, wy = y;
    if (framed) {
        parent = XCreateSimpleWindow(dpy, root, x - 5, y - 7, unsigned(w + 10), unsigned(h + 14), 0, 0,
                                     0x808080);
        wx = 5;
        wy = 7;
    }
    XSetWindowAttributes attributes;
    attributes.background_pixel = color; // 24-bit TrueColor: the pixel is the colour
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask
        | ExposureMask | StructureNotifyMask;
    unsigned long mask = CWBackPixel | CWEventMask;
    if (pattern) {
        attributes.background_pixmap = patternPixmap(dpy, screen, w, h);
        mask = CWBackPixmap | CWEventMask;
    }
    const Window win = XCreateWindow(dpy, parent, wx, wy, unsigned(w), unsigned(h), 0, CopyFromParent,
                                     InputOutput, CopyFromParent, mask, &attributes);
    setTitle(dpy, win, title, legacy);
    XMapWindow(dpy, win);
    if (framed)
        XMapWindow(dpy, parent);
    XFlush(dpy);

    bool announced = false;
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        switch (ev.type) {
        case Expose:
            if (!announced) {
                std::printf("mapped\n");
                announced = true;
            }
            break;
        case ButtonPress:
        case ButtonRelease:
            std::printf("%s %u at %d,%d state %u\n", ev.type == ButtonPress ? "button-press" : "button-release",
                        ev.xbutton.button, ev.xbutton.x, ev.xbutton.y, ev.xbutton.state);
            break;
        case KeyPress:
        case KeyRelease: {
            char text[8] = {};
            KeySym ks = NoSymbol;
            XLookupString(&ev.xkey, text, sizeof text - 1, &ks, nullptr);
            std::printf("%s %u %s state %u\n", ev.type == KeyPress ? "key-press" : "key-release",
                        ev.xkey.keycode, keysymName(ks), ev.xkey.state);
            break;
        }
        default:
            break;
        }
        std::fflush(stdout);
    }
}
