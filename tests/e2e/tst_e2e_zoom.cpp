// The view over the board under openbox, driven with real X input: zoomed 2x
// and 8x around the pointer the screen shows the root picture's own pixels
// as blocks; drawn on while zoomed, the board has the stroke where the user
// saw it once the zoom is reset; a note shows zoomed where its board pixels
// show, and Ctrl+S while zoomed keeps it at its place on the board; the
// laser's ink and the spotlight show while on and leave the board pixel for
// pixel as it was once off.
#include "boardsession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <optional>

using namespace xh;

namespace {

DesktopSession *openboxSession()
{
    return new DesktopSession({QStringLiteral("openbox"), QStringLiteral("--config-file"),
                               QStringLiteral("/etc/xdg/openbox/rc.xml")});
}

XKeySym sym(const char *name)
{
    return XvfbServer::keysym(name);
}

void chord(XvfbServer &server, const QStringList &held, const char *key)
{
    for (const QString &k : held)
        server.keyPress(sym(k.toLatin1().constData()));
    server.keyTap(sym(key));
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        server.keyRelease(sym(it->toLatin1().constData()));
}

// Waits until the screen shows `picture` zoomed `level` times around
// `pointer`: the pointer's own pixel under it, every picture pixel a block
// of level x level screen pixels. Returns the view's shift, or nothing with
// `why` set.
std::optional<QPoint> waitForZoom(DesktopSession &s, const QImage &picture, int level, QPoint pointer,
                                  const QString &name, QString *why)
{
    std::optional<QPoint> found;
    QImage screen;
    const bool ok = waitUntil([&] {
        screen = s.server.grabScreen();
        found = zoomShift(screen, picture, level, pointer);
        return found.has_value();
    }, 10000, 50);
    // What the view would show with the pointer's point exactly under it.
    const QPoint near(int(std::round(pointer.x() * (level - 1.0))), int(std::round(pointer.y() * (level - 1.0))));
    const QImage best = ok ? QImage() : zoomedPicture(picture, level, near);
    if (!ok)
        *why = QStringLiteral("the screen does not show the picture zoomed %1x round %2,%3; ")
                   .arg(level)
                   .arg(pointer.x())
                   .arg(pointer.y())
            + s.evidence(screen, best, name);
    return ok ? found : std::nullopt;
}

// The smallest rectangle round the pixels of `rect` where `a` and `b`
// differ (their colours; X's padding byte aside).
QRect differences(const QImage &a, const QImage &b, const QRect &rect)
{
    QRect r;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if ((a.pixel(x, y) ^ b.pixel(x, y)) & 0xffffffu)
                r |= QRect(x, y, 1, 1);
    return r;
}

QString rectText(const QRectF &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class ZoomTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void zoomShowsSourcePixels_data();
    void zoomShowsSourcePixels();
    void zoomFromTheCommandLine_data();
    void zoomFromTheCommandLine();
    void drawWhileZoomed();
    void noteShowsZoomed_data();
    void noteShowsZoomed();
    void laserInkFades();
    void spotlightLeavesBoard();

private:
    bool openBoard(DesktopSession &s, const QString &name, QString *why);
};

void ZoomTest::initTestCase()
{
    const QString missing = prepareRun();
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

bool ZoomTest::openBoard(DesktopSession &s, const QString &name, QString *why)
{
    return s.launch(QStringLiteral(VELLICOR_EXE), why) && s.openBoardAmong([&] { return s.panels(); }, name, why);
}

void ZoomTest::zoomShowsSourcePixels_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("qtPaints"); // no MIT-SHM: Qt paints the board, the view included
    QTest::newRow("2x by Ctrl+Alt+wheel") << 2 << QPoint(333, 222) << QStringLiteral("wheel") << false;
    QTest::newRow("8x by =") << 8 << QPoint(700, 500) << QStringLiteral("equal") << false;
    QTest::newRow("8x by the keypad's +") << 8 << QPoint(101, 650) << QStringLiteral("KP_Add") << false;
    QTest::newRow("8x by Ctrl+Alt+wheel at the corner") << 8 << QPoint(1020, 5) << QStringLiteral("wheel") << false;
    QTest::newRow("2x by =, painted by Qt") << 2 << QPoint(512, 384) << QStringLiteral("equal") << true;
    QTest::newRow("8x by Ctrl+Alt+wheel, painted by Qt") << 8 << QPoint(900, 700) << QStringLiteral("wheel") << true;
}

void ZoomTest::zoomShowsSourcePixels()
{
    QFETCH(int, level);
    QFETCH(QPoint, pointer);
    QFETCH(QString, how);
    QFETCH(bool, qtPaints);
    std::unique_ptr<DesktopSession> s(openboxSession());
    if (qtPaints)
        s->environment.insert(QStringLiteral("VELLICOR_NO_MITSHM"), QStringLiteral("1"));
    QString why;
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    E2E_VERIFY(openBoard(*s, QStringLiteral("zoom-board-") + tag, &why), why);
    s->server.moveTo(pointer);
    const int steps = int(std::lround(std::log2(level)));
    if (how == QLatin1String("wheel")) {
        s->server.keyPress(sym("Control_L"));
        s->server.keyPress(sym("Alt_L"));
        for (int i = 0; i < steps; ++i) {
            s->server.press(4);
            s->server.release(4);
        }
        s->server.keyRelease(sym("Alt_L"));
        s->server.keyRelease(sym("Control_L"));
    } else {
        for (int i = 0; i < steps; ++i)
            s->server.keyTap(sym(how.toLatin1().constData()));
    }
    const std::optional<QPoint> shift =
        waitForZoom(*s, s->background, level, pointer, QStringLiteral("zoom-") + tag, &why);
    E2E_VERIFY(shift, why);

    // 0: the board as it is again.
    s->server.keyTap(sym("0"));
    QImage screen;
    E2E_VERIFY(waitUntil([&] { return imagesEqual(screen = s->server.grabScreen(), s->background); }),
               QStringLiteral("after 0: ") + s->evidence(screen, s->background, QStringLiteral("zoom-reset-") + tag));
    E2E_VERIFY(s->program.isRunning(), s->state());
}

void ZoomTest::zoomFromTheCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("level");
    QTest::newRow("--board --zoom 2") << QStringList{QStringLiteral("--board"), QStringLiteral("--zoom"), QStringLiteral("2")}
                                      << 2;
    QTest::newRow("--zoom 8") << QStringList{QStringLiteral("--zoom"), QStringLiteral("8")} << 8;
}

