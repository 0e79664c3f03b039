// The lesson with real X input under openbox: a board put away with Esc
// comes back with PageUp as it was; Ctrl+Shift+S writes a PDF of a page per
// board whose pixels, rendered by pdftoppm, are the boards'; the white board
// left with W and the frozen screen put away with Esc are both in the PDF
// that `vellicor --export-lesson` writes; a kill of the program while a page
// is written leaves every earlier page whole.
#include "app/lesson.h"
#include "boardsession.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>

using namespace xh;

namespace {


// A Shift line from `a` to `b`, the pointer moved in steps.
void line(XvfbServer &server, QPoint a, QPoint b)
{
    server.keyPress(XvfbServer::keysym("Shift_L"));
    server.moveTo(a);
    server.press(1);
    for (int s = 1; s <= 20; ++s)
        server.moveTo(a + (b - a) * s / 20);
    server.release(1);
    server.keyRelease(XvfbServer::keysym("Shift_L"));
}

// The board's notice lies in its lower-left corner, over the page.
QRegion noticeCorner(QSize screen)
{
    return QRect(0, screen.height() - 120, 900, 120);
}

// Pixels of `rendered` that are not `board`'s, allowing for pdftoppm's
// rounding: a flat pixel (its 3 x 3 neighbours within 4 levels of each
// other) within `tolerance` levels per channel, and a pixel at an edge,
// which the renderer smooths, within the range of its neighbours' values
// widened by `tolerance`. Every pixel when the sizes differ.
int farPixels(const QImage &rendered, const QImage &board, int tolerance)
{
    if (rendered.size() != board.size())
        return rendered.width() * rendered.height() + 1;
    const QImage a = rendered.convertToFormat(QImage::Format_RGB32), b = board.convertToFormat(QImage::Format_RGB32);
    int far = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const QPoint n(std::clamp(x + dx, 0, a.width() - 1), std::clamp(y + dy, 0, a.height() - 1));
                    const QRgb q = b.pixel(n);
                    const int c[3] = {qRed(q), qGreen(q), qBlue(q)};
                    for (int k = 0; k < 3; ++k) {
                        lo[k] = std::min(lo[k], c[k]);
                        hi[k] = std::max(hi[k], c[k]);
                    }
                }
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int got[3] = {qRed(p), qGreen(p), qBlue(p)}, want[3] = {qRed(q), qGreen(q), qBlue(q)};
            for (int k = 0; k < 3; ++k) {
                const bool flat = hi[k] - lo[k] <= 4;
                const bool ok = flat ? std::abs(got[k] - want[k]) <= tolerance
                                     : got[k] >= lo[k] - tolerance && got[k] <= hi[k] + tolerance;
                if (!ok) {
                    ++far;
                    break;
                }
            }
        }
    return far;
}

// The sum of the channels' differences where the boards `one` and `two`
// differ (the ink of one or the other).
qint64 distance(const QImage &a, const QImage &b, const QImage &one, const QImage &two)
{
    qint64 sum = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            if (one.pixel(x, y) == two.pixel(x, y))
                continue;
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum;
}

QImage readPng(const QString &path)
{
    return QImage(path, "png").convertToFormat(QImage::Format_RGB32);
}

} // namespace

class LessonTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void pageUpAndThePdf();
    void whiteBoardInTheExport();
    void killDuringAWriteLeavesEarlierPages();

private:
    bool start(DesktopSession &s, const QString &tag, QString *why);
    // The lesson's PDF at `pdf`, rendered by pdftoppm, has a page for each of
    // `boards` in order, each that board's and not another's, and the page
    // files are the boards' PNGs. Returns "" or what is wrong.
    QString pdfHoldsTheBoards(BoardSession &s, const QString &pdftoppm, const QString &pdf, const QList<QImage> &boards,
                              const QString &tag);
    QString lessonFolder() const
    {
        return Lesson::lessonFolder(m_home->filePath(QStringLiteral("data/vellicor")), QDate::currentDate());
    }
    std::unique_ptr<QTemporaryDir> m_home;
};

