#include "app/lesson.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>
#include <QMetaObject>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Lesson {

namespace {

const QRegularExpression kPageName(QStringLiteral("^(\\d{4,9})-([0-9a-f]{16})\\.png$"));
const QRegularExpression kDayName(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
const QLatin1String kPartPrefix(".page-");

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A folder opened as itself: never through a link, never a file.
class FolderFd
{
public:
    FolderFd() = default;
    FolderFd(const FolderFd &) = delete;
    FolderFd &operator=(const FolderFd &) = delete;
    ~FolderFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // 0, or the error: ELOOP for a link, ENOTDIR for a file.
    int open(const QString &path)
    {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        return fd >= 0 ? 0 : errno;
    }
    int fd = -1;
};

QString refusal(const QString &folder, int error)
{
    if (error == ELOOP)
        return QStringLiteral("%1 is a link; a lesson's folder must be a folder of its own").arg(folder);
    if (error == ENOTDIR)
        return QStringLiteral("%1 is not a folder").arg(folder);
    return QStringLiteral("%1: %2").arg(folder, errorText(error));
}

// Whether the PNG file `name` in `dir` is whole: its signature first and
// the image's end chunk last, as a write cut short never leaves it.
bool wholePng(int dir, const char *name)
{
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    static const unsigned char end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    unsigned char head[8], tail[12];
    struct stat st;
    const bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 8 + 12
        && ::pread(fd, head, 8, 0) == 8 && std::memcmp(head, signature, 8) == 0
        && ::pread(fd, tail, 12, st.st_size - 12) == 12 && std::memcmp(tail, end, 12) == 0;
    ::close(fd);
    return whole;
}

Listing listFd(int dir, const QString &folder)
{
    Listing listing;
    const int copy = ::dup(dir);
    DIR *d = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!d) {
        if (copy >= 0)
            ::close(copy);
        listing.error = QStringLiteral("%1: %2").arg(folder, errorText(errno));
        return listing;
    }
    while (const dirent *e = ::readdir(d)) {
        const QString name = QFile::decodeName(e->d_name);
        const QRegularExpressionMatch m = kPageName.match(name);
        if (!m.hasMatch())
            continue;
        const QString path = QDir(folder).filePath(name);
        if (!wholePng(dir, e->d_name)) {
            listing.skipped << path;
            continue;
        }
        listing.pages.append(Page{path, m.captured(1).toInt(), m.captured(2)});
    }
    ::closedir(d);
    std::sort(listing.pages.begin(), listing.pages.end(), [](const Page &a, const Page &b) {
        return a.number != b.number ? a.number < b.number : a.path < b.path;
    });
    listing.skipped.sort();
    return listing;
}

// Makes `path` a folder if nothing is there; what is there stays as it is.
int makeFolder(const QString &path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || errno == EEXIST)
        return 0;
    return errno;
}

// Gives the complete file `from` of `dir` the name `to` unless something
// there has that name already (EEXIST): nothing is replaced or followed.
int giveName(int dir, const QByteArray &from, const QByteArray &to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(dir, from.constData(), dir, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    if (::linkat(dir, from.constData(), dir, to.constData(), 0) != 0)
        return errno;
    ::unlinkat(dir, from.constData(), 0);
    return 0;
}

QByteArray pageName(int number, const QString &key)
{
    return QStringLiteral("%1-%2.png").arg(number, 4, 10, QLatin1Char('0')).arg(key).toLatin1();
}

// Writes all of `data` to `fd`; 0 or the error (ENOSPC on a full disk).
int writeAll(int fd, const QByteArray &data)
{
    qsizetype at = 0;
    while (at < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + at, size_t(data.size() - at));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        at += n;
    }
    return 0;
}

} // namespace

