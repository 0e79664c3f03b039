// Runs the real program on its own Xvfb and checks what a person would see:
// the docked usage card at start, and the full-screen board that a
// double-click opens with a copy of the screen.
#include "boardsession.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>

using namespace xh;

class BoardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startsDockedWithCard_data();
    void startsDockedWithCard();
    void doubleClickShowsSnapshot_data();
    void doubleClickShowsSnapshot();
    void secondDoubleClickKeepsSnapshot();
    void speaksTheLanguageOfTheLocale_data();
    void speaksTheLanguageOfTheLocale();

private:
    QImage m_card;
};

void BoardTest::initTestCase()
{
    const QString missing = prepareRun(&m_card);
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    QCOMPARE(m_card.size(), QSize(159, 234));
}

void BoardTest::startsDockedWithCard_data()
{
    QTest::addColumn<QSize>("screenSize");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("1024x768") << QSize(1024, 768) << QRect(857, 468, 159, 233);
    QTest::newRow("1280x1024") << QSize(1280, 1024) << QRect(1113, 724, 159, 233);
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QRect(1753, 780, 159, 233);
}

void BoardTest::startsDockedWithCard()
{
    QFETCH(QSize, screenSize);
    QFETCH(QRect, expected);
    QCOMPARE(dockedGeometry(screenSize), expected);

    BoardSession s(screenSize);
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    const XWindow docked = s.window;
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, expected, 5000),
               QStringLiteral("window at %1,%2 %3x%4; windows:\n%5")
                   .arg(s.server.windowGeometry(docked).x())
                   .arg(s.server.windowGeometry(docked).y())
                   .arg(s.server.windowGeometry(docked).width())
                   .arg(s.server.windowGeometry(docked).height())
                   .arg(s.server.describeWindows()));
    QVERIFY2(s.server.isUndecorated(docked), "the window asks for a window-manager frame");

    // The card, unscaled, from the window's top-left corner; its last row is
    // cut off by the window.
    const QImage card = m_card.copy(0, 0, expected.width(), expected.height());
    QImage shown;
    if (!waitUntil([&] { return imagesEqual(shown = s.server.grabRect(expected), card); })) {
        QPoint diff;
        imagesEqual(shown, card, &diff);
        QFAIL(qPrintable(QStringLiteral("the docked window does not show the card: %1 pixels differ, first at "
                                        "%2,%3: %4 shown, %5 expected\n")
                             .arg(countDifferences(shown, card))
                             .arg(diff.x())
                             .arg(diff.y())
                             .arg(pixelText(shown, diff), pixelText(card, diff))
                         + s.evidence(shown, card,
                                      QStringLiteral("card-%1x%2").arg(screenSize.width()).arg(screenSize.height()))));
    }
    // Everything around the window is still the painted picture.
    const QImage screen = s.server.grabScreen();
    QPoint diff;
    E2E_VERIFY(imagesEqualExcept(screen, s.background, expected, &diff),
               QStringLiteral("outside the window: first difference at %1,%2\n").arg(diff.x()).arg(diff.y())
                   + s.evidence(screen, s.background, QStringLiteral("docked-outside")));
    E2E_VERIFY(s.program.isRunning(), s.program.output());
}

void BoardTest::doubleClickShowsSnapshot_data()
{
    QTest::addColumn<QSize>("screenSize");
    QTest::newRow("1024x768") << QSize(1024, 768);
    QTest::newRow("1280x1024") << QSize(1280, 1024);
}

void BoardTest::doubleClickShowsSnapshot()
{
    QFETCH(QSize, screenSize);
    BoardSession s(screenSize);
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    E2E_VERIFY(s.openBoard(&why), why);
    E2E_VERIFY(s.program.isRunning(), s.program.output());
}

