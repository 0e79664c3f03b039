// The program on GNOME (Wayland): headless GNOME Shell with Xwayland, the
// screenshot portal with GNOME's backend, the program installed into a
// private prefix, input through mutter's remote desktop interface. The
// program's copy goes through the portal, which asks the user once unless
// an answer is stored:
// - stored "yes": the board is GNOME's picture of the screen, pixel for pixel;
// - none stored: GNOME asks; meanwhile the program says so and waits (past
//   its usual bound), and once the user allows, the board is the screen;
// - stored "no": the capture-failure message at once, then a black board.
// Never is a picture of the screen left in the user's home folder.
//
// The screen is a known pattern in a full-screen X window; once the board is
// up the pattern goes, so what stays on the screen is the board's copy. The
// screen is read back through GNOME Shell's own screenshot interface: the
// compositor's picture, exact at scale 1.

#include "gnomesession.h"
#include "../missingtool.h"
#include "programfacts.h"
#include "wlpeer_picture.h"
#include "xharness.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>

namespace {

constexpr QSize kScreen(1280, 720);
// evdev key codes
constexpr int kKeyEscape = 1;
constexpr int kKeyTab = 15;
constexpr int kKeyEnter = 28;
// The portal's usual bound: an answer that takes longer than this is a
// question to the user, and the program must still wait.
constexpr int kUsualBoundMs = 8000;

enum class Trigger { DoubleClick, BoardOption };
enum class Outcome { Board, AskedThenBoard, Refused };

using Window = GnomeSession::Window;

// The smallest rectangle that holds every pixel of `shot` that differs from
// `desktop`, away from `skip`: what the program shows over the desktop.
QRect shownOver(const QImage &shot, const QImage &desktop, const QRect &skip = QRect())
{
    QRect r;
    if (shot.size() != desktop.size())
        return r;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (!skip.contains(x, y) && (shot.pixel(x, y) & 0xffffff) != (desktop.pixel(x, y) & 0xffffff))
                r |= QRect(x, y, 1, 1);
    return r;
}

// The program's message windows on the screen: the notice while GNOME asks
// (not modal) and the failure message (modal).
QList<Window> shownBoxes(const QList<Window> &windows, bool modal)
{
    QList<Window> boxes;
    for (const Window &w : windows)
        if (w.mapped && w.name == QLatin1String("Vellicor") && w.modal == modal && w.rect.width() > 1)
            boxes.append(w);
    return boxes;
}

// Whether a message window of the program exists at all (shown or not):
// one X request, so that a poll for it is quick enough to time.
bool anyBox(const QList<Window> &windows)
{
    for (const Window &w : windows)
        if (w.name == QLatin1String("Vellicor"))
            return true;
    return false;
}

QString describe(const QList<Window> &windows)
{
    QStringList out;
    for (const Window &w : windows)
        out << QStringLiteral("%1 \"%2\" %3,%4 %5x%6%7%8")
                   .arg(w.id, w.name)
                   .arg(w.rect.x()).arg(w.rect.y()).arg(w.rect.width()).arg(w.rect.height())
                   .arg(w.mapped ? QStringLiteral(" mapped") : QString(), w.modal ? QStringLiteral(" modal") : QString());
    return out.join(QStringLiteral("; "));
}

} // namespace

class TestE2eGnome : public QObject
{
    Q_OBJECT
public:
    TestE2eGnome(bool isolated, const QString &why)
        : m_isolated(isolated), m_why(why)
    {
    }

private:
    bool m_isolated;
    QString m_why;

    // Seconds from `clock`'s start until the program's main window covers
    // the screen, polled with one X request at a time; -1 when it does not.
    static double boardOpenAfter(GnomeSession &s, const QElapsedTimer &clock, bool *boxSeen = nullptr)
    {
        const QRect whole(QPoint(0, 0), s.size());
        const bool open = xh::waitUntil(
            [&] {
                const QList<Window> windows = s.programWindows(false);
                if (boxSeen)
                    *boxSeen = *boxSeen || anyBox(windows);
                for (const Window &w : windows)
                    if (w.name == xh::boardTitle && w.rect == whole)
                        return true;
                return false;
            },
            20000, 20);
        return open ? double(clock.elapsed()) / 1000.0 : -1;
    }

