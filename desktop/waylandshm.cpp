#include "desktop/waylandshm.h"

#include <QHash>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace WaylandShm {

namespace {

struct File {
    int fd;
    quint64 serial;
    size_t bytes;
};

QHash<const uchar *, File> &files()
{
    static QHash<const uchar *, File> table;
    return table;
}

void release(void *info)
{
    auto *bits = static_cast<uchar *>(info);
    const File f = files().take(bits);
    munmap(bits, f.bytes);
    close(f.fd);
}

} // namespace

QImage allocate(QSize devicePixels)
{
    if (devicePixels.isEmpty())
        return {};
    static quint64 lastSerial = 0;
    const size_t bytes = size_t(devicePixels.width()) * 4 * size_t(devicePixels.height());
    const int fd = memfd_create("vellicor-board", MFD_CLOEXEC);
    if (fd < 0)
        return {};
    if (ftruncate(fd, off_t(bytes)) != 0) {
        close(fd);
        return {};
    }
    void *data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        close(fd);
        return {};
    }
    auto *bits = static_cast<uchar *>(data);
    files().insert(bits, File{fd, ++lastSerial, bytes});
    return QImage(bits, devicePixels.width(), devicePixels.height(), qsizetype(devicePixels.width()) * 4,
                  QImage::Format_RGB32, &release, bits);
}

int fileOf(const QImage &image)
{
    const auto it = files().constFind(image.constBits());
    return it == files().constEnd() ? -1 : it->fd;
}

quint64 serialOf(const QImage &image)
{
    const auto it = files().constFind(image.constBits());
    return it == files().constEnd() ? 0 : it->serial;
}

void releasePages(const QImage &image, int fromRow)
{
    const auto it = files().constFind(image.constBits());
    if (it == files().constEnd() || fromRow < 0)
        return;
    // Whole pages only, from the first one wholly at or below the row.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t from = (size_t(fromRow) * size_t(image.bytesPerLine()) + page - 1) / page * page;
    if (from >= it->bytes)
        return;
    // A shared mapping: the pages stay in the file and come back on the
    // next touch.
    madvise(const_cast<uchar *>(image.constBits()) + from, it->bytes - from, MADV_DONTNEED);
}

} // namespace WaylandShm