void ZoomTest::zoomFromTheCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, level);
    // A later start, as a desktop's key runs it, with the card up: the
    // screen is frozen and zoomed round the pointer at once.
    std::unique_ptr<DesktopSession> s(openboxSession());
    QString why;
    E2E_VERIFY(s->launch(QStringLiteral(VELLICOR_EXE), &why), why);
    const QPoint pointer(450, 260);
    s->server.moveTo(pointer);
    Program later;
    E2E_VERIFY(later.start(s->server, QStringLiteral(VELLICOR_EXE), arguments), QStringLiteral("cannot start"));
    E2E_VERIFY(later.waitForExit() && later.exitCode() == 0, later.output());
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    const std::optional<QPoint> shift =
        waitForZoom(*s, s->background, level, pointer, QStringLiteral("zoom-command-") + tag, &why);
    E2E_VERIFY(shift, why);
    E2E_VERIFY(s->program.isRunning(), s->state());
}

void ZoomTest::drawWhileZoomed()
{
    std::unique_ptr<DesktopSession> s(openboxSession());
    QString why;
    E2E_VERIFY(openBoard(*s, QStringLiteral("zoom-draw-board"), &why), why);
    const QPoint pointer(400, 300);
    const int level = 4;
    s->server.moveTo(pointer);
    s->server.keyTap(sym("equal"));
    s->server.keyTap(sym("equal"));
    const std::optional<QPoint> shift = waitForZoom(*s, s->background, level, pointer, QStringLiteral("zoom-draw"), &why);
    E2E_VERIFY(shift, why);

    // A freehand stroke on the zoomed view: the view stays while the button
    // is down, so the stroke goes into the board where the user sees it.
    const QPoint from = pointer, to(pointer.x() + 160, pointer.y() + 80);
    s->server.press(1);
    for (int i = 1; i <= 20; ++i)
        s->server.moveTo(from + (to - from) * i / 20);
    s->server.release(1);
    const auto onBoard = [&](QPoint screen) { return (QPointF(*shift) + QPointF(screen)) / level; };
    const QLineF stroke(onBoard(from), onBoard(to));
    s->server.keyTap(sym("0"));
    const QString after = s->waitForScreen(s->background, strokeBand({stroke}, kInner, kOuter), solid(qRgb(255, 0, 0)),
                                           QStringLiteral("zoom-drawn"));
    E2E_VERIFY(after.isEmpty(), QStringLiteral("after the reset: ") + after);
}

