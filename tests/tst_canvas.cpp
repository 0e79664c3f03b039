// The persistent image and its pens: XOR previews that vanish when drawn
// twice, the copy pen's colours and widths, the highlighter, arcs and their
// direction, the ellipse inscribed in its rectangle, the numbered step's disc
// and digits, regions the operations report, Cls and the growth of the image,
// the eraser that gives back what lay beneath the ink; the steps of the
// width keys.

#include "draw/canvas.h"
#include "draw/arrow.h"
#include "draw/underlay.h"

#include <QPainter>
#include <QPainterPath>
#include <QtTest>

#include <cmath>

namespace {

constexpr float kTpp = 15; // twips per pixel of these canvases
constexpr double kPi = 3.14159265;

enum Figure { Line, Box, Dot, EmptyBox, Arc, LineTo, Ellipse, Marker };

// A canvas of `logical` pixels with a picture that differs from pixel to
// pixel, so that any pixel a figure changes shows.
Canvas patterned(QSize logical, qreal dpr)
{
    Canvas c;
    c.setTwipsPerPixel(kTpp, kTpp);
    c.setDevicePixelRatio(dpr);
    c.ensureSize(logical);
    QImage &img = c.image();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb((x * 7) & 0xff, (y * 5) & 0xff, (x + y * 3) & 0xff));
    return c;
}

Canvas plain(QSize logical, qreal dpr, int32_t backColor)
{
    Canvas c;
    c.setTwipsPerPixel(kTpp, kTpp);
    c.setDevicePixelRatio(dpr);
    c.setBackColor(backColor);
    c.ensureSize(logical);
    c.cls();
    return c;
}

QRegion draw(Canvas &c, Figure f, Pen pen)
{
    // Odd twips, so the ends fall between pixel centres.
    switch (f) {
    case Line: return c.line(1507, 1733, 4111, 2269, pen);
    case Box: return c.box(4111, 2269, 1507, 1733, pen);
    case Dot: return c.line(2251, 2251, 2251, 2251, pen);
    case EmptyBox: return c.box(2251, 2251, 2251, 2251, pen);
    case Arc: return c.circle(2700, 2700, 901, pen, 5.5f, 2.0f);
    case Ellipse: return c.ellipse(4111, 2269, 1507, 1733, pen);
    case Marker: return c.marker(2251, 2251, 7, pen);
    case LineTo:
        c.currentX = 4111;
        c.currentY = 1507;
        return c.lineTo(1733, 3001, pen);
    }
    return {};
}

// Device pixels in which two images of the same size differ.
QList<QPoint> differences(const QImage &a, const QImage &b)
{
    QList<QPoint> out;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                out.append(QPoint(x, y));
    return out;
}

// Whether device pixel `p` lies in `region` (logical pixels) at scale `dpr`.
bool covers(const QRegion &region, QPoint p, qreal dpr)
{
    for (const QRect &r : region)
        if (QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr).toAlignedRect().contains(p))
            return true;
    return false;
}

bool allOpaque(const QImage &img)
{
    for (int y = 0; y < img.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(row[x]) != 0xff)
                return false;
    }
    return true;
}

// Screen angle (counter-clockwise, y down) of a device pixel's centre seen
// from `centre`, in [0, 2pi).
double screenAngle(QPointF centre, int x, int y)
{
    double a = std::atan2(-(y + 0.5 - centre.y()), x + 0.5 - centre.x());
    if (a < 0)
        a += 2 * M_PI;
    return a;
}

// Whether angle `a` lies on the counter-clockwise run from `start` to `end`,
// widened by `slack` on both sides.
bool onArc(double a, double start, double end, double slack)
{
    const double span = std::fmod(end - start + 4 * M_PI, 2 * M_PI);
    const double from = std::fmod(a - start + slack + 4 * M_PI, 2 * M_PI);
    return from <= span + 2 * slack;
}

} // namespace

Q_DECLARE_METATYPE(Figure)
Q_DECLARE_METATYPE(PenMode)

class CanvasTest : public QObject
{
    Q_OBJECT

private slots:
    void xorTwiceRestores_data();
    void xorTwiceRestores();
    void copyPenPaintsTheColour_data();
    void copyPenPaintsTheColour();
    void penWidth_data();
    void penWidth();
    void wideLinesEndRound();
    void zeroLengthFigureIsADot_data();
    void zeroLengthFigureIsADot();
    void touchedRegionHoldsEveryChange_data();
    void touchedRegionHoldsEveryChange();
    void penEndsAtTheSecondPoint();
    void ellipseIsInscribedInItsRectangle_data();
    void ellipseIsInscribedInItsRectangle();
    void arcRunsCounterClockwise_data();
    void arcRunsCounterClockwise();
    void clsPutsBackColourAndPicture_data();
    void clsPutsBackColourAndPicture();
    void clsOutsideKeepsTheNewPicture_data();
    void clsOutsideKeepsTheNewPicture();
    void highlighterShowsThePictureThrough_data();
    void highlighterShowsThePictureThrough();
    void widthSteps_data();
    void widthSteps();
    void ensureSizeGrowsKeepingContent_data();
    void ensureSizeGrowsKeepingContent();
    void tallFigureIsOneStroke_data();
    void tallFigureIsOneStroke();
    void markerIsANumberedDisc_data();
    void markerIsANumberedDisc();
    void markerShowsItsNumber_data();
    void markerShowsItsNumber();
    void eraseGivesBackWithinTheRound_data();
    void eraseGivesBackWithinTheRound();
    void eraseAllGivesBackThePicture_data();
    void eraseAllGivesBackThePicture();
};

static void addFigureRows(bool withArc)
{
    QTest::addColumn<Figure>("figure");
    QTest::addColumn<int>("width");
    QTest::addColumn<qreal>("dpr");

    struct { const char *name; Figure f; } figures[] = {
        {"line", Line},     {"box", Box}, {"dot", Dot}, {"empty box", EmptyBox},
        {"lineTo", LineTo}, {"arc", Arc}, {"ellipse", Ellipse}};
    for (const auto &fig : figures) {
        if (fig.f == Arc && !withArc)
            continue;
        for (int width : {1, 2, 4, 6})
            for (qreal dpr : {1.0, 2.0})
                QTest::addRow("%s w%d dpr%g", fig.name, width, dpr) << fig.f << width << dpr;
    }
}

void CanvasTest::xorTwiceRestores_data()
{
    addFigureRows(true);
}