QString LessonTest::pdfHoldsTheBoards(BoardSession &s, const QString &pdftoppm, const QString &pdf,
                                      const QList<QImage> &boards, const QString &tag)
{
    QProcess render;
    render.start(pdftoppm, {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"), pdf,
                            m_home->filePath(tag)});
    if (!render.waitForFinished(60000) || render.exitCode() != 0)
        return QStringLiteral("pdftoppm failed: ") + QString::fromLocal8Bit(render.readAllStandardError());
    const QStringList pages = QDir(m_home->path()).entryList({tag + QStringLiteral("-*.png")}, QDir::Files, QDir::Name);
    if (pages.size() != boards.size())
        return QStringLiteral("%1 pages in the PDF for %2 boards").arg(pages.size()).arg(boards.size());
    // pdftoppm rounds colours by a level or so and smooths the picture's
    // edges (see farPixels); its pages are each board's, and not the other's.
    constexpr int kTolerance = 8;
    for (int i = 0; i < int(boards.size()); ++i) {
        const QImage rendered = readPng(QDir(m_home->path()).filePath(pages[i]));
        const QImage &other = boards[(i + 1) % boards.size()];
        const int far = farPixels(rendered, boards[i], kTolerance);
        const qint64 own = distance(rendered, boards[i], boards[i], other);
        const qint64 others = distance(rendered, other, boards[i], other);
        if (far != 0 || 2 * own >= others)
            return QStringLiteral("page %1: %2 pixels beyond %3 levels of the board; where the boards differ, %4 "
                                  "levels from its own and %5 from the other; ")
                       .arg(i + 1)
                       .arg(far)
                       .arg(kTolerance)
                       .arg(own)
                       .arg(others)
                + s.evidence(rendered, boards[i], QStringLiteral("%1-page-%2").arg(tag).arg(i + 1));
    }
    // The page files are the boards' PNGs.
    const Lesson::Listing listing = Lesson::list(lessonFolder());
    if (listing.pages.size() != boards.size())
        return QStringLiteral("%1 page files for %2 boards").arg(listing.pages.size()).arg(boards.size());
    for (int i = 0; i < int(boards.size()); ++i)
        if (readPng(listing.pages[i].path) != boards[i])
            return QStringLiteral("page file %1 is not its board").arg(listing.pages[i].path);
    return {};
}

void LessonTest::initTestCase()
{
    const QString missing = prepareRun();
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

void LessonTest::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
}

bool LessonTest::start(DesktopSession &s, const QString &tag, QString *why)
{
    s.environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home->filePath(QStringLiteral("data")));
    s.environment.insert(QStringLiteral("XDG_PICTURES_DIR"), m_home->filePath(QStringLiteral("pictures")));
    return s.launch(QStringLiteral(VELLICOR_EXE), why)
        && s.openBoardAmong([&] { return s.panels(); }, QStringLiteral("lesson-board-") + tag, why);
}

void LessonTest::pageUpAndThePdf()
{
    // Fails rather than skips: the test's set-up installs poppler-utils.
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    QVERIFY2(!pdftoppm.isEmpty(), "pdftoppm (poppler-utils) is not installed");

    DesktopSession s({QStringLiteral("openbox"), QStringLiteral("--config-file"), QStringLiteral("/etc/xdg/openbox/rc.xml")});
    QString why;
    E2E_VERIFY(start(s, QStringLiteral("first"), &why), why);
    const QPoint a(100, 150), b(600, 420);
    line(s.server, a, b);
    E2E_VERIFY((why = s.waitForScreen(s.background, strokeBand({QLineF(a, b)}, kInner, kOuter), solid(red),
                                      QStringLiteral("lesson-drawn"))).isEmpty(), why);
    const QImage first = s.server.grabScreen();

    // Esc erases the board, as ever; the card, then a new board.
    s.server.keyTap(XvfbServer::keysym("Escape"));
    E2E_VERIFY(s.openBoardAmong([&] { return s.panels(); }, QStringLiteral("lesson-board-again"), &why), why);
    const QPoint c(300, 600), d(900, 100);
    line(s.server, c, d);
    E2E_VERIFY((why = s.waitForScreen(s.background, strokeBand({QLineF(c, d)}, kInner, kOuter), solid(red),
                                      QStringLiteral("lesson-drawn-again"))).isEmpty(), why);
    const QImage second = s.server.grabScreen();

    // PageUp: the first board as it was, pixel for pixel (but for the
    // notice that says which page it is).
    s.server.keyTap(XvfbServer::keysym("Prior"));
    E2E_VERIFY((why = s.waitForScreen(first, outside(noticeCorner(s.server.size()), unchanged), solid(red),
                                      QStringLiteral("lesson-page-up"))).isEmpty(), why);
    s.server.keyTap(XvfbServer::keysym("Next"));
    E2E_VERIFY((why = s.waitForScreen(second, outside(noticeCorner(s.server.size()), unchanged), solid(red),
                                      QStringLiteral("lesson-page-down"))).isEmpty(), why);

    // Ctrl+Shift+S: one PDF of both boards in the pictures folder.
    s.server.keyPress(XvfbServer::keysym("Control_L"));
    s.server.keyPress(XvfbServer::keysym("Shift_L"));
    s.server.keyTap(XvfbServer::keysym("s"));
    s.server.keyRelease(XvfbServer::keysym("Shift_L"));
    s.server.keyRelease(XvfbServer::keysym("Control_L"));
    const QDir pictures(m_home->filePath(QStringLiteral("pictures")));
    E2E_VERIFY(waitUntil([&] { return !pictures.entryList({QStringLiteral("Vellicor *.pdf")}, QDir::Files).isEmpty(); },
                         20000),
               QStringLiteral("no PDF in %1; ").arg(pictures.path()) + s.state());
    const QString pdf = pictures.filePath(pictures.entryList({QStringLiteral("Vellicor *.pdf")}, QDir::Files).first());

    const QString problem = pdfHoldsTheBoards(s, pdftoppm, pdf, {first, second}, QStringLiteral("lesson-pdf"));
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(s.program.isRunning(), s.state());
}