void ZoomTest::noteShowsZoomed_data()
{
    QTest::addColumn<QPoint>("pointer"); // where the view is zoomed round
    QTest::addColumn<QPoint>("at");      // the double-click that opens the editor, on the screen
    QTest::addColumn<bool>("typedZoomed"); // typed while zoomed, else placed before the zoom
    QTest::addColumn<bool>("qtPaints");    // no MIT-SHM: Qt paints the board, the view included
    QTest::newRow("placed, then 2x") << QPoint(300, 250) << QPoint(340, 290) << false << false;
    QTest::newRow("typed at 2x") << QPoint(300, 250) << QPoint(420, 330) << true << false;
    QTest::newRow("placed, then 2x, painted by Qt") << QPoint(600, 400) << QPoint(560, 380) << false << true;
}

void ZoomTest::noteShowsZoomed()
{
    QFETCH(QPoint, pointer);
    QFETCH(QPoint, at);
    QFETCH(bool, typedZoomed);
    QFETCH(bool, qtPaints);
    const int level = 2;
    QTemporaryDir home;
    QVERIFY(home.isValid());
    std::unique_ptr<DesktopSession> s(openboxSession());
    if (qtPaints)
        s->environment.insert(QStringLiteral("VELLICOR_NO_MITSHM"), QStringLiteral("1"));
    s->environment.insert(QStringLiteral("HOME"), home.path());
    s->environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))
                            .remove(QLatin1Char(','));
    QString why;
    E2E_VERIFY(openBoard(*s, QStringLiteral("zoom-note-board-") + tag, &why), why);
    const auto zoomIn = [&] {
        s->server.moveTo(pointer);
        s->server.keyTap(sym("equal"));
    };
    if (typedZoomed) {
        zoomIn();
        E2E_VERIFY(waitForZoom(*s, s->background, level, pointer, QStringLiteral("zoom-note-") + tag, &why), why);
        // The editor opens where the click shows; the view follows the
        // pointer there.
        E2E_VERIFY(s->openNoteEditor(at, &why), why);
        E2E_VERIFY(s->server.typeText(QStringLiteral("Hi\n")), QStringLiteral("cannot type"));
        pointer = at;
    } else {
        E2E_VERIFY(s->placeNote(at, QStringLiteral("Hi"), &why), why);
        zoomIn();
    }

    // The screen shows the picture zoomed round the pointer, and the note's
    // letters only where its board pixels show: near `at` zoomed, never
    // left at its unzoomed place.
    const QPoint near(int(std::round(pointer.x() * (level - 1.0))), int(std::round(pointer.y() * (level - 1.0))));
    const QPoint shownAt = typedZoomed ? at : at * level - near;
    const QRect noteZoomed(shownAt - QPoint(level + 2, level + 2),
                           noteRoom * level + QSize(2 * level + 4, 2 * level + 4));
    std::optional<QPoint> shift;
    QImage zoomed;
    const bool shown = waitUntil([&] {
        zoomed = s->server.grabScreen();
        shift = zoomShift(zoomed, s->background, level, pointer, noteZoomed);
        return shift && !differences(zoomed, zoomedPicture(s->background, level, *shift), noteZoomed).isEmpty();
    }, 10000, 50);
    E2E_VERIFY(shown, QStringLiteral("the screen does not show the picture zoomed %1x with the note at %2 only; ")
                          .arg(level)
                          .arg(rectText(noteZoomed))
                          + s->evidence(zoomed, zoomedPicture(s->background, level, near),
                                        QStringLiteral("zoom-note-shown-") + tag));
    const QRect letters = differences(zoomed, zoomedPicture(s->background, level, *shift), noteZoomed);

    // Ctrl+S while zoomed keeps the board, the note at its own place.
    chord(s->server, {QStringLiteral("Control_L")}, "s");
    const QDir pictures(home.filePath(QStringLiteral("Pictures")));
    QElapsedTimer t;
    t.start();
    QStringList files;
    while ((files = pictures.entryList({QStringLiteral("Vellicor *.png")}, QDir::Files)).isEmpty()
           && t.elapsed() < 10000)
        QTest::qWait(50);
    E2E_VERIFY(files.size() == 1, QStringLiteral("pictures: %1; ").arg(files.join(u',')) + s->state());

    // 0: the board as it is, the note on it at its place; the letters the
    // view showed were these, `level` times as large, where those board
    // pixels showed (drawn at that size, so their edges may differ a little).
    s->server.keyTap(sym("0"));
    const QPoint board = typedZoomed ? (*shift + at) / level : at;
    const QRect room(board - QPoint(2, 2), noteRoom + QSize(4, 4));
    // (The save's notice goes by itself meanwhile.)
    QImage noted;
    E2E_VERIFY(waitUntil([&] { return imagesEqualExcept(noted = s->server.grabScreen(), s->background, room); }, 15000),
               QStringLiteral("after 0: ")
                   + s->evidence(noted, s->background, QStringLiteral("zoom-note-reset-") + tag));
    const QRect unzoomed = differences(noted, s->background, room);
    E2E_VERIFY(!unzoomed.isEmpty() && unzoomed.width() < noteRoom.width() && unzoomed.height() < noteRoom.height(),
               QStringLiteral("the note is at %1 on the board, expected within %2; ")
                       .arg(rectText(unzoomed), rectText(room))
                   + s->evidence(noted, s->background, QStringLiteral("zoom-note-unzoomed-") + tag));
    const QRectF expected(QPointF(unzoomed.topLeft() * level - *shift), QSizeF(unzoomed.size() * level));
    const double slack = 2.0 * level;
    E2E_VERIFY(std::abs(letters.x() - expected.x()) <= slack && std::abs(letters.y() - expected.y()) <= slack
                   && std::abs(letters.width() - expected.width()) <= slack + expected.width() / 5
                   && std::abs(letters.height() - expected.height()) <= slack + expected.height() / 5,
               QStringLiteral("zoomed, the note's letters showed at %1, expected about %2; ")
                       .arg(rectText(letters), rectText(expected))
                   + s->evidence(zoomed, zoomedPicture(s->background, level, *shift),
                                 QStringLiteral("zoom-note-letters-") + tag));

    const QImage saved(pictures.filePath(files[0]), "PNG");
    E2E_VERIFY(!saved.isNull() && saved.size() == s->background.size(),
               QStringLiteral("the saved picture: ") + files[0]);
    const QRect savedNote = differences(saved, s->background, saved.rect());
    E2E_VERIFY(savedNote == unzoomed && imagesEqual(saved.copy(room), noted.copy(room)),
               QStringLiteral("the saved picture has %1 where the board has the note at %2; ")
                       .arg(rectText(savedNote), rectText(unzoomed))
                   + s->evidence(saved, noted, QStringLiteral("zoom-note-saved-") + tag));
    E2E_VERIFY(s->program.isRunning(), s->state());
}

