// Arrows: the direction and opening of the head, its length for each pen
// width, the refusal of a line shorter than the head, the head painted as a
// solid sector whose tip is at the press point, and the region the arrow
// reports as touched.

#include "draw/arrow.h"
#include "app/form1.h"
#include "app/gestures.h"
#include "draw/canvas.h"
#include "options/module1.h"
#include "testsupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// The board's value of pi and the head's half-opening, as the program
// defines them for its angles.
constexpr double kPi = 3.14159265;
constexpr double kTwoPi = 6.2831853;
constexpr double kH = kPi / 12;

using TestSupport::ModalCloser;
using TestSupport::pattern;

// Screen angle (counter-clockwise, y down) of `v`, in [0, 2pi).
double screenAngle(QPointF v)
{
    const double a = std::atan2(-v.y(), v.x());
    return a < 0 ? a + 2 * M_PI : a;
}

// `a - b` brought into (-pi, pi].
double angleBetween(double a, double b)
{
    double d = std::fmod(a - b, 2 * M_PI);
    if (d > M_PI)
        d -= 2 * M_PI;
    if (d <= -M_PI)
        d += 2 * M_PI;
    return d;
}

// Checks the arrow head on `img` (device pixels): apex at `apex`, aimed at
// screen angle `theta`, `radius` long, drawn with a pen `pen` wide. Inside
// the sector, away from its edges, every pixel is `colour`; away from the
// sector and from `segmentEnd` (the far end of the arrow's line), inside the
// head's radius and a little beyond it, every pixel is as in `before`.
// Returns a description of the first pixel that is wrong.
QString checkHead(const QImage &img, const QImage &before, QPointF apex, double theta, double radius, double pen,
                  QColor colour, QPointF segmentEnd)
{
    const QLineF segment(apex, segmentEnd);
    const QPointF along(std::cos(theta), -std::sin(theta));
    int inside = 0;
    const int reach = int(radius + pen + 12);
    for (int y = int(apex.y()) - reach; y <= int(apex.y()) + reach; ++y)
        for (int x = int(apex.x()) - reach; x <= int(apex.x()) + reach; ++x) {
            if (x < 0 || y < 0 || x >= img.width() || y >= img.height())
                continue;
            const QPointF v = QPointF(x + 0.5, y + 0.5) - apex;
            const double rho = std::hypot(v.x(), v.y());
            if (rho < 0.5)
                continue;
            const double off = std::fabs(angleBetween(screenAngle(v), theta));
            // Distance from the nearer edge of the sector, for points inside it.
            const double fromEdge = off < kH ? rho * std::sin(kH - off) : -1;
            if (fromEdge >= 1.5 && rho >= qMax(2.0, pen) && rho <= radius - 1) {
                ++inside;
                if (img.pixelColor(x, y) != colour)
                    return QString("pixel %1,%2 inside the head is %3").arg(x).arg(y).arg(img.pixelColor(x, y).name());
                continue;
            }
            // Farther from the head and its line than the pen reaches.
            const double fromSector = off < kH ? (rho - radius) : rho * std::sin(qMin(off - kH, M_PI / 2));
            const double fromCentreLine = std::fabs(v.x() * along.y() - v.y() * along.x());
            const double t = QPointF::dotProduct(v, segment.p2() - apex)
                             / qMax(1e-9, segment.length() * segment.length());
            const QPointF foot = apex + qBound(0.0, t, 1.0) * (segment.p2() - apex);
            const double fromSegment = QLineF(foot, QPointF(x + 0.5, y + 0.5)).length();
            const bool clear = fromSector > pen / 2 + 2 && fromSegment > pen / 2 + 2
                               && (off > kH || fromCentreLine > pen / 2 + 2) && rho <= radius + 10;
            if (clear && img.pixel(x, y) != before.pixel(x, y))
                return QString("pixel %1,%2 outside the head is painted").arg(x).arg(y);
        }
    if (inside < 20)
        return QStringLiteral("too few pixels checked inside the head");
    return {};
}

} // namespace

class ArrowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void headLength_data();
    void headLength();
    void headAngles_data();
    void headAngles();
    void headIsCentredOnTheLine_data();
    void headIsCentredOnTheLine();
    void lengthLimit_data();
    void lengthLimit();
    void headIsASolidSector_data();
    void headIsASolidSector();
    void touchedRegionHoldsTheArrow_data();
    void touchedRegionHoldsTheArrow();
    void releaseAwayFromThePreview();
    void noPreviewAimsAtTheEarlierPoint();

