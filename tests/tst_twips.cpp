// Twips arithmetic: the rounding of the snapshot's pixel count and the
// docked window's place on screens of several sizes.

#include "app/form1.h"
#include "draw/twips.h"
#include "testsupport.h"

#include <QScreen>
#include <QtTest>

#include <cmath>
#include <limits>

class TwipsTest : public QObject
{
    Q_OBJECT

private slots:
    void roundHalfEven_data();
    void roundHalfEven();
    void snapshotPixels_data();
    void snapshotPixels();
    void dockedGeometry_data();
    void dockedGeometry();
    void snapshotAsksForTheWholeScreen();
    void monitorArea_data();
    void monitorArea();
};

void TwipsTest::roundHalfEven_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("expected");

    constexpr int kMax = std::numeric_limits<int32_t>::max();
    constexpr int kMin = std::numeric_limits<int32_t>::min();

    QTest::newRow("0.5 to even 0") << 0.5f << 0;
    QTest::newRow("1.5 to even 2") << 1.5f << 2;
    QTest::newRow("2.5 to even 2") << 2.5f << 2;
    QTest::newRow("3.5 to even 4") << 3.5f << 4;
    QTest::newRow("-0.5 to even 0") << -0.5f << 0;
    QTest::newRow("-1.5 to even -2") << -1.5f << -2;
    QTest::newRow("-2.5 to even -2") << -2.5f << -2;
    QTest::newRow("below a half rounds down") << 15.4999f << 15;
    QTest::newRow("above a half rounds up") << 15.5001f << 16;
    QTest::newRow("whole value kept") << 15.0f << 15;
    QTest::newRow("just below a whole value") << 14.9999f << 15;
    QTest::newRow("7.5 to even 8") << 7.5f << 8;
    QTest::newRow("0.4 to 0") << 0.4f << 0;
    QTest::newRow("screen width in twips") << 19200.0f << 19200;
    // 2^31 - 128 is the largest float below the 32-bit limit.
    QTest::newRow("largest float that fits") << 2147483520.0f << 2147483520;
    QTest::newRow("2^31 saturates") << 2147483648.0f << kMax;
    QTest::newRow("huge positive saturates") << 1e10f << kMax;
    QTest::newRow("huge negative saturates") << -1e10f << kMin;
    QTest::newRow("infinity saturates") << std::numeric_limits<float>::infinity() << kMax;
}

void TwipsTest::roundHalfEven()
{
    QFETCH(float, value);
    QFETCH(int, expected);
    QCOMPARE(::roundHalfEven(value), int32_t(expected));
}

void TwipsTest::snapshotPixels_data()
{
    QTest::addColumn<float>("twips");
    QTest::addColumn<float>("twipsPerPixel");
    QTest::addColumn<int>("expected");

    QTest::newRow("1280 at 15") << 19200.0f << 15.0f << 1280;
    QTest::newRow("1024 at 15") << 15360.0f << 15.0f << 1024;
    QTest::newRow("1366 at 15") << 20490.0f << 15.0f << 1366;
    QTest::newRow("1920 at 12") << 23040.0f << 12.0f << 1920;
    // 19207.5 rounds to 19208; 19208 / 15 = 1280.53, truncated.
    QTest::newRow("not a whole multiple truncates") << 19207.5f << 15.0f << 1280;
    // 19214.5 rounds to the even 19214, so 1280; rounding the half up
    // would give 19215 and 1281.
    QTest::newRow("half of the width goes to even") << 19214.5f << 15.0f << 1280;
    QTest::newRow("small half goes to even") << 44.5f << 15.0f << 2;
    QTest::newRow("7.5 twips per pixel divides by 8") << 19200.0f << 7.5f << 2400;
    QTest::newRow("8.5 twips per pixel divides by 8") << 19200.0f << 8.5f << 2400;
    QTest::newRow("6.5 twips per pixel divides by 6") << 19200.0f << 6.5f << 3200;
    QTest::newRow("14.9999 twips per pixel divides by 15") << 19200.0f << 14.9999f << 1280;
    QTest::newRow("quotient truncates toward zero") << -31.0f << 15.0f << -2;
    // Divisors that round to 0: no pixel count, and no crash.
    QTest::newRow("0.5 twips per pixel") << 19200.0f << 0.5f << 0;
    QTest::newRow("0.4 twips per pixel") << 19200.0f << 0.4f << 0;
    QTest::newRow("0 twips per pixel") << 19200.0f << 0.0f << 0;
}

void TwipsTest::snapshotPixels()
{
    QFETCH(float, twips);
    QFETCH(float, twipsPerPixel);
    QFETCH(int, expected);
    QCOMPARE(::snapshotPixels(twips, twipsPerPixel), int32_t(expected));
}