void CanvasTest::xorTwiceRestores()
{
    QFETCH(Figure, figure);
    QFETCH(int, width);
    QFETCH(qreal, dpr);

    Canvas c = patterned(QSize(320, 240), dpr);
    const QImage before = c.image().copy();
    const Pen pen{255, width, PenMode::Xor};

    draw(c, figure, pen);
    QVERIFY2(c.image() != before, "the preview changed no pixel");
    QVERIFY2(allOpaque(c.image()), "the XOR pen left a pixel that is not opaque");

    // Every changed pixel is the old one with red flipped, nothing else.
    for (const QPoint &p : differences(before, c.image()))
        QCOMPARE(c.image().pixel(p) & 0xffffff, (before.pixel(p) ^ 0xff0000) & 0xffffff);

    draw(c, figure, pen);
    QCOMPARE(c.image().format(), before.format());
    QVERIFY2(c.image() == before, "drawing the preview again did not give back the image");
}

void CanvasTest::copyPenPaintsTheColour_data()
{
    QTest::addColumn<int>("bgr");
    QTest::addColumn<QColor>("expected");

    QTest::newRow("255 is red") << 255 << QColor(255, 0, 0);
    QTest::newRow("65280 is green") << 65280 << QColor(0, 255, 0);
    QTest::newRow("16711680 is blue") << 16711680 << QColor(0, 0, 255);
    QTest::newRow("0 is black") << 0 << QColor(0, 0, 0);
    QTest::newRow("&H00336699") << 0x00336699 << QColor(0x99, 0x66, 0x33);
}

void CanvasTest::copyPenPaintsTheColour()
{
    QFETCH(int, bgr);
    QFETCH(QColor, expected);

    Canvas c = patterned(QSize(200, 150), 1);
    const QImage before = c.image().copy();
    c.line(300, 1500, 2700, 1800, Pen{bgr, 4, PenMode::Copy});

    const QList<QPoint> changed = differences(before, c.image());
    QVERIFY(changed.size() > 400);
    // Every pixel the pen touched has exactly the colour: no blending.
    for (const QPoint &p : changed)
        QCOMPARE(c.image().pixelColor(p), expected);
    // The middle of the line in particular (pixel 100, between rows 110 and 120).
    QCOMPARE(c.image().pixelColor(100, 110), expected);
}

void CanvasTest::penWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<qreal>("dpr");

    for (int width : {1, 2, 4, 6})
        for (qreal dpr : {1.0, 2.0})
            QTest::addRow("w%d dpr%g", width, dpr) << width << dpr;
}

void CanvasTest::penWidth()
{
    QFETCH(int, width);
    QFETCH(qreal, dpr);

    // A horizontal and a vertical line, each far from the other.
    Canvas c = plain(QSize(200, 200), dpr, 0);
    const Pen pen{255, width, PenMode::Copy};
    c.line(300, 750, 2700, 750, pen);   // y = 50 px, x from 20 to 180
    c.line(2250, 1500, 2250, 2850, pen); // x = 150 px, y from 100 to 190

    const QImage &img = c.image();
    const int expected = int(width * dpr);
    int rows = 0;
    for (int y = 0; y < img.height(); ++y)
        rows += img.pixelColor(int(100 * dpr), y) == QColor(Qt::red);
    int columns = 0;
    for (int x = 0; x < img.width(); ++x)
        columns += img.pixelColor(x, int(150 * dpr)) == QColor(Qt::red);
    QVERIFY2(qAbs(rows - expected) <= 1, qPrintable(QString("horizontal line %1 rows thick").arg(rows)));
    QVERIFY2(qAbs(columns - expected) <= 1, qPrintable(QString("vertical line %1 columns thick").arg(columns)));
}

void CanvasTest::wideLinesEndRound()
{
    // A 6-pixel pen on a scaled canvas: 12 device pixels wide, so each end
    // is a half disc of radius 6 round the end point.
    Canvas c = plain(QSize(200, 100), 2.0, 0);
    c.line(750, 750, 1500, 750, Pen{255, 6, PenMode::Copy}); // device pixels (100, 100) to (200, 100)

    const QImage &img = c.image();
    const QColor red(Qt::red);
    // Along the line beyond each end the cap reaches on...
    QCOMPARE(img.pixelColor(203, 100), red);
    QCOMPARE(img.pixelColor(96, 100), red);
    // ...but not into the corners a square end would fill.
    for (const QPoint &corner : {QPoint(205, 105), QPoint(205, 94), QPoint(94, 105), QPoint(94, 94)})
        QVERIFY2(img.pixelColor(corner) != red, qPrintable(QString("corner %1,%2 painted").arg(corner.x()).arg(corner.y())));
    // The sides of the line are full width next to the ends.
    QCOMPARE(img.pixelColor(199, 95), red);
    QCOMPARE(img.pixelColor(101, 104), red);
}

void CanvasTest::zeroLengthFigureIsADot_data()
{
    QTest::addColumn<bool>("asBox");
    QTest::addColumn<int>("width");
    QTest::addColumn<PenMode>("pen");
    QTest::addColumn<QPointF>("at"); // twips

    // A whole pixel (where the pointer reports positions) and a point inside one.
    const QPointF points[] = {QPointF(750, 600), QPointF(753, 606)};
    for (bool asBox : {false, true})
        for (int width : {1, 2, 6})
            for (PenMode pen : {PenMode::Copy, PenMode::Xor})
                for (const QPointF &at : points)
                    QTest::addRow("%s w%d pen%d at %g,%g", asBox ? "box" : "line", width, int(pen), at.x(), at.y())
                        << asBox << width << pen << at;
}

void CanvasTest::zeroLengthFigureIsADot()
{
    QFETCH(bool, asBox);
    QFETCH(int, width);
    QFETCH(PenMode, pen);
    QFETCH(QPointF, at);

    Canvas c = plain(QSize(100, 100), 1, 0);
    const float x0 = float(at.x()), y0 = float(at.y());
    if (asBox)
        c.box(x0, y0, x0, y0, Pen{65280, width, pen});
    else
        c.line(x0, y0, x0, y0, Pen{65280, width, pen});
    const QPointF point = at / kTpp;

    // A dot as wide as the pen round the point: at least one pixel, none
    // farther than the pen's width, and centred within a pixel of the point.
    const QImage &img = c.image();
    int painted = 0;
    QPointF sum;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) != QColor(Qt::black)) {
                QCOMPARE(img.pixelColor(x, y), QColor(Qt::green));
                ++painted;
                sum += QPointF(x + 0.5, y + 0.5);
                QVERIFY2(qAbs(x + 0.5 - point.x()) <= width + 0.5 && qAbs(y + 0.5 - point.y()) <= width + 0.5,
                         qPrintable(QString("pixel %1,%2 painted far from the dot").arg(x).arg(y)));
            }
    QVERIFY(painted >= 1);
    const QPointF centre = sum / painted;
    QVERIFY2(QLineF(centre, point).length() <= 1.0,
             qPrintable(QString("dot centred at %1,%2").arg(centre.x()).arg(centre.y())));
    if (width >= 6)
        QVERIFY(painted >= width * width / 2);
}