QString dataFolder()
{
    // XDG_DATA_HOME counts only as an absolute path, as every XDG
    // variable does; anything else falls back to ~/.local/share.
    const QString chosen = qEnvironmentVariable("XDG_DATA_HOME");
    const QString base = chosen.startsWith(QLatin1Char('/')) ? chosen
                                                            : QDir::home().filePath(QStringLiteral(".local/share"));
    return QDir::cleanPath(base + QStringLiteral("/vellicor"));
}

QString lessonFolder(const QString &root, const QDate &day)
{
    return QDir(root).filePath(day.toString(QStringLiteral("yyyy-MM-dd")));
}

Listing list(const QString &folder)
{
    FolderFd dir;
    const int error = dir.open(folder);
    if (error == ENOENT)
        return {};
    if (error != 0) {
        Listing refused;
        refused.error = refusal(folder, error);
        return refused;
    }
    return listFd(dir.fd, folder);
}

QStringList lessons(const QString &root)
{
    QStringList days;
    const QDir dir(root);
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name))
        if (kDayName.match(name).hasMatch())
            days << name;
    return days;
}

QString pictureKey(const QImage &picture)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const QImage image = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
        ? picture
        : picture.convertToFormat(QImage::Format_RGB32);
    const qint32 head[3] = {image.width(), image.height(), qint32(std::lround(image.devicePixelRatio() * 1000))};
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(head), sizeof head));
    // Row by row: the bytes past a row's pixels are no part of the picture.
    const qsizetype rowBytes = qsizetype(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(image.constScanLine(y)), rowBytes));
    return QString::fromLatin1(hash.result().toHex().left(16));
}

Written writePage(const QString &folder, const QImage &picture, const Page *replacing)
{
    Written w;
    const QString root = QFileInfo(folder).path();
    if (!QDir().mkpath(root)) {
        w.error = QStringLiteral("cannot create %1").arg(root);
        return w;
    }
    if (const int error = makeFolder(folder); error != 0) {
        w.error = QStringLiteral("cannot create %1: %2").arg(folder, errorText(error));
        return w;
    }
    FolderFd dir;
    if (const int error = dir.open(folder); error != 0) {
        w.error = refusal(folder, error);
        return w;
    }
    const QString key = pictureKey(picture);
    const Listing listing = listFd(dir.fd, folder);
    if (!listing.error.isEmpty()) {
        w.error = listing.error;
        return w;
    }
    const auto same = std::find_if(listing.pages.begin(), listing.pages.end(), [&](const Page &p) { return p.key == key; });
    if (same != listing.pages.end()) {
        w.result = Written::Identical;
        w.page = *same;
        // The page drawn on again now shows what another page shows: that
        // one keeps it.
        if (replacing && replacing->path != same->path)
            ::unlinkat(dir.fd, QFile::encodeName(QFileInfo(replacing->path).fileName()).constData(), 0);
        return w;
    }

    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(picture)) {
            w.error = writer.errorString();
            return w;
        }
    }
    // Whole under a hidden name first, on the disk before it is named.
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = (kPartPrefix + QStringLiteral("%1.part").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                                 QLatin1Char('0')))
                        .toLatin1();
        fd = ::openat(dir.fd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        w.error = QStringLiteral("cannot write in %1: %2").arg(folder, errorText(errno));
        return w;
    }
    int error = writeAll(fd, png);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlinkat(dir.fd, temporary.constData(), 0);
        w.error = QStringLiteral("cannot write in %1: %2").arg(folder, errorText(error));
        return w;
    }
    // A new page takes the number after the lesson's last; a page drawn on
    // again keeps its own.
    int number = replacing ? replacing->number : (listing.pages.isEmpty() ? 1 : listing.pages.last().number + 1);
    for (;;) {
        const QByteArray name = pageName(number, key);
        error = giveName(dir.fd, temporary, name);
        if (error == 0) {
            w.page = Page{QDir(folder).filePath(QString::fromLatin1(name)), number, key};
            break;
        }
        // Another program has just kept this very picture.
        if (error == EEXIST) {
            ::unlinkat(dir.fd, temporary.constData(), 0);
            w.result = Written::Identical;
            w.page = Page{QDir(folder).filePath(QString::fromLatin1(name)), number, key};
            return w;
        }
        ::unlinkat(dir.fd, temporary.constData(), 0);
        w.error = QStringLiteral("cannot write in %1: %2").arg(folder, errorText(error));
        return w;
    }
    // The name itself on the disk too, then the old version may go.
    ::fsync(dir.fd);
    if (replacing && replacing->path != w.page.path) {
        ::unlinkat(dir.fd, QFile::encodeName(QFileInfo(replacing->path).fileName()).constData(), 0);
        ::fsync(dir.fd);
    }
    w.result = Written::Kept;
    return w;
}