    // The board covers the screen and what stays on the screen once the
    // pattern has gone is the pattern: the board's copy, pixel for pixel.
    void verifyBoardIsTheScreen(GnomeSession &s, const QImage &pattern)
    {
        const QRect whole(QPoint(0, 0), s.size());
        Window main;
        QVERIFY2(xh::waitUntil([&] { main = s.mainWindow(); return main.mapped && main.rect == whole; }, 20000, 100),
                 qPrintable(QStringLiteral("the board did not open; windows: %1; saved %2; program: %3")
                                .arg(describe(s.programWindows()), xh::saveArtifact(s.screen(), QStringLiteral("gnome-no-board")),
                                     s.programOutput())));
        QVERIFY(s.hidePattern());
        QImage shot;
        if (!xh::waitUntil([&] { shot = s.screen(); return xh::imagesEqual(shot, pattern); }, 15000, 100)) {
            QPoint diff;
            xh::imagesEqual(shot, pattern, &diff);
            QFAIL(qPrintable(QStringLiteral("the board is not the screen: at (%1,%2) %3, expected %4; %5 pixels differ; "
                                            "windows: %6; saved %7; program: %8")
                                 .arg(diff.x()).arg(diff.y())
                                 .arg(xh::pixelText(shot, diff), xh::pixelText(pattern, diff))
                                 .arg(xh::countDifferences(shot, pattern))
                                 .arg(describe(s.programWindows()), xh::saveArtifact(shot, QStringLiteral("gnome-board")),
                                      s.programOutput())));
        }
    }