void CanvasTest::touchedRegionHoldsEveryChange_data()
{
    QTest::addColumn<Figure>("figure");
    QTest::addColumn<int>("width");
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<PenMode>("pen");
    QTest::addColumn<QPointF>("shift"); // moves the figure, in pixels
    QTest::addColumn<bool>("highlighter");

    struct { const char *name; Figure f; } figures[] = {
        {"line", Line}, {"box", Box}, {"dot", Dot}, {"arc", Arc}, {"lineTo", LineTo}, {"ellipse", Ellipse},
        {"marker", Marker}};
    for (const auto &fig : figures)
        for (int width : {1, 6})
            for (qreal dpr : {1.0, 2.0})
                for (PenMode pen : {PenMode::Copy, PenMode::Xor}) {
                    QTest::addRow("%s w%d dpr%g pen%d", fig.name, width, dpr, int(pen))
                        << fig.f << width << dpr << pen << QPointF(0, 0) << false;
                }
    for (const auto &fig : figures)
        for (int width : {1, 6, 20})
            for (qreal dpr : {1.0, 1.5, 2.0})
                if (fig.f != Marker)
                    QTest::addRow("%s w%d dpr%g highlighter", fig.name, width, dpr)
                        << fig.f << width << dpr << PenMode::Copy << QPointF(0, 0) << true;
    // Figures that run over the edges of the image.
    QTest::newRow("line over the top-left edge") << Line << 6 << 2.0 << PenMode::Copy << QPointF(-110, -120) << false;
    QTest::newRow("highlighter line over the top-left edge")
        << Line << 20 << 2.0 << PenMode::Copy << QPointF(-110, -120) << true;
    QTest::newRow("highlighter line over the right edge") << Line << 20 << 1.0 << PenMode::Copy << QPointF(60, 0) << true;
    QTest::newRow("box over the top-left edge") << Box << 6 << 1.0 << PenMode::Xor << QPointF(-110, -120) << false;
    QTest::newRow("arc over the right edge") << Arc << 4 << 2.0 << PenMode::Copy << QPointF(140, 0) << false;
    QTest::newRow("ellipse over the bottom-right edge") << Ellipse << 6 << 2.0 << PenMode::Xor << QPointF(180, 110) << false;
    QTest::newRow("marker over the bottom-right edge") << Marker << 6 << 2.0 << PenMode::Copy << QPointF(180, 100) << false;
    // Far larger than the image: its arcs bulge well away from any short chord.
    QTest::newRow("ellipse round the image") << Ellipse << 2 << 1.0 << PenMode::Copy << QPointF(-1000, -700) << false;
}

void CanvasTest::touchedRegionHoldsEveryChange()
{
    QFETCH(Figure, figure);
    QFETCH(int, width);
    QFETCH(qreal, dpr);
    QFETCH(PenMode, pen);
    QFETCH(QPointF, shift);
    QFETCH(bool, highlighter);

    // The highlighter changes only pixels lighter than its tint: on white,
    // all it paints.
    Canvas c = highlighter ? plain(QSize(320, 240), dpr, 0xFFFFFF) : patterned(QSize(320, 240), dpr);
    const QImage before = c.image().copy();
    const quint64 changesBefore = c.changes();
    const Pen blue{16711680, width, pen, highlighter};

    QRegion touched;
    if (shift.isNull()) {
        touched = draw(c, figure, blue);
    } else {
        const float dx = float(shift.x()) * kTpp, dy = float(shift.y()) * kTpp;
        switch (figure) {
        case Line: touched = c.line(1507 + dx, 1733 + dy, 4111 + dx, 2269 + dy, blue); break;
        case Box: touched = c.box(1507 + dx, 1733 + dy, 4111 + dx, 2269 + dy, blue); break;
        case Arc: touched = c.circle(2700 + dx, 2700 + dy, 901, blue, 5.5f, 2.0f); break;
        case Marker: touched = c.marker(2251 + dx, 2251 + dy, 7, blue); break;
        case Ellipse:
            // The second row's: 2200 x 1580 pixels, its bottom arc across the image.
            touched = shift.x() < -500 ? c.ellipse(dx, dy, 33000 + dx, 13200 + dy, blue)
                                       : c.ellipse(1507 + dx, 1733 + dy, 4111 + dx, 2269 + dy, blue);
            break;
        default: QFAIL("no shifted form of this figure");
        }
    }

    const QList<QPoint> changed = differences(before, c.image());
    QVERIFY(!changed.isEmpty());
    // Counted too: the screen copy's look is trusted only while the count
    // stays.
    QVERIFY(c.changes() > changesBefore);
    const QRect box = touched.boundingRect();
    for (const QPoint &p : changed)
        QVERIFY2(covers(touched, p, dpr),
                 qPrintable(QString("pixel %1,%2 changed outside the reported region of %3 rectangles in %4,%5 %6x%7 "
                                    "(logical)")
                                .arg(p.x()).arg(p.y()).arg(touched.rectCount())
                                .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())));
}

void CanvasTest::penEndsAtTheSecondPoint()
{
    // The three Line forms leave the pen at their second point, so that a
    // segment drawn from the pen position starts there.
    for (int form = 0; form < 3; ++form) {
        Canvas c = plain(QSize(200, 200), 1, 0);
        Canvas expected = plain(QSize(200, 200), 1, 0);
        const Pen red{255, 2, PenMode::Copy}, green{65280, 2, PenMode::Copy};
        switch (form) {
        case 0:
            c.line(300, 300, 1800, 600, red);
            expected.line(300, 300, 1800, 600, red);
            break;
        case 1:
            c.box(300, 300, 1800, 600, red);
            expected.box(300, 300, 1800, 600, red);
            break;
        case 2:
            c.currentX = 300;
            c.currentY = 300;
            c.lineTo(1800, 600, red);
            expected.line(300, 300, 1800, 600, red);
            break;
        }
        QCOMPARE(c.currentX, 1800.0f);
        QCOMPARE(c.currentY, 600.0f);
        c.lineTo(2400, 2700, green);
        expected.line(1800, 600, 2400, 2700, green);
        QVERIFY2(c.image() == expected.image(), qPrintable(QString("form %1").arg(form)));
    }
}

