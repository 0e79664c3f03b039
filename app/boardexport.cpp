#include "app/boardexport.h"

#include "draw/canvas.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QWidget>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace BoardExport {

QImage compose(const Canvas &canvas, QWidget *board, QSize size, const QList<const QWidget *> &leaveOut,
               const QList<QWidget *> &offScreen)
{
    const qreal dpr = canvas.devicePixelRatio();
    const QSize device(int(std::lround(size.width() * dpr)), int(std::lround(size.height() * dpr)));
    QImage picture = canvas.image().copy(QRect(QPoint(0, 0), device));
    picture.setDevicePixelRatio(dpr);
    if (!board)
        return picture;
    // The notes are widgets over the image: each is drawn as it is painted
    // on the board, at the board's scale.
    QPainter p(&picture);
    const auto drawChildren = [&](auto &self, QWidget *parent, QPoint offset) -> void {
        for (QObject *o : parent->children()) {
            auto *w = qobject_cast<QWidget *>(o);
            if (!w || w->isWindow() || leaveOut.contains(w))
                continue;
            // Shown on the board, or would be but for the view.
            if (parent == board ? !w->isVisible() && !offScreen.contains(w) : !w->isVisibleTo(parent))
                continue;
            const QPoint at = offset + w->pos();
            if (w->testAttribute(Qt::WA_NoSystemBackground) && !w->autoFillBackground()) {
                // A transparent page of notes: only what is on it.
                self(self, w, at);
                continue;
            }
            w->render(&p, at, QRegion(), QWidget::DrawChildren);
        }
    };
    drawChildren(drawChildren, board, QPoint());
    return picture;
}

QString picturesFolder()
{
    // XDG_PICTURES_DIR set for this run is the user's choice over the one
    // kept in user-dirs.dirs. Only an absolute path counts, as the XDG base
    // directory variables treat a relative one: it is no folder of the
    // user's (it would be made under wherever the program was started) and
    // guessing one (under $HOME) could make a folder nobody looks in.
    const QString chosen = qEnvironmentVariable("XDG_PICTURES_DIR");
    if (chosen.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(chosen);
    // Qt reads the user's folders (user-dirs.dirs) for this, with ~/Pictures
    // where none is named.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty())
        folder = QDir::home().filePath(QStringLiteral("Pictures"));
    return folder;
}

QString fileName(const QDateTime &when, int n, const QString &suffix)
{
    const QString stem = QStringLiteral("Vellicor ") + when.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    return n <= 1 ? stem + QLatin1Char('.') + suffix : stem + QStringLiteral(" (%1).").arg(n) + suffix;
}

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Gives the complete file `from` the name `to` unless `to` names anything
// already (a link too, even one to nothing): 0, or the error (EEXIST when
// taken). Nothing is followed or replaced.
int giveName(const QByteArray &from, const QByteArray &to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Filesystems (or kernels) without it answer EINVAL (or ENOSYS): a hard
    // link refuses an existing name just as well.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

} // namespace

namespace {

// Writes a file whole under a hidden temporary name in `folder`, then gives
// it the first of `names` (1, 2, ...) that nothing has; `names` returns an
// empty path when there is no more to try.
Saved saveNamed(const std::function<QString(QIODevice &)> &write, const QString &folder,
                const std::function<QString(int)> &names)
{
    Saved saved;
    const QDir dir(folder);
    saved.path = names(1);
    if (!QDir().mkpath(folder)) {
        saved.path = folder;
        saved.error = QStringLiteral("cannot create the folder");
        return saved;
    }
    // The file is written whole under a hidden temporary name in the
    // folder, then given its name: a run ended meanwhile leaves no part of
    // a file under a picture's name. The temporary file is new (nothing
    // that was there is opened) and made as any new file of the user's.
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = QFile::encodeName(
            dir.filePath(QStringLiteral(".Vellicor-%1.part").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))));
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        saved.error = errorText(errno);
        return saved;
    }
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(temporary.constData());
        saved.error = file.errorString();
        return saved;
    }
    saved.error = write(file);
    if (saved.error.isEmpty() && !file.flush())
        saved.error = file.errorString();
    else if (saved.error.isEmpty() && ::fsync(file.handle()) != 0)
        saved.error = errorText(errno);
    file.close();
    if (saved.error.isEmpty() && file.error() != QFileDevice::NoError)
        saved.error = file.errorString();
    if (!saved.error.isEmpty()) {
        ::unlink(temporary.constData());
        return saved;
    }
    // The first free name: a name is free only if giving it succeeds, so
    // nothing that comes there meanwhile is replaced.
    for (int n = 1;; ++n) {
        const QString path = names(n);
        if (path.isEmpty())
            break;
        saved.path = path;
        const int error = giveName(temporary, QFile::encodeName(saved.path));
        if (error == 0) {
            saved.ok = true;
            return saved;
        }
        if (error != EEXIST) {
            saved.error = errorText(error);
            break;
        }
    }
    if (saved.error.isEmpty())
        saved.error = names(2).isEmpty() ? QString::fromLocal8Bit(std::strerror(EEXIST)) : QStringLiteral("no free name");
    ::unlink(temporary.constData());
    return saved;
}

} // namespace

Saved saveWith(const std::function<QString(QIODevice &)> &write, const QString &folder, const QDateTime &when,
               const QString &suffix)
{
    const QDir dir(folder);
    return saveNamed(write, folder,
                     [&](int n) { return n < 1000 ? dir.filePath(fileName(when, n, suffix)) : QString(); });
}

Saved saveAs(const std::function<QString(QIODevice &)> &write, const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    return saveNamed(write, QFileInfo(absolute).path(), [&](int n) { return n == 1 ? absolute : QString(); });
}

Saved save(const QImage &picture, const QString &folder, const QDateTime &when)
{
    return saveWith(
        [&](QIODevice &file) {
            QImageWriter writer(&file, "png");
            return writer.write(picture) ? QString() : writer.errorString();
        },
        folder, when, QStringLiteral("png"));
}

void copyToClipboard(const QImage &picture)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setImage(picture);
}

} // namespace BoardExport
