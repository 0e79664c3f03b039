// Keyboard commands of the board with real key events: O opens the options
// dialog (where a colour picked with the arrow keys colours the next stroke,
// and the exit button ends the program), the key left of 1 takes a fresh
// snapshot without drawings and notes, Esc docks the window with its card.
#include "boardsession.h"

#include <QTest>

using namespace xh;

class KeysTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void oOpensCentredOptions_data();
    void oOpensCentredOptions();
    void optionsKeyOnEveryLayout_data();
    void optionsKeyOnEveryLayout();
    void colourPickedWithArrowKeyDrawsNextStroke();
    void keyLeftOf1TakesFreshSnapshot();
    void escDocksWithCardAndKeepsNotes();
    void exitButtonEndsProgram();

private:
    bool openBoard(BoardSession &s, QString *why);

    QImage m_card;
};

void KeysTest::initTestCase()
{
    const QString missing = prepareRun(&m_card);
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

bool KeysTest::openBoard(BoardSession &s, QString *why)
{
    return s.launch(QStringLiteral(VELLICOR_EXE), why) && s.openBoard(why) && s.waitForKeyboard(why);
}

void KeysTest::oOpensCentredOptions_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("o") << QStringList{QStringLiteral("o")};
    QTest::newRow("Shift+O") << QStringList{QStringLiteral("Shift_L"), QStringLiteral("o")};
    QTest::newRow("Ctrl+O") << QStringList{QStringLiteral("Control_L"), QStringLiteral("o")};
}

void KeysTest::oOpensCentredOptions()
{
    QFETCH(QStringList, keys);
    BoardSession s;
    QString why;
    E2E_VERIFY(openBoard(s, &why), why);

    for (const QString &k : keys)
        s.server.keyPress(XvfbServer::keysym(k.toLatin1().constData()));
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        s.server.keyRelease(XvfbServer::keysym(it->toLatin1().constData()));
    const XWindow dialog = s.server.waitForWindow(optionsTitle);
    E2E_VERIFY(dialog, QStringLiteral("no window titled \"%1\"; ").arg(optionsTitle) + s.state());

    // Centred: (1024 - 247) / 2 = 388.5 across, (768 - 260) / 2 = 254 down.
    QRect g;
    const bool placed = waitUntil([&] {
        g = s.server.windowGeometry(dialog);
        return g.size() == optionsSize && (g.x() == 388 || g.x() == 389) && g.y() == 254;
    });
    E2E_VERIFY(placed,
               QStringLiteral("the dialog is at %1,%2 %3x%4, expected 388,254 247x260; windows:\n%5")
                   .arg(g.x())
                   .arg(g.y())
                   .arg(g.width())
                   .arg(g.height())
                   .arg(s.server.describeWindows()));
    // The board stays as it was.
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.server.screenRect(), 1000), s.server.describeWindows());
    QPoint diff;
    const QImage screen = s.server.grabScreen();
    E2E_VERIFY(imagesEqualExcept(screen, s.background, g, &diff),
               QStringLiteral("the board changed at %1,%2; ").arg(diff.x()).arg(diff.y())
                   + s.evidence(screen, s.background, QStringLiteral("options-board")));
}

void KeysTest::optionsKeyOnEveryLayout_data()
{
    // The X key code tapped (evdev code + 8 on a PC keyboard) and whether it
    // must open the options dialog.
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<int>("keycode");
    QTest::addColumn<bool>("opens");
    constexpr int placeOfO = 32, placeOfS = 39, placeOfR = 27;
    // Layouts without Latin letters: the key labelled O, by its place.
    QTest::newRow("ru") << QStringList{QStringLiteral("-layout"), QStringLiteral("ru")} << placeOfO << true;
    QTest::newRow("ru,us with ru active")
        << QStringList{QStringLiteral("-layout"), QStringLiteral("ru,us")} << placeOfO << true;
    QTest::newRow("gr") << QStringList{QStringLiteral("-layout"), QStringLiteral("gr")} << placeOfO << true;
    QTest::newRow("il") << QStringList{QStringLiteral("-layout"), QStringLiteral("il")} << placeOfO << true;
    QTest::newRow("ru: the key at R") << QStringList{QStringLiteral("-layout"), QStringLiteral("ru")} << placeOfR
                                      << false;
    // Latin layouts: the key that types o, wherever it is.
    QTest::newRow("de") << QStringList{QStringLiteral("-layout"), QStringLiteral("de")} << placeOfO << true;
    QTest::newRow("fr") << QStringList{QStringLiteral("-layout"), QStringLiteral("fr")} << placeOfO << true;
    QTest::newRow("dvorak: o at S")
        << QStringList{QStringLiteral("-layout"), QStringLiteral("us"), QStringLiteral("-variant"),
                       QStringLiteral("dvorak")}
        << placeOfS << true;
    QTest::newRow("dvorak: r at O")
        << QStringList{QStringLiteral("-layout"), QStringLiteral("us"), QStringLiteral("-variant"),
                       QStringLiteral("dvorak")}
        << placeOfO << false;
}