void BoardTest::secondDoubleClickKeepsSnapshot()
{
    BoardSession s(QSize(1024, 768));
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    QElapsedTimer opening;
    opening.start();
    E2E_VERIFY(s.openBoard(&why), why);
    const qint64 openingMs = opening.elapsed();

    // Change what lies under the board. The board covers the whole root, so
    // nothing on screen changes, but a fresh snapshot would now show it.
    s.server.paintRoot(testPattern(s.server.size(), 1));
    QPoint diff;
    QImage screen = s.server.grabScreen();
    E2E_VERIFY(imagesEqual(screen, s.background, &diff),
               QStringLiteral("the board does not cover the root: first difference at %1,%2\n")
                       .arg(diff.x())
                       .arg(diff.y())
                   + s.evidence(screen, s.background, QStringLiteral("board-cover")));

    const QPoint at(300, 250);
    // A note editor may open where the board was double-clicked.
    const QRect noteArea(at, QSize(200, 60));
    s.server.doubleClick(at);

    // Watch the screen for several times as long as the first snapshot took:
    // a second snapshot would show up in that time.
    const int watchMs = int(std::clamp<qint64>(3 * openingMs, 1500, 10000));
    QElapsedTimer watch;
    watch.start();
    while (watch.elapsed() < watchMs) {
        screen = s.server.grabScreen();
        if (!imagesEqualExcept(screen, s.background, noteArea, &diff))
            QFAIL(qPrintable(QStringLiteral("after the second double-click the screen changed %1 ms in, first at "
                                            "%2,%3\n")
                                 .arg(watch.elapsed())
                                 .arg(diff.x())
                                 .arg(diff.y())
                             + s.evidence(screen, s.background, QStringLiteral("second-double-click"))));
        settle(50);
    }
    E2E_VERIFY(s.server.waitForWindowAt(boardTitle, s.server.screenRect(), 1000),
               QStringLiteral("the board no longer covers the screen; windows:\n") + s.server.describeWindows());
    E2E_VERIFY(s.program.isRunning(), s.program.output());
}

QTEST_GUILESS_MAIN(BoardTest)
// The card and the options dialog in the user's language: the program's
// own (Chinese) texts for a Chinese locale and for none, English elsewhere.
void BoardTest::speaksTheLanguageOfTheLocale_data()
{
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<QString>("lcMessages");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("cardFile");
    QTest::addColumn<QString>("optionsCaption");

    const QString chinese = QStringLiteral("card.png");
    const QString english = QStringLiteral("card-en.png");
    const QString englishTitle = QStringLiteral("Options   made by Tavrin");
    QTest::newRow("LANG=en_US.UTF-8") << QString() << QString() << QStringLiteral("en_US.UTF-8") << english
                                      << englishTitle;
    QTest::newRow("LANG=zh_CN.UTF-8") << QString() << QString() << QStringLiteral("zh_CN.UTF-8") << chinese
                                      << optionsTitle;
    QTest::newRow("no locale set") << QString() << QString() << QString() << chinese << optionsTitle;
    // No German translation: English, and LC_ALL before LANG.
    QTest::newRow("LC_ALL=de_DE.UTF-8, LANG=zh_CN.UTF-8")
        << QStringLiteral("de_DE.UTF-8") << QString() << QStringLiteral("zh_CN.UTF-8") << english << englishTitle;
    QTest::newRow("LC_MESSAGES=zh_TW.UTF-8, LANG=en_GB.UTF-8")
        << QString() << QStringLiteral("zh_TW.UTF-8") << QStringLiteral("en_GB.UTF-8") << chinese << optionsTitle;
}

void BoardTest::speaksTheLanguageOfTheLocale()
{
    QFETCH(QString, lcAll);
    QFETCH(QString, lcMessages);
    QFETCH(QString, lang);
    QFETCH(QString, cardFile);
    QFETCH(QString, optionsCaption);

    const QString path = QStringLiteral(VELLICOR_CARD_PNG).replace(QStringLiteral("card.png"), cardFile);
    QImage expectedCard(path);
    QVERIFY2(!expectedCard.isNull(), qPrintable(QStringLiteral("cannot load ") + path));
    const QSize screenSize(1024, 768);
    const QRect expected = dockedGeometry(screenSize);
    expectedCard = expectedCard.convertToFormat(QImage::Format_RGB32).copy(0, 0, expected.width(), expected.height());

    BoardSession s(screenSize);
    // Set but empty is as good as not set (POSIX); the other LC_ variables
    // are left as the tests' own environment has them.
    s.environment.insert(QStringLiteral("LC_ALL"), lcAll);
    s.environment.insert(QStringLiteral("LC_MESSAGES"), lcMessages);
    s.environment.insert(QStringLiteral("LANG"), lang);
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    QImage shown;
    E2E_VERIFY(waitUntil([&] { return imagesEqual(shown = s.server.grabRect(expected), expectedCard); }),
               QStringLiteral("the docked window does not show %1: %2 pixels differ\n")
                       .arg(cardFile)
                       .arg(countDifferences(shown, expectedCard))
                   + s.evidence(shown, expectedCard, QStringLiteral("card-language")));

    // O on the board.
    E2E_VERIFY(s.openBoard(&why), why);
    E2E_VERIFY(s.waitForKeyboard(&why), why);
    s.server.keyTap(XvfbServer::keysym("o"));
    E2E_VERIFY(s.server.waitForWindow(optionsCaption),
               QStringLiteral("O opened no window titled \"%1\"; ").arg(optionsCaption) + s.state());
    E2E_VERIFY(s.program.isRunning(), s.program.output());
}

#include "tst_e2e_board.moc"
