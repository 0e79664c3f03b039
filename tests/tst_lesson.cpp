// The lesson: boards kept as pages on disk before Esc or the clear key takes
// them, written whole or not at all, found again after a crash, expired,
// kept once, and shown again with PageUp and PageDown.
#include "app/form1.h"
#include "app/lesson.h"
#include "app/notes.h"
#include "draw/colors.h"
#include "options/module1.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>

#include <unistd.h>

namespace {

// The colours stay apart by arithmetic: blue is n * 31 % 256 and 31 is odd, so two numbers from 0
// to 255 never share a blue. For n = 1 the fill is (27, 237, 31) with the white block at (1, 1).
// Tests that need distinct pages count on this, since two equal pictures would be kept as one
// page.
QImage numbered(int n, QSize size = QSize(320, 200))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(qRgb(20 + n * 7 % 200, 250 - n * 13 % 200, n * 31 % 256));
    QPainter p(&image);
    p.fillRect(QRect(n % 300, n % 180, 17, 11), Qt::white);
    return image;
}

// Hidden and System are asked for so that a leftover dot file or a dangling link shows up as well;
// a plain file listing would pass over both. Sorted by name, which lets callers compare the result
// with an exact list.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Makes a cut copy of a page. When `bytes` is more than the file holds, the whole file is copied
// and that still counts as success. Both files are closed on return, so the copy is complete on
// disk before a caller lists the folder.
bool writePrefix(const QString &from, const QString &to, qint64 bytes)
{
    QFile in(from), out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    return out.write(in.read(bytes)) == qMin(bytes, in.size());
}

} // namespace

// Two groups of tests share one throwaway home. The first calls the Lesson functions and Keeper
// directly and then looks at the files; the second drives a real Form1 with keys and mouse and
// compares what it showed with the pages on disk. Qt Test runs init() before and cleanup() after
// every data row, so each row begins with no lesson at all. Writes may still be under way after a
// keep, so tests call waitForWrites() before they read the folder.
class LessonTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void pageWrittenWholeAndReplaced();
    void listingSkipsCutPages_data();
    void listingSkipsCutPages();
    void refusesLinksAndFiles_data();
    void refusesLinksAndFiles();
    void identicalPictureKeptOnce();
    void expiredLessonsGo_data();
    void expiredLessonsGo();
    void twoWritersLoseNothing();
    void failedPageHeldUntilWritten();
    void twoHundredPages();
    void commandLineListsAndExports();

    void boardKeptWhenPutAway_data();
    void boardKeptWhenPutAway();
    void pageUpShowsTheBoardAsItWas();
    void pageKeysLeaveTheNoteEditorAlone_data();
    void pageKeysLeaveTheNoteEditorAlone();
    void sheetsKeptAsTheyAreLeft_data();
    void sheetsKeptAsTheyAreLeft();
    void highlighterAndEraserOnAPage();

private:
    // The board tests read this folder after the form has written to it, so it has to be the one
    // the form picks for today. It is worked out at each call, after init() has pointed the
    // environment at the new home.
    QString lessonFolder() const { return Lesson::lessonFolder(Lesson::dataFolder(), QDate::currentDate()); }
    // A grab takes in child widgets too, so a visible notice or note editor would be in the
    // picture. The format is made the same as that of the decoded pages, because images of
    // different formats do not compare equal.
    QImage shown(Form1 &form) { return form.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    void stroke(Form1 &form, QPoint from, QPoint to);

    // Owns the directory that stands in for the user's home; letting go of it deletes everything a
    // test wrote.
    std::unique_ptr<QTemporaryDir> m_home;
};

// The environment has to be set before anything asks for the data folder, or a test would write
// into the real home of whoever runs it. Programs started with QProcess inherit these values,
// which is how the command line test and its child process come to the same lesson.
void LessonTest::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    qputenv("HOME", m_home->path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (m_home->path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (m_home->path() + QStringLiteral("/.config")).toLocal8Bit());
}

// Runs after a failed test as well, so a row that stops half way leaves nothing for the next one
// to find.
void LessonTest::cleanup()
{
    m_home.reset();
}

// Draws with Shift held from press to release, in one single move. Coordinates are those of the
// form.
void LessonTest::stroke(Form1 &form, QPoint from, QPoint to)
{
    QTest::mousePress(&form, Qt::LeftButton, Qt::ShiftModifier, from);
    // The move is built by hand because QTest::mouseMove takes no modifiers. No button caused the
    // event, hence NoButton, but the left one is still down, hence LeftButton in the second place.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), form.mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::ShiftModifier);
    QApplication::sendEvent(&form, &move);
    QTest::mouseRelease(&form, Qt::LeftButton, Qt::ShiftModifier, to);
}

