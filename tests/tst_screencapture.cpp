// The wait for a compositing manager to stop showing a hidden window, with a
// stand-in screen whose picture changes with the time: it returns once the
// screen has gone over to what lies beneath the window, not on the way.

#include "capture/freeze.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QtTest>

#include <functional>

namespace {

const QSize kArea(64, 48);
const QRgb kWindow = qRgb(250, 20, 20);
const QRgb kBeneath = qRgb(10, 120, 240);

// The screen `ms` milliseconds after the hide, for a compositor that waits
// `lag` ms and then fades the window out in `steps` steps of `stepMs` each.
QRgb fadeAt(qint64 ms, int lag, int steps, int stepMs)
{
    if (ms < lag)
        return kWindow;
    const int done = int(std::min<qint64>(steps, (ms - lag) / stepMs + 1));
    const auto mix = [&](int a, int b) { return a + (b - a) * done / steps; };
    return qRgb(mix(qRed(kWindow), qRed(kBeneath)), mix(qGreen(kWindow), qGreen(kBeneath)),
                mix(qBlue(kWindow), qBlue(kBeneath)));
}

QImage filled(QRgb colour)
{
    QImage img(kArea, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

} // namespace

using Screen = std::function<QRgb(qint64 ms)>;
Q_DECLARE_METATYPE(Screen)
Q_DECLARE_METATYPE(SettleWait)
Q_DECLARE_METATYPE(Settled)

class tst_ScreenCapture : public QObject
{
    Q_OBJECT
private slots:
    void waitEndsWhenTheWindowHasGone_data()
    {
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<SettleWait>("wait");
        QTest::addColumn<Settled>("ends");
        QTest::addColumn<QRgb>("last"); // what the screen must show when the wait ends

        // After an unmapping, and after a change no compositor animates
        // (a short stillness, which a fade's steps must still break).
        const SettleWait unmapped;
        SettleWait left;
        left.leastQuietMs = 24;
        for (const auto &[name, wait] : {std::pair{"unmapped", unmapped}, std::pair{"left", left}}) {
            QTest::addRow("%s: one frame late", name)
                << Screen([](qint64 ms) { return fadeAt(ms, 30, 1, 1); }) << wait << Settled::Changed << kBeneath;
            QTest::addRow("%s: fade of 34 steps, 10 ms each", name)
                << Screen([](qint64 ms) { return fadeAt(ms, 5, 34, 10); }) << wait << Settled::Changed << kBeneath;
            QTest::addRow("%s: slow compositor: 60 ms late, 20 ms steps", name)
                << Screen([](qint64 ms) { return fadeAt(ms, 60, 12, 20); }) << wait << Settled::Changed << kBeneath;
            QTest::addRow("%s: busy compositor: 50 ms late, 45 ms steps", name)
                << Screen([](qint64 ms) { return fadeAt(ms, 50, 6, 45); }) << wait << Settled::Changed << kBeneath;
            QTest::addRow("%s: gone at once", name)
                << Screen([](qint64) { return kBeneath; }) << wait << Settled::Changed << kBeneath;
            // Nothing to see: the window looked like what lies beneath it, or
            // the compositor ignored the change.
            QTest::addRow("%s: no change", name)
                << Screen([](qint64) { return kWindow; }) << wait << Settled::Unchanged << kWindow;
            // Something that never stops moving: the wait gives up.
            QTest::addRow("%s: never still", name)
                << Screen([](qint64 ms) { return qRgb(int(ms / 5) & 255, 0, 0); }) << wait << Settled::Unsettled
                << QRgb(0);
        }
    }

    void waitEndsWhenTheWindowHasGone()
    {
        QFETCH(Screen, screen);
        QFETCH(SettleWait, wait);
        QFETCH(Settled, ends);
        QFETCH(QRgb, last);

        TestSupport::FakeCapture capture;
        QElapsedTimer clock;
        QRgb shownNow = kWindow;
        capture.onGrab = [&] {
            shownNow = clock.isValid() ? screen(clock.elapsed()) : kWindow;
            capture.picture = filled(shownNow);
        };
        QImage scratch(kArea, QImage::Format_RGB32);
        const QRect area(QPoint(0, 0), kArea);
        const std::optional<quint64> shown = screenFingerprint(capture, scratch, area);
        QVERIFY(shown.has_value());

        clock.start();
        QCOMPARE(waitUntilSettled(capture, scratch, area, *shown, wait), ends);
        if (ends != Settled::Unsettled) {
            // The last copy the wait looked at is the screen without the window.
            QCOMPARE(shownNow, last);
            QCOMPARE(QColor(scratch.pixel(kArea.width() - 1, kArea.height() - 1)), QColor(last));
        }
    }

    // The change that took the window out was seen before the wait began:
    // the wait starts from it, and still ends only once the screen holds
    // still, however the compositor goes on.
    void waitFromAChangeAlreadySeen_data()
    {
        QTest::addColumn<QRgb>("seen"); // what the screen showed at the change
        QTest::addColumn<int>("leastQuiet");
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<QRgb>("last");
        QTest::addColumn<bool>("moreChanges");

        QTest::newRow("gone in that change")
            << kBeneath << 24 << Screen([](qint64) { return kBeneath; }) << kBeneath << false;
        QTest::newRow("the first step of a fade")
            << fadeAt(0, 0, 34, 10) << 24 << Screen([](qint64 ms) { return fadeAt(ms, 0, 34, 10); }) << kBeneath
            << true;
        // Slow to show the first step (50 ms), as slow at the next: the
        // stillness asked for is twice that.
        QTest::newRow("a busy compositor: 50 ms late, 45 ms steps")
            << fadeAt(0, 0, 6, 45) << 100 << Screen([](qint64 ms) { return fadeAt(ms, 0, 6, 45); }) << kBeneath
            << true;
    }

    void waitFromAChangeAlreadySeen()
    {
        QFETCH(QRgb, seen);
        QFETCH(int, leastQuiet);
        QFETCH(Screen, screen);
        QFETCH(QRgb, last);
        QFETCH(bool, moreChanges);

        TestSupport::FakeCapture capture(filled(kWindow));
        QImage scratch(kArea, QImage::Format_RGB32);
        const QRect area(QPoint(0, 0), kArea);
        const std::optional<quint64> shown = screenFingerprint(capture, scratch, area);
        capture.picture = filled(seen);
        SettleWait wait;
        wait.leastQuietMs = leastQuiet;
        wait.changedTo = screenFingerprint(capture, scratch, area);
        QVERIFY(shown && wait.changedTo && *shown != *wait.changedTo);

        QElapsedTimer clock;
        capture.onGrab = [&] { capture.picture = filled(screen(clock.elapsed())); };
        clock.start();
        Settling settling;
        QCOMPARE(waitUntilSettled(capture, scratch, area, *shown, wait, QRegion(), &settling), Settled::Changed);
        QCOMPARE(QColor(scratch.pixel(kArea.width() - 1, kArea.height() - 1)), QColor(last));
        // The stillness still holds for the whole least quiet time.
        QVERIFY(clock.elapsed() >= wait.leastQuietMs);
        QCOMPARE(settling.changes > 1, moreChanges);
        // What the wait reports as its last look is what the scratch holds:
        // a copy may be taken from it.
        capture.onGrab = nullptr;
        capture.picture = filled(last);
        QCOMPARE(settling.last, screenFingerprint(capture, scratch, area));
    }

    // A board drawn on since its last copy: once the screen shows exactly
    // that copy, the board has gone, whole, and the wait ends on that very
    // look. A look on the way (a fade blending the stroke into the desktop)
    // must not end it, and where the desktop beneath has changed the
    // stillness is waited for as before.
    void waitEndsAtTheLastCopy_data()
    {
        QTest::addColumn<int>("lag"); // before the compositor's first change
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("beneathChanged");
        QTest::addColumn<int>("looksAtEnd"); // looks at the final picture: 1 ends at once

        QTest::newRow("gone in the change already seen") << 0 << 1 << false << 0;
        QTest::newRow("gone a frame later") << 20 << 1 << false << 1;
        QTest::newRow("a fade of 34 steps, 10 ms each") << 0 << 34 << false << 1;
        QTest::newRow("a busy compositor: 45 ms steps") << 30 << 6 << false << 1;
        QTest::newRow("changed beneath, gone at once") << 0 << 1 << true << -1;
        QTest::newRow("changed beneath, a fade") << 0 << 34 << true << -1;
    }

    void waitEndsAtTheLastCopy()
    {
        QFETCH(int, lag);
        QFETCH(int, steps);
        QFETCH(bool, beneathChanged);
        QFETCH(int, looksAtEnd);

        const QImage copy = filled(kBeneath);
        QImage board = copy;
        for (int y = 20; y < 24; ++y)
            for (int x = 5; x < 60; ++x)
                board.setPixel(x, y, kWindow);
        QImage desktop = copy;
        if (beneathChanged)
            desktop.setPixel(2, 2, qRgb(10, 121, 240));
        const int stepMs = steps == 6 ? 45 : 10;
        // The screen `ms` after the change seen before the wait: the board
        // blended into the desktop, `steps` steps of `stepMs` after `lag`.
        const auto screenAt = [&](qint64 ms) {
            const int done = ms < lag ? 0 : int(std::min<qint64>(steps, (ms - lag) / stepMs + 1));
            QImage shown(kArea, QImage::Format_RGB32);
            for (int y = 0; y < kArea.height(); ++y)
                for (int x = 0; x < kArea.width(); ++x) {
                    const QRgb a = board.pixel(x, y), b = desktop.pixel(x, y);
                    const auto mix = [&](int p, int q) { return p + (q - p) * done / steps; };
                    shown.setPixel(x, y, qRgb(mix(qRed(a), qRed(b)), mix(qGreen(a), qGreen(b)), mix(qBlue(a), qBlue(b))));
                }
            return shown;
        };

        TestSupport::FakeCapture capture(copy);
        QImage scratch(kArea, QImage::Format_RGB32);
        const QRect area(QPoint(0, 0), kArea);
        SettleWait wait;
        wait.leastQuietMs = 24;
        wait.endsAt = screenFingerprint(capture, scratch, area);
        capture.picture = board;
        const std::optional<quint64> shown = screenFingerprint(capture, scratch, area);
        // The first change, as the wait is handed it: the first step, or the
        // board still there for a lagging compositor.
        capture.picture = screenAt(0);
        if (lag == 0)
            wait.changedTo = screenFingerprint(capture, scratch, area);
        QVERIFY(shown && wait.endsAt && *shown != *wait.endsAt);

        QElapsedTimer clock;
        int finalLooks = 0;
        capture.onGrab = [&] {
            capture.picture = screenAt(clock.elapsed());
            if (capture.picture == desktop)
                ++finalLooks;
        };
        clock.start();
        Settling settling;
        QCOMPARE(waitUntilSettled(capture, scratch, area, *shown, wait, QRegion(), &settling), Settled::Changed);
        // Whatever the way, the wait ends on the desktop, stroke and all gone.
        QCOMPARE(scratch.copy(area), desktop);
        if (looksAtEnd >= 0)
            QCOMPARE(finalLooks, looksAtEnd);
        else
            QVERIFY2(finalLooks > 1 && clock.elapsed() >= wait.leastQuietMs, "ended without the stillness");
        capture.onGrab = nullptr;
        capture.picture = desktop;
        QCOMPARE(settling.last, screenFingerprint(capture, scratch, area));
    }

    void fingerprintSeesOnePixel()
    {
        TestSupport::FakeCapture capture(filled(kBeneath));
        QImage scratch(kArea, QImage::Format_RGB32);
        const QRect area(QPoint(0, 0), kArea);
        const std::optional<quint64> before = screenFingerprint(capture, scratch, area);
        capture.picture.setPixel(kArea.width() - 1, kArea.height() - 1, qRgb(10, 120, 241));
        const std::optional<quint64> after = screenFingerprint(capture, scratch, area);
        QVERIFY(before && after);
        QVERIFY(*before != *after);
        // A pixel in what it ignores (another of the program's windows)
        // changes nothing; the same pixel counts once it is not ignored. The
        // area sits away from the desktop's corner, as a card's does.
        const QRect card(QPoint(40, 30), kArea - QSize(40, 30));
        const QRegion dialog(QRect(50, 40, 8, 6));
        const std::optional<quint64> still = screenFingerprint(capture, scratch, card, dialog);
        capture.picture.setPixel(52, 42, qRgb(250, 3, 3));
        QCOMPARE(screenFingerprint(capture, scratch, card, dialog), still);
        const std::optional<quint64> unignored = screenFingerprint(capture, scratch, card);
        capture.picture.setPixel(52, 42, qRgb(3, 250, 3));
        QVERIFY(screenFingerprint(capture, scratch, card) != unignored);
        capture.succeed = false;
        QVERIFY(!screenFingerprint(capture, scratch, area).has_value());
    }

    // Whatever column a pixel is in (the sums go four pixels at a time, and
    // a row's last pixels one by one), a change of its colour by the least
    // step, and two neighbours trading places, change the fingerprint.
    void fingerprintSeesEveryColumn()
    {
        QImage desktop(QSize(67, 3), QImage::Format_RGB32);
        for (int y = 0; y < desktop.height(); ++y)
            for (int x = 0; x < desktop.width(); ++x)
                desktop.setPixel(x, y, qRgb(x * 3, 200 - x, (x * 7 + y) & 255));
        TestSupport::FakeCapture capture(desktop);
        QImage scratch(desktop.size(), QImage::Format_RGB32);
        const QRect area(QPoint(0, 0), desktop.size());
        const std::optional<quint64> base = screenFingerprint(capture, scratch, area);
        QVERIFY(base);
        for (int x = 0; x < desktop.width(); ++x) {
            const QRgb was = desktop.pixel(x, 1);
            capture.picture = desktop;
            capture.picture.setPixel(x, 1, was ^ 1u);
            QVERIFY2(screenFingerprint(capture, scratch, area) != base, qPrintable(QString::number(x)));
            if (x + 1 < desktop.width()) {
                capture.picture = desktop;
                capture.picture.setPixel(x, 1, desktop.pixel(x + 1, 1));
                capture.picture.setPixel(x + 1, 1, was);
                QVERIFY2(screenFingerprint(capture, scratch, area) != base, qPrintable(QString::number(x)));
            }
        }
        // The top byte of a pixel is no colour (an X server may leave
        // anything there).
        capture.picture = desktop.copy();
        reinterpret_cast<quint32 *>(capture.picture.scanLine(1))[5] &= 0xffffffu;
        QCOMPARE(screenFingerprint(capture, scratch, area), base);
    }
};

QTEST_MAIN(tst_ScreenCapture)
#include "tst_screencapture.moc"
