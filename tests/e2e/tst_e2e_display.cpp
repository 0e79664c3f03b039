// The program on screens of every colour depth: where it can draw (16, 24
// and 30 bits) the card shows; where it cannot (8-bit indexed colour) it
// says so on stderr and exits with status 1 instead of running invisibly.
#include "boardsession.h"

#include <QTest>

using namespace xh;

class DisplayTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void colourDepths_data();
    void colourDepths();
};

void DisplayTest::initTestCase()
{
    const QString missing = prepareRun();
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

void DisplayTest::colourDepths_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("drawable");
    QTest::newRow("8") << 8 << false;
    QTest::newRow("16") << 16 << true;
    QTest::newRow("24") << 24 << true;
    QTest::newRow("30") << 30 << true;
}

void DisplayTest::colourDepths()
{
    QFETCH(int, depth);
    QFETCH(bool, drawable);
    XvfbServer server(QSize(1024, 768));
    server.setDepth(depth);
    QString why;
    QVERIFY2(server.start(&why), qPrintable(why));
    Program program;
    QVERIFY(program.start(server, QStringLiteral(VELLICOR_EXE)));

    if (!drawable) {
        QVERIFY2(program.waitForExit(10000), "the program keeps running on a screen it cannot draw on");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        const QString said = program.output();
        QVERIFY2(said.contains(QStringLiteral("cannot draw on this display")) && said.contains(QStringLiteral("8-bit")),
                 qPrintable(said));
        QVERIFY2(server.findWindows(boardTitle).isEmpty(), qPrintable(server.describeWindows()));
        return;
    }
    const QRect dock = dockedGeometry(server.size());
    E2E_VERIFY(server.waitForWindowAt(boardTitle, dock), server.describeWindows() + program.output());
    // The card is painted: most of the window shows its light background
    // (236, 233, 216), give or take what the depth can hold.
    int paper = 0;
    QImage screen;
    const bool painted = waitUntil([&] {
        screen = server.grabRect(dock);
        paper = 0;
        for (int y = 0; y < screen.height(); ++y)
            for (int x = 0; x < screen.width(); ++x) {
                const QColor c = screen.pixelColor(x, y);
                paper += std::abs(c.red() - 236) <= 8 && std::abs(c.green() - 233) <= 8 && std::abs(c.blue() - 216) <= 8;
            }
        return paper * 2 > dock.width() * dock.height();
    });
    E2E_VERIFY(painted, QStringLiteral("%1 of %2 pixels show the card at depth %3; saved as %4")
                            .arg(paper)
                            .arg(dock.width() * dock.height())
                            .arg(depth)
                            .arg(saveArtifact(screen, QStringLiteral("depth-%1.png").arg(depth))));
    QVERIFY2(program.isRunning(), qPrintable(program.output()));
}

QTEST_GUILESS_MAIN(DisplayTest)
#include "tst_e2e_display.moc"