void LessonTest::pageWrittenWholeAndReplaced()
{
    const QString folder = lessonFolder();
    const QImage first = numbered(1), second = numbered(2);
    const Lesson::Written a = Lesson::writePage(folder, first);
    QCOMPARE(a.result, Lesson::Written::Kept);
    // Read back and brought to RGB32 first: the decoder may choose another format, and the
    // comparison should be about pixels alone.
    QCOMPARE(QImage(a.page.path, "png").convertToFormat(QImage::Format_RGB32), first);
    const Lesson::Written b = Lesson::writePage(folder, second);
    QCOMPARE(b.page.number, a.page.number + 1);
    // Nothing but the pages: no temporary file stays behind.
    QCOMPARE(entries(folder), (QStringList{QFileInfo(a.page.path).fileName(), QFileInfo(b.page.path).fileName()}));

    // Drawn on again: the page keeps its place in the lesson, the old
    // version goes once the new one is there.
    const QImage redrawn = numbered(3);
    // Passing the old page makes this a replacement, not a new page. Only the number is promised
    // to stay the same, so the test compares numbers here and takes the path from the result, not
    // from `a`.
    const Lesson::Written c = Lesson::writePage(folder, redrawn, &a.page);
    QCOMPARE(c.result, Lesson::Written::Kept);
    QCOMPARE(c.page.number, a.page.number);
    const Lesson::Listing listing = Lesson::list(folder);
    QCOMPARE(listing.pages.size(), 2);
    QCOMPARE(listing.pages[0].path, c.page.path);
    QCOMPARE(QImage(listing.pages[0].path, "png").convertToFormat(QImage::Format_RGB32), redrawn);
    QCOMPARE(QImage(listing.pages[1].path, "png").convertToFormat(QImage::Format_RGB32), second);
    // Still two files after three writes: the version that was replaced is gone from the disk, not
    // merely left out of the listing.
    QCOMPARE(entries(folder).size(), 2);
}

// The cut length is size * share - shortBy. The second row gives 0 - (-8) = 8 bytes, the length of
// the PNG signature; the last gives size - 12, the whole file without its closing IEND chunk. In
// the last two rows every pixel is still in the file, yet the page must be skipped, so being able
// to decode the picture is not enough.
void LessonTest::listingSkipsCutPages_data()
{
    // The cut page keeps this share of the whole one's bytes, less `shortBy`.
    QTest::addColumn<double>("share");
    QTest::addColumn<int>("shortBy");
    QTest::newRow("empty") << 0.0 << 0;
    QTest::newRow("signature only") << 0.0 << -8;
    QTest::newRow("half") << 0.5 << 0;
    QTest::newRow("all but the last byte") << 1.0 << 1;
    QTest::newRow("all but the end chunk") << 1.0 << 12;
}

void LessonTest::listingSkipsCutPages()
{
    QFETCH(double, share);
    QFETCH(int, shortBy);
    const QString folder = lessonFolder();
    const Lesson::Written a = Lesson::writePage(folder, numbered(1, QSize(400, 300)));
    const Lesson::Written b = Lesson::writePage(folder, numbered(2, QSize(400, 300)));
    QCOMPARE(b.result, Lesson::Written::Kept);
    // A page as a crash mid-write on a filesystem without ordered writes
    // could leave it, under a page's name.
    const QString cut = QDir(folder).filePath(QStringLiteral("0003-0123456789abcdef.png"));
    const qint64 size = QFileInfo(b.page.path).size();
    QVERIFY(writePrefix(b.page.path, cut, qint64(double(size) * share) - shortBy));

    const Lesson::Listing listing = Lesson::list(folder);
    QCOMPARE(listing.pages.size(), 2);
    QCOMPARE(listing.pages[0].path, a.page.path);
    QCOMPARE(listing.pages[1].path, b.page.path);
    // A cut page is reported by its full path and is not an error of the listing: the good pages
    // around it are still returned and `error` stays empty.
    QCOMPARE(listing.skipped, QStringList{cut});
    QVERIFY(listing.error.isEmpty());
    // Never deleted; and the next page comes after it all the same.
    QVERIFY(QFileInfo::exists(cut));
    const Lesson::Written c = Lesson::writePage(folder, numbered(4));
    QCOMPARE(c.result, Lesson::Written::Kept);
    QVERIFY(QFileInfo::exists(cut));
    QCOMPARE(Lesson::list(folder).pages.size(), 3);
}

void LessonTest::refusesLinksAndFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to a folder") << QStringLiteral("link");
    QTest::newRow("link to nothing") << QStringLiteral("dangling");
    QTest::newRow("file") << QStringLiteral("file");
}