void KeysTest::optionsKeyOnEveryLayout()
{
    QFETCH(QStringList, layout);
    QFETCH(int, keycode);
    QFETCH(bool, opens);
    BoardSession s;
    // The layout is the server's before the program starts, as on a desktop
    // that is set up for it.
    s.beforeProgram = [&](QString *why) {
        QProcess xkb;
        xkb.start(QStringLiteral("setxkbmap"), QStringList{QStringLiteral("-display"), s.server.displayName()} + layout);
        if (!xkb.waitForFinished(10000) || xkb.exitStatus() != QProcess::NormalExit || xkb.exitCode() != 0) {
            *why = QStringLiteral("setxkbmap %1 failed: %2%3")
                       .arg(layout.join(QLatin1Char(' ')), xkb.errorString(),
                            QString::fromLocal8Bit(xkb.readAllStandardError()));
            return false;
        }
        return true;
    };
    QString why;
    E2E_VERIFY(openBoard(s, &why), why);

    s.server.keyTapKeycode(keycode);
    if (opens) {
        E2E_VERIFY(s.server.waitForWindow(optionsTitle),
                   QStringLiteral("the key did not open the options dialog; ") + s.state());
    } else {
        // Esc right after it: once the board has docked, the key is known
        // to have been handled.
        s.server.keyTap(XvfbServer::keysym("Escape"));
        E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.dockedPlace()), s.state());
        E2E_VERIFY(!s.server.findWindow(optionsTitle), QStringLiteral("the key opened the options dialog"));
    }
}

void KeysTest::colourPickedWithArrowKeyDrawsNextStroke()
{
    BoardSession s;
    QString why;
    E2E_VERIFY(openBoard(s, &why), why);
    const XWindow dialog = s.openOptions(&why);
    E2E_VERIFY(dialog, why);

    // The focus starts on the line colour list; Down on the closed list
    // picks the next entry, green.
    s.server.keyTap(XvfbServer::keysym("Down"));
    const QRect g = s.server.windowGeometry(dialog);
    s.server.click(g.topLeft() + closeButton.center());
    E2E_VERIFY(waitUntil([&] { return !s.server.isViewable(dialog); }),
               QStringLiteral("\"关闭\" did not hide the dialog; ") + s.state());
    // Where the dialog was, the board shows again.
    QImage screen;
    E2E_VERIFY(waitUntil([&] { return imagesEqual(screen = s.server.grabScreen(), s.background); }),
               QStringLiteral("the board did not come back whole; ")
                   + s.evidence(screen, s.background, QStringLiteral("options-closed")));

    const QPoint from(150, 600), to(450, 640);
    s.server.drag(from, to, 30);
    const QString problem = s.waitForScreen(s.background, strokeBand({QLineF(from, to)}, 0.6, 1.5), solid(green),
                                            QStringLiteral("green-stroke"));
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("the stroke after choosing green: ") + problem);
}