    // The pattern covers the screen, as GNOME Shell shows it.
    static bool patternShown(GnomeSession &s, const QImage &pattern, QString *why)
    {
        QImage shot;
        if (!s.showPattern()) {
            *why = QStringLiteral("the pattern's window did not come up");
            return false;
        }
        // GNOME's own banners may cover it for a while at first.
        if (xh::waitUntil([&] { shot = s.screen(why); return xh::imagesEqual(shot, pattern); }, 30000, 200))
            return true;
        *why = QStringLiteral("the pattern does not cover the screen (%1); saved %2")
                   .arg(*why, xh::saveArtifact(shot, QStringLiteral("gnome-pattern")));
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        xh::setArtifactDirectory(QStringLiteral(E2E_ARTIFACT_DIR));
        for (const char *tool : {"gnome-shell", "Xwayland", "xwininfo", "xprop", "dbus-daemon"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                SKIP_OR_FAIL_IN_CI(QStringLiteral("%1 is not installed (scripts/deps.sh installs it)").arg(QLatin1String(tool)));
        for (const char *service : {"/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-gnome"})
            if (!QFileInfo(QString::fromLatin1(service)).isExecutable())
                SKIP_OR_FAIL_IN_CI(QStringLiteral("%1 is not installed (scripts/deps.sh installs it)").arg(QLatin1String(service)));
        // Mutter's Xwayland needs a /tmp and abstract sockets of its own.
        if (!m_isolated)
            SKIP_OR_FAIL_IN_CI(QStringLiteral("no private namespace for GNOME (needs root): %1").arg(m_why));
    }

    // With Qt's Wayland platform, which GNOME offers a program no way to
    // place: the board covers the screen and draws, and Esc gives the
    // screen back, the card whole where GNOME puts it and the desktop
    // around it as it was before the board.
    void escGivesTheScreenBack_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::newRow("QT_QPA_PLATFORM=wayland") << QStringLiteral("wayland");
    }
    void escGivesTheScreenBack()
    {
        QFETCH(QString, platform);
        GnomeSession s;
        QString why;
        if (!s.start(QStringLiteral(BUILD_DIR), kScreen, &why))
            QFAIL(qPrintable(why));
        QVERIFY(s.setPermission("yes"));
        QProcessEnvironment env;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        s.setProgramEnvironment(env);
        // GNOME's top bar, whose clock may change meanwhile, is left out.
        const QRect bar(0, 0, kScreen.width(), 32);
        QImage desktop, shot;
        QVERIFY2(xh::waitUntil([&] { shot = desktop; desktop = s.screen(); return !desktop.isNull() && desktop == shot; }, 30000, 500),
                 "GNOME's desktop does not hold still");
        QVERIFY2(s.runProgram({}, &why), qPrintable(why));
        QRect card, last;
        const bool shows = xh::waitUntil(
            [&] {
                last = card;
                shot = s.screen();
                card = shownOver(shot, desktop, bar);
                return card.width() > 100 && card == last;
            },
            20000, 300);
        QVERIFY2(shows, qPrintable(QStringLiteral("the card does not show; saved %1: %2")
                                       .arg(xh::saveArtifact(shot, QStringLiteral("gnome-esc-no-card")), s.programOutput())));
        const QImage cardShown = shot.copy(card);
        QVERIFY(s.doubleClick(card.center().x(), card.center().y()));
        // The board is the desktop without the card, and a stroke draws on it.
        const QRect whole(QPoint(0, 0), kScreen);
        QVERIFY2(xh::waitUntil([&] { shot = s.screen(); return shownOver(shot, desktop, bar).isEmpty(); }, 20000, 100),
                 qPrintable(QStringLiteral("the board is not the screen; saved %1: %2")
                                .arg(xh::saveArtifact(shot, QStringLiteral("gnome-esc-board")), s.programOutput())));
        const QPoint from(200, 200), to(500, 400);
        QVERIFY(s.move(from.x(), from.y()) && s.press());
        for (int i = 1; i <= 12; ++i) {
            const QPoint p = from + (to - from) * i / 12;
            QVERIFY(s.move(p.x(), p.y()));
        }
        QVERIFY(s.release());
        QVERIFY2(xh::waitUntil([&] { shot = s.screen(); return shownOver(shot, desktop, bar).width() > 200; }, 10000, 100),
                 qPrintable(QStringLiteral("the stroke does not show; saved %1")
                                .arg(xh::saveArtifact(shot, QStringLiteral("gnome-esc-stroke")))));
        QVERIFY(s.key(kKeyEscape));
        QRect shown;
        const bool back = xh::waitUntil(
            [&] {
                shot = s.screen();
                shown = shownOver(shot, desktop, bar);
                return shown.size() == card.size() && shot.copy(shown) == cardShown;
            },
            15000, 200);
        QVERIFY2(back, qPrintable(QStringLiteral("after Esc the program shows %1,%2 %3x%4 over the desktop, not the card "
                                                 "(%5x%6 at %7,%8 before the board); saved %9; program: %10")
                                      .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())
                                      .arg(card.width()).arg(card.height()).arg(card.x()).arg(card.y())
                                      .arg(xh::saveArtifact(shot, QStringLiteral("gnome-esc-after")), s.programOutput())));
        qInfo("the card at %d,%d before the board, at %d,%d after Esc", card.x(), card.y(), shown.x(), shown.y());
    }