void CanvasTest::ellipseIsInscribedInItsRectangle_data()
{
    QTest::addColumn<QPointF>("press"); // pixels
    QTest::addColumn<QPointF>("release");
    QTest::addColumn<int>("width");
    QTest::addColumn<qreal>("dpr");
    for (int width : {1, 2, 6})
        for (qreal dpr : {1.0, 2.0}) {
            QTest::addRow("wide, down right w%d dpr%g", width, dpr) << QPointF(20, 30) << QPointF(180, 90) << width << dpr;
            QTest::addRow("tall, up left w%d dpr%g", width, dpr) << QPointF(150, 190) << QPointF(110, 15) << width << dpr;
            QTest::addRow("circle w%d dpr%g", width, dpr) << QPointF(40, 60) << QPointF(160, 180) << width << dpr;
        }
}

void CanvasTest::ellipseIsInscribedInItsRectangle()
{
    QFETCH(QPointF, press);
    QFETCH(QPointF, release);
    QFETCH(int, width);
    QFETCH(qreal, dpr);

    Canvas c = plain(QSize(200, 200), dpr, 0);
    c.ellipse(float(press.x() * kTpp), float(press.y() * kTpp), float(release.x() * kTpp),
              float(release.y() * kTpp), Pen{65280, width, PenMode::Copy});
    QCOMPARE(c.currentX, float(release.x() * kTpp));
    QCOMPARE(c.currentY, float(release.y() * kTpp));

    // The ideal outline in device pixels, finely sampled.
    const QRectF r = QRectF(press * dpr, release * dpr).normalized();
    QList<QPointF> outline;
    for (int i = 0; i < 4000; ++i)
        outline.append(r.center() + QPointF(r.width() / 2 * std::cos(i * 2 * kPi / 4000),
                                            r.height() / 2 * std::sin(i * 2 * kPi / 4000)));
    const auto distance = [&](QPointF p) {
        double best = 1e9;
        for (const QPointF &q : outline)
            best = qMin(best, QLineF(p, q).length());
        return best;
    };
    // Painted in the pen's colour exactly, only along the outline, never
    // inside it: not a filled ellipse, not the rectangle.
    const double half = width * dpr / 2;
    const QImage &img = c.image();
    int painted = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor colour = img.pixelColor(x, y);
            if (colour == QColor(Qt::black))
                continue;
            QCOMPARE(colour, QColor(Qt::green));
            ++painted;
            const double d = distance(QPointF(x + 0.5, y + 0.5));
            QVERIFY2(d <= half + 1.5, qPrintable(QString("pixel %1,%2 painted %3 px off the outline").arg(x).arg(y).arg(d)));
        }
    // It touches the rectangle's four sides in their middles and runs all round.
    for (const QPointF &p : {QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()),
                             QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom())}) {
        bool near = false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                near = near || img.pixelColor(int(p.x()) + dx, int(p.y()) + dy) == QColor(Qt::green);
        QVERIFY2(near, qPrintable(QString("nothing painted at %1,%2").arg(p.x()).arg(p.y())));
    }
    for (int i = 0; i < 64; ++i) {
        const QPointF p = outline[i * 4000 / 64];
        QVERIFY2(img.pixelColor(qMin(int(p.x()), img.width() - 1), qMin(int(p.y()), img.height() - 1))
                         == QColor(Qt::green)
                     || width * dpr < 2,
                 qPrintable(QString("gap in the outline at %1,%2").arg(p.x()).arg(p.y())));
    }
    QVERIFY(painted > 0);
}

void CanvasTest::arcRunsCounterClockwise_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<int>("width");

    QTest::newRow("0 to pi/2: upper right") << 0.0 << kPi / 2 << 1;
    QTest::newRow("pi/2 to pi: upper left") << kPi / 2 << kPi << 1;
    QTest::newRow("pi to 3pi/2: lower left") << kPi << 3 * kPi / 2 << 1;
    QTest::newRow("3pi/2 to 2pi: lower right") << 3 * kPi / 2 << 2 * kPi << 1;
    QTest::newRow("6.0 to 0.3 through zero") << 6.0 << 0.3 << 1;
    QTest::newRow("0.3 to 6.0 the long way") << 0.3 << 6.0 << 1;
    QTest::newRow("6.0 to 0.3 through zero, wide pen") << 6.0 << 0.3 << 4;
    QTest::newRow("head of a drag to the right") << 2 * kPi - kPi / 12 << kPi / 12 << 2;
}

void CanvasTest::arcRunsCounterClockwise()
{
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(int, width);

    const double radius = 40; // pixels
    const QPointF centre(100.5, 100.5);
    Canvas c = plain(QSize(201, 201), 1, 0);
    c.circle(float(centre.x() * kTpp), float(centre.y() * kTpp), float(radius * kTpp), Pen{255, width, PenMode::Copy},
             float(start), float(end));

    const QImage &img = c.image();
    const double slack = (width / 2.0 + 1.5) / radius;
    int painted = 0;
    bool leftOfCentre = false, rightOfCentre = false;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            if (img.pixelColor(x, y) == QColor(Qt::black))
                continue;
            ++painted;
            leftOfCentre |= x + 0.5 < centre.x() - 2;
            rightOfCentre |= x + 0.5 > centre.x() + 2;
            const double dist = std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y());
            QVERIFY2(qAbs(dist - radius) <= width / 2.0 + 1.5,
                     qPrintable(QString("pixel %1,%2 off the circle").arg(x).arg(y)));
            QVERIFY2(onArc(screenAngle(centre, x, y), start, end, slack),
                     qPrintable(QString("pixel %1,%2 at angle %3 outside the arc").arg(x).arg(y)
                                    .arg(screenAngle(centre, x, y))));
        }
    QVERIFY(painted > 0);

    // The whole run is painted: along it, every step of 0.02 rad has a
    // painted pixel within a pixel of the circle.
    const double span = std::fmod(end - start + 4 * M_PI, 2 * M_PI);
    for (double t = slack; t <= span - slack; t += 0.02) {
        const double a = start + t;
        const int px = int(std::floor(centre.x() + radius * std::cos(a)));
        const int py = int(std::floor(centre.y() - radius * std::sin(a)));
        bool found = false;
        for (int dy = -1; dy <= 1 && !found; ++dy)
            for (int dx = -1; dx <= 1 && !found; ++dx)
                found = img.pixelColor(px + dx, py + dy) == QColor(Qt::red);
        QVERIFY2(found, qPrintable(QString("nothing painted at angle %1").arg(a)));
    }

    // An arc through zero lies right of the centre only.
    if (start > end && end < kPi / 2 && start > 3 * kPi / 2) {
        QVERIFY(rightOfCentre);
        QVERIFY(!leftOfCentre);
    }
}

