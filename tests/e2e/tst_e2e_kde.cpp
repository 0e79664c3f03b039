// The program on KDE Plasma: headless kwin_wayland with Xwayland, the
// program installed into a private prefix with its desktop entry, and input
// through KWin's fake input. KWin hands its screenshots only to a program
// whose installed entry names it; the board must then show KWin's pixels
// exactly. A card started over a full-screen window must come up when the
// program is run again.

#include "kwinsession.h"
#include "../missingtool.h"
#include "programfacts.h"
#include "wlpeer_picture.h"
#include "xharness.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Pixels inside `area` that differ from `colour`.
int countOther(const QImage &img, const QRect &area, QRgb colour)
{
    int n = 0;
    const QRect a = area.intersected(img.rect());
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x)
            n += (img.pixel(x, y) & 0xffffff) != (colour & 0xffffff);
    return n;
}

// The smallest rectangle that holds every pixel of `shot` that differs from
// `desktop`: what the program shows over the desktop.
QRect shownOver(const QImage &shot, const QImage &desktop)
{
    QRect r;
    if (shot.size() != desktop.size())
        return r;
    for (int y = 0; y < shot.height(); ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(desktop.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x)
            if ((a[x] & 0xffffff) != (b[x] & 0xffffff))
                r |= QRect(x, y, 1, 1);
    }
    return r;
}

// The fine pattern (every pixel unlike its neighbours) at `size` physical
// pixels.
QImage finePicture(QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, wlpeerFinePattern(x, y));
    return img;
}

// evdev key codes
constexpr int kKeyEscape = 1;

} // namespace

class TestE2eKde : public QObject
{
    Q_OBJECT

