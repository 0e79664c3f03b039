#include "desktop/qtplatform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if VELLICOR_HAS_WAYLAND
#include "xdg-output-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#endif

namespace QtPlatform {

QByteArray choose(const Session &s)
{
    if (!s.wayland || s.userChoice)
        return {};
    // Qt's Wayland plugin may be missing: Xwayland then.
    if (s.sway)
        return "wayland;xcb";
    // At a fractional scale no window shows the output's own pixels: Qt
    // (before 6.5) draws at the next whole scale and KWin shrinks that, as
    // it grows Xwayland's. Xwayland then, which keeps the Alt hold's grab.
    const bool whole = std::abs(s.scale - std::round(s.scale)) < 0.01;
    if (s.kwin && s.scale > 1.01 && whole)
        return "wayland;xcb";
    return "xcb";
}

#if VELLICOR_HAS_WAYLAND
namespace {

// What the compositor said: its globals, and each output's scale and sizes.
struct Compositor {
    struct Output {
        wl_output *output = nullptr;
        zxdg_output_v1 *xdg = nullptr;
        int scale = 1;        // wl_output's whole scale (rounded up, on KWin)
        int modeWidth = 0;    // the current mode, physical pixels
        int logicalWidth = 0; // xdg-output's logical size, turned as shown
        int logicalHeight = 0;
        int transform = WL_OUTPUT_TRANSFORM_NORMAL;
    };
    bool kwin = false;
    zxdg_output_manager_v1 *xdgOutputs = nullptr;
    std::vector<Output> outputs;

    // The output's scale: physical over logical width where xdg-output says
    // (fractional scales too), wl_output's whole one otherwise.
    static double scaleOf(const Output &o)
    {
        const int logical = o.transform % 2 == 1 ? o.logicalHeight : o.logicalWidth; // turned by 90 or 270 degrees
        if (logical > 0 && o.modeWidth > 0)
            return double(o.modeWidth) / logical;
        return o.scale;
    }
};

void outputGeometry(void *d, wl_output *, int32_t, int32_t, int32_t, int32_t, int32_t, const char *, const char *,
                    int32_t transform)
{
    static_cast<Compositor::Output *>(d)->transform = transform;
}
void outputMode(void *d, wl_output *, uint32_t flags, int32_t width, int32_t, int32_t)
{
    if (flags & WL_OUTPUT_MODE_CURRENT)
        static_cast<Compositor::Output *>(d)->modeWidth = width;
}
void outputDone(void *, wl_output *) {}
void outputScale(void *d, wl_output *, int32_t factor)
{
    static_cast<Compositor::Output *>(d)->scale = factor;
}
const wl_output_listener outputListener{outputGeometry, outputMode, outputDone, outputScale, nullptr, nullptr};

void xdgPosition(void *, zxdg_output_v1 *, int32_t, int32_t) {}
void xdgSize(void *d, zxdg_output_v1 *, int32_t width, int32_t height)
{
    static_cast<Compositor::Output *>(d)->logicalWidth = width;
    static_cast<Compositor::Output *>(d)->logicalHeight = height;
}
void xdgDone(void *, zxdg_output_v1 *) {}
void xdgText(void *, zxdg_output_v1 *, const char *) {}
const zxdg_output_v1_listener xdgListener{xdgPosition, xdgSize, xdgDone, xdgText, xdgText};

void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto *c = static_cast<Compositor *>(data);
    // Globals of KWin's own, offered to every client (wlroots compositors
    // offer some of KWin's older ones, the server decorations, but not these).
    if (!std::strcmp(interface, "org_kde_kwin_appmenu_manager") || !std::strcmp(interface, "kde_output_device_v2"))
        c->kwin = true;
    if (!std::strcmp(interface, wl_output_interface.name) && version >= 2) {
        Compositor::Output o;
        o.output = static_cast<wl_output *>(wl_registry_bind(registry, name, &wl_output_interface, 2));
        c->outputs.push_back(o);
    } else if (!std::strcmp(interface, zxdg_output_manager_v1_interface.name)) {
        c->xdgOutputs = static_cast<zxdg_output_manager_v1 *>(
            wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 2u)));
    }
}
void globalRemove(void *, wl_registry *, uint32_t) {}
const wl_registry_listener registryListener{global, globalRemove};

// KWin, and the largest scale of its outputs; nothing where no compositor
// answers.
void ask(Session &s)
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return;
    Compositor c;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &c);
    if (wl_display_roundtrip(display) >= 0) {
        for (Compositor::Output &o : c.outputs) {
            wl_output_add_listener(o.output, &outputListener, &o);
            if (c.xdgOutputs) {
                o.xdg = zxdg_output_manager_v1_get_xdg_output(c.xdgOutputs, o.output);
                zxdg_output_v1_add_listener(o.xdg, &xdgListener, &o);
            }
        }
        if (wl_display_roundtrip(display) >= 0) {
            s.kwin = c.kwin;
            for (const Compositor::Output &o : c.outputs)
                s.scale = std::max(s.scale, Compositor::scaleOf(o));
        }
    }
    for (const Compositor::Output &o : c.outputs) {
        if (o.xdg)
            zxdg_output_v1_destroy(o.xdg);
        wl_output_destroy(o.output);
    }
    if (c.xdgOutputs)
        zxdg_output_manager_v1_destroy(c.xdgOutputs);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
}

} // namespace
#endif

Session fromEnvironment(const QProcessEnvironment &environment, const QStringList &arguments)
{
    Session s;
    s.wayland = environment.contains(QStringLiteral("WAYLAND_DISPLAY"));
    s.sway = environment.contains(QStringLiteral("SWAYSOCK"));
    s.userChoice = environment.contains(QStringLiteral("QT_QPA_PLATFORM"))
        || std::any_of(arguments.begin() + std::min<qsizetype>(1, arguments.size()), arguments.end(),
                       [](const QString &a) { return a == QLatin1String("-platform") || a == QLatin1String("--platform"); });
    return s;
}

Session current(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Session s = fromEnvironment(QProcessEnvironment::systemEnvironment(), arguments);
#if VELLICOR_HAS_WAYLAND
    // Only where the answer could change the choice.
    if (s.wayland && !s.userChoice && !s.sway)
        ask(s);
#endif
    return s;
}

} // namespace QtPlatform
