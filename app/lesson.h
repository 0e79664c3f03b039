#pragma once
// The lesson: every board that was drawn on, kept as a page on disk before
// it is put away or replaced, so that nothing drawn is lost.
//
// A lesson is a day's folder under the data folder,
// $XDG_DATA_HOME/vellicor/YYYY-MM-DD, and a page is a PNG there named
// "NNNN-KKKKKKKKKKKKKKKK.png": its number in the lesson and the key of its
// pixels, so that a picture kept twice is found by its name alone. Each
// page is written whole under a hidden temporary name, flushed to the disk
// and then given its name by a step that never replaces anything: a crash,
// a kill or a full disk loses at most the page being written, and two
// programs writing into one lesson at once never lose each other's pages
// (two pages of the same number are both kept, in the order of their names).
//
// Keeper carries the writing out on a thread of its own: the pointer's
// thread only hands over the picture (a copy of the board, which the worker
// lets go of once it is on disk).

#include <QDate>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace Lesson {

// $XDG_DATA_HOME/vellicor where XDG_DATA_HOME is an absolute path, else
// ~/.local/share/vellicor.
QString dataFolder();
// The lesson of `day` under `root`: root/YYYY-MM-DD.
QString lessonFolder(const QString &root, const QDate &day);

// A complete page on disk.
struct Page {
    QString path;
    int number = 0;
    QString key; // of its pixels (pictureKey), from its name
};

struct Listing {
    QList<Page> pages;   // whole pages, in order
    QStringList skipped; // page files that are not whole (cut short by a crash); left as they are
    QString error;       // why the folder could not be read; empty when it is missing or read
};

// The pages of the lesson folder `folder`, which must be a folder of its
// own: a link (to anything) or a file there is refused, never followed.
Listing list(const QString &folder);

// The lessons under `root`: their folders' names (YYYY-MM-DD), oldest first.
QStringList lessons(const QString &root);

// What names a picture's pixels: 16 hex digits of a hash of its size, its
// scale and every pixel.
QString pictureKey(const QImage &picture);

struct Written {
    enum Result { Kept, Identical, Failed };
    Result result = Failed;
    Page page;     // Kept: the page written; Identical: the page that has that picture
    QString error; // Failed: why
};

// Writes `picture` as a new page of the lesson in `folder` (made if missing,
// as is the data folder above it), or, with `replacing`, as a new version of
// that page: the new one is complete under its name before the old one
// goes. A picture some page of the folder has already is not written again.
Written writePage(const QString &folder, const QImage &picture, const Page *replacing = nullptr);

// Removes the lessons under `root` older than `days` days before `today`:
// their pages and the temporary files of pages never finished, then the
// folder if nothing else is in it. Links and files named like a lesson are
// left alone. The names of the lessons removed.
QStringList removeExpired(const QString &root, const QDate &today, int days);

// Writes the pages `pages` into `device` as a PDF, one page per picture at
// its own size (a pixel to the point: 72 to the inch); `progress` hears of each page done
// (1-based) as it goes. Empty, or why not.
QString writePdf(const QList<Page> &pages, QIODevice *device, const std::function<void(int done, int of)> &progress);

// Today's lesson as this program keeps it: the pages found on disk and
// those kept since, in order; each is written on the keeper's thread.
class Keeper : public QObject
{
    Q_OBJECT
public:
    // The lesson in `folder`; its pages on disk are listed now.
    explicit Keeper(const QString &folder, QObject *parent = nullptr);
    // Waits for the writes handed over.
    ~Keeper() override;

    QString folder() const { return m_folder; }
    // Pages of the lesson, written or being written.
    int count() const { return int(m_slots.size()); }
    // The picture of page `index`: from memory while it is being written,
    // else read from its file (null if it can no longer be read).
    QImage picture(int index) const;
    // Its file, empty while it is being written.
    QString path(int index) const;

    // Hands `picture` over as a new page, or as page `replacing`'s new
    // version; returns its index. Failed pages stay in memory and are
    // tried again with the next page kept.
    int keep(const QImage &picture, int replacing = -1);

    // Runs `work` on the keeper's thread after every write handed over so
    // far: it sees the lesson's pages as they are on disk by then.
    void afterWrites(std::function<void()> work);

    // Waits until every write handed over is done (the end of the program,
    // tests).
    bool waitForWrites(int ms = -1);

signals:
    // A page went to disk, turned out to be one the lesson had already
    // (its index then names it no more: the pages after it move up), or
    // could not be written.
    void kept(int index);
    void identical(int index);
    void failed(int index, const QString &error);

private:
    struct Slot {
        Page page;
        QImage pending; // until it is on disk
        quint64 id = 0;
        bool failed = false;
    };
    int indexOf(quint64 id) const;
    void hand(quint64 id);
    void done(quint64 id, const Written &w);
    void returnMemory();

    struct OnDisk;
    QString m_folder;
    QList<Slot> m_slots;
    std::shared_ptr<OnDisk> m_disk;
    quint64 m_nextId = 1;
    QThreadPool m_pool; // one thread: writes in the order they were handed over
};

} // namespace Lesson