// A page may only go into a real folder. Each row puts something else under the day's name first,
// then checks that writing and listing both refuse and that whatever was there is untouched.
void LessonTest::refusesLinksAndFiles()
{
    QFETCH(QString, kind);
    const QString folder = lessonFolder();
    const QString elsewhere = m_home->filePath(QStringLiteral("elsewhere"));
    // Only the parent is made, which leaves the day's own name free for the link or the file.
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    if (kind == QLatin1String("link")) {
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, folder));
    } else if (kind == QLatin1String("dangling")) {
        // Here the target does not exist. A write that followed the link would have to create it,
        // and the check on `elsewhere` below would then find a folder with a page in it.
        QVERIFY(QFile::link(elsewhere, folder));
    } else {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a note of the user's\n");
    }
    const Lesson::Written w = Lesson::writePage(folder, numbered(1));
    QCOMPARE(w.result, Lesson::Written::Failed);
    // The message has to name the folder, so the user can tell what is in the way.
    QVERIFY2(w.error.contains(folder), qPrintable(w.error));
    QVERIFY2(!Lesson::list(folder).error.isEmpty(), "a link or a file listed as a lesson");
    // Not followed: nothing went where it points.
    QVERIFY(!QFileInfo(elsewhere).isDir() || entries(elsewhere).isEmpty());
    if (kind == QLatin1String("file")) {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("a note of the user's\n"));
    }
}

void LessonTest::identicalPictureKeptOnce()
{
    const QString folder = lessonFolder();
    const QImage picture = numbered(5);
    const Lesson::Written a = Lesson::writePage(folder, picture);
    // A different page in between shows that a repeat is looked for in the whole lesson and not
    // just against the last page.
    const Lesson::Written b = Lesson::writePage(folder, numbered(6));
    QImage copy = picture.copy(); // other memory, same pixels
    const Lesson::Written again = Lesson::writePage(folder, copy);
    // A repeat is no failure: the caller gets the page that already holds the picture, and no file
    // is added.
    QCOMPARE(again.result, Lesson::Written::Identical);
    QCOMPARE(again.page.path, a.page.path);
    QCOMPARE(Lesson::list(folder).pages.size(), 2);
    // One pixel apart is another page.
    copy.setPixel(0, 0, qRgb(1, 2, 3));
    QCOMPARE(Lesson::writePage(folder, copy).result, Lesson::Written::Kept);
    QCOMPARE(Lesson::list(folder).pages.size(), 3);
    Q_UNUSED(b);
}

// The limit itself is still kept: with 30 days, age 30 stays and age 31 goes.
void LessonTest::expiredLessonsGo_data()
{
    QTest::addColumn<int>("days");
    QTest::addColumn<QList<int>>("ages");    // of the lessons on disk, days before today
    QTest::addColumn<QList<int>>("remaining");
    QTest::newRow("30 days") << 30 << QList<int>{0, 29, 30, 31, 400} << QList<int>{0, 29, 30};
    QTest::newRow("1 day") << 1 << QList<int>{0, 1, 2} << QList<int>{0, 1};
    QTest::newRow("none old") << 7 << QList<int>{3, 5} << QList<int>{3, 5};
}

// The date is handed in, so the outcome does not depend on the clock. With today at 2026-03-15 and
// 30 days, the lesson of 2026-02-13 stays and that of 2026-02-12 is removed.
void LessonTest::expiredLessonsGo()
{
    QFETCH(int, days);
    QFETCH(QList<int>, ages);
    QFETCH(QList<int>, remaining);
    const QString root = Lesson::dataFolder();
    const QDate today(2026, 3, 15);
    for (int age : ages)
        QCOMPARE(Lesson::writePage(Lesson::lessonFolder(root, today.addDays(-age)), numbered(age)).result,
                 Lesson::Written::Kept);
    // Named like a lesson but no folder of the program's: left alone, as is
    // an old lesson the user put a file of their own into.
    const QString linked = Lesson::lessonFolder(root, today.addDays(-1000));
    // The link points at the test's own home. A removal that followed it would take the whole
    // directory along, which the last check of this test would notice.
    QVERIFY(QFile::link(m_home->path(), linked));
    const QString mixed = Lesson::lessonFolder(root, today.addDays(-2000));
    QCOMPARE(Lesson::writePage(mixed, numbered(9)).result, Lesson::Written::Kept);
    QFile own(QDir(mixed).filePath(QStringLiteral("notes.txt")));
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.close();

    Lesson::removeExpired(root, today, days);
    QStringList expected;
    for (int age : remaining)
        expected << today.addDays(-age).toString(QStringLiteral("yyyy-MM-dd"));
    // The mixed folder is still listed as a lesson, the link is not; that one is checked by itself
    // below. Sorting by name is sorting by date here, so the mixed folder, being the oldest, comes
    // first.
    expected << QFileInfo(mixed).fileName();
    expected.sort();
    QCOMPARE(Lesson::lessons(root), expected);
    QVERIFY(QFileInfo(linked).isSymLink());
    QVERIFY(QFileInfo::exists(own.fileName()));
    QVERIFY(QFileInfo::exists(m_home->path()));
}