QStringList removeExpired(const QString &root, const QDate &today, int days)
{
    QStringList removed;
    if (days <= 0)
        return removed;
    for (const QString &name : lessons(root)) {
        const QDate day = QDate::fromString(name, QStringLiteral("yyyy-MM-dd"));
        if (!day.isValid() || day.daysTo(today) <= days)
            continue;
        const QString folder = QDir(root).filePath(name);
        FolderFd dir;
        if (dir.open(folder) != 0)
            continue;
        const int copy = ::dup(dir.fd);
        DIR *d = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!d) {
            if (copy >= 0)
                ::close(copy);
            continue;
        }
        QList<QByteArray> ours;
        while (const dirent *e = ::readdir(d)) {
            const QString entry = QFile::decodeName(e->d_name);
            if (kPageName.match(entry).hasMatch() || (entry.startsWith(kPartPrefix) && entry.endsWith(QLatin1String(".part"))))
                ours << QByteArray(e->d_name);
        }
        ::closedir(d);
        for (const QByteArray &entry : ours)
            ::unlinkat(dir.fd, entry.constData(), 0);
        // Whatever else the user put there keeps the folder.
        if (::rmdir(QFile::encodeName(folder).constData()) == 0)
            removed << name;
    }
    return removed;
}

QString writePdf(const QList<Page> &pages, QIODevice *device, const std::function<void(int, int)> &progress)
{
    if (pages.isEmpty())
        return QStringLiteral("the lesson has no pages");
    // One pixel to the point: a PDF page is a whole number of points, so any
    // other scale would round the page off the picture.
    constexpr int kDpi = 72;
    QPdfWriter pdf(device);
    pdf.setCreator(QStringLiteral("Vellicor"));
    pdf.setResolution(kDpi);
    QPainter painter;
    int done = 0;
    for (const Page &page : pages) {
        QImageReader reader(page.path, "png");
        const QImage picture = reader.read();
        if (picture.isNull())
            return QStringLiteral("%1: %2").arg(page.path, reader.errorString());
        // Each page as large as its picture.
        const QSizeF points(picture.width() * 72.0 / kDpi, picture.height() * 72.0 / kDpi);
        const QPageLayout layout(QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch),
                                 QPageLayout::Portrait, QMarginsF());
        if (done == 0) {
            pdf.setPageLayout(layout);
            if (!painter.begin(&pdf))
                return QStringLiteral("cannot write the PDF");
            // The board's own pixels, not a JPEG's approximation of thin ink.
            painter.setRenderHint(QPainter::LosslessImageRendering);
        } else {
            pdf.setPageLayout(layout);
            pdf.newPage();
        }
        QImage flat = picture;
        flat.setDevicePixelRatio(1);
        painter.drawImage(QRect(QPoint(0, 0), flat.size()), flat);
        ++done;
        if (progress)
            progress(done, int(pages.size()));
    }
    if (!painter.end())
        return QStringLiteral("cannot write the PDF");
    return {};
}

// Keeper ------------------------------------------------------------------

// What the keeper's thread knows of the pages it wrote: touched on that
// thread alone (one thread, in order), and before it starts.
struct Keeper::OnDisk {
    QHash<quint64, Page> pages;
};

