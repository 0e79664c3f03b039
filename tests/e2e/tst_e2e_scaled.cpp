// The program on a scaled screen (QT_SCALE_FACTOR 2 and 1.5 on a 1024 x 768
// server): the board shows the screen's own device pixels, pens and notes
// are as large as the user sees them at that scale, and the docked window
// grows with the scale and shows the card drawn for it.
#include "boardsession.h"

#include <QTest>

#include <cmath>

using namespace xh;

namespace {

// The screen's size in logical pixels, as the platform reports it at this
// scale: the device size divided by the scale, rounded.
QSize logicalScreen(QSize device, double scale)
{
    return QSize(int(std::lround(device.width() / scale)), int(std::lround(device.height() / scale)));
}

// The docked window in device pixels: its logical place scaled, each
// coordinate and extent rounded to whole device pixels.
QRect scaledDock(QSize device, double scale)
{
    const QRect logical = dockedGeometry(logicalScreen(device, scale));
    const auto px = [scale](int v) { return int(std::lround(v * scale)); };
    return QRect(px(logical.x()), px(logical.y()), px(logical.width()), px(logical.height()));
}

// `image` reduced to `size` by averaging: each pixel of the result is the
// mean of the source area it covers, partly covered pixels by their share.
// What the eye sees of a drawing made at a larger scale.
QImage areaAverage(const QImage &image, QSize size)
{
    QImage out(size, QImage::Format_RGB32);
    const double fx = double(image.width()) / size.width(), fy = double(image.height()) / size.height();
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const double x0 = x * fx, x1 = (x + 1) * fx, y0 = y * fy, y1 = (y + 1) * fy;
            double sum[3] = {0, 0, 0}, area = 0;
            for (int sy = int(std::floor(y0)); sy < int(std::ceil(y1)) && sy < image.height(); ++sy) {
                const double h = std::min<double>(y1, sy + 1) - std::max<double>(y0, sy);
                for (int sx = int(std::floor(x0)); sx < int(std::ceil(x1)) && sx < image.width(); ++sx) {
                    const double a = h * (std::min<double>(x1, sx + 1) - std::max<double>(x0, sx));
                    const QRgb c = image.pixel(sx, sy);
                    sum[0] += a * qRed(c);
                    sum[1] += a * qGreen(c);
                    sum[2] += a * qBlue(c);
                    area += a;
                }
            }
            out.setPixel(x, y,
                         qRgb(int(std::lround(sum[0] / area)), int(std::lround(sum[1] / area)),
                              int(std::lround(sum[2] / area))));
        }
    }
    return out;
}

// A session whose program runs at `scale`.
void prepare(BoardSession &s, double scale)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    s.environment = env;
    s.docked = scaledDock(s.server.size(), scale);
}

// The part of the screen that the glyphs of a note changed inside `room`.
QRect changedArea(const QImage &screen, const QImage &picture, const QRect &room)
{
    QRect changed;
    for (int y = room.top(); y <= room.bottom(); ++y)
        for (int x = room.left(); x <= room.right(); ++x)
            if ((screen.pixel(x, y) ^ picture.pixel(x, y)) & 0xffffff)
                changed |= QRect(x, y, 1, 1);
    return changed;
}

} // namespace

class ScaledTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dockedWindowGrowsWithScale_data();
    void dockedWindowGrowsWithScale();
    void boardShowsScreenPixelForPixel_data() { scales(); }
    void boardShowsScreenPixelForPixel();
    void penIsTwoPixelsTimesScale_data() { scales(); }
    void penIsTwoPixelsTimesScale();
    void noteGrowsWithScale_data() { scales(); }
    void noteGrowsWithScale();

private:
    static void scales();
    // Double-clicks the docked window and waits until the board covers the
    // screen from its top-left corner and shows the root picture.
    bool openBoard(BoardSession &s, QString *why);
    // Height in device pixels of "Hi" typed into a note at `scale`.
    int noteHeight(double scale, QString *why);

    QImage m_card2x;
    int m_plainNoteHeight = 0;
};

void ScaledTest::initTestCase()
{
    const QString missing = prepareRun();
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    // The card drawn for twice the scale lies beside the plain one.
    const QString card2x =
        QStringLiteral(VELLICOR_CARD_PNG).replace(QStringLiteral("card.png"), QStringLiteral("card@2x.png"));
    QVERIFY2(m_card2x.load(card2x), qPrintable(QStringLiteral("cannot load ") + card2x));
    m_card2x = m_card2x.convertToFormat(QImage::Format_RGB32);
}

