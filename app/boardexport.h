#pragma once
// Keeping and sharing the board: the picture as it shows (the frozen screen,
// the figures and the notes) at the monitor's own resolution, written as a
// PNG into the user's pictures folder or put on the clipboard.

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>

class QIODevice;

class Canvas;
class QWidget;

namespace BoardExport {

// The board's picture: `size` logical pixels of the image, with the visible
// child widgets of `board` (the notes, the open editor) drawn over it, and
// none of `leaveOut` (what the board shows about itself: a notice, the
// pen's size, its palette). The children `offScreen` count as visible though
// hidden: the pages of notes that the zoomed view shows in their place.
QImage compose(const Canvas &canvas, QWidget *board, QSize size, const QList<const QWidget *> &leaveOut = {},
               const QList<QWidget *> &offScreen = {});

// The pictures folder: $XDG_PICTURES_DIR where set to an absolute path,
// else XDG_PICTURES_DIR of the user's folders (user-dirs.dirs), else
// ~/Pictures.
QString picturesFolder();

// "Vellicor YYYY-MM-DD HH-MM-SS.png" for `when`; the `n`th name of that time
// has " (n)" added: " (2)", " (3)", ... `suffix` in place of png for other
// kinds of file (the lesson's PDF).
QString fileName(const QDateTime &when, int n = 1, const QString &suffix = QStringLiteral("png"));

struct Saved {
    bool ok = false;
    QString path;  // where it went, or would have gone
    QString error; // why not
};

// Writes `picture` into `folder` (made if missing) under the first name of
// its time that nothing in the folder has (a link counts, even one to
// nothing). Written to a temporary file that takes that name when complete,
// by a step that fails rather than follow or replace what is there: a
// failure leaves nothing behind.
Saved save(const QImage &picture, const QString &folder, const QDateTime &when);
// The same for any file: `write` fills the temporary file and says why
// it could not (empty when it did), and the file is named with `suffix`.
Saved saveWith(const std::function<QString(QIODevice &)> &write, const QString &folder, const QDateTime &when,
               const QString &suffix);
// The same under the exact path `path`: refused when anything has that name.
Saved saveAs(const std::function<QString(QIODevice &)> &write, const QString &path);

// Puts `picture` on the clipboard; it stays there while the program runs.
void copyToClipboard(const QImage &picture);

} // namespace BoardExport