void ZoomTest::laserInkFades()
{
    std::unique_ptr<DesktopSession> s(openboxSession());
    QString why;
    E2E_VERIFY(openBoard(*s, QStringLiteral("laser-board"), &why), why);
    s->server.moveTo(QPoint(200, 200));
    chord(s->server, {QStringLiteral("Control_L")}, "l");
    // The dot shows at the pointer.
    QImage screen;
    const auto redAt = [&](QPoint p) {
        const QRgb c = screen.pixel(p);
        return qRed(c) > 200 && qGreen(c) < 140 && qBlue(c) < 140 && c != s->background.pixel(p);
    };
    E2E_VERIFY(waitUntil([&] {
                   screen = s->server.grabScreen();
                   return redAt(QPoint(205, 200)) && redAt(QPoint(195, 200)) && redAt(QPoint(200, 205));
               }),
               QStringLiteral("no laser dot; ") + s->evidence(screen, s->background, QStringLiteral("laser-dot")));
    // A stroke shows while drawn, then fades.
    const QPoint from(200, 200), to(600, 400);
    s->server.press(1);
    for (int i = 1; i <= 40; ++i)
        s->server.moveTo(from + (to - from) * i / 40);
    s->server.release(1);
    const QPoint middle = (from + to) / 2;
    const bool shown = waitUntil([&] {
        screen = s->server.grabScreen();
        for (int d = -3; d <= 3; ++d)
            if (redAt(middle + QPoint(0, d)))
                return true;
        return false;
    }, 1000, 10);
    E2E_VERIFY(shown, QStringLiteral("no laser ink; ") + s->evidence(screen, s->background, QStringLiteral("laser-ink")));
    // Off, and once faded the screen is the board exactly as before.
    chord(s->server, {QStringLiteral("Control_L")}, "l");
    E2E_VERIFY(waitUntil([&] { return imagesEqual(screen = s->server.grabScreen(), s->background); }, 5000),
               QStringLiteral("after the fade: ") + s->evidence(screen, s->background, QStringLiteral("laser-faded")));
    E2E_VERIFY(s->program.isRunning(), s->state());
}