void CanvasTest::clsPutsBackColourAndPicture_data()
{
    QTest::addColumn<qreal>("dpr");
    QTest::newRow("dpr 1") << 1.0;
    QTest::newRow("dpr 2") << 2.0;
}

void CanvasTest::clsPutsBackColourAndPicture()
{
    QFETCH(qreal, dpr);

    // A picture of 12 x 9 logical pixels at the canvas's own scale.
    QImage picture(QSize(12, 9) * dpr, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(236, (x * 20) & 0xff, (y * 25) & 0xff));
    picture.setDevicePixelRatio(dpr);

    Canvas c = patterned(QSize(40, 30), dpr);
    c.setBackColor(16711680);
    c.setPicture(picture);
    c.line(0, 0, 600, 450, Pen{65280, 3, PenMode::Copy});

    const quint64 changesBefore = c.changes();
    const QRegion touched = c.cls();
    QCOMPARE(touched, QRegion(0, 0, 40, 30));
    QVERIFY(c.changes() > changesBefore);

    const QImage &img = c.image();
    QCOMPARE(img.size(), QSize(40, 30) * dpr);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb expected = x < picture.width() && y < picture.height() ? picture.pixel(x, y) : qRgb(0, 0, 255);
            QVERIFY2(img.pixel(x, y) == expected, qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
        }
}

void CanvasTest::clsOutsideKeepsTheNewPicture_data()
{
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<QRect>("kept"); // device pixels
    for (qreal dpr : {1.0, 1.5, 2.0}) {
        const QSize image = (QSizeF(40, 30) * dpr).toSize();
        const QByteArray at = " at " + QByteArray::number(dpr);
        QTest::newRow("all" + at) << dpr << QRect(QPoint(0, 0), image);
        QTest::newRow("more than all" + at) << dpr << QRect(-5, -5, 500, 500);
        QTest::newRow("nothing" + at) << dpr << QRect();
        // A copy one pixel short each way, as the twips' rounding can leave it.
        QTest::newRow("one pixel short" + at) << dpr << QRect(QPoint(0, 0), image - QSize(1, 1));
        // Cutting through the picture.
        QTest::newRow("through the picture" + at) << dpr << QRect(QPoint(0, 0), QSize(7, 5));
        QTest::newRow("off the corner" + at) << dpr << QRect(9, 4, 20, 11);
    }
}

void CanvasTest::clsOutsideKeepsTheNewPicture()
{
    QFETCH(qreal, dpr);
    QFETCH(QRect, kept);

    // A picture of 12 x 9 logical pixels at the canvas's own scale.
    QImage picture((QSizeF(12, 9) * dpr).toSize(), QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(236, (x * 20) & 0xff, (y * 25) & 0xff));
    picture.setDevicePixelRatio(dpr);
    const auto prepared = [&] {
        Canvas c = patterned(QSize(40, 30), dpr);
        c.setBackColor(16711680);
        c.setPicture(picture);
        return c;
    };
    Canvas reference = prepared();
    reference.cls();
    Canvas c = prepared();
    const QImage before = c.image().copy();

    const quint64 changesBefore = c.changes();
    const QRegion touched = c.clsOutside(kept);
    QCOMPARE(c.changes() > changesBefore, !touched.isEmpty());

    // The kept pixels as they were; every other one as cls() leaves it.
    const QImage &img = c.image();
    const QRect all(QPoint(0, 0), img.size());
    QCOMPARE(touched.isEmpty(), all.intersected(kept) == all);
    if (!touched.isEmpty())
        QCOMPARE(touched, QRegion(QRect(QPoint(0, 0), c.logicalSize())));
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb expected = kept.contains(x, y) ? before.pixel(x, y) : reference.image().pixel(x, y);
            QVERIFY2(img.pixel(x, y) == expected, qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
        }
}

void CanvasTest::ensureSizeGrowsKeepingContent_data()
{
    QTest::addColumn<qreal>("dpr");
    QTest::newRow("dpr 1") << 1.0;
    QTest::newRow("dpr 2") << 2.0;
}

void CanvasTest::ensureSizeGrowsKeepingContent()
{
    QFETCH(qreal, dpr);

    Canvas c;
    c.setTwipsPerPixel(kTpp, kTpp);
    c.setDevicePixelRatio(dpr);
    c.setBackColor(65280);
    QVERIFY(c.image().isNull());

    QVERIFY(c.ensureSize(QSize(30, 20)));
    QCOMPARE(c.logicalSize(), QSize(30, 20));
    QCOMPARE(c.image().size(), QSize(30, 20) * dpr);
    QCOMPARE(c.image().pixelColor(0, 0), QColor(Qt::green));

    c.line(0, 0, 450, 300, Pen{255, 2, PenMode::Copy});
    const QImage small = c.image().copy();

    // Big enough already: nothing changes.
    QVERIFY(!c.ensureSize(QSize(25, 20)));
    QVERIFY(c.image() == small);

    QVERIFY(c.ensureSize(QSize(50, 25)));
    QVERIFY(c.logicalSize().width() >= 50 && c.logicalSize().height() >= 25);
    const QImage &img = c.image();
    QCOMPARE(img.devicePixelRatio(), dpr);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb expected = x < small.width() && y < small.height() ? small.pixel(x, y) : qRgb(0, 255, 0);
            QVERIFY2(img.pixel(x, y) == expected, qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
        }

    // Drawing still lands at the same place in logical pixels.
    c.line(40 * kTpp + 7.5f, 22 * kTpp + 7.5f, 40 * kTpp + 7.5f, 22 * kTpp + 7.5f, Pen{16711680, 6, PenMode::Copy});
    QCOMPARE(c.image().pixelColor(int(40 * dpr), int(22 * dpr)), QColor(Qt::blue));
}

// Figures many rows tall are drawn in pieces: the pieces must join into
// exactly the pixels of one stroke, with no row left out or drawn twice
// (which the XOR pen would show as a gap).
void CanvasTest::tallFigureIsOneStroke_data()
{
    QTest::addColumn<Figure>("figure");
    QTest::addColumn<PenMode>("pen");
    QTest::addColumn<int>("width");
    QTest::addColumn<qreal>("dpr");
    for (Figure f : {Line, Box, Ellipse})
        for (PenMode pen : {PenMode::Copy, PenMode::Xor})
            for (int width : {2, 5})
                for (qreal dpr : {1.0, 1.5, 2.0})
                    QTest::addRow("%s pen%d w%d dpr%g", f == Line ? "line" : f == Box ? "box" : "ellipse", int(pen),
                                  width, dpr)
                        << f << pen << width << dpr;
}