    void portalCopy_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<Trigger>("trigger");
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("allowed before, double-click on the card") << QByteArray("yes") << Trigger::DoubleClick << Outcome::Board;
        QTest::newRow("never asked, vellicor --board, then Allow") << QByteArray("none") << Trigger::BoardOption
                                                                   << Outcome::AskedThenBoard;
        QTest::newRow("refused before, vellicor --board") << QByteArray("no") << Trigger::BoardOption << Outcome::Refused;
    }

    void portalCopy()
    {
        QFETCH(QByteArray, stored);
        QFETCH(Trigger, trigger);
        QFETCH(Outcome, outcome);
        GnomeSession s;
        QString why;
        if (!s.start(QStringLiteral(BUILD_DIR), kScreen, &why))
            QFAIL(qPrintable(why));
        QVERIFY(s.setPermission(stored));
        const QImage pattern = wlpeerPicture(kScreen);
        QVERIFY2(patternShown(s, pattern, &why), qPrintable(why));
        QImage shot;
        QVERIFY2(s.runProgram({}, &why), qPrintable(why));
        Window card;
        QVERIFY2(xh::waitUntil([&] { card = s.mainWindow(); return card.mapped && card.rect.width() > 1; }, 20000, 100),
                 qPrintable(QStringLiteral("the card was not mapped: %1").arg(s.programOutput())));

        QElapsedTimer clock;
        if (trigger == Trigger::DoubleClick) {
            // Started over a full-screen window, the card is behind it until
            // the program is run again.
            QVERIFY2(s.runProgram({}, &why), qPrintable(why));
            const bool shows = xh::waitUntil(
                [&] {
                    card = s.mainWindow();
                    shot = s.screen();
                    return card.mapped && !shot.isNull()
                        && xh::countDifferences(shot.copy(card.rect), pattern.copy(card.rect))
                        > card.rect.width() * card.rect.height() / 2;
                },
                20000, 200);
            QVERIFY2(shows, qPrintable(QStringLiteral("the card does not show; windows: %1; saved %2")
                                           .arg(describe(s.programWindows()), xh::saveArtifact(shot, QStringLiteral("gnome-no-card")))));
            clock.start();
            QVERIFY(s.doubleClick(card.rect.center().x(), card.rect.center().y()));
        } else {
            clock.start();
            QVERIFY2(s.runProgram({QStringLiteral("--board")}, &why), qPrintable(why));
        }

        const QRect whole(QPoint(0, 0), s.size());
        switch (outcome) {
        case Outcome::Board: {
            // No question, no notice: the board comes straight up.
            bool boxSeen = false;
            const double cold = boardOpenAfter(s, clock, &boxSeen);
            QVERIFY2(!boxSeen, qPrintable(QStringLiteral("a message box came up although the answer was stored: %1")
                                              .arg(describe(s.programWindows()))));
            verifyBoardIsTheScreen(s, pattern);
            if (QTest::currentTestFailed())
                return;
            // Again, with the portal running already: Escape leaves the
            // board, and `vellicor --board` brings it back.
            QVERIFY(s.key(kKeyEscape));
            QVERIFY2(xh::waitUntil([&] { const Window m = s.mainWindow(); return m.mapped && m.rect != whole; }, 15000, 100),
                     "Escape did not leave the board");
            QVERIFY2(patternShown(s, pattern, &why), qPrintable(why));
            clock.start();
            QVERIFY2(s.runProgram({QStringLiteral("--board")}, &why), qPrintable(why));
            const double warm = boardOpenAfter(s, clock, &boxSeen);
            QVERIFY(!boxSeen);
            verifyBoardIsTheScreen(s, pattern);
            if (QTest::currentTestFailed())
                return;
            qInfo("stored yes: the board, the screen pixel for pixel, was open %.2f s after the double-click "
                  "(the portal starting then), %.2f s after a later `vellicor --board`",
                  cold, warm);
            break;
        }
        case Outcome::AskedThenBoard: {
            QList<Window> windows;
            xh::waitUntil([&] { return anyBox(s.programWindows(false)); }, 15000, 20);
            const double noticeAfter = double(clock.elapsed()) / 1000.0;
            QVERIFY2(xh::waitUntil([&] { windows = s.programWindows(); return !shownBoxes(windows, false).isEmpty(); }, 5000, 100),
                     qPrintable(QStringLiteral("no notice while GNOME asks; windows: %1; saved %2; program: %3")
                                    .arg(describe(windows), xh::saveArtifact(s.screen(), QStringLiteral("gnome-no-notice")),
                                         s.programOutput())));
            // Past the usual bound the program still waits for the answer,
            // with its notice up and no failure message.
            xh::settle(int(qMax<qint64>(0, kUsualBoundMs + 1000 - clock.elapsed())));
            windows = s.programWindows();
            shot = s.screen();
            const QString saved = xh::saveArtifact(shot, QStringLiteral("gnome-asking"));
            QVERIFY2(!shownBoxes(windows, false).isEmpty() && shownBoxes(windows, true).isEmpty(),
                     qPrintable(QStringLiteral("%1 s after the trigger the notice is not up, or the failure message is: %2; "
                                               "saved %3; program: %4")
                                    .arg(double(clock.elapsed()) / 1000.0)
                                    .arg(describe(windows), saved, s.programOutput())));
            QVERIFY2(s.picturesInHome().isEmpty(), qPrintable(s.picturesInHome().join(QLatin1Char(' '))));
            // GNOME's question holds the keyboard, its Deny button first:
            // Tab to Allow, and Enter.
            // GNOME's portal gives up waiting for the answer after 25 s.
            QVERIFY(s.key(kKeyTab));
            QElapsedTimer sinceAnswer;
            sinceAnswer.start();
            QVERIFY(s.key(kKeyEnter));
            const double boardAfter = boardOpenAfter(s, sinceAnswer);
            QVERIFY2(xh::waitUntil([&] { return shownBoxes(s.programWindows(), false).isEmpty(); }, 20000, 200),
                     qPrintable(QStringLiteral("the notice stays after the answer; saved %1")
                                    .arg(xh::saveArtifact(s.screen(), QStringLiteral("gnome-answered")))));
            verifyBoardIsTheScreen(s, pattern);
            if (QTest::currentTestFailed())
                return;
            qInfo("never asked: the notice was up %.2f s after `vellicor --board`, still up %.1f s after it; the "
                  "board, the screen pixel for pixel, was open %.2f s after Allow",
                  noticeAfter, double(kUsualBoundMs + 1000) / 1000.0, boardAfter);
            QVERIFY2(shownBoxes(s.programWindows(), true).isEmpty(), "a failure message came up after the answer");
            break;
        }
        case Outcome::Refused: {
            QList<Window> windows;
            xh::waitUntil([&] { return anyBox(s.programWindows(false)); }, 10000, 20);
            const double after = double(clock.elapsed()) / 1000.0;
            QVERIFY2(xh::waitUntil([&] { windows = s.programWindows(); return !shownBoxes(windows, true).isEmpty(); }, 5000, 50),
                     qPrintable(QStringLiteral("no failure message; windows: %1; saved %2; program: %3")
                                    .arg(describe(windows), xh::saveArtifact(s.screen(), QStringLiteral("gnome-refused")),
                                         s.programOutput())));
            QVERIFY2(shownBoxes(windows, false).isEmpty(), "the question notice came up although the answer was stored");
            QVERIFY2(s.picturesInHome().isEmpty(), qPrintable(s.picturesInHome().join(QLatin1Char(' '))));
            // Once the message is answered, the board is black: nothing of
            // the screen, and nothing old.
            QVERIFY(s.key(kKeyEnter));
            QImage black(s.size(), QImage::Format_RGB32);
            black.fill(Qt::black);
            QVERIFY2(xh::waitUntil(
                         [&] {
                             const Window main = s.mainWindow();
                             shot = s.screen();
                             return main.mapped && main.rect == whole && xh::imagesEqual(shot, black);
                         },
                         15000, 100),
                     qPrintable(QStringLiteral("no black board after the message (%1 pixels not black); windows: %2; saved %3")
                                    .arg(xh::countDifferences(shot, black))
                                    .arg(describe(s.programWindows()), xh::saveArtifact(shot, QStringLiteral("gnome-refused-board")))));
            qInfo("stored no: the failure message was up %.2f s after `vellicor --board`, and the board black once it "
                  "was answered", after);
            break;
        }
        }
        // The portal's picture files went, whatever the answer.
        QVERIFY2(s.picturesInHome().isEmpty(),
                 qPrintable(QStringLiteral("pictures left: %1").arg(s.picturesInHome().join(QLatin1Char(' ')))));
    }

    // While the card shows, the program has D-Bus start the screenshot portal
    // and GNOME's backend of it, so that the first double-click does not wait
    // for them; but it asks for no screenshot before the double-click: with
    // no answer stored, GNOME would put its question to the user at start.
    void portalStartsWithTheCard()
    {
        GnomeSession s;
        QString why;
        if (!s.start(QStringLiteral(BUILD_DIR), kScreen, &why))
            QFAIL(qPrintable(why));
        QVERIFY(s.setPermission("none"));
        const QImage pattern = wlpeerPicture(kScreen);
        QVERIFY2(patternShown(s, pattern, &why), qPrintable(why));
        // Every screenshot request on the bus, from whomever.
        QProcess monitor;
        monitor.setProcessChannelMode(QProcess::MergedChannels);
        QVERIFY(s.startAsUser(monitor, QStringLiteral("dbus-monitor"),
                              {QStringLiteral("--session"), QStringLiteral("interface='org.freedesktop.portal.Screenshot'")}));
        const auto stopMonitor = qScopeGuard([&] {
            monitor.kill();
            monitor.waitForFinished(5000);
        });
        QByteArray requests;
        // A monitor is told it lost its own name once it watches.
        QVERIFY2(xh::waitUntil([&] { requests += monitor.readAll(); return requests.contains("member=NameLost"); }, 10000, 50),
                 requests.constData());
        QVERIFY2(!s.hasOwner("org.freedesktop.portal.Desktop"), "the portal runs before the program starts");

        QVERIFY2(s.runProgram({}, &why), qPrintable(why));
        Window card;
        QVERIFY2(xh::waitUntil([&] { card = s.mainWindow(); return card.mapped && card.rect.width() > 1; }, 20000, 100),
                 qPrintable(QStringLiteral("the card was not mapped: %1").arg(s.programOutput())));
        QVERIFY2(xh::waitUntil([&] { return s.hasOwner("org.freedesktop.portal.Desktop"); }, 15000, 100),
                 "the screenshot portal did not start while the card shows");
        QVERIFY2(xh::waitUntil([&] { return s.hasOwner("org.freedesktop.impl.portal.desktop.gnome"); }, 15000, 100),
                 "GNOME's portal backend did not start while the card shows");
        // Long enough for GNOME's question to be up, had it been asked.
        xh::settle(1500);
        requests += monitor.readAll();
        QVERIFY2(!requests.contains("member=Screenshot"), requests.constData());
        const QImage shot = s.screen();
        QImage expected = pattern;
        QPainter(&expected).drawImage(card.rect.topLeft(), shot.copy(card.rect));
        QVERIFY2(xh::imagesEqual(shot, expected),
                 qPrintable(QStringLiteral("beside the card the screen is not the pattern (a question?); saved %1")
                                .arg(xh::saveArtifact(shot, QStringLiteral("gnome-card-only")))));
        QVERIFY2(shownBoxes(s.programWindows(), false).isEmpty(), "the question notice is up before any double-click");
    }
};

int main(int argc, char **argv)
{
    // Before any thread starts: a namespace is entered by one thread alone.
    QString why;
    const bool isolated = GnomeSession::enterPrivateNamespace({QStringLiteral(BUILD_DIR), QStringLiteral(SOURCE_DIR)}, &why);
    QCoreApplication app(argc, argv);
    TestE2eGnome test(isolated, why);
    QTEST_SET_MAIN_SOURCE_PATH
    const int failed = QTest::qExec(&test, argc, argv);
    if (isolated)
        GnomeSession::endLeftovers();
    return failed;
}

#include "tst_e2e_gnome.moc"
