// The program under whole sequences of real use on its own Xvfb: the usual
// road from the card to an arrow, a note and back to the card; input that
// is already queued while the program hides its window and yields before a
// snapshot; a change of the screen's resolution under the full-screen
// board; and stray clicks and keys on the options dialog's buttons.
#include "boardsession.h"
#include "../missingtool.h"

#include <QElapsedTimer>
#include <QTest>

#include <cmath>
#include <numbers>

using namespace xh;

namespace {

// `picture` with the usage card in the docked window: the card's top rows,
// as many as the window is high.
QImage withCard(const QImage &picture, const QImage &card, const QRect &docked)
{
    QImage out = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < docked.height(); ++y)
        for (int x = 0; x < docked.width(); ++x)
            out.setPixel(docked.x() + x, docked.y() + y, card.pixel(x, y));
    return out;
}

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class RobustTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void typicalUse();
    void inputQueuedDuringSnapshot_data();
    void inputQueuedDuringSnapshot();
    void screenShrinksUnderBoard();
    void strayInputLeavesTheExitButtonAlone_data();
    void strayInputLeavesTheExitButtonAlone();
    void aimedKeysPressTheExitButton_data();
    void aimedKeysPressTheExitButton();

private:
    // Waits until the screen shows `expected`; "" or what differs.
    QString waitForPicture(BoardSession &s, const QImage &expected, const QString &name);
    // Waits until the program is idle: its main window viewable, and
    // neither the window's geometry nor the screen changing for a while.
    // Returns the window's geometry then, or a null rectangle.
    QRect waitUntilQuiet(BoardSession &s);
    // Puts away what queued input may leave behind (the options dialog, an
    // open note editor, notes) and docks the window with its card.
    bool putAwayAndDock(BoardSession &s, QString *why);

    QImage m_card;
};