void CanvasTest::tallFigureIsOneStroke()
{
    QFETCH(Figure, figure);
    QFETCH(PenMode, pen);
    QFETCH(int, width);
    QFETCH(qreal, dpr);

    Canvas c = patterned(QSize(300, 700), dpr);
    QImage expected = c.image().copy();
    // Odd twips: the ends fall between pixel centres.
    const QPointF a(23.4, 9.7), b(271.9, 688.3);
    {
        QPainter p(&expected);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(QColor(255, 0, 0), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.setCompositionMode(pen == PenMode::Xor ? QPainter::RasterOp_SourceXorDestination
                                                 : QPainter::CompositionMode_Source);
        if (figure == Line) {
            p.drawLine(a, b);
        } else {
            QPainterPath path;
            if (figure == Box)
                path.addRect(QRectF(a, b));
            else
                path.addEllipse(QRectF(a, b));
            p.drawPath(path);
        }
    }
    const auto tw = [](qreal px) { return float(px * kTpp); };
    if (figure == Line)
        c.line(tw(a.x()), tw(a.y()), tw(b.x()), tw(b.y()), Pen{255, width, pen});
    else if (figure == Box)
        c.box(tw(a.x()), tw(a.y()), tw(b.x()), tw(b.y()), Pen{255, width, pen});
    else
        c.ellipse(tw(a.x()), tw(a.y()), tw(b.x()), tw(b.y()), Pen{255, width, pen});

    const QList<QPoint> wrong = differences(expected, c.image());
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("%1 pixels differ from one stroke, the first at %2,%3")
                                             .arg(wrong.size())
                                             .arg(wrong.value(0).x())
                                             .arg(wrong.value(0).y())));
}

void CanvasTest::markerIsANumberedDisc_data()
{
    QTest::addColumn<int>("bgr");
    QTest::addColumn<bool>("darkDigits"); // a light disc has black digits, a dark one white
    QTest::addColumn<int>("width");
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<int>("number");

    const struct {
        const char *name;
        int bgr;
        bool dark;
    } colours[] = {{"red", 255, false},         {"blue", 16711680, false}, {"black", 0, false},
                   {"yellow", 0x00ffff, true}, {"green", 65280, true},    {"white", 0xffffff, true}};
    for (const auto &colour : colours)
        for (int width : {1, 6, 40})
            for (qreal dpr : {1.0, 2.0})
                for (int number : {3, 27})
                    QTest::addRow("%s w%d dpr%g %d", colour.name, width, dpr, number)
                        << colour.bgr << colour.dark << width << dpr << number;
}

void CanvasTest::markerIsANumberedDisc()
{
    QFETCH(int, bgr);
    QFETCH(bool, darkDigits);
    QFETCH(int, width);
    QFETCH(qreal, dpr);
    QFETCH(int, number);

    Canvas c = patterned(QSize(400, 300), dpr);
    const QImage before = c.image().copy();
    const QPointF centre = QPointF(200, 150) * dpr; // device pixels
    c.marker(200 * kTpp, 150 * kTpp, number, Pen{bgr, width, PenMode::Xor});

    const QRgb fill = QColor(bgr & 0xff, (bgr >> 8) & 0xff, (bgr >> 16) & 0xff).rgb();
    const QRgb digit = darkDigits ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    // Two colours exactly, whatever the pen's mode: the disc's and the digits'.
    double radius = 0;
    QRect digits;
    for (const QPoint &p : differences(before, c.image())) {
        const QRgb now = c.image().pixel(p);
        QVERIFY2(now == fill || now == digit,
                 qPrintable(QString("pixel %1,%2 is %3").arg(p.x()).arg(p.y()).arg(now, 8, 16, QLatin1Char('0'))));
        radius = std::max(radius, std::hypot(p.x() + 0.5 - centre.x(), p.y() + 0.5 - centre.y()));
        if (now == digit && now != fill)
            digits |= QRect(p, QSize(1, 1));
    }
    // A disc: every pixel well inside the circle the marker reaches is
    // painted, in one colour or the other.
    QVERIFY(radius > 0);
    for (int y = int(centre.y() - radius); y <= int(centre.y() + radius); ++y)
        for (int x = int(centre.x() - radius); x <= int(centre.x() + radius); ++x)
            if (std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y()) < radius - 1.5) {
                const QRgb now = c.image().pixel(x, y);
                QVERIFY2(now == fill || now == digit, qPrintable(QString("hole at %1,%2").arg(x).arg(y)));
            }
    // Large enough to read with the thinnest pen, and larger with a wider one;
    // drawn in device pixels, so twice as large at twice the scale.
    const double diameter = 2 * radius / dpr;
    QVERIFY2(diameter >= 20, qPrintable(QString("disc %1 px across").arg(diameter)));
    QVERIFY2(diameter >= 3 * width, qPrintable(QString("disc %1 px across for a %2 px pen").arg(diameter).arg(width)));
    // The digits stand out inside the disc, large enough to read.
    if (fill != digit) {
        QVERIFY2(!digits.isEmpty(), "no digits on the disc");
        QVERIFY(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius).contains(QRectF(digits)));
        QVERIFY2(digits.height() >= 0.35 * 2 * radius,
                 qPrintable(QString("digits %1 device px high on a disc %2 across").arg(digits.height()).arg(2 * radius)));
        QVERIFY2(std::abs(digits.center().x() - centre.x()) < radius / 3, "the number is not in the middle");
    }
}

void CanvasTest::markerShowsItsNumber_data()
{
    QTest::addColumn<qreal>("dpr");
    QTest::newRow("dpr1") << 1.0;
    QTest::newRow("dpr2") << 2.0;
}