void LessonTest::twoWritersLoseNothing()
{
    // Two programs (on two displays) keeping pages into one lesson at once.
    const QString folder = lessonFolder();
    constexpr int kEach = 12;
    // Each keeper has only the folder in common with the other, as two programs would. Their keeps
    // are interleaved so that both are after the next free page number at the same time.
    Lesson::Keeper one(folder), two(folder);
    for (int i = 0; i < kEach; ++i) {
        one.keep(numbered(i));
        two.keep(numbered(100 + i));
    }
    QVERIFY(one.waitForWrites(30000));
    QVERIFY(two.waitForWrites(30000));
    const Lesson::Listing listing = Lesson::list(folder);
    QCOMPARE(listing.pages.size(), 2 * kEach);
    // Which keeper gets which number depends on timing, so pictures are looked up by key and not
    // by position. The count of 24 together with 24 distinct keys found means that no page
    // overwrote another.
    QSet<QString> keys;
    for (const Lesson::Page &page : listing.pages) {
        const QImage image(page.path, "png");
        QVERIFY2(!image.isNull(), qPrintable(page.path));
        keys << Lesson::pictureKey(image.convertToFormat(QImage::Format_RGB32));
    }
    for (int i = 0; i < kEach; ++i) {
        QVERIFY(keys.contains(Lesson::pictureKey(numbered(i))));
        QVERIFY(keys.contains(Lesson::pictureKey(numbered(100 + i))));
    }
    // Hidden files are in the list too, so an unfinished file would be seen whatever its name
    // begins with.
    QVERIFY(!entries(folder).join(QLatin1Char(' ')).contains(QLatin1String(".part")));
}