private:
    // A board frozen from the pattern, with its window shown.
    std::unique_ptr<Form1> frozenBoard();

    // Every message box of a case, closed as soon as it shows.
    std::unique_ptr<ModalCloser> m_modals;
};

void ArrowTest::init()
{
    m_modals = std::make_unique<ModalCloser>();
}

void ArrowTest::cleanup()
{
    QTestPrivate::qtestMouseButtons = Qt::NoButton;
    m_modals.reset();
}

std::unique_ptr<Form1> ArrowTest::frozenBoard()
{
    std::unique_ptr<Form1> form = TestSupport::makeBoard(TestSupport::patternPicture()).form;
    if (!TestSupport::showAndFreeze(*form) || form->board().canvas().image().pixel(7, 9) != pattern(7, 9))
        return nullptr;
    return form;
}

void ArrowTest::headLength_data()
{
    QTest::addColumn<int>("linewidth");
    QTest::addColumn<int>("expected");
    QTest::newRow("2") << 2 << 300;
    QTest::newRow("4") << 4 << 400;
    QTest::newRow("6") << 6 << 500;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("1") << 1 << 0;
    QTest::newRow("3") << 3 << 0;
    QTest::newRow("5") << 5 << 0;
    QTest::newRow("8") << 8 << 0;
    QTest::newRow("-2") << -2 << 0;
}

void ArrowTest::headLength()
{
    QFETCH(int, linewidth);
    QFETCH(int, expected);
    QCOMPARE(Arrow::headLength(int16_t(linewidth)), int16_t(expected));
}

void ArrowTest::headAngles_data()
{
    QTest::addColumn<float>("dx");
    QTest::addColumn<float>("dy");
    QTest::addColumn<double>("theta");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");

    const double up = kPi / 2;          // 1.570796325
    const double down = 3 * kPi / 2;    // 4.712388975
    const double a45 = std::atan(1.0);  // a of a 45-degree drag
    const double a01 = std::atan(0.1);  // a of a drag with |dy/dx| = 0.1
    const double a20 = std::atan(0.36); // about 20 degrees, more than h

    QTest::newRow("up") << 0.0f << -300.0f << up << up - kH << up + kH;
    QTest::newRow("down") << 0.0f << 300.0f << down << down - kH << down + kH;
    QTest::newRow("no length at all counts as down") << 0.0f << 0.0f << down << down - kH << down + kH;
    QTest::newRow("right") << 300.0f << 0.0f << 0.0 << kTwoPi - kH << kH;
    QTest::newRow("left") << -300.0f << 0.0f << kPi << kPi - kH << kPi + kH;

    QTest::newRow("up and right, 45") << 300.0f << -300.0f << a45 << a45 - kH << a45 + kH;
    QTest::newRow("up and left, 45") << -300.0f << -300.0f << kPi - a45 << kPi - a45 - kH << kPi - a45 + kH;
    QTest::newRow("down and left, 45") << -300.0f << 300.0f << kPi + a45 << kPi + a45 - kH << kPi + a45 + kH;
    QTest::newRow("down and right, 45") << 300.0f << 300.0f << kTwoPi - a45 << kTwoPi - a45 - kH << kTwoPi - a45 + kH;

    // Within 15 degrees of the horizontal to the right: the head spans zero.
    QTest::newRow("right, slightly up") << 300.0f << -30.0f << a01 << kTwoPi - (kH - a01) << a01 + kH;
    QTest::newRow("right, slightly down") << 300.0f << 30.0f << kTwoPi - a01 << kTwoPi - a01 - kH << kH - a01;
    // More than 15 degrees off the horizontal: no wrap.
    QTest::newRow("right, 20 degrees up") << 1000.0f << -360.0f << a20 << a20 - kH << a20 + kH;
    QTest::newRow("right, 20 degrees down") << 1000.0f << 360.0f << kTwoPi - a20 << kTwoPi - a20 - kH
                                            << kTwoPi - a20 + kH;
    // To the left near the horizontal nothing wraps.
    QTest::newRow("left, slightly up") << -300.0f << -30.0f << kPi - a01 << kPi - a01 - kH << kPi - a01 + kH;
    QTest::newRow("left, slightly down") << -300.0f << 30.0f << kPi + a01 << kPi + a01 - kH << kPi + a01 + kH;
}