void RobustTest::initTestCase()
{
    const QString missing = prepareRun(&m_card);
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

QString RobustTest::waitForPicture(BoardSession &s, const QImage &expected, const QString &name)
{
    QImage screen;
    if (waitUntil([&] { return imagesEqual(screen = s.server.grabScreen(), expected); }))
        return {};
    QPoint diff;
    imagesEqual(screen, expected, &diff);
    return QStringLiteral("%1 pixels differ, first at %2,%3 (%4, expected %5); ")
               .arg(countDifferences(screen, expected))
               .arg(diff.x())
               .arg(diff.y())
               .arg(pixelText(screen, diff), pixelText(expected, diff))
        + s.evidence(screen, expected, name);
}

QRect RobustTest::waitUntilQuiet(BoardSession &s)
{
    QRect geometry, lastGeometry;
    QImage screen, lastScreen;
    QElapsedTimer quiet;
    quiet.start();
    const bool settled = waitUntil(
        [&] {
            geometry = s.server.isViewable(s.window) ? s.server.windowGeometry(s.window) : QRect();
            screen = s.server.grabScreen();
            if (geometry != lastGeometry || screen != lastScreen) {
                lastGeometry = geometry;
                lastScreen = screen;
                quiet.restart();
            }
            return !geometry.isNull() && quiet.elapsed() >= 400;
        },
        10000, 40);
    return settled ? geometry : QRect();
}

bool RobustTest::putAwayAndDock(BoardSession &s, QString *why)
{
    // The options dialog, if queued input opened it: its "关闭" hides it.
    // Opened while the window was hidden for the copy, it lies beneath the
    // board shown after it; O brings it to the front.
    if (const XWindow dialog = s.server.findWindow(optionsTitle)) {
        if (!s.server.waitForFocus(dialog, 500)) {
            s.server.keyTap(XvfbServer::keysym("o"));
            if (!s.server.waitForFocus(dialog)) {
                *why = QStringLiteral("O did not bring the options dialog to the front; ") + s.state();
                return false;
            }
        }
        s.server.click(s.server.windowGeometry(dialog).topLeft() + closeButton.center());
        if (!waitUntil([&] { return !s.server.isViewable(dialog); })) {
            *why = QStringLiteral("\"关闭\" did not hide the options dialog; ") + s.state();
            return false;
        }
    }
    // Docked, a double-click on the card brings the board back. It may carry
    // a note editor that queued input opened on the board before Esc (the
    // editor stays open across Esc), so only the board's place is checked
    // here; the clear below checks its picture.
    if (s.server.windowGeometry(s.window) != s.server.screenRect()) {
        s.server.doubleClick(s.dockedPlace().center());
        if (!s.server.waitForWindowAt(boardTitle, s.server.screenRect(), 10000)) {
            *why = QStringLiteral("a double-click on the docked window did not open the board; ") + s.state();
            return false;
        }
    }
    // On the board, a double-click opens the note editor (or moves an open
    // one, text and all) with the keyboard; Enter turns what queued keys
    // typed into it into a note and hides it; the key left of 1 removes the
    // notes.
    s.server.doubleClick(40, 40);
    if (!s.waitForKeyboard(why))
        return false;
    s.server.keyTap(XvfbServer::keysym("Return"));
    s.server.keyTapKeycode(keyLeftOf1);
    const QString fresh = waitForPicture(s, s.background, QStringLiteral("queued-cleared"));
    if (!fresh.isEmpty()) {
        *why = QStringLiteral("after Enter in the editor and the key left of 1 the board is not the screen: ") + fresh;
        return false;
    }
    if (!s.waitForKeyboard(why))
        return false;
    s.server.keyTap(XvfbServer::keysym("Escape"));
    const QRect docked = dockedGeometry(s.server.size());
    if (!s.server.waitForWindowAt(boardTitle, docked)) {
        *why = QStringLiteral("Esc did not dock the window; ") + s.state();
        return false;
    }
    const QString card = waitForPicture(s, withCard(s.background, m_card, docked), QStringLiteral("queued-docked"));
    if (!card.isEmpty()) {
        *why = QStringLiteral("after Esc the screen is not the picture with the card: ") + card;
        return false;
    }
    return true;
}

void RobustTest::typicalUse()
{
    BoardSession s;
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    const QRect docked = dockedGeometry(s.server.size());
    const QImage cardScreen = withCard(s.background, m_card, docked);
    QString problem = waitForPicture(s, cardScreen, QStringLiteral("road-start"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("at start: ") + problem);

    // 1. A double-click on the card: the board shows the screen as it was.
    E2E_VERIFY(s.openBoard(&why), why);

    // 2. Alt and a drag from the point of interest: the line, and the head
    // at the press point.
    const QPoint interest(420, 260), release(580, 360);
    s.server.drag(interest, release, 16, Alt);
    const auto arrow = arrowShape(interest, release);
    problem = s.waitForScreen(s.background, arrow, solid(red), QStringLiteral("road-arrow"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("the arrow: ") + problem);
    const QImage withArrow = s.server.grabScreen();

    // 3. A double-click beside the arrow, a typed note and Enter: black
    // letters from the press point on, and no editor left anywhere.
    const QPoint noteAt(612, 270);
    E2E_VERIFY(s.openNoteEditor(noteAt, &why), why);
    QVERIFY(s.server.typeText(QStringLiteral("Hi")));
    s.server.keyTap(XvfbServer::keysym("Return"));
    const QRect room(noteAt, noteRoom);
    QImage noted;
    int blackPixels = 0;
    const bool placed = waitUntil([&] {
        noted = s.server.grabScreen();
        problem = checkBlackText(noted, withArrow, room, &blackPixels);
        return problem.isEmpty() && blackPixels >= 8;
    });
    E2E_VERIFY(placed,
               QStringLiteral("no note at %1,%2 (%3 black pixels): %4\n")
                       .arg(noteAt.x())
                       .arg(noteAt.y())
                       .arg(blackPixels)
                       .arg(problem)
                   + s.evidence(noted, withArrow, QStringLiteral("road-note")));

    // 4. Esc: the window docks with the card; the arrow is gone and the note,
    // outside the small window, does not show.
    E2E_VERIFY(s.waitForKeyboard(&why), why);
    s.server.keyTap(XvfbServer::keysym("Escape"));
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, docked),
               QStringLiteral("Esc did not dock the window at %1; ").arg(rectText(docked)) + s.state());
    problem = waitForPicture(s, cardScreen, QStringLiteral("road-docked"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("after Esc: ") + problem);

    // The note stays: the next board shows it again, letter for letter, over
    // a fresh copy of the screen without the arrow.
    s.server.doubleClick(docked.center());
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.server.screenRect()),
               QStringLiteral("the second double-click on the card did not open the board; ") + s.state());
    QImage again = s.background.copy();
    for (int y = room.top(); y <= room.bottom(); ++y)
        for (int x = room.left(); x <= room.right(); ++x)
            again.setPixel(x, y, noted.pixel(x, y));
    problem = waitForPicture(s, again, QStringLiteral("road-again"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("the board opened again: ") + problem);
    E2E_VERIFY(s.program.isRunning(), s.state());
}

void RobustTest::inputQueuedDuringSnapshot_data()
{
    QTest::addColumn<bool>("fromCard");
    // The double-click on the card hides the window and yields before it
    // copies the screen; so does the key left of 1 on the board.
    QTest::newRow("double-click on the card") << true;
    QTest::newRow("key left of 1 on the board") << false;
}

void RobustTest::inputQueuedDuringSnapshot()
{
    QFETCH(bool, fromCard);
    BoardSession s;
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    const QRect docked = dockedGeometry(s.server.size());
    const QRect full = s.server.screenRect();
    if (!fromCard)
        E2E_VERIFY(s.openBoard(&why) && s.waitForKeyboard(&why), why);

    for (int round = 0; round < 5; ++round) {
        const QPoint spot = fromCard ? docked.center() + QPoint(round * 6 - 12, round * 10 - 20)
                                     : QPoint(150 + round * 130, 200 + round * 70);
        // Something else beneath the board each time, so that only a new
        // copy of the screen shows it.
        const QImage beneath = fromCard ? s.background : testPattern(s.server.size(), round + 1);
        if (!fromCard) {
            s.server.paintRoot(beneath);
            E2E_VERIFY(s.waitForKeyboard(&why), QStringLiteral("round %1: ").arg(round) + why);
        }
        // The program is held while the input goes out, as if it were busy:
        // it then finds all of it queued, and the first command's yield
        // handles the rest.
        E2E_VERIFY(s.program.suspend(), QStringLiteral("cannot stop the program; ") + s.state());
        s.server.beginBurst();
        if (fromCard) {
            s.server.doubleClick(spot);
            s.server.doubleClick(spot + QPoint(10, 15));
            // Each of the commands in turn.
            switch (round % 3) {
            case 0:
                s.server.keyTapKeycode(keyLeftOf1);
                break;
            case 1:
                s.server.keyTap(XvfbServer::keysym("Escape"));
                break;
            default:
                s.server.keyTap(XvfbServer::keysym("o"));
                break;
            }
        } else {
            s.server.keyTapKeycode(keyLeftOf1);
            s.server.doubleClick(spot);
        }
        s.server.drag(spot + QPoint(-20, 30), spot + QPoint(25, 60), 5);
        s.server.endBurst();
        E2E_VERIFY(s.program.resume(), QStringLiteral("cannot let the program go on; ") + s.state());

        const QRect g = waitUntilQuiet(s);
        E2E_VERIFY(s.program.isRunning(), QStringLiteral("round %1: ").arg(round) + s.state());
        E2E_VERIFY(g == docked || g == full,
                   QStringLiteral("round %1: the window is at %2, neither docked at %3 nor covering the screen; ")
                           .arg(round)
                           .arg(rectText(g), rectText(docked))
                       + s.state());
        if (fromCard) {
            E2E_VERIFY(putAwayAndDock(s, &why), QStringLiteral("round %1: ").arg(round) + why);
            continue;
        }
        // The clear keeps the board full screen and shows a whole new copy of
        // the screen, taken while the window was hidden: no card, no black,
        // no part of the old board. On it lie the note editor, opened at the
        // double-click, and the drag: input that came behind the key waits
        // for the new board, however early the program read it.
        E2E_VERIFY(g == full, QStringLiteral("round %1: the key left of 1 left the window at %2; ")
                                      .arg(round)
                                      .arg(rectText(g))
                                  + s.state());
        const QRect editor(spot - QPoint(2, 2), QSize(138, 45));
        const auto drag = strokeBand({QLineF(spot + QPoint(-20, 30), spot + QPoint(25, 60))}, kInner, kOuter);
        const QString problem = s.waitForScreen(
            beneath,
            [&](QPointF p) { return editor.contains(int(p.x()), int(p.y())) ? Expect::Any : drag(p); },
            solid(red), QStringLiteral("queued-clear-%1").arg(round));
        E2E_VERIFY(problem.isEmpty(), QStringLiteral("round %1, the board after the clear: ").arg(round) + problem);
    }

    // The usual road still works: Esc, double-click, a stroke.
    if (!fromCard) {
        s.server.paintRoot(s.background);
        E2E_VERIFY(putAwayAndDock(s, &why), why);
    }
    E2E_VERIFY(s.openBoard(&why), why);
    const QPoint from(100, 500), to(400, 560);
    s.server.drag(from, to, 30);
    const QString problem = s.waitForScreen(s.background, strokeBand({QLineF(from, to)}, kInner, kOuter), solid(red),
                                            QStringLiteral("queued-stroke"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("the stroke afterwards: ") + problem);
    E2E_VERIFY(s.program.isRunning(), s.state());
}

void RobustTest::screenShrinksUnderBoard()
{
    BoardSession s(QSize(1280, 1024));
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    E2E_VERIFY(s.openBoard(&why), why);

    const QSize smaller(1024, 768);
    if (!s.server.resizeScreen(smaller, &why))
        SKIP_OR_FAIL_IN_CI(QStringLiteral("this X server cannot change its screen size: ") + why);
    // Something else beneath the board now, so that a new copy shows.
    const QImage fresh = testPattern(smaller, 1);
    s.server.paintRoot(fresh);

    // The window is no longer the screen's size: a double-click takes it to
    // full screen again with a new copy, and opens no note editor.
    s.server.doubleClick(300, 300);
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, QRect(QPoint(0, 0), smaller)),
               QStringLiteral("the double-click did not fit the board to the %1x%2 screen; ")
                       .arg(smaller.width())
                       .arg(smaller.height())
                   + s.state());
    QString problem = waitForPicture(s, fresh, QStringLiteral("resized-board"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("the board after the screen shrank: ") + problem);

    // Esc docks at the new screen's lower-right corner.
    E2E_VERIFY(s.waitForKeyboard(&why), why);
    s.server.keyTap(XvfbServer::keysym("Escape"));
    const QRect docked(857, 468, 159, 233);
    QCOMPARE(dockedGeometry(smaller), docked);
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, docked),
               QStringLiteral("Esc did not dock the window at %1; ").arg(rectText(docked)) + s.state());
    problem = waitForPicture(s, withCard(fresh, m_card, docked), QStringLiteral("resized-docked"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("docked after the screen shrank: ") + problem);
    E2E_VERIFY(s.program.isRunning(), s.state());
}

