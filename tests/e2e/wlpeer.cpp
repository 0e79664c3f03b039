// A Wayland client for the end-to-end tests on a Wayland compositor: shows a
// known pattern on the output's background layer, pixel for pixel, and
// injects pointer and keyboard input through one virtual pointer and one
// virtual keyboard that live as long as it runs (wlroots), or through KWin's
// fake input.
//
//   vellicor_wlpeer [--scale S] [--pointer-at X Y] [--fine]
//
// Every output shows the pattern of the whole desktop's physical pixels: the
// output at logical X, Y starts at the pattern's pixel (X * N, Y * N). The
// pointer moves on the output at logical X, Y (the first output by default).
// With --fine the pattern is wlpeerFinePattern, different at every pixel.
// A fractional S (1.5) is shown through a viewport: a buffer of the output's
// physical size, so the pattern still lands on the pixels one for one.
//
// Commands on standard input, one a line, each answered with "ok" (or
// "error ...") once the compositor has seen it:
//   move X Y        pointer to X,Y (logical pixels of the pointer's output)
//   press B / release B   button B (1 left, 2 right, 3 middle)
//   key CODE 1|0    an evdev key code down or up
//   solid RRGGBB    the background becomes one colour (hex)
//   fullscreen RRGGBB   a window of one colour asks to be full screen
//   sync            nothing, just the answer
// The pattern's colour at physical pixel (x, y) of the output at 0, 0 is
// wlpeerPattern(x, y).

#include "wlpeer_pattern.h"

#include "fake-input-client-protocol.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
// The protocol names an argument "namespace", a C++ keyword.
#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

wl_compositor *compositor;
wl_shm *shm;
wl_seat *seat;
zwlr_layer_shell_v1 *layerShell;
zwlr_virtual_pointer_manager_v1 *pointerManager;
zwp_virtual_keyboard_manager_v1 *keyboardManager;
zxdg_output_manager_v1 *xdgOutputManager;
wp_viewporter *viewporter;
org_kde_kwin_fake_input *fakeInput;
xdg_wm_base *wmBase;

// One output and the pattern's surface on it.
struct Output {
    wl_output *output = nullptr;
    int x = 0, y = 0; // logical place on the desktop
    wl_surface *surface = nullptr;
    wp_viewport *viewport = nullptr;
    zwlr_layer_surface_v1 *layer = nullptr;
    uint32_t configureSerial = 0;
    int configuredWidth = 0, configuredHeight = 0;
    bool configured = false;
};
constexpr int kMaxOutputs = 4;
Output outputs[kMaxOutputs];
int outputCount;
bool fine;

uint32_t now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