void ArrowTest::headAngles()
{
    QFETCH(float, dx);
    QFETCH(float, dy);
    QFETCH(double, theta);
    QFETCH(double, start);
    QFETCH(double, end);

    const Arrow::Head head = Arrow::headAngles(dx, dy);
    QVERIFY2(std::fabs(head.theta - theta) < 1e-12, qPrintable(QString("theta %1, expected %2").arg(head.theta, 0, 'g', 12).arg(theta, 0, 'g', 12)));
    QVERIFY2(std::fabs(head.start - start) < 1e-12, qPrintable(QString("start %1, expected %2").arg(head.start, 0, 'g', 12).arg(start, 0, 'g', 12)));
    QVERIFY2(std::fabs(head.end - end) < 1e-12, qPrintable(QString("end %1, expected %2").arg(head.end, 0, 'g', 12).arg(end, 0, 'g', 12)));
}

void ArrowTest::headIsCentredOnTheLine_data()
{
    QTest::addColumn<double>("degrees");
    // All the way round, through every quadrant and near each axis.
    for (int deg = 0; deg < 360; deg += 7)
        QTest::addRow("%d degrees", deg) << double(deg);
    for (double deg : {0.5, 14.9, 15.1, 89.9, 90.1, 179.9, 180.1, 269.9, 270.1, 344.9, 345.1, 359.5})
        QTest::addRow("%g degrees", deg) << deg;
}

void ArrowTest::headIsCentredOnTheLine()
{
    QFETCH(double, degrees);

    // A drag of 1000 twips at this screen angle (y grows downwards).
    const double rad = degrees * M_PI / 180;
    const float dx = float(1000 * std::cos(rad));
    const float dy = float(-1000 * std::sin(rad));
    const Arrow::Head head = Arrow::headAngles(dx, dy);

    // The direction is the drag's own, to within the board's rounding of pi.
    QVERIFY2(std::fabs(angleBetween(head.theta, screenAngle(QPointF(dx, dy)))) < 1e-6,
             qPrintable(QString("theta %1").arg(head.theta)));
    // Angles handed to the arc lie in [0, 2pi).
    QVERIFY(head.start >= 0 && head.start < kTwoPi);
    QVERIFY(head.end >= 0 && head.end < kTwoPi);
    // Counter-clockwise from start to end is the full opening, centred on theta.
    const double span = head.end >= head.start ? head.end - head.start : head.end + kTwoPi - head.start;
    QVERIFY2(std::fabs(span - 2 * kH) < 1e-9, qPrintable(QString("opening %1").arg(span)));
    QVERIFY(std::fabs(angleBetween(head.start + kH, head.theta)) < 1e-6);
}

void ArrowTest::lengthLimit_data()
{
    QTest::addColumn<bool>("viaQt"); // pointer events through the window, in whole pixels
    QTest::addColumn<int>("width");
    QTest::addColumn<float>("dx"); // last preview point from the press point, twips
    QTest::addColumn<float>("dy");
    QTest::addColumn<bool>("drawn");

    QTest::newRow("w2, L = 300 (180 right, 240 down)") << false << 2 << 180.0f << 240.0f << true;
    QTest::newRow("w2, L = 299") << false << 2 << 179.4f << 239.2f << false;
    QTest::newRow("w2, 299 to the left") << false << 2 << -299.0f << 0.0f << false;
    QTest::newRow("w2, 300 straight up") << false << 2 << 0.0f << -300.0f << true;
    QTest::newRow("w4, L = 400") << false << 4 << 240.0f << -320.0f << true;
    QTest::newRow("w4, L = 399") << false << 4 << -399.0f << 0.0f << false;
    QTest::newRow("w4, 300 is too short") << false << 4 << 180.0f << 240.0f << false;
    QTest::newRow("w6, L = 500") << false << 6 << -300.0f << -400.0f << true;
    QTest::newRow("w6, L = 499") << false << 6 << 0.0f << 499.0f << false;
    QTest::newRow("w6, 400 is too short") << false << 6 << 400.0f << 0.0f << false;
    // Widths that only the width keys give still have a head, as long as
    // their width asks.
    QTest::newRow("w1, L = 250") << false << 1 << 150.0f << 200.0f << true;
    QTest::newRow("w1, L = 249") << false << 1 << 0.0f << -249.0f << false;
    QTest::newRow("w3, L = 350") << false << 3 << 210.0f << -280.0f << true;
    QTest::newRow("w3, L = 349") << false << 3 << -349.0f << 0.0f << false;
    QTest::newRow("w20, L = 1200") << false << 20 << 720.0f << 960.0f << true;
    QTest::newRow("w20, L = 1199") << false << 20 << 1199.0f << 0.0f << false;
    QTest::newRow("w40, L = 2200") << false << 40 << 0.0f << 2200.0f << true;
    QTest::newRow("w40, L = 2199") << false << 40 << -2199.0f << 0.0f << false;

    // Through the window: 15 twips per pixel.
    QTest::newRow("qt, w2, 12 and 16 pixels") << true << 2 << 180.0f << 240.0f << true;
    QTest::newRow("qt, w2, 19 pixels") << true << 2 << 285.0f << 0.0f << false;
    QTest::newRow("qt, w4, 27 pixels") << true << 4 << -405.0f << 0.0f << true;
    QTest::newRow("qt, w4, 26 pixels") << true << 4 << -390.0f << 0.0f << false;
    QTest::newRow("qt, w6, 34 pixels") << true << 6 << 0.0f << -510.0f << true;
    QTest::newRow("qt, w6, 33 pixels") << true << 6 << 0.0f << -495.0f << false;
}