void CanvasTest::markerShowsItsNumber()
{
    QFETCH(qreal, dpr);
    // Each number its own look, and the same number the same look wherever
    // it is placed.
    const auto look = [dpr](int number, QPoint at) {
        Canvas c = plain(QSize(240, 120), dpr, 0x808080);
        c.marker(float(at.x()) * kTpp, float(at.y()) * kTpp, number, Pen{255, 2, PenMode::Copy});
        const int half = int(std::ceil(Canvas::markerDiameter(2) * dpr / 2)) + 2;
        return c.image().copy(QRect((QPointF(at) * dpr).toPoint() - QPoint(half, half), QSize(2 * half, 2 * half)));
    };
    QList<QImage> looks;
    for (int n = 1; n <= 20; ++n) {
        const QImage here = look(n, QPoint(60, 60));
        QCOMPARE(look(n, QPoint(170, 50)), here);
        for (int m = 0; m < looks.size(); ++m)
            QVERIFY2(looks[m] != here, qPrintable(QString("%1 looks like %2").arg(n).arg(m + 1)));
        looks.append(here);
    }
}

// Distance from `p` to the segment a-b.
static qreal distanceToSegment(QPointF p, QPointF a, QPointF b)
{
    const QPointF d = b - a;
    const qreal len2 = QPointF::dotProduct(d, d);
    const qreal t = len2 > 0 ? qBound(0.0, QPointF::dotProduct(p - a, d) / len2, 1.0) : 0.0;
    const QPointF q = a + d * t - p;
    return std::hypot(q.x(), q.y());
}

// Lines every 3 pixels down the whole canvas: ink nearly everywhere.
static void hatch(Canvas &c, PenMode mode)
{
    const QSize size = c.logicalSize();
    for (int y = 0; y < size.height(); y += 3)
        c.line(0, float(y) * kTpp, float(size.width()) * kTpp, float(y + 1) * kTpp, Pen{65535, 4, mode});
}

void CanvasTest::eraseGivesBackWithinTheRound_data()
{
    QTest::addColumn<QLineF>("segment"); // logical pixels
    QTest::addColumn<int>("width");      // of the pen the eraser goes with
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<PenMode>("ink");

    for (qreal dpr : {1.0, 1.5, 2.0}) {
        const QByteArray at = " at " + QByteArray::number(dpr);
        QTest::newRow("diagonal w2" + at) << QLineF(10.3, 12.7, 305.1, 228.4) << 2 << dpr << PenMode::Copy;
        QTest::newRow("diagonal w10" + at) << QLineF(305.1, 12.7, 10.3, 228.4) << 10 << dpr << PenMode::Copy;
        QTest::newRow("flat" + at) << QLineF(30, 100.5, 280, 101) << 2 << dpr << PenMode::Copy;
        QTest::newRow("upright" + at) << QLineF(150.2, 200, 150.2, 20) << 6 << dpr << PenMode::Copy;
        QTest::newRow("a dot" + at) << QLineF(77.7, 88.8, 77.7, 88.8) << 2 << dpr << PenMode::Copy;
        QTest::newRow("over the edges" + at) << QLineF(-20, 100, 60, -10) << 8 << dpr << PenMode::Copy;
        QTest::newRow("over rubber bands" + at) << QLineF(10.3, 12.7, 305.1, 228.4) << 2 << dpr << PenMode::Xor;
    }
}

void CanvasTest::eraseGivesBackWithinTheRound()
{
    QFETCH(QLineF, segment);
    QFETCH(int, width);
    QFETCH(qreal, dpr);
    QFETCH(PenMode, ink);

    Canvas c = patterned(QSize(320, 240), dpr);
    Underlay under;
    c.setUnderlay(&under);
    const QImage picture = c.image().copy();
    hatch(c, ink);
    const QImage inked = c.image().copy();
    QVERIFY(inked != picture);

    const quint64 changesBefore = c.changes();
    const QRegion touched = c.erase(float(segment.x1()) * kTpp, float(segment.y1()) * kTpp,
                                    float(segment.x2()) * kTpp, float(segment.y2()) * kTpp, Pen{255, width, PenMode::Copy});
    QVERIFY(c.changes() > changesBefore);
    QCOMPARE(c.currentX, float(segment.x2()) * kTpp);
    QCOMPARE(c.currentY, float(segment.y2()) * kTpp);

    const int diameter = Canvas::eraserDiameter(width);
    QVERIFY(diameter >= 16 && diameter > 2 * width);
    const qreal r = diameter * dpr / 2;
    const QPointF a = segment.p1() * dpr, b = segment.p2() * dpr;
    const QImage &img = c.image();
    int given = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const qreal d = distanceToSegment(QPointF(x + 0.5, y + 0.5), a, b);
            const QRgb now = img.pixel(x, y);
            // Pixels right on the eraser's edge may go either way.
            if (d < r - 0.01 && now != picture.pixel(x, y))
                QFAIL(qPrintable(QString("pixel %1,%2 within the eraser is not what lay beneath").arg(x).arg(y)));
            if (d > r + 0.01 && now != inked.pixel(x, y))
                QFAIL(qPrintable(QString("pixel %1,%2 outside the eraser changed").arg(x).arg(y)));
            if (now != inked.pixel(x, y) && !covers(touched, QPoint(x, y), dpr))
                QFAIL(qPrintable(QString("pixel %1,%2 changed outside the reported region").arg(x).arg(y)));
            given += d < r - 0.01;
        }
    QVERIFY(given > 0);
    // What it touched is a band along the segment, not its box.
    qreal area = 0;
    for (const QRect &rect : touched)
        area += qreal(rect.width()) * rect.height();
    const qreal band = 3 * (segment.length() + diameter + 8) * (diameter + 8);
    QVERIFY2(area <= band, qPrintable(QString("%1 pixels touched, a band holds %2").arg(area).arg(band)));
}

void CanvasTest::eraseAllGivesBackThePicture_data()
{
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<bool>("drawn");
    QTest::addColumn<bool>("cleared"); // cls() between two drawings: the card lies beneath after it
    for (qreal dpr : {1.0, 1.5, 2.0}) {
        const QByteArray at = " at " + QByteArray::number(dpr);
        QTest::newRow("figures" + at) << dpr << true << false;
        QTest::newRow("nothing drawn" + at) << dpr << false << false;
        QTest::newRow("figures, cls, figures" + at) << dpr << true << true;
    }
}