void ScaledTest::dockedWindowGrowsWithScale_data()
{
    scales();
    // The scales of 120 to 168 dots per inch.
    QTest::newRow("1.25") << 1.25;
    QTest::newRow("1.75") << 1.75;
}

void ScaledTest::scales()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("2") << 2.0;
    QTest::newRow("1.5") << 1.5;
}

bool ScaledTest::openBoard(BoardSession &s, QString *why)
{
    s.server.doubleClick(s.dockedPlace().center());
    const QRect screenRect = s.server.screenRect();
    const bool up = waitUntil([&] {
        const QRect g = s.server.windowGeometry(s.window);
        return s.server.isViewable(s.window) && g.topLeft() == QPoint(0, 0) && g.contains(screenRect);
    });
    if (!up) {
        *why = QStringLiteral("a double-click on the docked window did not open the board; ") + s.state();
        return false;
    }
    QImage screen;
    if (!waitUntil([&] { return imagesEqual(screen = s.server.grabScreen(), s.background); })) {
        *why = QStringLiteral("the board does not show the screen as it was: %1 pixels differ\n")
                   .arg(countDifferences(screen, s.background))
            + s.evidence(screen, s.background, QStringLiteral("scaled-board-%1").arg(QTest::currentDataTag()));
        return false;
    }
    return true;
}

void ScaledTest::dockedWindowGrowsWithScale()
{
    QFETCH(double, scale);
    BoardSession s;
    prepare(s, scale);
    QString why;
    // The launch waits for the window at its scaled place and size.
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    const QRect dock = s.dockedPlace();
    QVERIFY(std::abs(dock.width() - 159 * scale) <= 0.5 && std::abs(dock.height() - 233 * scale) <= 0.5);
    if (scale == 2)
        QCOMPARE(dock, QRect(690, 168, 318, 466));

    QImage screen;
    QString problem;
    const QSize cardSize(int(std::lround(159 * scale)), int(std::lround(234 * scale)));
    const QImage expected =
        scale == 2 ? QImage() : areaAverage(m_card2x, cardSize).copy(QRect(QPoint(0, 0), dock.size()));
    const bool shown = waitUntil([&] {
        screen = s.server.grabScreen();
        // Around the window the screen is untouched.
        QPoint diff;
        if (!imagesEqualExcept(screen, s.background, dock, &diff)) {
            problem = QStringLiteral("the screen changed outside the window at %1,%2").arg(diff.x()).arg(diff.y());
            return false;
        }
        const QImage shownCard = screen.copy(dock);
        if (scale == 2) {
            // The card drawn at twice the size, pixel for pixel.
            if (!imagesEqual(shownCard, m_card2x.copy(QRect(QPoint(0, 0), dock.size())), &diff)) {
                problem = QStringLiteral("the card differs from card@2x.png at %1,%2: %3, expected %4")
                              .arg(diff.x())
                              .arg(diff.y())
                              .arg(pixelText(shownCard, diff), pixelText(m_card2x, diff));
                return false;
            }
            return true;
        }
        // At other scales the card is the 2x drawing reduced smoothly, so
        // that every stroke of its small text stays: close to the average of
        // the area each pixel covers. Stamping pixels without smoothing drops
        // whole rows and columns of the strokes and misses by far more.
        qint64 error = 0;
        int far = 0;
        for (int y = 0; y < dock.height(); ++y)
            for (int x = 0; x < dock.width(); ++x) {
                const QRgb a = shownCard.pixel(x, y), b = expected.pixel(x, y);
                const int d = std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
                error += d;
                far += d > 3 * 64 ? 1 : 0;
            }
        const double mean = double(error) / (3.0 * dock.width() * dock.height());
        problem = QStringLiteral("the card differs from card@2x.png reduced by averaging: mean %1 per channel, %2 "
                                 "pixels off by more than 64")
                      .arg(mean)
                      .arg(far);
        return mean < 3 && far * 200 < dock.width() * dock.height();
    });
    QImage expectedScreen = s.background.copy();
    if (!expected.isNull())
        for (int y = 0; y < dock.height(); ++y)
            for (int x = 0; x < dock.width(); ++x)
                expectedScreen.setPixel(dock.topLeft() + QPoint(x, y), expected.pixel(x, y));
    E2E_VERIFY(shown, problem + QLatin1Char('\n')
                   + s.evidence(screen, expectedScreen,
                                QStringLiteral("scaled-dock-%1").arg(QTest::currentDataTag())));
}