void ArrowTest::lengthLimit()
{
    QFETCH(bool, viaQt);
    QFETCH(int, width);
    QFETCH(float, dx);
    QFETCH(float, dy);
    QFETCH(bool, drawn);

    ModalCloser &modals = *m_modals;
    std::unique_ptr<Form1> form = frozenBoard();
    QVERIFY(form);
    Gestures &g = form->board().gestures();
    const float tpp = form->board().canvas().twipsPerPixelX();
    QCOMPARE(tpp, 15.0f);
    Module1::linewidth = int16_t(width);
    const QImage before = form->board().canvas().image().copy();

    const float sx = 1500, sy = 1800;
    const float lx = sx + dx, ly = sy + dy;
    if (viaQt) {
        const QPoint press(100, 120);
        const QPointF last(lx / tpp, ly / tpp);
        QTest::mousePress(form.get(), Qt::LeftButton, Qt::AltModifier, press);
        QMouseEvent move(QEvent::MouseMove, last, form->mapToGlobal(last), Qt::NoButton, Qt::LeftButton,
                         Qt::AltModifier);
        QApplication::sendEvent(form.get(), &move);
        QTest::mouseRelease(form.get(), Qt::LeftButton, Qt::AltModifier, last.toPoint());
    } else {
        g.MouseDown(1, 4, sx, sy);
        g.MouseMove(1, 4, lx, ly);
        g.MouseUp(1, 4, lx, ly);
    }

    const QImage &board = form->board().canvas().image();
    if (drawn) {
        QVERIFY2(modals.seen.isEmpty(), "a long enough arrow was refused");
        QVERIFY(!g.drawing);
        const double d = Arrow::headLengthFor(int16_t(width));
        const QString wrong = checkHead(board, before, QPointF(sx / tpp, sy / tpp), screenAngle(QPointF(dx, dy)),
                                        (d + 1) / tpp, width, QColor(Qt::red), QPointF(lx / tpp, ly / tpp));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        return;
    }

    // Refused: one message box, and nothing drawn over the preview.
    QCOMPARE(modals.seen.size(), 1);
    const ModalCloser::Seen &box = modals.seen.first();
    QCOMPARE(box.title, QStringLiteral("Vellicor"));
    QCOMPARE(box.text, QStringLiteral("线的长度应大于箭头长度！"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.buttonCount, 1);

    Canvas expected;
    expected.setTwipsPerPixel(tpp, tpp);
    expected.setDevicePixelRatio(form->board().canvas().devicePixelRatio());
    expected.image() = before.copy();
    expected.line(sx, sy, lx, ly, Pen{Module1::kRed, width, PenMode::Xor});
    QVERIFY2(board == expected.image(), "the refusal did not leave the preview, and only it");

    QVERIFY(g.drawing);
    QVERIFY(g.moved);
    QCOMPARE(g.startx, sx);
    QCOMPARE(g.starty, sy);
    QCOMPARE(g.lastx, lx);
    QCOMPARE(g.lasty, ly);
}

void ArrowTest::headIsASolidSector_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<double>("degrees"); // screen angle of the drag

    for (int width : {2, 4, 6})
        for (qreal dpr : {1.0, 2.0})
            for (double deg : {0.0, 90.0, 135.0, 200.0, 354.0})
                QTest::addRow("w%d dpr%g %g degrees", width, dpr, deg) << width << dpr << deg;
    // Width 0 stands for an Alt click with no move before it in the run: the
    // pen is still 1 pixel wide, the head as long as for width 2.
    for (qreal dpr : {1.0, 2.0})
        for (double deg : {30.0, 181.0})
            QTest::addRow("1-pixel pen dpr%g %g degrees", dpr, deg) << 0 << dpr << deg;
}

