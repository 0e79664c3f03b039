// The program on a Wayland desktop: headless sway with Xwayland, a native
// Wayland client showing a known pattern, and real input through a virtual
// pointer and keyboard. The board must show the compositor's pixels exactly
// (also at output scale 2), never the card itself, and the pens must draw.

#include "boardsession.h"
#include "programfacts.h"
#include "swaysession.h"
#include "wlpeer_pattern.h"
#include "xharness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// evdev key codes
constexpr int kLeftShift = 42;
constexpr int kLeftCtrl = 29;
constexpr int kLeftAlt = 56;
constexpr int kEsc = 1;
constexpr int kDigit7 = 8;
constexpr int kEnter = 28;
constexpr int kClear = 41; // the key left of 1
constexpr int kEqual = 13;
constexpr int kDigit0 = 11;
constexpr int kKeyO = 24;

// The pattern as an output of `physical` pixels at `origin` (physical
// pixels of the layout) shows it.
QImage patternImage(QSize physical, QPoint origin = QPoint(), bool fine = false)
{
    QImage img(physical, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] = fine ? wlpeerFinePattern(x + origin.x(), y + origin.y()) : wlpeerPattern(x + origin.x(), y + origin.y());
    }
    return img;
}

// The program's window as sway lists it: its rectangle (logical pixels) and
// whether it is full screen; empty when not mapped.
struct Placement {
    QRect rect;
    bool fullscreen = false;
    bool visible = false;
    QRect content; // the window's own pixels, inside any border and title bar
};

void findWindow(const QJsonObject &node, Placement &out, const QString &title)
{
    // A window is an Xwayland one (window_properties) or a Wayland one (app_id).
    if (node.value(QStringLiteral("name")).toString() == title
        && (!node.value(QStringLiteral("window_properties")).isUndefined()
            || node.value(QStringLiteral("app_id")).isString())) {
        const QJsonObject r = node.value(QStringLiteral("rect")).toObject();
        out.rect = QRect(r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
                         r.value(QStringLiteral("width")).toInt(), r.value(QStringLiteral("height")).toInt());
        out.fullscreen = node.value(QStringLiteral("fullscreen_mode")).toInt() != 0;
        out.visible = node.value(QStringLiteral("visible")).toBool();
        const QJsonObject w = node.value(QStringLiteral("window_rect")).toObject();
        out.content = QRect(out.rect.x() + w.value(QStringLiteral("x")).toInt(),
                            out.rect.y() + w.value(QStringLiteral("y")).toInt(), w.value(QStringLiteral("width")).toInt(),
                            w.value(QStringLiteral("height")).toInt());
        return;
    }
    for (const char *kids : {"nodes", "floating_nodes"})
        for (const QJsonValue &k : node.value(QLatin1String(kids)).toArray())
            findWindow(k.toObject(), out, title);
}

Placement placement(const SwaySession &s, const QString &title = xh::boardTitle)
{
    Placement p;
    findWindow(QJsonDocument::fromJson(s.swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")})).object(), p, title);
    return p;
}

// Pixels of `colour` (0xRRGGBB) inside `area`.
int countColour(const QImage &img, const QRect &area, QRgb colour)
{
    int n = 0;
    const QRect a = area.intersected(img.rect());
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x)
            n += (img.pixel(x, y) & 0xffffff) == colour;
    return n;
}

// `expected` with the pixels of `shot` inside `skip` (the pointer, a note):
// what the screen must equal outside them.
QImage except(QImage expected, const QImage &shot, const QList<QRect> &skip)
{
    for (const QRect &r : skip) {
        const QRect in = r & expected.rect();
        for (int y = in.top(); y <= in.bottom(); ++y)
            for (int x = in.left(); x <= in.right(); ++x)
                expected.setPixel(x, y, shot.pixel(x, y));
    }
    return expected;
}

QRect scaled(const QRect &r, double scale)
{
    return QRect((QPointF(r.topLeft()) * scale).toPoint(), (QSizeF(r.size()) * scale).toSize());
}

} // namespace

class TestE2eWayland : public QObject
{
    Q_OBJECT

private:
    // Where the pointer was in the board's copy (physical pixels of the output).
    QRect m_pointerOnBoard;