void LessonTest::failedPageHeldUntilWritten()
{
    // The day's folder cannot be made (a file has its name): the page stays
    // in memory, shows when asked for, and goes to disk with the next one
    // once the way is clear.
    const QString folder = lessonFolder();
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    {
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    Lesson::Keeper keeper(folder);
    QSignalSpy failed(&keeper, &Lesson::Keeper::failed);
    const QImage first = numbered(1);
    // The index is given out at once and does not wait for the disk, so a page has its place even
    // when its write fails.
    QCOMPARE(keeper.keep(first), 0);
    // True means that no write is outstanding, not that the writes succeeded. The failure comes
    // through the signal, which has arrived by the time this returns.
    QVERIFY(keeper.waitForWrites(10000));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(keeper.picture(0), first);

    QVERIFY(QFile::remove(folder));
    // Nothing retries the first page explicitly: keeping the second one is what sends both. The
    // held page must go first, or the order on disk would differ from the order of keeping.
    QCOMPARE(keeper.keep(numbered(2)), 1);
    QVERIFY(keeper.waitForWrites(10000));
    const Lesson::Listing listing = Lesson::list(folder);
    QCOMPARE(listing.pages.size(), 2);
    QCOMPARE(QImage(listing.pages[0].path, "png").convertToFormat(QImage::Format_RGB32), first);
    // Once written, the held page answers with its file like any other page.
    QCOMPARE(keeper.path(0), listing.pages[0].path);
}

// At 64x48 the white block falls outside the picture from i = 48 on, so the fill colour alone
// tells those pages apart. Its blue repeats only after 256 pages, so none of the 200 is taken for
// a repeat.
void LessonTest::twoHundredPages()
{
    const QString folder = lessonFolder();
    constexpr int kPages = 200;
    {
        Lesson::Keeper keeper(folder);
        for (int i = 0; i < kPages; ++i)
            QCOMPARE(keeper.keep(numbered(i, QSize(64, 48))), i);
        QVERIFY(keeper.waitForWrites(60000));
    }
    // A later start finds them all, in the order they were kept.
    Lesson::Keeper later(folder);
    QCOMPARE(later.count(), kPages);
    const Lesson::Listing listing = Lesson::list(folder);
    for (int i = 0; i < kPages; ++i) {
        // Indexes in a keeper start at 0, page numbers on disk at 1.
        QCOMPARE(listing.pages[i].number, i + 1);
        QCOMPARE(later.picture(i).convertToFormat(QImage::Format_RGB32), numbered(i, QSize(64, 48)));
    }
}

void LessonTest::commandLineListsAndExports()
{
    const QString folder = lessonFolder();
    const Lesson::Written a = Lesson::writePage(folder, numbered(1, QSize(300, 200)));
    const Lesson::Written b = Lesson::writePage(folder, numbered(2, QSize(500, 400)));
    const QString cut = QDir(folder).filePath(QStringLiteral("0003-0123456789abcdef.png"));
    QVERIFY(writePrefix(b.page.path, cut, 100));
    // Runs the real program and waits for it to end. A start that fails or a run over 30 seconds
    // gives -1, which matches no expected exit code; `out` and `err` then still hold the text of
    // the run before.
    const auto run = [](const QStringList &arguments, QByteArray *out, QByteArray *err) {
        QProcess p;
        p.start(QStringLiteral(VELLICOR_EXE), arguments);
        if (!p.waitForFinished(30000))
            return -1;
        *out = p.readAllStandardOutput();
        *err = p.readAllStandardError();
        return p.exitCode();
    };
    QByteArray out, err;
    // A page that is not whole does not make the command fail: it is left out of the count of 2
    // and named with its path instead.
    QCOMPARE(run({QStringLiteral("--lesson")}, &out, &err), 0);
    QVERIFY2(out.contains("2 pages") && out.contains("300x200") && out.contains("500x400"), out.constData());
    QVERIFY2(out.contains(QFile::encodeName(cut)) && out.contains("not whole"), out.constData());

    const QString pdf = m_home->filePath(QStringLiteral("handout.pdf"));
    QCOMPARE(run({QStringLiteral("--export-lesson"), pdf}, &out, &err), 0);
    // Progress goes to the error stream, and the cut page is not counted there either.
    QVERIFY2(err.contains("page 1 of 2") && err.contains("page 2 of 2"), err.constData());
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QVERIFY(written.startsWith("%PDF"));
    // Its pages at their own sizes, a pixel to the point.
    QVERIFY(written.contains("/MediaBox [0 0 300.000000 200.000000]"));
    QVERIFY(written.contains("/MediaBox [0 0 500.000000 400.000000]"));
    // Never over a file.
    QCOMPARE(run({QStringLiteral("--export-lesson"), pdf}, &out, &err), 1);
    file.seek(0);
    QCOMPARE(file.readAll(), written);
    QVERIFY(QFileInfo::exists(cut));
    Q_UNUSED(a);
}

void LessonTest::boardKeptWhenPutAway_data()
{
    QTest::addColumn<QString>("drawn");
    QTest::addColumn<QString>("leave");
    QTest::addColumn<bool>("kept");
    QTest::newRow("line, Esc") << QStringLiteral("line") << QStringLiteral("esc") << true;
    QTest::newRow("note, Esc") << QStringLiteral("note") << QStringLiteral("esc") << true;
    QTest::newRow("line, clear key") << QStringLiteral("line") << QStringLiteral("clear") << true;
    QTest::newRow("nothing, Esc") << QString() << QStringLiteral("esc") << false;
    QTest::newRow("line taken back, Esc") << QStringLiteral("undone") << QStringLiteral("esc") << false;
    QTest::newRow("nothing, clear key") << QString() << QStringLiteral("clear") << false;
}

// The picture of the board just before the key is the measure: the page on disk must match it
// pixel for pixel, whether a line or a note was drawn. Where nothing is left on the board,
// including a line undone with Ctrl+Z, no page may appear.
void LessonTest::boardKeptWhenPutAway()
{
    QFETCH(QString, drawn);
    QFETCH(QString, leave);
    QFETCH(bool, kept);
    auto board = TestSupport::makeBoard(TestSupport::patternPicture());
    Form1 &form = *board.form;
    QVERIFY(TestSupport::showAndFreeze(form));
    if (drawn == QLatin1String("note")) {
        TestSupport::placeNote(form, QPoint(120, 90), QStringLiteral("abc"));
    } else if (!drawn.isEmpty()) {
        stroke(form, QPoint(40, 50), QPoint(300, 220));
        if (drawn == QLatin1String("undone"))
            QTest::keyClick(&form, Qt::Key_Z, Qt::ControlModifier);
    }
    QCoreApplication::processEvents();
    // Has to be taken before the key is sent, since both keys take the board away.
    const QImage before = shown(form);
    if (leave == QLatin1String("esc"))
        QTest::keyClick(&form, Qt::Key_Escape);
    else
        QTest::keyClick(&form, Qt::Key_QuoteLeft);
    QVERIFY(form.lesson().waitForWrites(20000));
    const Lesson::Listing listing = Lesson::list(lessonFolder());
    if (!kept) {
        // Nothing is written while no board has been drawn on.
        QVERIFY2(!QFileInfo::exists(Lesson::dataFolder()), qPrintable(Lesson::dataFolder()));
        return;
    }
    QCOMPARE(listing.pages.size(), 1);
    QCOMPARE(QImage(listing.pages[0].path, "png").convertToFormat(QImage::Format_RGB32), before);
}

// Page indexes here start at 0, in the order the boards were put away. The steps build on each
// other: two pages are made, the first is redrawn in place, then the menu and a second form must
// both see that result.
void LessonTest::pageUpShowsTheBoardAsItWas()
{
    auto board = TestSupport::makeBoard(TestSupport::patternPicture());
    Form1 &form = *board.form;
    QVERIFY(TestSupport::showAndFreeze(form));
    stroke(form, QPoint(40, 50), QPoint(300, 220));
    TestSupport::placeNote(form, QPoint(200, 60), QStringLiteral("xy"));
    QCoreApplication::processEvents();
    const QImage first = shown(form);
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(TestSupport::freezeBoard(form));
    stroke(form, QPoint(500, 300), QPoint(100, 400));
    QCoreApplication::processEvents();
    const QImage second = shown(form);

    // Straight away, while the first page may still be on its way to disk.
    QTest::keyClick(&form, Qt::Key_PageUp);
    QCOMPARE(form.pageShown(), 0);
    // The note typed on the first board is now pixels of the page; opening the page brings back no
    // editable note.
    QVERIFY(form.notes().count() == 0);
    const QString notice = form.noticeText();
    QVERIFY2(notice.contains(QLatin1String("1")) && notice.contains(QLatin1String("2")), qPrintable(notice));
    // The notice is the board's own word, never part of a page.
    form.findChild<QLabel *>(QStringLiteral("notice"))->hide();
    QCOMPARE(shown(form), first);
    QTest::keyClick(&form, Qt::Key_PageDown);
    QCOMPARE(form.pageShown(), 1);
    form.findChild<QLabel *>(QStringLiteral("notice"))->hide();
    QCOMPARE(shown(form), second);

    // Back on the first page, drawn on again: leaving keeps it in its place.
    QTest::keyClick(&form, Qt::Key_PageUp);
    stroke(form, QPoint(10, 300), QPoint(400, 310));
    QCoreApplication::processEvents();
    form.findChild<QLabel *>(QStringLiteral("notice"))->hide();
    const QImage redrawn = shown(form);
    QVERIFY(redrawn != first);
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(form.lesson().waitForWrites(20000));
    const Lesson::Listing listing = Lesson::list(lessonFolder());
    QCOMPARE(listing.pages.size(), 2);
    QCOMPARE(QImage(listing.pages[0].path, "png").convertToFormat(QImage::Format_RGB32), redrawn);
    QCOMPARE(QImage(listing.pages[1].path, "png").convertToFormat(QImage::Format_RGB32), second);

    // Ctrl+P on a new board lists the pages; choosing the first opens it.
    QVERIFY(TestSupport::freezeBoard(form));
    // The key click returns with the menu still open, so the test can find it and trigger an entry
    // itself.
    QTest::keyClick(&form, Qt::Key_P, Qt::ControlModifier);
    auto *menu = form.findChild<QMenu *>(QStringLiteral("pages"));
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 2);
    menu->actions().first()->trigger();
    QCOMPARE(form.pageShown(), 0);
    form.findChild<QLabel *>(QStringLiteral("notice"))->hide();
    QCOMPARE(shown(form), redrawn);

    // A start after this one finds the lesson.
    board.form.reset();
    auto later = TestSupport::makeBoard(TestSupport::patternPicture());
    QVERIFY(TestSupport::showAndFreeze(*later.form));
    QTest::keyClick(later.form.get(), Qt::Key_PageUp);
    QCOMPARE(later.form->pageShown(), 1);
    later.form->findChild<QLabel *>(QStringLiteral("notice"))->hide();
    QCOMPARE(shown(*later.form), second);
}

