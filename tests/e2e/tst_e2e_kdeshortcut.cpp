// The key that freezes the screen on KDE Plasma: headless kwin_wayland (which
// hosts Plasma's global shortcuts) with the desktop's portal and its KDE
// backend started by the session bus on demand. `vellicor --bind-key` asks
// the running program to bind the key through the GlobalShortcuts portal, or
// keeps it for the next start; the key, pressed through KWin's fake input,
// then brings the board up.

#include "kwinsession.h"
#include "../missingtool.h"
#include "wlpeer_pattern.h"
#include "xharness.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Linux input event codes.
constexpr int kEsc = 1;
constexpr int kLeftMeta = 125;
constexpr int kF11 = 87;
constexpr int kF12 = 88;

QImage patternImage(QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, wlpeerPattern(x, y));
    return img;
}

} // namespace

class TestE2eKdeShortcut : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        xh::setArtifactDirectory(QStringLiteral(E2E_ARTIFACT_DIR));
        for (const char *tool : {"kwin_wayland", "Xwayland", "xwininfo", "dbus-daemon"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                SKIP_OR_FAIL_IN_CI(QStringLiteral("%1 is not installed (scripts/deps.sh installs it)").arg(QLatin1String(tool)));
        // The portal and its KDE backend, as the session bus starts them.
        for (const char *portal : {"org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.desktop.kde"})
            if (!QFileInfo::exists(QStringLiteral("/usr/share/dbus-1/services/%1.service").arg(QLatin1String(portal))))
                SKIP_OR_FAIL_IN_CI(QStringLiteral("%1 is not installed (scripts/deps.sh installs xdg-desktop-portal and "
                                                  "xdg-desktop-portal-kde)")
                                       .arg(QLatin1String(portal)));
    }

    // Meta with `key` until the board covers the screen, or `ms` passed.
    static bool pressUntilBoard(KWinSession &s, int key, int ms)
    {
        const QRect whole(QPoint(0, 0), s.size());
        bool mapped = false;
        return xh::waitUntil(
            [&] {
                s.key(kLeftMeta, true);
                s.key(key, true);
                s.key(key, false);
                s.key(kLeftMeta, false);
                // Long enough for a whole freeze through KWin on loaded
                // cores: a press while one is still under way would freeze
                // again after the test's Esc.
                return xh::waitUntil([&] { return s.window(&mapped) == whole && mapped; }, 5000, 100);
            },
            ms, 100);
    }

    void keyBringsTheBoardUp()
    {
        KWinSession s;
        QString why;
        if (!s.start(QStringLiteral(BUILD_DIR), QSize(1024, 768), &why))
            QFAIL(qPrintable(why));
        QVERIFY2(s.runProgram({}, &why), qPrintable(why));
        bool mapped = false;
        QRect card;
        QVERIFY2(xh::waitUntil([&] { card = s.window(&mapped); return mapped && card.width() > 0; }, 15000, 100),
                 qPrintable(QStringLiteral("the card was not mapped: %1").arg(s.programOutput())));
        const QRect whole(QPoint(0, 0), s.size());
        QVERIFY(card != whole);

        QVERIFY2(s.runProgram({QStringLiteral("--bind-key"), QStringLiteral("<Super>F12")}, &why), qPrintable(why));
        QVERIFY2(s.programOutput().contains(QStringLiteral("<Super>F12 now freezes the screen while Vellicor runs")),
                 qPrintable(s.programOutput()));
        // The portal's session and Plasma's shortcut take a moment; the key
        // is pressed until the board comes up.
        QVERIFY2(pressUntilBoard(s, kF12, 30000),
                 qPrintable(QStringLiteral("Meta+F12 did not bring the board up; saved %1; program: %2; KWin: %3")
                                .arg(xh::saveArtifact(s.screen(), QStringLiteral("kde-shortcut-no-board")),
                                     s.programOutput(), s.kwinOutput())));
        // The board is the screen frozen, as --board makes it: the desktop's
        // pattern, whatever the desktop shows now.
        QVERIFY(s.setBackground(qRgb(0x33, 0x66, 0x99)));
        const QImage pattern = patternImage(s.size());
        QImage shot;
        QVERIFY2(xh::waitUntil([&] { shot = s.screen(); return xh::imagesEqual(shot, pattern); }, 10000, 100),
                 qPrintable(QStringLiteral("the board is not the frozen screen; saved %1")
                                .arg(xh::saveArtifact(shot, QStringLiteral("kde-shortcut-board")))));
        // Esc docks the board again.
        QVERIFY(s.key(kEsc, true) && s.key(kEsc, false));
        QVERIFY2(xh::waitUntil([&] { card = s.window(&mapped); return mapped && card.width() > 0 && card != whole; }, 15000, 100),
                 qPrintable(QStringLiteral("Esc did not dock the board: %1").arg(s.programOutput())));

        // Another key: the running program binds it in place of the first.
        QVERIFY2(s.runProgram({QStringLiteral("--bind-key"), QStringLiteral("<Super>F11")}, &why), qPrintable(why));
        QVERIFY2(pressUntilBoard(s, kF11, 30000),
                 qPrintable(QStringLiteral("Meta+F11 did not bring the board up: %1").arg(s.programOutput())));
        QVERIFY(s.key(kEsc, true) && s.key(kEsc, false));
        QVERIFY(xh::waitUntil([&] { card = s.window(&mapped); return mapped && card.width() > 0 && card != whole; }, 15000, 100));
        // The first key no longer freezes (given the time the second took).
        QVERIFY2(!pressUntilBoard(s, kF12, 3000), "Meta+F12 still freezes the screen after Meta+F11 was bound");
    }

    // Bound while no program runs: the key is kept, and the program binds it
    // when it starts.
    void keyKeptForTheNextStart()
    {
        KWinSession s;
        QString why;
        if (!s.start(QStringLiteral(BUILD_DIR), QSize(1024, 768), &why))
            QFAIL(qPrintable(why));
        int code = -1;
        QString output;
        QVERIFY2(s.runToEnd({QStringLiteral("--bind-key"), QStringLiteral("<Super>F12")}, &code, &output), qPrintable(output));
        QCOMPARE(code, 0);
        QVERIFY2(output.contains(QStringLiteral("<Super>F12 will freeze the screen while Vellicor runs; it takes effect "
                                                "when Vellicor starts.")),
                 qPrintable(output));
        QVERIFY2(s.runProgram({}, &why), qPrintable(why));
        bool mapped = false;
        QRect card;
        QVERIFY2(xh::waitUntil([&] { card = s.window(&mapped); return mapped && card.width() > 0; }, 15000, 100),
                 qPrintable(QStringLiteral("the card was not mapped: %1").arg(s.programOutput())));
        QVERIFY2(pressUntilBoard(s, kF12, 30000),
                 qPrintable(QStringLiteral("Meta+F12 did not bring the board up; saved %1; program: %2")
                                .arg(xh::saveArtifact(s.screen(), QStringLiteral("kde-shortcut-kept-no-board")),
                                     s.programOutput())));
    }
};

QTEST_GUILESS_MAIN(TestE2eKdeShortcut)
#include "tst_e2e_kdeshortcut.moc"