void ArrowTest::headIsASolidSector()
{
    QFETCH(int, width);
    QFETCH(qreal, dpr);
    QFETCH(double, degrees);

    Canvas canvas;
    canvas.setTwipsPerPixel(15, 15);
    canvas.setDevicePixelRatio(dpr);
    canvas.setBackColor(0x808080);
    canvas.ensureSize(QSize(160, 160));
    canvas.cls();
    int messages = 0;
    Gestures g(GestureHost{&canvas, {}, [&messages](const QString &) { ++messages; },
                           [] { return Pen{Module1::linecolor, Module1::linewidth, PenMode::Copy}; }, {}, {}});

    const bool noMove = width == 0;
    Module1::linewidth = int16_t(noMove ? 2 : width);
    Module1::linecolor = Module1::kBlue;
    const double d = Arrow::headLength(Module1::linewidth);
    const double rad = degrees * M_PI / 180;
    const float sx = 80 * 15 + 7, sy = 80 * 15 + 4; // inside a pixel, not on its corner
    const float lx = sx + float((d + 300) * std::cos(rad));
    const float ly = sy - float((d + 300) * std::sin(rad));

    const QImage before = canvas.image().copy();
    if (noMove) {
        // The point an earlier drag of the run left as its last preview.
        g.lastx = lx;
        g.lasty = ly;
        g.MouseDown(1, 4, sx, sy);
        g.MouseUp(1, 4, lx, ly);
        width = 1;
    } else {
        g.MouseDown(1, 4, sx, sy);
        g.MouseMove(1, 4, lx, ly);
        g.MouseUp(1, 4, lx, ly);
    }
    Module1::linecolor = Module1::kRed;

    QCOMPARE(messages, 0);
    QVERIFY(!g.drawing);
    const QString wrong = checkHead(canvas.image(), before, QPointF(sx, sy) / 15 * dpr, rad, (d + 1) / 15 * dpr,
                                    width * dpr, QColor(Qt::blue), QPointF(lx, ly) / 15 * dpr);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void ArrowTest::touchedRegionHoldsTheArrow_data()
{
    QTest::addColumn<int>("linewidth");
    QTest::addColumn<int>("pen");       // the width of the pen the arrow is drawn with
    QTest::addColumn<double>("degrees"); // screen angle of the preview
    QTest::addColumn<float>("length");   // of the preview, twips
    QTest::addColumn<bool>("drawn");

    for (int width : {2, 4, 6})
        for (double deg : {0.0, 100.0, 200.0, 300.0})
            QTest::addRow("w%d %g degrees", width, deg) << width << width << deg << 900.0f << true;
    QTest::newRow("1-pixel pen, head of width 2") << 2 << 1 << 45.0 << 900.0f << true;
    QTest::newRow("w2, exactly the head's length") << 2 << 2 << 180.0 << 300.0f << true;
    QTest::newRow("w2, too short") << 2 << 2 << 160.0 << 299.0f << false;
    QTest::newRow("w6, too short") << 6 << 6 << 20.0 << 499.0f << false;
}

void ArrowTest::touchedRegionHoldsTheArrow()
{
    QFETCH(int, linewidth);
    QFETCH(int, pen);
    QFETCH(double, degrees);
    QFETCH(float, length);
    QFETCH(bool, drawn);

    // A picture that differs from pixel to pixel, so that any pixel the
    // arrow changes shows; the window repaints only what the arrow reports.
    Canvas canvas;
    canvas.setTwipsPerPixel(15, 15);
    canvas.ensureSize(QSize(160, 160));
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x)
            canvas.image().setPixel(x, y, pattern(x, y));
    const QImage before = canvas.image().copy();

    // The line ends away from the preview point, in another direction.
    const double rad = degrees * M_PI / 180, away = rad + 0.7;
    const float sx = 80 * 15 + 7, sy = 80 * 15 + 4;
    const Arrow::Points at{sx, sy, sx + float(length * std::cos(rad)), sy - float(length * std::sin(rad)),
                           sx + float(700 * std::cos(away)), sy - float(700 * std::sin(away))};
    const Arrow::Result result = DrawArrow(canvas, at, int16_t(linewidth), Pen{Module1::kBlue, pen, PenMode::Copy});

    QCOMPARE(result.tooShort, !drawn);
    if (!drawn) {
        QVERIFY(result.touched.isEmpty());
        QVERIFY2(canvas.image() == before, "a refused arrow drew something");
        return;
    }
    int changed = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x)
            if (canvas.image().pixel(x, y) != before.pixel(x, y)) {
                ++changed;
                QVERIFY2(result.touched.contains(QPoint(x, y)),
                         qPrintable(QString("pixel %1,%2 changed outside the reported region").arg(x).arg(y)));
            }
    // The line and the head both: more than the head's radius of pixels.
    QVERIFY(changed > 700 / 15 + Arrow::headLength(int16_t(linewidth)) / 15);
}