void TwipsTest::dockedGeometry_data()
{
    QTest::addColumn<float>("screenWidth");
    QTest::addColumn<float>("screenHeight");
    QTest::addColumn<float>("twipsPerPixel");
    QTest::addColumn<float>("left");
    QTest::addColumn<float>("top");
    QTest::addColumn<QRect>("pixels");

    // 12860 / 15 = 857.3, 7020 / 15 = 468, 2390 / 15 = 159.3, 3500 / 15 = 233.3
    QTest::newRow("1024x768 at 15") << 15360.0f << 11520.0f << 15.0f << 12860.0f << 7020.0f
                                    << QRect(857, 468, 159, 233);
    // 16700 / 15 = 1113.3, 10860 / 15 = 724
    QTest::newRow("1280x1024 at 15") << 19200.0f << 15360.0f << 15.0f << 16700.0f << 10860.0f
                                     << QRect(1113, 724, 159, 233);
    // 26300 / 15 = 1753.3, 11700 / 15 = 780
    QTest::newRow("1920x1080 at 15") << 28800.0f << 16200.0f << 15.0f << 26300.0f << 11700.0f
                                     << QRect(1753, 780, 159, 233);
    // 20540 / 12 = 1711.7, 8460 / 12 = 705, 2390 / 12 = 199.2, 3500 / 12 = 291.7
    QTest::newRow("1920x1080 at 12") << 23040.0f << 12960.0f << 12.0f << 20540.0f << 8460.0f
                                     << QRect(1712, 705, 199, 292);
    // 35900 / 15 = 2393.3, 14700 / 15 = 980
    QTest::newRow("2560x1280 at 15") << 38400.0f << 19200.0f << 15.0f << 35900.0f << 14700.0f
                                     << QRect(2393, 980, 159, 233);
}

void TwipsTest::dockedGeometry()
{
    QFETCH(float, screenWidth);
    QFETCH(float, screenHeight);
    QFETCH(float, twipsPerPixel);
    QFETCH(float, left);
    QFETCH(float, top);
    QFETCH(QRect, pixels);

    const TwipsRect r = ::dockedGeometry(screenWidth, screenHeight);
    QCOMPARE(r.left, left);
    QCOMPARE(r.top, top);
    QCOMPARE(r.width, 2390.0f);
    QCOMPARE(r.height, 3500.0f);
    // 110 twips inside the right edge, 1000 above the bottom edge.
    QCOMPARE(screenWidth - (r.left + r.width), 110.0f);
    QCOMPARE(screenHeight - (r.top + r.height), 1000.0f);

    QCOMPARE(twipsToPixels(r, twipsPerPixel, twipsPerPixel), pixels);
}

void TwipsTest::snapshotAsksForTheWholeScreen()
{
    TestSupport::MainWindow b = TestSupport::makeBoard(TestSupport::plainPicture(Qt::darkCyan));
    Form1 &form = *b.form;
    form.EnterFullScreen();
    const QSize asked = b.capture->asked;

    const ScreenTwips s = form.screenTwips();
    const QSize expected(::snapshotPixels(s.width, s.twipsPerPixelX), ::snapshotPixels(s.height, s.twipsPerPixelY));
    QVERIFY(expected.width() > 0 && expected.height() > 0);
    // The whole screen, in device pixels, copied to the board's top-left.
    QCOMPARE(asked, expected * form.board().canvas().devicePixelRatio());
    QCOMPARE(asked, form.screen()->geometry().size() * form.screen()->devicePixelRatio());
    QCOMPARE(form.board().canvas().image().pixelColor(0, 0), QColor(Qt::darkCyan));
}

void TwipsTest::monitorArea_data()
{
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<QRect>("device");

    QTest::newRow("at 0,0") << QPoint(0, 0) << QSize(1920, 1080) << 1.0 << QRect(0, 0, 1920, 1080);
    QTest::newRow("right of another") << QPoint(1600, 0) << QSize(1600, 1080) << 1.0 << QRect(1600, 0, 1600, 1080);
    // A scaled monitor keeps its corner; only its size grows in device pixels.
    QTest::newRow("right, 150 %") << QPoint(1920, 0) << QSize(1280, 720) << 1.5 << QRect(1920, 0, 1920, 1080);
    QTest::newRow("below, 200 %") << QPoint(0, 1080) << QSize(1920, 1080) << 2.0 << QRect(0, 1080, 3840, 2160);
}

void TwipsTest::monitorArea()
{
    QFETCH(QPoint, origin);
    QFETCH(QSize, pixels);
    QFETCH(qreal, dpr);
    QFETCH(QRect, device);
    ScreenTwips s;
    s.origin = origin;
    s.pixels = pixels;
    s.devicePixelRatio = dpr;
    QCOMPARE(s.logicalArea(), QRect(origin, pixels));
    QCOMPARE(s.deviceArea(), device);
}

QTEST_MAIN(TwipsTest)
#include "tst_twips.moc"