Keeper::Keeper(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
{
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(2000);
    m_disk = std::make_shared<OnDisk>();
    for (const Page &page : list(folder).pages) {
        Slot slot;
        slot.page = page;
        slot.id = m_nextId++;
        m_disk->pages.insert(slot.id, page);
        m_slots.append(slot);
    }
}

Keeper::~Keeper()
{
    m_pool.waitForDone();
}

int Keeper::indexOf(quint64 id) const
{
    for (int i = 0; i < m_slots.size(); ++i)
        if (m_slots[i].id == id)
            return i;
    return -1;
}

QImage Keeper::picture(int index) const
{
    if (index < 0 || index >= m_slots.size())
        return {};
    const Slot &slot = m_slots[index];
    if (!slot.pending.isNull())
        return slot.pending;
    QImageReader reader(slot.page.path, "png");
    return reader.read();
}

QString Keeper::path(int index) const
{
    return index >= 0 && index < m_slots.size() && m_slots[index].pending.isNull() ? m_slots[index].page.path
                                                                                    : QString();
}

int Keeper::keep(const QImage &picture, int replacing)
{
    // What could not be written before is tried again first.
    for (Slot &slot : m_slots)
        if (slot.failed) {
            slot.failed = false;
            hand(slot.id);
        }
    int index = replacing;
    if (index < 0 || index >= m_slots.size()) {
        Slot slot;
        slot.id = m_nextId++;
        m_slots.append(slot);
        index = int(m_slots.size()) - 1;
    }
    m_slots[index].pending = picture;
    m_slots[index].failed = false;
    hand(m_slots[index].id);
    return index;
}

void Keeper::hand(quint64 id)
{
    // The picture is shared with the slot, not copied; the worker's
    // reference goes when it is written.
    QImage picture = m_slots[indexOf(id)].pending;
    const std::shared_ptr<OnDisk> disk = m_disk;
    const QString folder = m_folder;
    m_pool.start([this, id, picture, disk, folder]() mutable {
        const bool replacing = disk->pages.contains(id);
        const Page old = disk->pages.value(id);
        const Written w = writePage(folder, picture, replacing ? &old : nullptr);
        if (w.result == Written::Kept)
            disk->pages.insert(id, w.page);
        else if (w.result == Written::Identical && (!replacing || w.page.path != old.path))
            disk->pages.remove(id);
        picture = QImage();
        QMetaObject::invokeMethod(this, [this, id, w] { done(id, w); }, Qt::QueuedConnection);
    });
}

void Keeper::returnMemory()
{
#if defined(__GLIBC__)
    // The board's copy and the PNG's buffers, a screen or more each, are
    // blocks the C library keeps resident once freed (they are below its
    // largest size for a mapping of their own): a page on disk costs
    // nothing in memory. On the keeper's thread, after the write.
    m_pool.start([] { malloc_trim(0); });
#endif
}

void Keeper::done(quint64 id, const Written &w)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    // The copy goes below, or stays until it can be written.
    if (w.result != Written::Failed)
        returnMemory();
    Slot &slot = m_slots[index];
    switch (w.result) {
    case Written::Kept:
        slot.page = w.page;
        slot.pending = QImage();
        emit kept(index);
        break;
    case Written::Identical:
        if (w.page.path == slot.page.path) {
            slot.pending = QImage();
            emit kept(index);
            break;
        }
        m_slots.removeAt(index);
        emit identical(index);
        break;
    case Written::Failed:
        // Kept in memory until it can be written.
        slot.failed = true;
        emit failed(index, w.error);
        break;
    }
}

void Keeper::afterWrites(std::function<void()> work)
{
    m_pool.start(std::move(work));
}

bool Keeper::waitForWrites(int ms)
{
    const bool done = m_pool.waitForDone(ms);
    // The answers are queued for this thread: let them in.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return done;
}

} // namespace Lesson