void ArrowTest::releaseAwayFromThePreview()
{
    // The preview goes to the right, the release comes below the press
    // point: the head aims right, the line runs down, and what the line
    // does not cover of the preview stays.
    std::unique_ptr<Form1> form = frozenBoard();
    QVERIFY(form);
    Gestures &g = form->board().gestures();
    const QImage before = form->board().canvas().image().copy();

    const float sx = 1500, sy = 1500;  // pixel 100, 100
    const float qx = 2250, qy = 1500;  // 50 pixels right
    const float rx = 1500, ry = 2250;  // 50 pixels down
    g.MouseDown(1, 4, sx, sy);
    g.MouseMove(1, 4, qx, qy);
    g.MouseUp(1, 4, rx, ry);
    QVERIFY(m_modals->seen.isEmpty());
    QVERIFY(!g.drawing);

    const QImage &board = form->board().canvas().image();
    const QString wrong = checkHead(board, before, QPointF(100, 100), 0.0, 301.0 / 15, 2, QColor(Qt::red),
                                    QPointF(100, 150));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    // Beyond the head, the board is the preview plus the line.
    Canvas expected;
    expected.setTwipsPerPixel(15, 15);
    expected.image() = before.copy();
    expected.line(sx, sy, qx, qy, Pen{Module1::kRed, 2, PenMode::Xor});
    expected.line(sx, sy, rx, ry, Pen{Module1::kRed, 2, PenMode::Copy});
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            if (std::hypot(x + 0.5 - 100, y + 0.5 - 100) > 301.0 / 15 + 4)
                QVERIFY2(board.pixel(x, y) == expected.image().pixel(x, y),
                         qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
}

void ArrowTest::noPreviewAimsAtTheEarlierPoint()
{
    // An Alt press and release with no move in between tests and aims with
    // the last preview point of the earlier Shift line.
    ModalCloser &modals = *m_modals;
    std::unique_ptr<Form1> form = frozenBoard();
    QVERIFY(form);
    Gestures &g = form->board().gestures();

    g.MouseDown(1, 1, 3000, 1500);
    g.MouseMove(1, 1, 4500, 1500);  // last preview point: pixel 300, 100
    g.MouseUp(1, 1, 4500, 1500);
    const QImage before = form->board().canvas().image().copy();

    // 450 twips from that point: an arrow at width 2 aimed up and right.
    g.MouseDown(1, 4, 4230, 1860);
    g.MouseUp(1, 4, 3750, 2250);
    QVERIFY(modals.seen.isEmpty());
    QVERIFY(!g.drawing);
    const QString wrong = checkHead(form->board().canvas().image(), before, QPointF(282, 124),
                                    screenAngle(QPointF(270, -360)), 301.0 / 15, 2, QColor(Qt::red),
                                    QPointF(250, 150));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    // Too near it for the head: the message, and nothing is drawn.
    const QImage second = form->board().canvas().image().copy();
    g.MouseDown(1, 4, 4400, 1600);
    g.MouseUp(1, 4, 3000, 3000);
    QCOMPARE(modals.seen.size(), 1);
    QVERIFY(g.drawing);
    QVERIFY(form->board().canvas().image() == second);
}

QTEST_MAIN(ArrowTest)
#include "tst_arrow.moc"