void KeysTest::keyLeftOf1TakesFreshSnapshot()
{
    BoardSession s;
    QString why;
    E2E_VERIFY(openBoard(s, &why), why);

    // A stroke and a note on the board.
    const QPoint from(100, 100), to(400, 300);
    s.server.drag(from, to, 30);
    QString problem = s.waitForScreen(s.background, strokeBand({QLineF(from, to)}, 0.6, 1.5), solid(red),
                                      QStringLiteral("clear-stroke"));
    E2E_VERIFY(problem.isEmpty(), problem);
    const QPoint noteAt(600, 400);
    E2E_VERIFY(s.placeNote(noteAt, QStringLiteral("Hi"), &why), why);
    const QRect noteRoom(noteAt, QSize(60, 40));
    E2E_VERIFY(!imagesEqual(s.server.grabRect(noteRoom), s.background.copy(noteRoom)),
               QStringLiteral("no note at %1,%2; ").arg(noteAt.x()).arg(noteAt.y()) + s.state());

    // What lies under the board now; the board still shows the old picture.
    const QImage fresh = testPattern(s.server.size(), 1);
    s.server.paintRoot(fresh);
    s.server.keyTapKeycode(keyLeftOf1);

    // The board shows the new picture, with no stroke and no note.
    QImage screen;
    if (!waitUntil([&] { return imagesEqual(screen = s.server.grabScreen(), fresh); }))
        QFAIL(qPrintable(QStringLiteral("after the key left of 1, %1 pixels differ from the screen beneath; ")
                             .arg(countDifferences(screen, fresh))
                         + s.evidence(screen, fresh, QStringLiteral("clear-fresh"))));
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.server.screenRect(), 2000),
               QStringLiteral("the board no longer covers the screen; ") + s.state());
}

void KeysTest::escDocksWithCardAndKeepsNotes()
{
    BoardSession s;
    QString why;
    E2E_VERIFY(openBoard(s, &why), why);

    // A stroke across where the card will show: Esc clears it.
    const QPoint from(10, 10), to(150, 140);
    s.server.drag(from, to, 20);
    const QString problem = s.waitForScreen(s.background, strokeBand({QLineF(from, to)}, 0.6, 1.5), solid(red),
                                            QStringLiteral("esc-stroke"));
    E2E_VERIFY(problem.isEmpty(), problem);
    // A note where the docked window will be: it stays, over the card.
    const QPoint noteAt(40, 180);
    E2E_VERIFY(s.placeNote(noteAt, QStringLiteral("Hi"), &why), why);

    s.server.keyTap(XvfbServer::keysym("Escape"));
    const QRect docked = dockedGeometry(s.server.size());
    QCOMPARE(docked, QRect(857, 468, 159, 233));
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, docked),
               QStringLiteral("Esc did not dock the window; ") + s.state());

    // The card in the window, the screen's own picture around it, and the
    // note's black letters over the card at the same place in the window.
    QImage expected = s.background.copy();
    for (int y = 0; y < docked.height(); ++y)
        for (int x = 0; x < docked.width(); ++x)
            expected.setPixel(docked.x() + x, docked.y() + y, m_card.pixel(x, y));
    const QRect noteRoom(docked.topLeft() + noteAt, QSize(60, 40));
    QImage screen;
    QString wrong;
    int blackPixels = 0;
    if (!waitUntil([&] {
            screen = s.server.grabScreen();
            wrong = checkBlackText(screen, expected, noteRoom, &blackPixels);
            return wrong.isEmpty() && blackPixels >= 8;
        }))
        QFAIL(qPrintable(
            QStringLiteral("after Esc: %1 (%2 black pixels of the note over the card); ").arg(wrong).arg(blackPixels)
            + s.evidence(screen, expected, QStringLiteral("esc-docked"))));
    E2E_VERIFY(s.program.isRunning(), s.state());
}

void KeysTest::exitButtonEndsProgram()
{
    BoardSession s;
    QString why;
    E2E_VERIFY(openBoard(s, &why), why);
    const XWindow dialog = s.openOptions(&why);
    E2E_VERIFY(dialog, why);

    const QRect g = s.server.windowGeometry(dialog);
    s.server.click(g.topLeft() + exitButton.center());
    E2E_VERIFY(s.program.waitForExit(10000), QStringLiteral("still running; ") + s.state());
    QCOMPARE(s.program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(s.program.exitCode(), 0);
    // No window of the program is left.
    E2E_VERIFY(waitUntil([&] { return !s.server.findWindow(boardTitle) && !s.server.findWindow(optionsTitle); }),
               s.server.describeWindows());
}

QTEST_GUILESS_MAIN(KeysTest)
#include "tst_e2e_keys.moc"