void CanvasTest::eraseAllGivesBackThePicture()
{
    QFETCH(qreal, dpr);
    QFETCH(bool, drawn);
    QFETCH(bool, cleared);

    QImage card((QSizeF(50, 40) * dpr).toSize(), QImage::Format_RGB32);
    card.fill(qRgb(236, 20, 30));
    card.setDevicePixelRatio(dpr);
    Canvas c = patterned(QSize(200, 150), dpr);
    c.setBackColor(16711680);
    c.setPicture(card);
    Underlay under;
    c.setUnderlay(&under);
    QImage picture = c.image().copy();
    const auto figures = [&c] {
        c.line(300, 400, 2900, 2000, Pen{65280, 6, PenMode::Copy});
        c.box(600, 150, 1800, 2100, Pen{255, 2, PenMode::Copy});
        c.ellipse(100, 100, 2000, 1500, Pen{16776960, 3, PenMode::Copy});
        c.line(2900, 200, 200, 2200, Pen{65535, 4, PenMode::Xor}); // a preview left standing
        c.erase(300, 400, 1200, 900, Pen{0, 2, PenMode::Copy});
    };
    if (drawn)
        figures();
    if (cleared) {
        c.cls();
        picture = c.image().copy();
        figures();
    }
    const QImage inked = c.image().copy();
    QCOMPARE(inked != picture, drawn);

    const QRegion touched = c.eraseAll();
    QCOMPARE(c.image(), picture);
    QCOMPARE(touched.isEmpty(), !drawn);
    for (const QPoint &p : differences(inked, c.image()))
        QVERIFY2(covers(touched, p, dpr), qPrintable(QString("pixel %1,%2 outside the region").arg(p.x()).arg(p.y())));
    // Then ink again, and all of it erased again.
    figures();
    QVERIFY(c.image() != picture);
    c.eraseAll();
    QCOMPARE(c.image(), picture);
}

// The highlighter over white and over dark text: white takes the colour's
// light tint, the text stays as it is, and where the figure paints a pixel
// twice (a stroke crossing itself, its segments meeting, the corners of a
// box, the head's arcs) it is no darker than anywhere else.
void CanvasTest::highlighterShowsThePictureThrough_data()
{
    QTest::addColumn<int>("bgr");
    QTest::addColumn<QColor>("onWhite");
    QTest::addColumn<int>("figure"); // 0 a stroke crossing itself, 1 a box, 2 an ellipse, 3 an arrow
    QTest::addColumn<qreal>("dpr");

    const struct {
        const char *name;
        int bgr;
        QColor onWhite;
    } inks[] = {
        {"red", 255, QColor(255, 102, 102)},          {"green", 65280, QColor(102, 255, 102)},
        {"blue", 16711680, QColor(102, 102, 255)},    {"yellow", 0x00FFFF, QColor(255, 255, 102)},
        {"purple", 0xC00080, QColor(179, 102, 218)}, {"black", 0, QColor(102, 102, 102)},
    };
    const char *figures[] = {"stroke", "box", "ellipse", "arrow"};
    for (const auto &ink : inks)
        for (int f = 0; f < 4; ++f)
            for (qreal dpr : {1.0, 2.0})
                QTest::addRow("%s %s dpr%g", ink.name, figures[f], dpr) << ink.bgr << ink.onWhite << f << dpr;
}

void CanvasTest::highlighterShowsThePictureThrough()
{
    QFETCH(int, bgr);
    QFETCH(QColor, onWhite);
    QFETCH(int, figure);
    QFETCH(qreal, dpr);

    // White paper with lines of dark text every few rows.
    const QColor white(255, 255, 255), text(30, 30, 40);
    Canvas c = plain(QSize(240, 200), dpr, 0xFFFFFF);
    QImage &img = c.image();
    for (int y = 0; y < img.height(); ++y)
        if ((y / 3) % 4 == 0)
            for (int x = 0; x < img.width(); ++x)
                img.setPixelColor(x, y, text);
    const QImage before = img.copy();
    const auto tw = [](qreal px) { return float(px * kTpp); };
    const Pen marker{bgr, 20, PenMode::Copy, true};

    switch (figure) {
    case 0: {
        // A loop whose segments cross and fold back over each other.
        const QPointF points[] = {{30, 30}, {200, 160}, {200, 40}, {30, 170}, {60, 100}, {210, 100}, {110, 35}};
        c.currentX = tw(points[0].x());
        c.currentY = tw(points[0].y());
        for (const QPointF &p : points)
            c.lineTo(tw(p.x()), tw(p.y()), marker);
        break;
    }
    case 1: c.box(tw(40), tw(30), tw(190), tw(170), marker); break;
    case 2: c.ellipse(tw(40), tw(30), tw(190), tw(170), marker); break;
    case 3: DrawArrow(c, {tw(50), tw(60), tw(190), tw(150), tw(190), tw(150)}, 20, marker); break;
    }

    int tinted = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor was = before.pixelColor(x, y), now = img.pixelColor(x, y);
            if (was == text) {
                QVERIFY2(now == text, qPrintable(QStringLiteral("text at %1,%2 became %3").arg(x).arg(y).arg(now.name())));
            } else if (now != white) {
                QVERIFY2(now == onWhite,
                         qPrintable(QStringLiteral("white at %1,%2 became %3").arg(x).arg(y).arg(now.name())));
                ++tinted;
            }
        }
    // The figure's band, 20 pixels wide, is there.
    QVERIFY2(tinted > int(2000 * dpr * dpr), qPrintable(QString::number(tinted)));
}

void CanvasTest::widthSteps_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("expected");

    QTest::newRow("1 up") << 1 << 1 << 2;
    QTest::newRow("2 up three") << 2 << 3 << 5;
    QTest::newRow("9 up") << 9 << 1 << 10;
    QTest::newRow("10 up") << 10 << 1 << 12;
    QTest::newRow("18 up") << 18 << 1 << 20;
    QTest::newRow("20 up") << 20 << 1 << 24;
    QTest::newRow("36 up") << 36 << 1 << 40;
    QTest::newRow("40 up: the widest") << 40 << 1 << 40;
    QTest::newRow("2 up a hundred") << 2 << 100 << 40;
    QTest::newRow("1 down: the finest") << 1 << -1 << 1;
    QTest::newRow("6 down ten") << 6 << -10 << 1;
    QTest::newRow("10 down") << 10 << -1 << 9;
    QTest::newRow("12 down") << 12 << -1 << 10;
    QTest::newRow("24 down") << 24 << -1 << 20;
    QTest::newRow("40 down") << 40 << -1 << 36;
    QTest::newRow("40 down two") << 40 << -2 << 32;
    QTest::newRow("none") << 6 << 0 << 6;
}

void CanvasTest::widthSteps()
{
    QFETCH(int, width);
    QFETCH(int, steps);
    QFETCH(int, expected);
    QCOMPARE(PenWidth::stepped(width, steps), expected);
    // A step back undoes a step taken within the range.
    if (steps == 1 && expected != width)
        QCOMPARE(PenWidth::stepped(expected, -1), width);
}

QTEST_MAIN(CanvasTest)
#include "tst_canvas.moc"