    // Starts a session with the program docked, opens the board, and checks
    // that the board shows the pattern exactly, with no trace of the card.
    void openBoard(SwaySession &s, QSize mode, double scale) { openBoard(s, SwayLayout{mode, scale}); }
    void openBoard(SwaySession &s, const SwayLayout &layout)
    {
        const QSize mode = layout.mode;
        const double scale = layout.scale;
        QString why;
        if (!s.start(layout, &why))
            QFAIL(qPrintable(why));
        QProcessEnvironment env;
        if (layout.xwayland)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (!s.launchProgram(QStringLiteral(VELLICOR_EXE), env, &why))
            QFAIL(qPrintable(why));
        // Pixels of the board's output, whose layout place is s.origin().
        const QPoint origin = s.origin();
        const QImage pattern = patternImage(mode, origin * scale, layout.fine);
        // The card's own pixels are on screen, where it has settled (sway may
        // place it twice), and must not be on the board.
        Placement card, last;
        QImage before;
        QRect cardPx;
        const bool shows = xh::waitUntil(
            [&] {
                last = card;
                card = placement(s);
                if (!card.visible || card.rect.width() <= 0 || card.rect != last.rect)
                    return false;
                before = s.screen();
                cardPx = QRect((card.rect.topLeft() - origin) * scale, card.rect.size() * scale);
                return xh::countDifferences(before.copy(cardPx), pattern.copy(cardPx))
                    > cardPx.width() * cardPx.height() / 2;
            },
            10000, 100);
        QVERIFY2(shows, "the card does not show");
        QVERIFY(s.doubleClick(card.rect.center().x(), card.rect.center().y()));
        Placement board;
        const QRect whole(origin, s.logicalSize());
        if (!xh::waitUntil([&] { board = placement(s); return board.visible && board.rect == whole; }, 10000))
            QFAIL(qPrintable(QStringLiteral("the board did not open (window at %1,%2 %3x%4, card was at %5,%6 %7x%8, "
                                            "%9 in full-screen state; saved %10): %11")
                                 .arg(board.rect.x()).arg(board.rect.y()).arg(board.rect.width()).arg(board.rect.height())
                                 .arg(card.rect.x()).arg(card.rect.y()).arg(card.rect.width()).arg(card.rect.height())
                                 .arg(board.fullscreen ? "" : "not")
                                 .arg(xh::saveArtifact(s.screen(), QStringLiteral("wayland-no-board")), s.programOutput())));
        // The desktop behind changes colour: what stays on screen is the board's copy.
        QVERIFY(s.setBackground(qRgb(0x33, 0x66, 0x99)));
        // The headless compositor draws the pointer into the output's pixels,
        // and so into any copy of them: its place is not compared.
        const QPoint at = (card.rect.center() - origin) * scale;
        const QRect pointer(at - QPoint(8, 8) * scale, QSize(64, 64) * scale);
        m_pointerOnBoard = pointer;
        QImage shot;
        const bool exact = xh::waitUntil(
            [&] { shot = s.screen(); return xh::imagesEqualExcept(shot, pattern, pointer); }, 5000, 100);
        if (!exact) {
            QPoint diff;
            xh::imagesEqualExcept(shot, pattern, pointer, &diff);
            QFAIL(qPrintable(QStringLiteral("the board is not the screen pixel for pixel: at (%1,%2) %3, expected %4; "
                                            "%5 pixels differ, %6 inside the card's place; saved %7")
                                 .arg(diff.x()).arg(diff.y())
                                 .arg(xh::pixelText(shot, diff), xh::pixelText(pattern, diff))
                                 .arg(xh::countDifferences(shot, pattern, pointer))
                                 .arg(xh::countDifferences(shot.copy(cardPx), pattern.copy(cardPx),
                                                           pointer.translated(-cardPx.topLeft())))
                                 .arg(xh::saveArtifact(shot, QStringLiteral("wayland-board")))));
        }
    }

private Q_SLOTS:
    // The native board zoomed: = twice shows the board 4x round the pointer,
    // each pixel a block; 0 gives it back as it was.
    void zoomOnTheNativeBoard()
    {
        SwaySession s;
        openBoard(s, QSize(800, 600), 1);
        if (QTest::currentTestFailed())
            return;
        // What the board shows, with the compositor's pointer far from where
        // the zoom goes (it draws the pointer into the output's pixels).
        QVERIFY(s.move(s.origin().x() + 760, s.origin().y() + 560));
        QImage before, shot;
        QVERIFY(xh::waitUntil([&] {
            const QImage a = s.screen();
            before = s.screen();
            return xh::imagesEqual(a, before);
        }, 5000, 100));
        const QPoint at(150, 120);
        QVERIFY(s.move(s.origin().x() + at.x(), s.origin().y() + at.y()));
        for (int i = 0; i < 2; ++i) {
            QVERIFY(s.key(kEqual, true));
            QVERIFY(s.key(kEqual, false));
        }
        const QRect pointer(at - QPoint(8, 8), QSize(64, 64));
        const bool zoomed = xh::waitUntil([&] {
            shot = s.screen();
            return xh::zoomShift(shot, before, 4, at, pointer).has_value();
        }, 5000, 100);
        QVERIFY2(zoomed, qPrintable(QStringLiteral("not zoomed 4x round %1,%2; saved %3, the board was %4")
                                        .arg(at.x()).arg(at.y())
                                        .arg(xh::saveArtifact(shot, QStringLiteral("wayland-zoom")),
                                             xh::saveArtifact(before, QStringLiteral("wayland-zoom-before")))));
        QVERIFY(s.key(kDigit0, true));
        QVERIFY(s.key(kDigit0, false));
        // The pointer back where it was for `before`.
        QVERIFY(s.move(s.origin().x() + 760, s.origin().y() + 560));
        QVERIFY2(xh::waitUntil([&] { shot = s.screen(); return xh::imagesEqual(shot, before); }, 5000, 100),
                 qPrintable(QStringLiteral("not back after 0; saved %1").arg(xh::saveArtifact(shot, QStringLiteral("wayland-zoom-reset")))));
    }