    // Starts KWin and the installed program, and waits until the card shows
    // (its pixels differ from what is behind it).
    bool startWithCard(KWinSession &s, QRect &card, const std::function<bool(const QImage &, QRect)> &shows)
    {
        QString why;
        if (!s.start(QStringLiteral(BUILD_DIR), QSize(1024, 768), &why)) {
            QTest::qFail(qPrintable(why), __FILE__, __LINE__);
            return false;
        }
        if (!s.runProgram({}, &why)) {
            QTest::qFail(qPrintable(why), __FILE__, __LINE__);
            return false;
        }
        QRect last;
        const bool up = xh::waitUntil(
            [&] {
                bool mapped = false;
                last = card;
                card = s.window(&mapped);
                return mapped && card.width() > 0 && card == last && shows(s.screen(), card);
            },
            15000, 200);
        if (!up)
            QTest::qFail(qPrintable(QStringLiteral("the card does not show (window %1,%2 %3x%4); saved %5: %6")
                                        .arg(card.x()).arg(card.y()).arg(card.width()).arg(card.height())
                                        .arg(xh::saveArtifact(s.screen(), QStringLiteral("kde-no-card")), s.programOutput())),
                         __FILE__, __LINE__);
        return up;
    }

private Q_SLOTS:
    void initTestCase()
    {
        xh::setArtifactDirectory(QStringLiteral(E2E_ARTIFACT_DIR));
        for (const char *tool : {"kwin_wayland", "Xwayland", "xwininfo", "dbus-daemon"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                SKIP_OR_FAIL_IN_CI(QStringLiteral("%1 is not installed (scripts/deps.sh installs it)").arg(QLatin1String(tool)));
    }

    // A double-click on the card: KWin grants the installed program its
    // screenshot, and the board is KWin's picture pixel for pixel.
    void boardShowsTheScreen()
    {
        KWinSession s;
        const QImage pattern = wlpeerPicture(QSize(1024, 768));
        QRect card;
        if (!startWithCard(s, card, [&](const QImage &shot, QRect at) {
                return xh::countDifferences(shot.copy(at), pattern.copy(at)) > at.width() * at.height() / 2;
            }))
            return;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(s.doubleClick(card.center().x(), card.center().y()));
        const QRect whole(QPoint(0, 0), s.size());
        bool mapped = false;
        QVERIFY2(xh::waitUntil([&] { return s.window(&mapped) == whole && mapped; }, 15000, 50),
                 qPrintable(QStringLiteral("the board did not open (a message box instead?); saved %1: %2")
                                .arg(xh::saveArtifact(s.screen(), QStringLiteral("kde-no-board")), s.programOutput())));
        // The desktop behind changes colour: what stays is the board's copy.
        QVERIFY(s.setBackground(qRgb(0x33, 0x66, 0x99)));
        QImage shot;
        const bool exact = xh::waitUntil([&] { shot = s.screen(); return xh::imagesEqual(shot, pattern); }, 10000, 100);
        if (!exact) {
            QPoint diff;
            xh::imagesEqual(shot, pattern, &diff);
            QFAIL(qPrintable(QStringLiteral("the board is not KWin's screen: at (%1,%2) %3, expected %4; %5 pixels "
                                            "differ; saved %6; program: %7")
                                 .arg(diff.x()).arg(diff.y())
                                 .arg(xh::pixelText(shot, diff), xh::pixelText(pattern, diff))
                                 .arg(xh::countDifferences(shot, pattern))
                                 .arg(xh::saveArtifact(shot, QStringLiteral("kde-board")), s.programOutput())));
        }
        qInfo("board exact %.2f s after the double-click (screen read back with the same copy: %s)",
              double(clock.elapsed()) / 1000.0, qPrintable(s.lastCopy()));
    }

    // Whatever Qt platform the user runs the program with: the card docks at
    // its corner, the board covers the screen and draws, and Esc gives the
    // screen back exactly as it was before the board, card and all.
    void escGivesTheScreenBack_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::newRow("Xwayland") << QString();
        QTest::newRow("QT_QPA_PLATFORM=wayland") << QStringLiteral("wayland");
    }
    void escGivesTheScreenBack()
    {
        QFETCH(QString, platform);
        KWinSession s;
        QString why;
        if (!s.start(QStringLiteral(BUILD_DIR), QSize(1024, 768), &why))
            QFAIL(qPrintable(why));
        if (!platform.isEmpty()) {
            QProcessEnvironment env;
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
            s.setProgramEnvironment(env);
        }
        QVERIFY2(s.runProgram({}, &why), qPrintable(why));
        const QImage pattern = wlpeerPicture(s.size());
        const QRect whole(QPoint(0, 0), s.size());
        // The card, once it has settled where it stays.
        QImage before;
        QRect card, last;
        const bool shows = xh::waitUntil(
            [&] {
                last = card;
                before = s.screen();
                card = shownOver(before, pattern);
                return card.width() > 100 && card == last;
            },
            20000, 300);
        QVERIFY2(shows, qPrintable(QStringLiteral("the card does not show; saved %1: %2")
                                       .arg(xh::saveArtifact(before, QStringLiteral("kde-esc-no-card")), s.programOutput())));
        // At its corner, the bottom right of the screen (checked at the end:
        // the board must go away at Esc wherever the card was).
        const bool atCorner = whole.right() - card.right() < 64 && whole.bottom() - card.bottom() < 96;
        QVERIFY(s.doubleClick(card.center().x(), card.center().y()));
        // The board: the screen without the card, and a stroke draws on it.
        QImage shot;
        QVERIFY2(xh::waitUntil([&] { shot = s.screen(); return xh::imagesEqual(shot, pattern); }, 15000, 100),
                 qPrintable(QStringLiteral("the board is not the screen (%1 pixels differ); saved %2: %3")
                                .arg(xh::countDifferences(shot, pattern))
                                .arg(xh::saveArtifact(shot, QStringLiteral("kde-esc-board")), s.programOutput())));
        const QPoint from(200, 200), to(500, 400);
        QVERIFY(s.move(from.x(), from.y()) && s.press());
        for (int i = 1; i <= 12; ++i) {
            const QPoint p = from + (to - from) * i / 12;
            QVERIFY(s.move(p.x(), p.y()));
        }
        QVERIFY(s.release());
        QVERIFY2(xh::waitUntil([&] { shot = s.screen(); return countOther(shot, whole, xh::red) < whole.width() * whole.height() - 200; },
                               10000, 100),
                 qPrintable(QStringLiteral("the stroke does not show; saved %1")
                                .arg(xh::saveArtifact(shot, QStringLiteral("kde-esc-stroke")))));
        QVERIFY(s.key(kKeyEscape, true) && s.key(kKeyEscape, false));
        const bool back = xh::waitUntil([&] { shot = s.screen(); return xh::imagesEqual(shot, before); }, 15000, 200);
        if (!back) {
            const QRect shown = shownOver(shot, pattern);
            QFAIL(qPrintable(QStringLiteral("after Esc the screen is not what it was before the board: %1 pixels differ, "
                                            "the program shows %2,%3 %4x%5 (the card was %6,%7 %8x%9); saved %10; program: %11; KWin: %12")
                                 .arg(xh::countDifferences(shot, before))
                                 .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())
                                 .arg(card.x()).arg(card.y()).arg(card.width()).arg(card.height())
                                 .arg(xh::saveArtifact(shot, QStringLiteral("kde-esc-after")), s.programOutput(),
                                      s.kwinOutput())));
        }
        QVERIFY2(atCorner, qPrintable(QStringLiteral("the card is at %1,%2 %3x%4, not at its corner; saved %5")
                                          .arg(card.x()).arg(card.y()).arg(card.width()).arg(card.height())
                                          .arg(xh::saveArtifact(before, QStringLiteral("kde-esc-card")))));
    }