void global(void *, wl_registry *r, uint32_t name, const char *iface, uint32_t version)
{
    auto bind = [&](const wl_interface *i, uint32_t v) { return wl_registry_bind(r, name, i, v < version ? v : version); };
    if (!strcmp(iface, wl_compositor_interface.name))
        compositor = static_cast<wl_compositor *>(bind(&wl_compositor_interface, 4));
    else if (!strcmp(iface, wl_shm_interface.name))
        shm = static_cast<wl_shm *>(bind(&wl_shm_interface, 1));
    else if (!strcmp(iface, wl_seat_interface.name) && !seat)
        seat = static_cast<wl_seat *>(bind(&wl_seat_interface, 1));
    else if (!strcmp(iface, wl_output_interface.name) && outputCount < kMaxOutputs)
        outputs[outputCount++].output = static_cast<wl_output *>(bind(&wl_output_interface, 1));
    else if (!strcmp(iface, wp_viewporter_interface.name))
        viewporter = static_cast<wp_viewporter *>(bind(&wp_viewporter_interface, 1));
    else if (!strcmp(iface, zxdg_output_manager_v1_interface.name))
        xdgOutputManager = static_cast<zxdg_output_manager_v1 *>(bind(&zxdg_output_manager_v1_interface, 1));
    else if (!strcmp(iface, zwlr_layer_shell_v1_interface.name))
        layerShell = static_cast<zwlr_layer_shell_v1 *>(bind(&zwlr_layer_shell_v1_interface, 1));
    else if (!strcmp(iface, zwlr_virtual_pointer_manager_v1_interface.name))
        pointerManager = static_cast<zwlr_virtual_pointer_manager_v1 *>(bind(&zwlr_virtual_pointer_manager_v1_interface, 2));
    else if (!strcmp(iface, zwp_virtual_keyboard_manager_v1_interface.name))
        keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1 *>(bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    else if (!strcmp(iface, org_kde_kwin_fake_input_interface.name) && version >= 4)
        fakeInput = static_cast<org_kde_kwin_fake_input *>(bind(&org_kde_kwin_fake_input_interface, 4));
    else if (!strcmp(iface, xdg_wm_base_interface.name))
        wmBase = static_cast<xdg_wm_base *>(bind(&xdg_wm_base_interface, 1));
}

void globalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener registryListener{global, globalRemove};

void layerConfigure(void *d, zwlr_layer_surface_v1 *, uint32_t serial, uint32_t w, uint32_t h)
{
    auto *o = static_cast<Output *>(d);
    o->configureSerial = serial;
    o->configuredWidth = int(w);
    o->configuredHeight = int(h);
    o->configured = true;
}

void xdgPosition(void *d, zxdg_output_v1 *, int32_t x, int32_t y)
{
    auto *o = static_cast<Output *>(d);
    o->x = x;
    o->y = y;
}
void xdgSize(void *, zxdg_output_v1 *, int32_t, int32_t) {}
void xdgDone(void *, zxdg_output_v1 *) {}
void xdgText(void *, zxdg_output_v1 *, const char *) {}

const zxdg_output_v1_listener xdgOutputListener{xdgPosition, xdgSize, xdgDone, xdgText, xdgText};

void layerClosed(void *, zwlr_layer_surface_v1 *) {}

const zwlr_layer_surface_v1_listener layerListener{layerConfigure, layerClosed};

void wmPing(void *, xdg_wm_base *b, uint32_t serial)
{
    xdg_wm_base_pong(b, serial);
}
const xdg_wm_base_listener wmListener{wmPing};

// The full-screen window: it shows its colour at the size it is given.
struct Toplevel {
    wl_surface *surface = nullptr;
    xdg_surface *xdg = nullptr;
    xdg_toplevel *top = nullptr;
    int width = 0, height = 0;
    long colour = 0;
};
Toplevel window;

wl_buffer *patternBuffer(int w, int h, int ox, int oy, long solid = -1);

void toplevelConfigure(void *, xdg_toplevel *, int32_t w, int32_t h, wl_array *)
{
    window.width = w;
    window.height = h;
}
void toplevelClose(void *, xdg_toplevel *) {}
const xdg_toplevel_listener toplevelListener{toplevelConfigure, toplevelClose, nullptr, nullptr}; // version 1: no bounds, no capabilities

void xdgSurfaceConfigure(void *, xdg_surface *s, uint32_t serial)
{
    xdg_surface_ack_configure(s, serial);
    const int w = window.width > 0 ? window.width : 64;
    const int h = window.height > 0 ? window.height : 64;
    if (wl_buffer *b = patternBuffer(w, h, 0, 0, window.colour)) {
        wl_surface_attach(window.surface, b, 0, 0);
        wl_surface_damage(window.surface, 0, 0, w, h);
    }
    wl_surface_commit(window.surface);
}
const xdg_surface_listener xdgSurfaceListener{xdgSurfaceConfigure};

int sharedFile(size_t size)
{
    const int fd = memfd_create("wlpeer", MFD_CLOEXEC);
    if (fd >= 0 && ftruncate(fd, off_t(size)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

wl_buffer *patternBuffer(int w, int h, int ox, int oy, long solid)
{
    const int stride = w * 4;
    const size_t size = size_t(stride) * size_t(h);
    const int fd = sharedFile(size);
    if (fd < 0)
        return nullptr;
    auto *px = static_cast<uint32_t *>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (px == MAP_FAILED)
        return nullptr;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[size_t(y) * size_t(w) + size_t(x)] = solid < 0 ? (fine ? wlpeerFinePattern(x + ox, y + oy) : wlpeerPattern(x + ox, y + oy)) : 0xff000000u | uint32_t(solid);
    munmap(px, size);
    wl_shm_pool *pool = wl_shm_create_pool(shm, fd, int32_t(size));
    wl_buffer *b = wl_shm_pool_create_buffer(pool, 0, w, h, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return b;
}

bool setKeymap(zwp_virtual_keyboard_v1 *kb)
{
    xkb_context *ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap *map = ctx ? xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    if (!map)
        return false;
    char *text = xkb_keymap_get_as_string(map, XKB_KEYMAP_FORMAT_TEXT_V1);
    const size_t size = strlen(text) + 1;
    const int fd = sharedFile(size);
    if (fd < 0 || write(fd, text, size) != ssize_t(size))
        return false;
    zwp_virtual_keyboard_v1_keymap(kb, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
    close(fd);
    free(text);
    xkb_keymap_unref(map);
    xkb_context_unref(ctx);
    return true;
}

} // namespace

// Shows the pattern (or one colour, `solid` >= 0) on every output.
bool paint(double scale, long solid)
{
    const bool whole = scale == int(scale);
    for (int i = 0; i < outputCount; ++i) {
        Output &o = outputs[i];
        auto px = [&](int v) { return int(v * scale + 0.5); };
        wl_buffer *b = patternBuffer(px(o.configuredWidth), px(o.configuredHeight), px(o.x), px(o.y), solid);
        if (!b)
            return false;
        if (whole) {
            wl_surface_set_buffer_scale(o.surface, int(scale));
        } else {
            if (!viewporter)
                return false;
            if (!o.viewport)
                o.viewport = wp_viewporter_get_viewport(viewporter, o.surface);
            wp_viewport_set_destination(o.viewport, o.configuredWidth, o.configuredHeight);
        }
        wl_surface_attach(o.surface, b, 0, 0);
        wl_surface_damage(o.surface, 0, 0, o.configuredWidth, o.configuredHeight);
        wl_surface_commit(o.surface);
    }
    return true;
}

int main(int argc, char **argv)
{
    double scale = 1;
    int pointerX = 0, pointerY = 0;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--fine"))
            fine = true;
        else if (!strcmp(argv[i], "--scale") && i + 1 < argc)
            scale = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--pointer-at") && i + 2 < argc) {
            pointerX = atoi(argv[i + 1]);
            pointerY = atoi(argv[i + 2]);
        }
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        fprintf(stderr, "wlpeer: no Wayland display\n");
        return 1;
    }
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    wl_display_roundtrip(display);
    const bool wlroots = pointerManager && keyboardManager;
    if (!compositor || !shm || !seat || !outputCount || !layerShell || !xdgOutputManager
        || (!wlroots && !fakeInput)) {
        fprintf(stderr, "wlpeer: the compositor lacks a global we need\n");
        return 1;
    }
    for (int i = 0; i < outputCount; ++i)
        zxdg_output_v1_add_listener(zxdg_output_manager_v1_get_xdg_output(xdgOutputManager, outputs[i].output),
                                    &xdgOutputListener, &outputs[i]);
    wl_display_roundtrip(display);

    wl_output *pointerOutput = outputs[0].output;
    for (int i = 0; i < outputCount; ++i) {
        Output &o = outputs[i];
        if (o.x == pointerX && o.y == pointerY)
            pointerOutput = o.output;
        o.surface = wl_compositor_create_surface(compositor);
        o.layer = zwlr_layer_shell_v1_get_layer_surface(layerShell, o.surface, o.output,
                                                        ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND, "pattern");
        zwlr_layer_surface_v1_set_anchor(o.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM
                                                      | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT
                                                      | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
        zwlr_layer_surface_v1_set_exclusive_zone(o.layer, -1);
        zwlr_layer_surface_v1_add_listener(o.layer, &layerListener, &o);
        wl_surface_commit(o.surface);
    }
    for (int i = 0; i < outputCount; ++i) {
        while (!outputs[i].configured)
            if (wl_display_dispatch(display) < 0)
                return 1;
        zwlr_layer_surface_v1_ack_configure(outputs[i].layer, outputs[i].configureSerial);
    }
    if (!paint(scale, -1))
        return 1;

    Output *po = &outputs[0];
    for (int i = 0; i < outputCount; ++i)
        if (outputs[i].output == pointerOutput)
            po = &outputs[i];
    zwlr_virtual_pointer_v1 *pointer = nullptr;
    zwp_virtual_keyboard_v1 *keyboard = nullptr;
    if (wlroots) {
        pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(pointerManager, seat, pointerOutput);
        keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager, seat);
        if (!setKeymap(keyboard))
            return 1;
    } else {
        org_kde_kwin_fake_input_authenticate(fakeInput, "vellicor tests", "input of the end-to-end tests");
    }
    if (wmBase)
        xdg_wm_base_add_listener(wmBase, &wmListener, nullptr);
    wl_display_roundtrip(display);
    printf("ready %d %d\n", po->configuredWidth, po->configuredHeight);

    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        int a = 0, b = 0;
        if (sscanf(line, "move %d %d", &a, &b) == 2) {
            if (pointer) {
                zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), uint32_t(a), uint32_t(b),
                                                        uint32_t(po->configuredWidth), uint32_t(po->configuredHeight));
                zwlr_virtual_pointer_v1_frame(pointer);
            } else {
                org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput, wl_fixed_from_int(a), wl_fixed_from_int(b));
            }
        } else if (sscanf(line, "press %d", &a) == 1 || sscanf(line, "release %d", &a) == 1) {
            const uint32_t button = a == 2 ? 0x111 : a == 3 ? 0x112 : 0x110; // BTN_RIGHT, BTN_MIDDLE, BTN_LEFT
            const uint32_t state = line[0] == 'p' ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED;
            if (pointer) {
                zwlr_virtual_pointer_v1_button(pointer, now(), button, state);
                zwlr_virtual_pointer_v1_frame(pointer);
            } else {
                org_kde_kwin_fake_input_button(fakeInput, button, state);
            }
        } else if (sscanf(line, "key %d %d", &a, &b) == 2) {
            const uint32_t state = b ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED;
            if (keyboard)
                zwp_virtual_keyboard_v1_key(keyboard, now(), uint32_t(a), state);
            else
                org_kde_kwin_fake_input_keyboard_key(fakeInput, uint32_t(a), state);
        } else if (strncmp(line, "fullscreen ", 11) == 0) {
            if (!wmBase || window.surface) {
                printf("error no full-screen window\n");
                continue;
            }
            window.colour = strtol(line + 11, nullptr, 16);
            window.surface = wl_compositor_create_surface(compositor);
            window.xdg = xdg_wm_base_get_xdg_surface(wmBase, window.surface);
            xdg_surface_add_listener(window.xdg, &xdgSurfaceListener, nullptr);
            window.top = xdg_surface_get_toplevel(window.xdg);
            xdg_toplevel_add_listener(window.top, &toplevelListener, nullptr);
            xdg_toplevel_set_title(window.top, "fullscreen");
            xdg_toplevel_set_fullscreen(window.top, nullptr);
            wl_surface_commit(window.surface);
            // The buffer goes with the answer to each configure: a first one
            // may come without the screen's size, the next with it.
            for (int i = 0; i < 3; ++i)
                wl_display_roundtrip(display);
        } else if (strncmp(line, "solid ", 6) == 0) {
            if (!paint(scale, strtol(line + 6, nullptr, 16))) {
                printf("error no buffer\n");
                continue;
            }
        } else if (strncmp(line, "sync", 4) != 0) {
            printf("error unknown command\n");
            continue;
        }
        // What the events just handled asked for goes out too.
        if (wl_display_roundtrip(display) < 0 || wl_display_flush(display) < 0) {
            printf("error connection lost\n");
            return 1;
        }
        printf("ok\n");
    }
    return 0;
}