    void initTestCase()
    {
        xh::setArtifactDirectory(QStringLiteral(E2E_ARTIFACT_DIR));
    }

    // The board at scale 1, the pens, then Esc.
    void boardShowsScreenAndPensDraw_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::newRow("freehand") << QList<int>{};
        QTest::newRow("shift line") << QList<int>{kLeftShift};
        QTest::newRow("ctrl rectangle") << QList<int>{kLeftCtrl};
        QTest::newRow("alt arrow") << QList<int>{kLeftAlt};
    }
    void boardShowsScreenAndPensDraw()
    {
        QFETCH(QList<int>, keys);
        SwaySession s;
        const QSize mode(800, 600);
        openBoard(s, mode, 1);
        if (QTest::currentTestFailed())
            return;
        const QRect area(200, 150, 300, 200);
        for (int k : keys)
            QVERIFY(s.key(k, true));
        QVERIFY(s.drag(area.topLeft(), area.bottomRight()));
        for (int k : keys)
            QVERIFY(s.key(k, false));
        QImage shot;
        const bool drawn = xh::waitUntil(
            [&] { shot = s.screen(); return countColour(shot, area.adjusted(-20, -20, 20, 20), xh::red) > 100; }, 5000, 100);
        QVERIFY2(drawn, qPrintable(QStringLiteral("nothing drawn, saved %1").arg(xh::saveArtifact(shot, QStringLiteral("wayland-pen")))));
        // Esc docks the card again.
        QVERIFY(s.key(kEsc, true));
        QVERIFY(s.key(kEsc, false));
        QVERIFY(xh::waitUntil([&] { const Placement p = placement(s); return p.visible && !p.fullscreen && p.rect.width() < mode.width() / 2; }, 10000));
    }

    // sway centres Xwayland's utility windows; the card still docks at its
    // corner, at start and when the board is put away.
    void cardDocksAtItsCorner_data()
    {
        QTest::addColumn<QSize>("mode");
        QTest::addColumn<double>("scale");
        QTest::newRow("scale 1") << QSize(800, 600) << 1.0;
        QTest::newRow("scale 2") << QSize(1280, 960) << 2.0;
        QTest::newRow("scale 1.5") << QSize(1200, 900) << 1.5;
    }
    void cardDocksAtItsCorner()
    {
        QFETCH(QSize, mode);
        QFETCH(double, scale);
        SwaySession s;
        QString why;
        if (!s.start(mode, scale, &why))
            QFAIL(qPrintable(why));
        if (!s.launchProgram(QStringLiteral(VELLICOR_EXE), {}, &why))
            QFAIL(qPrintable(why));
        const QRect docked = xh::dockedGeometry(s.logicalSize());
        Placement p;
        auto at = [&](const char *when) {
            return QStringLiteral("%1: the card is at %2,%3 %4x%5, not %6,%7 %8x%9")
                .arg(QLatin1String(when))
                .arg(p.rect.x()).arg(p.rect.y()).arg(p.rect.width()).arg(p.rect.height())
                .arg(docked.x()).arg(docked.y()).arg(docked.width()).arg(docked.height());
        };
        QVERIFY2(xh::waitUntil([&] { p = placement(s); return p.visible && p.rect == docked; }, 10000),
                 qPrintable(at("at start")));
        QVERIFY(s.doubleClick(docked.center().x(), docked.center().y()));
        QVERIFY2(xh::waitUntil([&] { p = placement(s); return p.visible && p.rect.size() == s.logicalSize(); }, 10000),
                 qPrintable(at("after the double-click") + QStringLiteral("; saved %1")
                                .arg(xh::saveArtifact(s.screen(), QStringLiteral("wayland-dock-click")))));
        QVERIFY(s.key(kEsc, true));
        QVERIFY(s.key(kEsc, false));
        QVERIFY2(xh::waitUntil([&] { p = placement(s); return p.visible && p.rect == docked; }, 10000),
                 qPrintable(at("after Esc")));
    }

    // GNOME's way, under the wlroots portal: the portal's picture reaches
    // the board pixel for pixel, and its file does not stay behind.
    void portalCopiesTheScreen()
    {
        SwaySession s;
        QString why;
        const QSize mode(640, 480);
        if (!s.start(mode, 1, &why))
            QFAIL(qPrintable(why));
        // The headless compositor draws the pointer into its pixels: park it.
        const QRect pointer(mode.width() - 40, mode.height() - 40, 40, 40);
        QVERIFY(s.move(pointer.x() + 4, pointer.y() + 4));
        const QString tool = s.runnable(QStringLiteral(CAPTURETOOL_EXE));
        if (!s.startPortal(tool, &why))
            QFAIL(qPrintable(why));
        const QString out = s.tempPath() + QStringLiteral("/portal.png");
        QProcess p;
        QVERIFY(s.startAsUser(p, tool, {QStringLiteral("portal"), QString::number(mode.width()),
                                        QString::number(mode.height()), out}, s.busEnvironment()));
        QVERIFY(p.waitForFinished(30000));
        QVERIFY2(p.exitCode() == 0, p.readAll().constData());
        const QImage copy = QImage(out).convertToFormat(QImage::Format_RGB32);
        QPoint diff;
        const bool exact = xh::imagesEqualExcept(copy, patternImage(mode), pointer, &diff);
        QVERIFY2(exact, qPrintable(QStringLiteral("the portal's copy differs at (%1,%2); saved %3")
                                       .arg(diff.x()).arg(diff.y())
                                       .arg(xh::saveArtifact(copy, QStringLiteral("wayland-portal")))));
        // The wlroots portal writes its picture to one fixed file; it is gone.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/out.png")));
    }

    // Output scale 2: the board shows the output's own pixels one for one,
    // even where each pixel differs from its neighbours (through Xwayland's
    // logical pixels only one of each 2 x 2 block could show).
    void scaledOutput_data()
    {
        QTest::addColumn<bool>("fine");
        QTest::newRow("blocks of 2 x 2") << false;
        QTest::newRow("every pixel its own") << true;
    }
    void scaledOutput()
    {
        QFETCH(bool, fine);
        SwaySession s;
        SwayLayout layout{QSize(1280, 720), 2};
        layout.fine = fine;
        openBoard(s, layout);
    }

    // At scale 2 a stroke is drawn in the output's own pixels: each pixel of
    // the screen is the pen's red or the output's pattern, untouched, with no
    // blended edge (a board in logical pixels enlarged by the compositor
    // would blur both).
    void strokeAtOutputResolution()
    {
        SwaySession s;
        SwayLayout layout{QSize(1280, 720), 2};
        layout.fine = true;
        openBoard(s, layout);
        if (QTest::currentTestFailed())
            return;
        const QImage pattern = patternImage(layout.mode, QPoint(), true);
        const QPoint from(100, 80), to(400, 230); // logical
        QVERIFY(s.drag(from, to));
        const QRect pointer(to * 2 - QPoint(16, 16), QSize(96, 96));
        QImage shot;
        int red = 0, other = 0;
        QRect where;
        const bool drawn = xh::waitUntil(
            [&] {
                shot = s.screen();
                red = other = 0;
                for (int y = 0; y < shot.height(); ++y)
                    for (int x = 0; x < shot.width(); ++x) {
                        if (pointer.contains(x, y) || m_pointerOnBoard.contains(x, y))
                            continue;
                        const QRgb p = shot.pixel(x, y) & 0xffffff;
                        if (p == xh::red)
                            ++red;
                        else if (p != (pattern.pixel(x, y) & 0xffffff))
                            ++other, where |= QRect(x, y, 1, 1);
                    }
                return red > 600;
            },
            5000, 100);
        QVERIFY2(drawn && other == 0,
                 qPrintable(QStringLiteral("%1 red pixels, %2 neither red nor the output's (within %3,%4 %5x%6); saved %7")
                                .arg(red).arg(other).arg(where.x()).arg(where.y()).arg(where.width()).arg(where.height())
                                .arg(xh::saveArtifact(shot, QStringLiteral("wayland-stroke-2x")))));
    }

    // A presentation in full screen, then the program started once more:
    // the card comes up over it at its corner, as --board brings the board.
    void secondStartBringsCardUp()
    {
        SwaySession s;
        QString why;
        const QSize mode(800, 600);
        if (!s.start(mode, 1, &why))
            QFAIL(qPrintable(why));
        if (!s.launchProgram(QStringLiteral(VELLICOR_EXE), {}, &why))
            QFAIL(qPrintable(why));
        const QRect docked = xh::dockedGeometry(s.logicalSize());
        Placement card;
        QVERIFY2(xh::waitUntil([&] { card = placement(s); return card.visible && card.rect == docked; }, 10000),
                 "the card does not dock");
        QProcess slides;
        slides.setProcessChannelMode(QProcess::MergedChannels);
        QVERIFY(s.startAsUser(slides, s.runnable(QStringLiteral(XPROBE_EXE)),
                              {QStringLiteral("--title"), QStringLiteral("slides"), QStringLiteral("--geometry"),
                               QStringLiteral("0,0,400,300"), QStringLiteral("--color"), QStringLiteral("2080c0")}));
        const QRect whole(QPoint(0, 0), s.logicalSize());
        const QRgb slideColour = 0x2080c0;
        const bool covered = xh::waitUntil(
            [&] {
                s.swaymsg({QStringLiteral("[title=\"^slides$\"] fullscreen enable")});
                const QImage shot = s.screen();
                return countColour(shot, docked, slideColour) == docked.width() * docked.height();
            },
            10000, 200);
        QVERIFY2(covered, qPrintable(QStringLiteral("the slides do not cover the card; saved %1")
                                         .arg(xh::saveArtifact(s.screen(), QStringLiteral("wayland-slides")))));
        QProcess again;
        again.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env;
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + s.runtimeDir() + QStringLiteral("/no-bus"));
        QVERIFY(s.startAsUser(again, s.runnable(QStringLiteral(VELLICOR_EXE)), {}, env));
        QVERIFY(again.waitForFinished(15000));
        QCOMPARE(again.exitCode(), 0);
        QImage shot;
        const bool up = xh::waitUntil(
            [&] {
                card = placement(s);
                shot = s.screen();
                return card.visible && card.rect == docked && countColour(shot, docked, slideColour) == 0;
            },
            10000, 100);
        QVERIFY2(up, qPrintable(QStringLiteral("the card is not up at its corner (window at %1,%2 %3x%4, %5visible); saved %6")
                                    .arg(card.rect.x()).arg(card.rect.y()).arg(card.rect.width()).arg(card.rect.height())
                                    .arg(card.visible ? "" : "not ")
                                    .arg(xh::saveArtifact(shot, QStringLiteral("wayland-second-start")))));
        QCOMPARE(s.program()->state(), QProcess::Running);
        slides.terminate();
        slides.waitForFinished(3000);
    }

    // Two outputs, the program's screen to the right of the other: the board
    // shows that output, not a stretched part of it nor the other output,
    // whichever of sway's outputs it is. A Wayland client's screen is sway's
    // first output; through Xwayland it is the primary monitor.
    void boardOnSecondOutput_data()
    {
        QTest::addColumn<int>("boardOutput");
        QTest::addColumn<bool>("xwayland");
        QTest::newRow("sway's first output") << 0 << false;
        QTest::newRow("sway's first output, Xwayland") << 0 << true;
        QTest::newRow("sway's second output, Xwayland") << 1 << true;
    }
    void boardOnSecondOutput()
    {
        QFETCH(int, boardOutput);
        QFETCH(bool, xwayland);
        SwaySession s;
        SwayLayout layout{QSize(1024, 640), 1, 2, boardOutput};
        layout.xwayland = xwayland;
        openBoard(s, layout);
    }

    // The board's image is shown on surfaces of its own over the window;
    // the note editor and a note are the window's own pixels and must show
    // through them, at scale 1 and 2, while everything else stays the
    // output's pixels one for one.
    void noteShowsOverTheImage_data()
    {
        QTest::addColumn<QSize>("mode");
        QTest::addColumn<double>("scale");
        QTest::newRow("scale 1") << QSize(800, 600) << 1.0;
        QTest::newRow("scale 2") << QSize(1280, 960) << 2.0;
    }
    void noteShowsOverTheImage()
    {
        QFETCH(QSize, mode);
        QFETCH(double, scale);
        SwaySession s;
        openBoard(s, mode, scale);
        if (QTest::currentTestFailed())
            return;
        const QImage pattern = patternImage(mode);
        const QPoint at(200, 150); // logical
        QVERIFY(s.doubleClick(at.x(), at.y()));
        // The editor's white inside, away from its frame and the text cursor.
        const QRect inside = scaled(QRect(at + QPoint(20, 8), QSize(100, 24)), scale);
        QImage shot;
        const bool editor = xh::waitUntil(
            [&] {
                shot = s.screen();
                return countColour(shot, inside, 0xffffff) == inside.width() * inside.height();
            },
            5000, 100);
        QVERIFY2(editor, qPrintable(QStringLiteral("no white editor at %1,%2; saved %3")
                                        .arg(at.x()).arg(at.y())
                                        .arg(xh::saveArtifact(shot, QStringLiteral("wayland-editor")))));
        // The keyboard reaches the editor a little after it shows: a digit
        // typed before is lost, so type until one shows in the box.
        bool typed = false;
        for (int attempt = 0; attempt < 5 && !typed; ++attempt) {
            QVERIFY(s.key(kDigit7, true) && s.key(kDigit7, false));
            typed = xh::waitUntil(
                [&] {
                    shot = s.screen();
                    return countColour(shot, inside, 0xffffff) < inside.width() * inside.height() - 8;
                },
                1000, 50);
        }
        QVERIFY2(typed, qPrintable(QStringLiteral("nothing typed shows in the editor; saved %1")
                                       .arg(xh::saveArtifact(shot, QStringLiteral("wayland-editor-typed")))));
        QVERIFY(s.key(kEnter, true) && s.key(kEnter, false));
        // The pointer away from the note; then the note's digit in its room,
        // the editor gone, and the rest of the board the output's pixels.
        const QPoint away(500, 400); // logical
        QVERIFY(s.move(away.x(), away.y()));
        const QRect room = scaled(QRect(at, QSize(80, 40)), scale);
        const QRect pointer((QPointF(away) * scale).toPoint() - QPoint(8, 8) * scale, QSize(64, 64) * scale);
        int digit = 0, differ = 0;
        const bool noted = xh::waitUntil(
            [&] {
                shot = s.screen();
                digit = xh::countDifferences(shot.copy(room), pattern.copy(room));
                differ = xh::countDifferences(shot, except(pattern, shot, {room, pointer, m_pointerOnBoard}));
                return digit >= 20 && differ == 0;
            },
            5000, 100);
        QVERIFY2(noted, qPrintable(QStringLiteral("%1 pixels of the note's room not the output's (a digit is more), %2 "
                                                  "pixels elsewhere not the output's; saved %3")
                                       .arg(digit).arg(differ)
                                       .arg(xh::saveArtifact(shot, QStringLiteral("wayland-note")))));
    }

    // The options dialog over the board answers its buttons when the pointer
    // jumps onto them in one move and clicks, as a pen or a remote desktop's
    // pointer does: "黑体" takes the choice from "宋体"; the board, pressed
    // next, draws; "关闭" hides the dialog, and the board shows whole again
    // with its stroke and no dot of ink where a click was; Esc then gives the
    // screen back, with the card and nothing else of the program's.
    void optionsDialogOverTheBoard()
    {
        SwaySession s;
        SwayLayout layout{QSize(800, 600), 1};
        layout.xwayland = true;
        openBoard(s, layout);
        if (QTest::currentTestFailed())
            return;
        const QImage pattern = patternImage(layout.mode);
        Placement dialog;
        QImage shot;
        QVERIFY(s.key(kKeyO, true) && s.key(kKeyO, false));
        const bool shown = xh::waitUntil(
            [&] {
                dialog = placement(s, xh::optionsTitle);
                if (!dialog.visible || dialog.content.size() != xh::optionsSize)
                    return false;
                shot = s.screen();
                return xh::countDifferences(shot.copy(dialog.content), pattern.copy(dialog.content))
                    > dialog.content.width() * dialog.content.height() / 2;
            },
            10000, 100);
        QVERIFY2(shown, qPrintable(QStringLiteral("O shows no dialog over the board (%1visible at %2,%3 %4x%5); saved %6")
                                       .arg(dialog.visible ? "" : "not ")
                                       .arg(dialog.content.x()).arg(dialog.content.y())
                                       .arg(dialog.content.width()).arg(dialog.content.height())
                                       .arg(xh::saveArtifact(s.screen(), QStringLiteral("wayland-no-dialog")))));
        // From where the card was clicked straight onto "黑体" (360, 960 twips,
        // 735 x 375): "宋体" above it (360, 480) is chosen no more.
        const QPoint heiti = dialog.content.topLeft() + QRect(24, 64, 49, 25).center();
        const QRect songti = QRect(24, 32, 49, 25).translated(dialog.content.topLeft());
        const QImage before = shot.copy(songti);
        QVERIFY(s.move(heiti.x(), heiti.y()) && s.press() && s.release());
        QVERIFY2(xh::waitUntil([&] { shot = s.screen(); return xh::countDifferences(shot.copy(songti), before) > 0; },
                               5000, 100),
                 qPrintable(QStringLiteral("a click on \"黑体\" left \"宋体\" chosen; saved %1")
                                .arg(xh::saveArtifact(shot, QStringLiteral("wayland-dialog-option")))));
        // The board pressed next draws. (The move onto it lands off by its
        // jump too; a second one puts it right.)
        const QPoint from(60, 60), to(220, 130);
        QVERIFY(s.move(from.x() + 1, from.y()) && s.drag(from, to));
        const QRect stroke = QRect(from, to).adjusted(-10, -10, 10, 10);
        QVERIFY2(xh::waitUntil([&] { shot = s.screen(); return countColour(shot, stroke, xh::red) > 100; }, 5000, 100),
                 qPrintable(QStringLiteral("the board draws nothing with the dialog up; saved %1")
                                .arg(xh::saveArtifact(shot, QStringLiteral("wayland-dialog-stroke")))));
        // From the stroke's end straight onto "关闭", and a click.
        const QPoint close = dialog.content.topLeft() + xh::closeButton.center();
        QVERIFY(s.move(close.x(), close.y()) && s.press() && s.release());
        const QRect pointer(close - QPoint(8, 8), QSize(64, 64));
        int differ = 0;
        const bool hidden = xh::waitUntil(
            [&] {
                shot = s.screen();
                differ = xh::countDifferences(shot, except(pattern, shot, {stroke, pointer, m_pointerOnBoard}));
                return !placement(s, xh::optionsTitle).visible && differ == 0;
            },
            10000, 100);
        QVERIFY2(hidden, qPrintable(QStringLiteral("\"关闭\" did not put the dialog away (%1visible; %2 pixels are not the "
                                                   "board's); saved %3")
                                        .arg(placement(s, xh::optionsTitle).visible ? "" : "not ")
                                        .arg(differ)
                                        .arg(xh::saveArtifact(shot, QStringLiteral("wayland-dialog-closed")))));
        QVERIFY(s.key(kEsc, true) && s.key(kEsc, false));
        const QRect docked = xh::dockedGeometry(s.logicalSize());
        QImage desktop(layout.mode, QImage::Format_RGB32);
        desktop.fill(qRgb(0x33, 0x66, 0x99));
        Placement card;
        const bool away = xh::waitUntil(
            [&] {
                card = placement(s);
                shot = s.screen();
                differ = xh::countDifferences(shot, except(desktop, shot, {docked, pointer}));
                return card.visible && card.rect == docked && !placement(s, xh::optionsTitle).visible && differ == 0;
            },
            10000, 100);
        QVERIFY2(away, qPrintable(QStringLiteral("after Esc the card is %1visible at %2,%3 %4x%5, the dialog %6visible, "
                                                 "%7 pixels outside the card are not the desktop's; saved %8")
                                      .arg(card.visible ? "" : "not ")
                                      .arg(card.rect.x()).arg(card.rect.y()).arg(card.rect.width()).arg(card.rect.height())
                                      .arg(placement(s, xh::optionsTitle).visible ? "" : "not ")
                                      .arg(differ)
                                      .arg(xh::saveArtifact(shot, QStringLiteral("wayland-dialog-esc")))));
    }

    // The board taken again (the clear key, at the same size) or put away
    // and opened again from the card: it shows the new copy and the pens
    // draw on it (the window's surface is a new one each time).
    void boardOpensAgainAndDraws_data()
    {
        QTest::addColumn<bool>("fromCard");
        QTest::newRow("clear key") << false;
        QTest::newRow("Esc, then the card") << true;
    }
    void boardOpensAgainAndDraws()
    {
        QFETCH(bool, fromCard);
        SwaySession s;
        const QSize mode(800, 600);
        openBoard(s, mode, 1);
        if (QTest::currentTestFailed())
            return;
        // The desktop behind is one colour now (openBoard set it).
        QImage desktop(mode, QImage::Format_RGB32);
        desktop.fill(qRgb(0x33, 0x66, 0x99));
        // Where the pointer is: the compositor draws it into every copy.
        QRect clicked = m_pointerOnBoard;
        if (fromCard) {
            Placement card;
            QVERIFY(s.key(kEsc, true) && s.key(kEsc, false));
            QVERIFY(xh::waitUntil(
                [&] { card = placement(s); return card.visible && !card.fullscreen && card.rect.width() < mode.width() / 2; },
                10000));
            // The card shows before it is clicked.
            QVERIFY(xh::waitUntil(
                [&] {
                    return countColour(s.screen(), card.rect, 0x336699) < card.rect.width() * card.rect.height() / 2;
                },
                10000, 100));
            QVERIFY(s.doubleClick(card.rect.center().x(), card.rect.center().y()));
            clicked = QRect(card.rect.center() - QPoint(8, 8), QSize(64, 64));
        } else {
            QVERIFY(s.key(kClear, true) && s.key(kClear, false));
        }
        Placement board;
        QVERIFY2(xh::waitUntil([&] { board = placement(s); return board.visible && board.rect.size() == mode; }, 10000),
                 qPrintable(QStringLiteral("the board did not open again (window %1x%2, %3visible); saved %4")
                                .arg(board.rect.width()).arg(board.rect.height()).arg(board.visible ? "" : "not ")
                                .arg(xh::saveArtifact(s.screen(), QStringLiteral("wayland-no-board-again")))));
        QImage shot;
        const bool shown = xh::waitUntil(
            [&] { shot = s.screen(); return xh::imagesEqualExcept(shot, desktop, clicked); }, 5000, 100);
        QVERIFY2(shown, qPrintable(QStringLiteral("the board opened again is not the screen; %1 pixels differ; saved %2")
                                       .arg(xh::countDifferences(shot, desktop, clicked))
                                       .arg(xh::saveArtifact(shot, QStringLiteral("wayland-board-again")))));
        const QPoint from(150, 120), to(450, 320);
        QVERIFY(s.drag(from, to));
        const QRect pointer(to - QPoint(8, 8), QSize(64, 64));
        int red = 0, other = 0;
        const bool drawn = xh::waitUntil(
            [&] {
                shot = s.screen();
                red = countColour(shot, QRect(from, to).adjusted(-10, -10, 10, 10), xh::red);
                other = 0;
                for (int y = 0; y < shot.height(); ++y)
                    for (int x = 0; x < shot.width(); ++x) {
                        const QRgb p = shot.pixel(x, y) & 0xffffff;
                        if (p != xh::red && p != 0x336699 && !pointer.contains(x, y) && !clicked.contains(x, y))
                            ++other;
                    }
                return red > 200 && other == 0;
            },
            5000, 100);
        QVERIFY2(drawn, qPrintable(QStringLiteral("%1 red pixels, %2 neither red nor the desktop's; saved %3")
                                       .arg(red).arg(other)
                                       .arg(xh::saveArtifact(shot, QStringLiteral("wayland-stroke-again")))));
    }
};

QTEST_GUILESS_MAIN(TestE2eWayland)
#include "tst_e2e_wayland.moc"