void RobustTest::strayInputLeavesTheExitButtonAlone_data()
{
    // Stray input on the options dialog's buttons, then keys that reach the
    // dialog: none of it ends the program or hides the dialog. `button`
    // (X's number) is pressed on `target` ("退出程序" or "关闭") and let go
    // at `letGo`, both from the dialog's top-left corner: no click of
    // either button (button 0: Tab goes to "退出程序" instead). With `board`, a click on the board takes the keyboard
    // back and O opens the dialog again; with `drags` as well, the keyboard
    // reaches the dialog only in the middle of the next drag, after a right
    // drag across it, and `typed` follows that drag (the road of a long run
    // of random input that ended the program).
    QTest::addColumn<int>("button");
    QTest::addColumn<QRect>("target");
    QTest::addColumn<QPoint>("letGo");
    QTest::addColumn<bool>("board");
    QTest::addColumn<bool>("drags");
    QTest::addColumn<QString>("typed");

    const QPoint onExit = exitButton.center();
    const QPoint belowExit(onExit.x(), optionsSize.height() + 12);
    const QPoint belowClose(closeButton.center().x(), optionsSize.height() + 12);
    const QString keys = QStringLiteral("12 3");
    QTest::newRow("right click on 退出程序, 12 3") << 3 << exitButton << onExit << false << false << keys;
    QTest::newRow("middle click on 退出程序, 12 3") << 2 << exitButton << onExit << false << false << keys;
    QTest::newRow("left press on 退出程序 let go off it, 12 3") << 1 << exitButton << belowExit << false << false << keys;
    QTest::newRow("right click on 退出程序, the board, O, 12 3") << 3 << exitButton << onExit << true << false << keys;
    QTest::newRow("right click on 退出程序, the board, O, drags, 12 3")
        << 3 << exitButton << onExit << true << true << keys;
    QTest::newRow("middle click on 退出程序, the board, O, drags, 12 3")
        << 2 << exitButton << onExit << true << true << keys;
    QTest::newRow("left press on 退出程序 let go off it, the board, O, drags, 12 3")
        << 1 << exitButton << belowExit << true << true << keys;
    QTest::newRow("Tab to 退出程序, the board, O, 12 3") << 0 << exitButton << onExit << true << false << keys;
    QTest::newRow("right click on 关闭, the board, O, space") << 3 << closeButton << closeButton.center() << true
                                                              << false << QStringLiteral(" ");
    QTest::newRow("left press on 关闭 let go off it, the board, O, space")
        << 1 << closeButton << belowClose << true << false << QStringLiteral(" ");
}