void ScaledTest::boardShowsScreenPixelForPixel()
{
    QFETCH(double, scale);
    BoardSession s;
    prepare(s, scale);
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    E2E_VERIFY(openBoard(s, &why), why);

    // A fresh snapshot of another picture, too.
    const QImage fresh = testPattern(s.server.size(), 1);
    s.server.paintRoot(fresh);
    E2E_VERIFY(s.waitForKeyboard(&why), why);
    s.server.keyTapKeycode(keyLeftOf1);
    QImage screen;
    E2E_VERIFY(waitUntil([&] { return imagesEqual(screen = s.server.grabScreen(), fresh); }),
               QStringLiteral("after the key left of 1, %1 pixels differ from the screen beneath; ")
                       .arg(countDifferences(screen, fresh))
                   + s.evidence(screen, fresh, QStringLiteral("scaled-fresh-%1").arg(QTest::currentDataTag())));
}

void ScaledTest::penIsTwoPixelsTimesScale()
{
    QFETCH(double, scale);
    BoardSession s;
    prepare(s, scale);
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    E2E_VERIFY(openBoard(s, &why), why);

    // Every pointer position lies on whole logical pixels at both scales
    // (multiples of 6 device pixels, in steps of 6). The 2-pixel pen covers
    // `scale` device pixels either side of the path.
    const QList<QPoint> path{{102, 120}, {402, 120}, {600, 318}};
    const auto band = [&](qsizetype corners) {
        return strokeBand(polyline(path.mid(0, corners)), scale - 0.4, scale + 0.5);
    };
    s.server.moveTo(path[0]);
    s.server.press(1);
    QString problem;
    for (qsizetype i = 1; i < path.size() && problem.isEmpty(); ++i) {
        const QPoint from = path[i - 1], to = path[i];
        const int steps = std::max(std::abs(to.x() - from.x()), std::abs(to.y() - from.y())) / 6;
        for (int k = 1; k <= steps; ++k)
            s.server.moveTo(from + (to - from) * k / steps);
        // No pointer move may be merged across the corner.
        problem = s.waitForScreen(s.background, band(i + 1), solid(red),
                                  QStringLiteral("scaled-pen-%1-%2").arg(QTest::currentDataTag()).arg(i));
    }
    s.server.release(1);
    E2E_VERIFY(problem.isEmpty(), QStringLiteral("the stroke at scale %1: ").arg(scale) + problem);
}

int ScaledTest::noteHeight(double scale, QString *why)
{
    BoardSession s;
    if (scale != 1)
        prepare(s, scale);
    if (!s.launch(QStringLiteral(VELLICOR_EXE), why) || !openBoard(s, why) || !s.waitForKeyboard(why))
        return 0;
    const QPoint at(330, 136);
    if (!s.placeNote(at, QStringLiteral("Hi"), why))
        return 0;
    const QRect room(at, QSize(200, 120));
    QRect changed;
    waitUntil([&] { return !(changed = changedArea(s.server.grabScreen(), s.background, room)).isEmpty(); });
    if (changed.isEmpty() || changed.bottom() == room.bottom() || changed.right() == room.right()) {
        *why = QStringLiteral("no whole note inside %1,%2 %3x%4 at scale %5; ")
                   .arg(room.x())
                   .arg(room.y())
                   .arg(room.width())
                   .arg(room.height())
                   .arg(scale)
            + s.evidence(s.server.grabScreen(), s.background, QStringLiteral("scaled-note-%1").arg(scale));
        return 0;
    }
    return changed.height();
}

void ScaledTest::noteGrowsWithScale()
{
    QFETCH(double, scale);
    QString why;
    if (!m_plainNoteHeight) {
        m_plainNoteHeight = noteHeight(1, &why);
        E2E_VERIFY(m_plainNoteHeight > 0, why);
    }
    const int plain = m_plainNoteHeight;
    const int scaled = noteHeight(scale, &why);
    E2E_VERIFY(scaled > 0, why);
    // The letters are as large as at scale 1 to the user's eye: `scale` times
    // as many device pixels, give or take the font's hinting at small sizes.
    E2E_VERIFY(scaled >= plain * scale * 0.75 && scaled <= plain * scale * 1.25,
               QStringLiteral("the note is %1 pixels high at scale %2 and %3 at scale 1")
                   .arg(scaled)
                   .arg(scale)
                   .arg(plain));
}

QTEST_GUILESS_MAIN(ScaledTest)
#include "tst_e2e_scaled.moc"
