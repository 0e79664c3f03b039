#include "desktop/x11shm.h"

#include "desktop/xcbconnection.h"

#include <QGuiApplication>
#include <QHash>

#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

namespace {

struct Segment {
    xcb_connection_t *conn;
    xcb_shm_seg_t seg;
    void *addr;
};

// Segments alive now, by their first byte.
// Each segment's server id and length, by its address in the process.
struct Attached {
    xcb_shm_seg_t seg = 0;
    qsizetype bytes = 0;
};

QHash<void *, Attached> &segments()
{
    static QHash<void *, Attached> table;
    return table;
}

void release(void *info)
{
    auto *s = static_cast<Segment *>(info);
    if (QGuiApplication::instance()) {
        xcb_shm_detach(s->conn, s->seg);
        xcb_flush(s->conn);
    }
    segments().remove(s->addr);
    shmdt(s->addr);
    delete s;
}

// The smallest page size; where pages are larger, a few reads more.
constexpr qsizetype kPageBytes = 4096;
// Where touchPages() reads go, so that they are made.
volatile uchar pageReads = 0;

} // namespace

namespace X11Shm {

bool usable()
{
    xcb_connection_t *c = xcbConnection();
    if (!c || qEnvironmentVariable("VELLICOR_NO_MITSHM") == QLatin1String("1"))
        return false;
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_shm_id);
    if (!ext || !ext->present)
        return false;
    xcb_shm_query_version_reply_t *ver = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
    if (!ver)
        return false;
    free(ver);
    // The image's memory is 32-bit BGRX; the root must store pixels the same
    // way for the copy to need no conversion.
    const xcb_setup_t *setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(setup).data;
    if (!screen || (screen->root_depth != 24 && screen->root_depth != 32))
        return false;
    bool has32 = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == screen->root_depth && f.data->bits_per_pixel == 32)
            has32 = true;
    return has32;
}

QImage allocate(QSize devicePixels)
{
    xcb_connection_t *c = xcbConnection();
    if (!c || devicePixels.isEmpty())
        return QImage();
    const size_t bytes = size_t(devicePixels.width()) * size_t(devicePixels.height()) * 4;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return QImage();
    void *addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void *>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return QImage();
    }
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    xcb_generic_error_t *err = xcb_request_check(c, xcb_shm_attach_checked(c, seg, uint32_t(id), 0));
    // Once both sides are attached the segment can be marked for removal:
    // it then goes away with the last detach, even if we crash.
    shmctl(id, IPC_RMID, nullptr);
    if (err) {
        free(err);
        shmdt(addr);
        return QImage();
    }
    auto *block = new Segment{c, seg, addr};
    segments().insert(addr, Attached{seg, qsizetype(bytes)});
    return QImage(static_cast<uchar *>(addr), devicePixels.width(), devicePixels.height(),
                  qsizetype(devicePixels.width()) * 4, QImage::Format_RGB32, &release, block);
}

quint32 segmentOf(const QImage &image)
{
    return segments().value(const_cast<uchar *>(image.constBits())).seg;
}

void releasePages(const QImage &image)
{
    // The segment is a shared mapping: its pages stay allocated with their
    // contents and come back on the next touch.
    uchar *bits = const_cast<uchar *>(image.constBits());
    if (!segments().contains(bits))
        return;
    madvise(bits, size_t(image.sizeInBytes()), MADV_DONTNEED);
}

bool touchPages(const uchar *start, qsizetype offset, qsizetype bytes)
{
    const auto found = segments().constFind(const_cast<uchar *>(start));
    if (found == segments().constEnd() || offset < 0 || bytes <= 0 || offset > found->bytes - bytes)
        return false;
    uchar seen = 0;
    for (qsizetype at = offset; at < offset + bytes; at += kPageBytes)
        seen |= start[at];
    pageReads = seen;
    return true;
}

} // namespace X11Shm