void RobustTest::strayInputLeavesTheExitButtonAlone()
{
    QFETCH(int, button);
    QFETCH(QRect, target);
    QFETCH(QPoint, letGo);
    QFETCH(bool, board);
    QFETCH(bool, drags);
    QFETCH(QString, typed);

    BoardSession s;
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    E2E_VERIFY(s.openBoard(&why), why);
    // O with the pointer over the board.
    s.server.moveTo(200, 150);
    const XWindow dialog = s.openOptions(&why);
    E2E_VERIFY(dialog, why);
    const QPoint corner = s.server.windowGeometry(dialog).topLeft();

    if (button)
        s.server.drag(corner + target.center(), corner + letGo, 4, NoModifier, button);
    else
        QVERIFY(s.server.typeText(QStringLiteral("\t\t\t")));
    if (board) {
        s.server.click(700, 100);
        E2E_VERIFY(s.waitForKeyboard(&why), why);
        if (drags) {
            // O, a right drag from below the dialog across it, and a left
            // press at the screen's left edge come in at once: the board
            // handles them all before the dialog, shown again, takes the
            // keyboard, which it does while the left button is still down.
            E2E_VERIFY(s.program.suspend(), QStringLiteral("cannot stop the program; ") + s.state());
            s.server.beginBurst();
            s.server.keyTap(XvfbServer::keysym("o"));
            s.server.drag(corner + QPoint(exitButton.center().x(), optionsSize.height() + 12),
                          corner + QPoint(exitButton.center().x(), -40), 6, NoModifier, 3);
            s.server.moveTo(0, 500);
            s.server.press(1);
            s.server.moveTo(0, 540);
            s.server.endBurst();
            E2E_VERIFY(s.program.resume(), QStringLiteral("cannot let the program go on; ") + s.state());
            E2E_VERIFY(s.server.waitForFocus(dialog),
                       QStringLiteral("the options dialog did not take the keyboard; ") + s.state());
            s.server.moveTo(0, 620);
            s.server.release(1);
        } else {
            s.server.keyTap(XvfbServer::keysym("o"));
            E2E_VERIFY(s.server.waitForFocus(dialog),
                       QStringLiteral("O did not give the options dialog the keyboard; ") + s.state());
        }
    }
    E2E_VERIFY(s.server.waitForFocus(dialog), QStringLiteral("the options dialog lost the keyboard; ") + s.state());
    QVERIFY(s.server.typeText(typed));

    // Had a key clicked "退出程序", the program would be gone by now.
    E2E_VERIFY(!s.program.waitForExit(1500), QStringLiteral("a stray key ended the program; ") + s.state());
    E2E_VERIFY(s.server.isViewable(dialog), QStringLiteral("a stray key hid the options dialog; ") + s.state());
}

void RobustTest::aimedKeysPressTheExitButton_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("Space") << QStringLiteral("space");
    QTest::newRow("Return") << QStringLiteral("Return");
}

void RobustTest::aimedKeysPressTheExitButton()
{
    // From the dialog's first list, Tab goes to "关闭" and then to
    // "退出程序"; the key, pressed and let go there, ends the program.
    QFETCH(QString, key);
    BoardSession s;
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    E2E_VERIFY(s.openBoard(&why), why);
    E2E_VERIFY(s.openOptions(&why), why);
    QVERIFY(s.server.typeText(QStringLiteral("\t\t\t")));
    s.server.keyTap(XvfbServer::keysym(qPrintable(key)));
    E2E_VERIFY(s.program.waitForExit(), QStringLiteral("Tab to \"退出程序\" and %1 did not end the program; ").arg(key) + s.state());
    QCOMPARE(s.program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(RobustTest)
#include "tst_e2e_robust.moc"