void LessonTest::whiteBoardInTheExport()
{
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    QVERIFY2(!pdftoppm.isEmpty(), "pdftoppm (poppler-utils) is not installed");

    DesktopSession s({QStringLiteral("openbox"), QStringLiteral("--config-file"), QStringLiteral("/etc/xdg/openbox/rc.xml")});
    QString why;
    E2E_VERIFY(start(s, QStringLiteral("sheets"), &why), why);
    const QPoint a(100, 150), b(600, 420);
    line(s.server, a, b);
    E2E_VERIFY((why = s.waitForScreen(s.background, strokeBand({QLineF(a, b)}, kInner, kOuter), solid(red),
                                      QStringLiteral("lesson-sheets-screen"))).isEmpty(), why);
    const QImage screen = s.server.grabScreen();

    // W, a line on the white board, W back to the frozen screen, Esc.
    QImage white(s.server.size(), QImage::Format_RGB32);
    white.fill(Qt::white);
    s.server.keyTap(XvfbServer::keysym("w"));
    E2E_VERIFY((why = s.waitForScreen(white, unchanged, solid(red), QStringLiteral("lesson-sheets-white"))).isEmpty(),
               why);
    const QPoint c(300, 600), d(900, 100);
    line(s.server, c, d);
    E2E_VERIFY((why = s.waitForScreen(white, strokeBand({QLineF(c, d)}, kInner, kOuter), solid(red),
                                      QStringLiteral("lesson-sheets-white-drawn"))).isEmpty(), why);
    const QImage board = s.server.grabScreen();
    s.server.keyTap(XvfbServer::keysym("w"));
    E2E_VERIFY((why = s.waitForScreen(screen, unchanged, solid(red), QStringLiteral("lesson-sheets-back"))).isEmpty(),
               why);
    s.server.keyTap(XvfbServer::keysym("Escape"));
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.dockedPlace()), QStringLiteral("Esc did not dock; ") + s.state());
    // Each board once, as it was left, written as the program goes on.
    E2E_VERIFY(waitUntil([&] { return Lesson::list(lessonFolder()).pages.size() >= 2; }, 20000),
               QStringLiteral("the lesson's pages: %1; ").arg(Lesson::list(lessonFolder()).pages.size()) + s.state());

    // The handout from the command line, beside the running program.
    const QString pdf = m_home->filePath(QStringLiteral("handout.pdf"));
    QProcess exporter;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home->filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    exporter.setProcessEnvironment(environment);
    exporter.start(QStringLiteral(VELLICOR_EXE), {QStringLiteral("--export-lesson"), pdf});
    QVERIFY(exporter.waitForFinished(60000));
    QVERIFY2(exporter.exitCode() == 0, exporter.readAllStandardError().constData());

    // The frozen screen first (it was left first), then the white board.
    const QString problem = pdfHoldsTheBoards(s, pdftoppm, pdf, {screen, board}, QStringLiteral("lesson-sheets-pdf"));
    E2E_VERIFY(problem.isEmpty(), problem);
    E2E_VERIFY(s.program.isRunning(), s.state());
}

void LessonTest::killDuringAWriteLeavesEarlierPages()
{
    DesktopSession s({QStringLiteral("openbox"), QStringLiteral("--config-file"), QStringLiteral("/etc/xdg/openbox/rc.xml")});
    QString why;
    E2E_VERIFY(start(s, QStringLiteral("kill"), &why), why);
    QList<QImage> boards;
    constexpr int kBoards = 4;
    for (int i = 0; i < kBoards; ++i) {
        if (i > 0)
            E2E_VERIFY(s.openBoardAmong([&] { return s.panels(); }, QStringLiteral("lesson-kill-board-%1").arg(i), &why),
                       why);
        const QPoint a(80 + 60 * i, 100), b(700, 200 + 90 * i);
        line(s.server, a, b);
        E2E_VERIFY((why = s.waitForScreen(s.background, strokeBand({QLineF(a, b)}, kInner, kOuter), solid(red),
                                          QStringLiteral("lesson-kill-drawn-%1").arg(i)))
                       .isEmpty(),
                   why);
        boards << s.server.grabScreen();
        s.server.keyTap(XvfbServer::keysym("Escape"));
        // The earlier pages reach the disk; the last is killed on its way.
        if (i < kBoards - 1)
            E2E_VERIFY(waitUntil([&] { return Lesson::list(lessonFolder()).pages.size() == i + 1; }, 20000),
                       QStringLiteral("page %1 never written; ").arg(i + 1) + s.state());
    }
    ::kill(pid_t(s.program.pid()), SIGKILL);
    QVERIFY(s.program.waitForExit(10000));

    const Lesson::Listing listing = Lesson::list(lessonFolder());
    QVERIFY2(listing.skipped.isEmpty(), qPrintable(listing.skipped.join(QLatin1Char(' '))));
    QVERIFY(listing.pages.size() >= kBoards - 1);
    for (int i = 0; i < listing.pages.size(); ++i)
        QCOMPARE(readPng(listing.pages[i].path), boards[i]);
}

QTEST_GUILESS_MAIN(LessonTest)
#include "tst_e2e_lesson.moc"