void LessonTest::pageKeysLeaveTheNoteEditorAlone_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("lists"); // on the board: lists the pages, else keeps the board
    QTest::newRow("PageUp") << int(Qt::Key_PageUp) << int(Qt::NoModifier) << false;
    QTest::newRow("PageDown") << int(Qt::Key_PageDown) << int(Qt::NoModifier) << false;
    QTest::newRow("Ctrl+P") << int(Qt::Key_P) << int(Qt::ControlModifier) << true;
    QTest::newRow("Ctrl+Shift+S") << int(Qt::Key_S) << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
}

// Each key is sent twice, first to the open note editor and then to the board. The second half
// proves that the key does have an effect, without which the first half would pass for a key that
// does nothing.
void LessonTest::pageKeysLeaveTheNoteEditorAlone()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, lists);
    auto board = TestSupport::makeBoard(TestSupport::patternPicture());
    Form1 &form = *board.form;
    QVERIFY(TestSupport::showAndFreeze(form));
    // A page to go back to, and ink on the board.
    stroke(form, QPoint(40, 50), QPoint(300, 220));
    // The clear key makes the first page, so the count is 1 from here on; the ink drawn next is
    // not kept yet and would make it 2.
    QTest::keyClick(&form, Qt::Key_QuoteLeft);
    stroke(form, QPoint(60, 50), QPoint(200, 220));
    QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(300, 300));
    QLineEdit *editor = form.notes().Text1;
    QVERIFY(editor->isVisible());
    QTest::keyClick(editor, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(form.lesson().waitForWrites(20000));
    // -1 stands for a board that is no page of the lesson. Had the key got through to the board,
    // the page shown, the count or the menu would differ.
    QCOMPARE(form.pageShown(), -1);
    QCOMPARE(form.lesson().count(), 1);
    QVERIFY(!form.findChild<QMenu *>(QStringLiteral("pages")));
    QVERIFY(editor->isVisible());

    // The same key on the board does its work.
    editor->hide();
    form.setFocus();
    QTest::keyClick(&form, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCoreApplication::processEvents();
    QVERIFY(form.lesson().waitForWrites(20000));
    if (lists)
        QVERIFY(form.findChild<QMenu *>(QStringLiteral("pages")));
    else
        QCOMPARE(form.lesson().count(), 2);
}

void LessonTest::sheetsKeptAsTheyAreLeft_data()
{
    // What the user does, a letter each: f a stroke, w W, b K, e Esc. The
    // board is looked at before each w, b and e; then the pages the lesson
    // must hold, in order, each as the board was at that look (0: the
    // first look).
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<int>>("pages");
    QTest::newRow("the screen and the white board, each as left") << "fwfw" << QList<int>{0, 1};
    QTest::newRow("a bare white board, left: nothing") << "ww" << QList<int>{};
    QTest::newRow("a bare white board, Esc: nothing") << "we" << QList<int>{};
    // Looks are counted from 0 at each w, b or e. In "wfwwfw" look 1 is the white board with one
    // stroke and look 3 the same board with two; it keeps its one place and the later picture, so
    // the lesson is {3}.
    QTest::newRow("the white board left again after more ink: replaced") << "wfwwfw" << QList<int>{3};
    QTest::newRow("Esc on the white board: each once") << "fwfe" << QList<int>{0, 1};
    QTest::newRow("to and fro unchanged, then Esc: each once") << "fwfwwe" << QList<int>{0, 1};
    // The screen is left at look 0, the white board at look 1, the screen again at look 2. The
    // screen's page is replaced where it stands, so the order is {2, 1} and not {1, 2}.
    QTest::newRow("the screen drawn on again: replaced") << "fwfwfe" << QList<int>{2, 1};
    QTest::newRow("the screen, the black board, the white board") << "fbfwfe" << QList<int>{0, 1, 2};
}

void LessonTest::sheetsKeptAsTheyAreLeft()
{
    QFETCH(QString, script);
    QFETCH(QList<int>, pages);
    auto board = TestSupport::makeBoard(TestSupport::patternPicture());
    Form1 &form = *board.form;
    QVERIFY(TestSupport::showAndFreeze(form));
    QList<QImage> looks;
    int strokes = 0;
    for (const QChar step : script) {
        // The look comes before the key, because the key is what puts the sheet away.
        if (step != QLatin1Char('f')) {
            QCoreApplication::processEvents();
            looks.append(shown(form));
        }
        switch (step.unicode()) {
        case 'f':
            // Every stroke takes another line, the first (40, 50) to (300, 120), the second (100,
            // 50) to (300, 190). A repeated line could leave a sheet unchanged, and a replaced
            // page would then look like the old one.
            stroke(form, QPoint(40 + 60 * strokes, 50), QPoint(300, 120 + 70 * strokes));
            ++strokes;
            break;
        case 'w': QTest::keyClick(&form, Qt::Key_W); break;
        case 'b': QTest::keyClick(&form, Qt::Key_K); break;
        case 'e': QTest::keyClick(&form, Qt::Key_Escape); break;
        }
    }
    QVERIFY(form.lesson().waitForWrites(20000));
    if (pages.isEmpty()) {
        // Nothing is written while no board has been drawn on.
        QVERIFY2(!QFileInfo::exists(Lesson::dataFolder()), qPrintable(Lesson::dataFolder()));
        return;
    }
    const Lesson::Listing listing = Lesson::list(lessonFolder());
    QCOMPARE(listing.pages.size(), pages.size());
    // The form's own count must agree with the disk; a replaced page is not counted twice.
    QCOMPARE(form.lesson().count(), pages.size());
    for (int i = 0; i < pages.size(); ++i)
        QVERIFY2(QImage(listing.pages[i].path, "png").convertToFormat(QImage::Format_RGB32) == looks[pages[i]],
                 qPrintable(QStringLiteral("page %1 is not the board at look %2").arg(i).arg(pages[i])));
}

void LessonTest::highlighterAndEraserOnAPage()
{
    // A page opened again with PageUp is a board like any other: the
    // highlighter darkens it by its tint, the eraser gives back the page's
    // own pixels, and Ctrl+Z takes each back exactly.
    auto board = TestSupport::makeBoard(TestSupport::patternPicture());
    Form1 &form = *board.form;
    QVERIFY(TestSupport::showAndFreeze(form));
    stroke(form, QPoint(40, 50), QPoint(300, 220));
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(form.lesson().waitForWrites(20000));
    const Lesson::Listing listing = Lesson::list(lessonFolder());
    QCOMPARE(listing.pages.size(), 1);
    const QImage page = QImage(listing.pages[0].path, "png").convertToFormat(QImage::Format_RGB32);

    QVERIFY(TestSupport::freezeBoard(form));
    QTest::keyClick(&form, Qt::Key_PageUp);
    QCOMPARE(form.pageShown(), 0);
    form.findChild<QLabel *>(QStringLiteral("notice"))->hide();
    QCOMPARE(shown(form), page);

    // Across the page's stroke, blue.
    Module1::highlightwidth = 20;
    QTest::keyClick(&form, Qt::Key_B, Qt::ShiftModifier);
    const QPoint from(60, 200), to(420, 200);
    // Used for the highlighter and again for the eraser, so both go over the same path: six moves
    // of 60 pixels along y = 200, with no modifier. The path crosses the page's line near x = 269.
    const auto drag = [&] {
        QTest::mousePress(&form, Qt::LeftButton, {}, from);
        for (int i = 1; i <= 6; ++i) {
            const QPointF at = from + (to - from) * (i / 6.0);
            QMouseEvent move(QEvent::MouseMove, at, form.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(&form, &move);
        }
        QTest::mouseRelease(&form, Qt::LeftButton, {}, to);
        QCoreApplication::processEvents();
    };
    drag();
    const QImage marked = shown(form);
    const QColor tint = highlighterTint(Module1::kBlue);
    int changed = 0;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            const QRgb was = page.pixel(x, y), now = marked.pixel(x, y);
            // With a width of 20 the mark reaches about 10 pixels to each side. Up to 8 the tint
            // must be complete and beyond 12 nothing may have changed; the rows between, and the
            // rounded ends, are the edge and are not judged.
            const bool inBand = std::abs(y - from.y()) <= 8 && x >= from.x() && x <= to.x();
            const bool outside = std::abs(y - from.y()) > 12 || x < from.x() - 12 || x > to.x() + 12;
            if (inBand) {
                // Each channel takes the smaller of page and tint: white becomes the tint, black
                // stays black. Taking the minimum again changes nothing, so places the drag covers
                // more than once do not get darker.
                const QRgb darker = qRgb(std::min(qRed(was), tint.red()), std::min(qGreen(was), tint.green()),
                                         std::min(qBlue(was), tint.blue()));
                QVERIFY2(now == darker, qPrintable(QStringLiteral("(%1, %2): %3 over %4")
                                                       .arg(x).arg(y).arg(now, 0, 16).arg(was, 0, 16)));
            } else if (outside) {
                QVERIFY2(now == was, qPrintable(QStringLiteral("(%1, %2) changed").arg(x).arg(y)));
            }
            changed += now != was;
        }
    }
    // Where the page is already darker than the tint the mark leaves no trace, so this makes sure
    // the checks above saw a real change.
    QVERIFY(changed > 0);

    QTest::keyClick(&form, Qt::Key_E);
    drag();
    // The page's own line under the mark must come back as well, since it belongs to the opened
    // page. No soft edge of the highlighter may remain either.
    QCOMPARE(shown(form), page);
    // The eraser's drag is one step and the highlighter's another: the first undo brings the mark
    // back, the second the bare page, and redo puts the mark on again for the last check.
    QTest::keyClick(&form, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shown(form), marked);
    QTest::keyClick(&form, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shown(form), page);
    QTest::keyClick(&form, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(shown(form), marked);

    // Put away, the page keeps its place with the highlighter on it.
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(form.lesson().waitForWrites(20000));
    const Lesson::Listing after = Lesson::list(lessonFolder());
    QCOMPARE(after.pages.size(), 1);
    QCOMPARE(QImage(after.pages[0].path, "png").convertToFormat(QImage::Format_RGB32), marked);
}

// Creates the QApplication that the widgets need and runs the tests in the order of their
// declaration. The moc file is included below because the class with Q_OBJECT is declared in a
// source file, not a header.
QTEST_MAIN(LessonTest)
#include "tst_lesson.moc"