void ZoomTest::spotlightLeavesBoard()
{
    std::unique_ptr<DesktopSession> s(openboxSession());
    QString why;
    E2E_VERIFY(openBoard(*s, QStringLiteral("spot-board"), &why), why);
    const QPoint pointer(500, 380);
    s->server.moveTo(pointer);
    s->server.keyTap(sym("s"));
    // Lit round the pointer, dimmed far from it.
    QImage screen;
    const QPoint far(20, 20);
    const bool lit = waitUntil([&] {
        screen = s->server.grabScreen();
        const QRgb was = s->background.pixel(far), now = screen.pixel(far);
        return screen.pixel(pointer) == s->background.pixel(pointer) && now != was && qRed(now) <= qRed(was)
            && qGreen(now) <= qGreen(was) && qBlue(now) <= qBlue(was);
    });
    E2E_VERIFY(lit, QStringLiteral("no spotlight; ") + s->evidence(screen, s->background, QStringLiteral("spot-on")));
    // The wheel makes it larger: a pixel just outside it is lit then.
    const QPoint edge(pointer.x() + 175, pointer.y());
    E2E_VERIFY(screen.pixel(edge) != s->background.pixel(edge),
               QStringLiteral("lit beyond the circle; ") + s->evidence(screen, s->background, QStringLiteral("spot-edge")));
    s->server.press(4);
    s->server.release(4);
    E2E_VERIFY(waitUntil([&] { return (screen = s->server.grabScreen()).pixel(edge) == s->background.pixel(edge); }),
               QStringLiteral("the wheel did not widen it; ")
                   + s->evidence(screen, s->background, QStringLiteral("spot-wider")));
    s->server.keyTap(sym("s"));
    E2E_VERIFY(waitUntil([&] { return imagesEqual(screen = s->server.grabScreen(), s->background); }),
               QStringLiteral("after S again: ") + s->evidence(screen, s->background, QStringLiteral("spot-off")));
    E2E_VERIFY(s->program.isRunning(), s->state());
}

QTEST_GUILESS_MAIN(ZoomTest)
#include "tst_e2e_zoom.moc"
