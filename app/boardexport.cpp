/*
 * Turns the board into a picture and hands it out as a PNG file or through the clipboard. compose
 * copies the canvas image and paints the visible child widgets over the copy; save and
 * copyToClipboard take any finished picture. save reports failure in its result, with the path and
 * the reason, and sets ok last.
 */
#include "app/boardexport.h"

#include "draw/canvas.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QWidget>

#include <cmath>

namespace BoardExport {

QImage compose(const Canvas &canvas, QWidget *board, QSize size, const QWidget *leaveOut)
{
    const qreal dpr = canvas.devicePixelRatio();
    // Rounded to the nearest device pixel: 101 logical pixels at a scale of 1.5 are 151.5, which
    // gives 152.
    const QSize device(int(std::lround(size.width() * dpr)), int(std::lround(size.height() * dpr)));
    // A copy of its own, so the widgets painted below never get into the canvas.
    QImage picture = canvas.image().copy(QRect(QPoint(0, 0), device));
    // Must be set before the painter starts, so that it takes the widgets' logical positions and
    // scales them.
    picture.setDevicePixelRatio(dpr);
    if (!board)
        return picture;
    // The notes are widgets over the image: each is drawn as it is painted
    // on the board, at the board's scale.
    QPainter p(&picture);
    const auto drawChildren = [&](auto &self, QWidget *parent, QPoint offset) -> void {
        for (QObject *o : parent->children()) {
            auto *w = qobject_cast<QWidget *>(o);
            if (!w || w->isWindow() || !w->isVisible() || w == leaveOut)
                continue;
            // pos() is relative to the parent, so the offsets add up on the way down through
            // nested pages.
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
    // Qt reads the user's folders (user-dirs.dirs) for this, with ~/Pictures
    // where none is named.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty())
        folder = QDir::home().filePath(QStringLiteral("Pictures"));
    return folder;
}

QString fileName(const QString &folder, const QDateTime &when)
{
    const QString stem = QStringLiteral("Vellicor ") + when.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    const QDir dir(folder);
    QString name = stem + QStringLiteral(".png");
    // The stamp only goes down to seconds, so two saves within one second meet here. The limit
    // ends the search: " (999)" is the last name formed.
    for (int n = 2; QFileInfo::exists(dir.filePath(name)) && n < 1000; ++n)
        name = stem + QStringLiteral(" (%1).png").arg(n);
    return name;
}

Saved save(const QImage &picture, const QString &folder, const QDateTime &when)
{
    Saved saved;
    // mkpath also succeeds when the folder exists already, so only a real failure ends here.
    if (!QDir().mkpath(folder)) {
        saved.path = folder;
        saved.error = QStringLiteral("cannot create the folder");
        return saved;
    }
    saved.path = QDir(folder).filePath(fileName(folder, when));
    // QSaveFile writes beside the target and renames only a complete file.
    QSaveFile file(saved.path);
    if (!file.open(QIODevice::WriteOnly)) {
        saved.error = file.errorString();
        return saved;
    }
    QImageWriter writer(&file, "png");
    if (!writer.write(picture)) {
        saved.error = writer.errorString();
        file.cancelWriting();
        return saved;
    }
    // The file gets its final name only here, so a failure at this step still counts as not saved.
    if (!file.commit()) {
        saved.error = file.errorString();
        return saved;
    }
    saved.ok = true;
    return saved;
}

void copyToClipboard(const QImage &picture)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setImage(picture);
}

} // namespace BoardExport