    // An output scaled by a whole factor: the board shows the screen's
    // physical pixels one for one (a copy reduced to Xwayland's logical
    // pixels and grown again turns the pattern's one-pixel checks into
    // blocks), draws, and Esc gives the screen back with the card at its
    // corner, as large as before.
    void scaledOutputShowsEveryPixel_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("logical");
        QTest::newRow("scale 2") << 2.0 << QSize(800, 600);
        QTest::newRow("scale 3") << 3.0 << QSize(640, 400);
    }
    void scaledOutputShowsEveryPixel()
    {
        QFETCH(double, scale);
        QFETCH(QSize, logical);
        KWinSession s;
        QString why;
        if (!s.start(QStringLiteral(BUILD_DIR), logical, &why, scale, true))
            QFAIL(qPrintable(why));
        QVERIFY2(s.runProgram({}, &why), qPrintable(why));
        const QSize pixels = s.pixels();
        const QImage pattern = finePicture(pixels);
        const QRect whole(QPoint(0, 0), pixels);
        QImage before;
        QRect card, last;
        const bool shows = xh::waitUntil(
            [&] {
                last = card;
                before = s.screen();
                card = shownOver(before, pattern);
                return card.width() > 100 && card == last;
            },
            20000, 300);
        QVERIFY2(shows, qPrintable(QStringLiteral("the card does not show; saved %1: %2")
                                       .arg(xh::saveArtifact(before, QStringLiteral("kde-scaled-no-card")), s.programOutput())));
        const QPoint cardAt = (QPointF(card.center()) / scale).toPoint();
        QVERIFY(s.doubleClick(cardAt.x(), cardAt.y()));
        QImage shot;
        QVERIFY2(xh::waitUntil([&] { shot = s.screen(); return shownOver(shot, pattern).isEmpty(); }, 15000, 100),
                 qPrintable(QStringLiteral("the card does not go; saved %1: %2")
                                .arg(xh::saveArtifact(shot, QStringLiteral("kde-scaled-card-stays")), s.programOutput())));
        // A stroke shows once the board takes the pointer: only then is its
        // copy made, and the desktop behind may change.
        const QPoint from(20, 20), to(80, 20);
        const QRect stroke = QRect(from * scale, to * scale).normalized().adjusted(-12, -12, 12, 12);
        const bool drawn = xh::waitUntil(
            [&] {
                if (!s.move(from.x(), from.y()) || !s.press())
                    return false;
                for (int i = 1; i <= 6; ++i) {
                    const QPoint p = from + (to - from) * i / 6;
                    s.move(p.x(), p.y());
                }
                s.release();
                shot = s.screen();
                return countOther(shot, stroke, xh::red) < stroke.width() * stroke.height();
            },
            15000, 300);
        QVERIFY2(drawn, qPrintable(QStringLiteral("no stroke shows on the board; saved %1: %2")
                                       .arg(xh::saveArtifact(shot, QStringLiteral("kde-scaled-stroke")), s.programOutput())));
        const QRgb behind = qRgb(0x33, 0x66, 0x99);
        QVERIFY(s.setBackground(behind));
        const bool exact = xh::waitUntil([&] { shot = s.screen(); return xh::imagesEqualExcept(shot, pattern, stroke); },
                                         10000, 100);
        if (!exact) {
            QPoint diff;
            xh::imagesEqualExcept(shot, pattern, stroke, &diff);
            QFAIL(qPrintable(QStringLiteral("the board is not the screen's pixels at scale %1: at (%2,%3) %4, expected "
                                            "%5; %6 pixels differ; saved %7; program: %8")
                                 .arg(scale)
                                 .arg(diff.x()).arg(diff.y())
                                 .arg(xh::pixelText(shot, diff), xh::pixelText(pattern, diff))
                                 .arg(xh::countDifferences(shot, pattern, stroke))
                                 .arg(xh::saveArtifact(shot, QStringLiteral("kde-scaled-board")), s.programOutput())));
        }
        // Esc: the desktop as it is now, and the card as it was.
        QImage desktop(pixels, QImage::Format_RGB32);
        desktop.fill(behind);
        QImage expected = desktop.copy();
        for (int y = card.top(); y <= card.bottom(); ++y)
            for (int x = card.left(); x <= card.right(); ++x)
                expected.setPixel(x, y, before.pixel(x, y));
        QVERIFY(s.key(kKeyEscape, true) && s.key(kKeyEscape, false));
        const bool back = xh::waitUntil([&] { shot = s.screen(); return xh::imagesEqual(shot, expected); }, 15000, 200);
        if (!back) {
            const QRect shown = shownOver(shot, desktop);
            QFAIL(qPrintable(QStringLiteral("after Esc the program shows %1,%2 %3x%4 (the card was %5,%6 %7x%8); "
                                            "%9 pixels differ; saved %10; program: %11")
                                 .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())
                                 .arg(card.x()).arg(card.y()).arg(card.width()).arg(card.height())
                                 .arg(xh::countDifferences(shot, expected))
                                 .arg(xh::saveArtifact(shot, QStringLiteral("kde-scaled-esc")), s.programOutput())));
        }
        QVERIFY2(whole.right() - card.right() < 64 * scale && whole.bottom() - card.bottom() < 96 * scale,
                 qPrintable(QStringLiteral("the card is at %1,%2 %3x%4, not at its corner")
                                .arg(card.x()).arg(card.y()).arg(card.width()).arg(card.height())));
    }

    // A card started after a full-screen window is behind it; running the
    // program again brings it up, at its corner.
    void secondStartBringsTheCardUp()
    {
        KWinSession s;
        QString why;
        if (!s.start(QStringLiteral(BUILD_DIR), QSize(1024, 768), &why))
            QFAIL(qPrintable(why));
        const QRgb cover = qRgb(0x20, 0x80, 0x40);
        QVERIFY(s.showFullScreenWindow(cover));
        const QRect whole(QPoint(0, 0), s.size());
        QImage shot;
        QVERIFY2(xh::waitUntil([&] { shot = s.screen(); return countOther(shot, whole, cover) < 64; }, 15000, 200),
                 qPrintable(QStringLiteral("the full-screen window did not cover the screen; saved %1")
                                .arg(xh::saveArtifact(shot, QStringLiteral("kde-fullscreen")))));
        // The user works in it: it is KWin's active window.
        QVERIFY(s.move(300, 300) && s.press() && s.release());
        QVERIFY(s.runProgram({}, &why));
        bool mapped = false;
        QRect card;
        QVERIFY2(xh::waitUntil([&] { card = s.window(&mapped); return mapped && card.width() > 0; }, 15000, 100),
                 qPrintable(QStringLiteral("the card was not mapped: %1").arg(s.programOutput())));
        // KWin keeps the new card behind the window the user works in (a
        // negative: given a moment to show, it does not).
        xh::settle(1000);
        QVERIFY2(countOther(s.screen(), card, cover) < card.width() * card.height() / 2,
                 "the card came up by itself: nothing left for a second start to do");
        QVERIFY(s.runProgram({}, &why));
        const bool up = xh::waitUntil(
            [&] {
                card = s.window(&mapped);
                shot = s.screen();
                return mapped && countOther(shot, card, cover) > card.width() * card.height() / 2;
            },
            10000, 200);
        QVERIFY2(up, qPrintable(QStringLiteral("the card stays behind the full-screen window (%1,%2 %3x%4); saved %5")
                                    .arg(card.x()).arg(card.y()).arg(card.width()).arg(card.height())
                                    .arg(xh::saveArtifact(shot, QStringLiteral("kde-card-hidden")))));
        // At its corner: the bottom right of the screen.
        QVERIFY2(whole.right() - card.right() < 64 && whole.bottom() - card.bottom() < 96,
                 qPrintable(QStringLiteral("the card is at %1,%2 %3x%4, not at its corner")
                                .arg(card.x()).arg(card.y()).arg(card.width()).arg(card.height())));
    }
};

QTEST_GUILESS_MAIN(TestE2eKde)
#include "tst_e2e_kde.moc"
