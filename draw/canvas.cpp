#include "draw/canvas.h"

#include <algorithm>
#include <cstring>

#include "draw/colors.h"
#include "draw/underlay.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <limits>

namespace {

QImage plainImage(QSize devicePixels)
{
    return QImage(devicePixels, QImage::Format_RGB32);
}

// 1/16 degree, the unit of QPainter's arcs.
int sixteenthsOfDegree(double radians)
{
    return int(std::lround(radians * (180.0 * 16.0) / M_PI));
}

// Qt's raster engine hands a fill of about a hundred spans or more to its
// thread pool and waits for it. A pen leaves one span or two per row, so for
// a long figure the threads' wake-ups cost far more than the fill, on every
// move of a rubber band. Drawn band by band (`spansPerRow` sizes the bands),
// each fill stays on this thread; the bands do not overlap, so an XOR figure
// is still drawn exactly once.
template <typename Draw>
void drawInBands(QPainter &p, const QRect &bounds, qreal dpr, int spansPerRow, Draw draw)
{
    const int rows = qMax(1, int(88 / (spansPerRow * dpr)));
    if (bounds.height() <= rows) {
        draw();
        return;
    }
    for (int y = bounds.top(); y <= bounds.bottom(); y += rows) {
        p.setClipRect(QRect(bounds.left(), y, bounds.width(), qMin(rows, bounds.bottom() + 1 - y)));
        draw();
    }
}

// Where on the row at height y (device pixels) the points within `r` of the
// segment a-b lie: from *lo to *hi. False when none does. The eraser's
// round end at each point and the band between them are each convex, and
// so is their union: on a row it is one run, from the least to the most of
// the three parts' runs.
bool roundSegmentRow(QPointF a, QPointF b, qreal r, qreal y, qreal *lo, qreal *hi)
{
    qreal l = std::numeric_limits<qreal>::max(), h = std::numeric_limits<qreal>::lowest();
    const auto take = [&](qreal x0, qreal x1) {
        l = std::min(l, x0);
        h = std::max(h, x1);
    };
    for (const QPointF &c : {a, b}) {
        const qreal dy = y - c.y();
        if (std::abs(dy) <= r) {
            const qreal dx = std::sqrt(r * r - dy * dy);
            take(c.x() - dx, c.x() + dx);
        }
    }
    const QPointF d = b - a;
    const qreal length = std::hypot(d.x(), d.y());
    if (length > 0) {
        const QPointF n(-d.y() / length * r, d.x() / length * r);
        const QPointF corners[] = {a + n, b + n, b - n, a - n};
        for (int i = 0; i < 4; ++i) {
            const QPointF p = corners[i], q = corners[(i + 1) % 4];
            if ((p.y() - y) * (q.y() - y) > 0)
                continue;
            if (p.y() == q.y()) { // the side lies on the row
                take(std::min(p.x(), q.x()), std::max(p.x(), q.x()));
                continue;
            }
            const qreal x = p.x() + (y - p.y()) * (q.x() - p.x()) / (q.y() - p.y());
            take(x, x);
        }
    }
    *lo = l;
    *hi = h;
    return l <= h;
}

// The highlighter's segment: every pixel whose centre lies within half the
// width of the segment from a to b (device pixels), a round-ended band,
// keeps the darker of the tint and itself, channel by channel. Each row of
// the band is one run, found from the two end discs and the band between
// them. Much cheaper than Qt's stroke with its Darken composition, which
// spends as much again on each pixel as the opaque pen's fill: a freehand
// stroke is hundreds of these.
void markSegment(QImage &image, QPointF a, QPointF b, qreal radius, QRgb tint)
{
    const qreal dx = b.x() - a.x(), dy = b.y() - a.y();
    const qreal length = std::hypot(dx, dy);
    const qreal ux = length > 0 ? dx / length : 1, uy = length > 0 ? dy / length : 0;
    const quint32 tr = quint32(qRed(tint)), tg = quint32(qGreen(tint)), tb = quint32(qBlue(tint));
    const int top = qMax(0, int(std::floor(qMin(a.y(), b.y()) - radius)));
    const int bottom = qMin(image.height() - 1, int(std::ceil(qMax(a.y(), b.y()) + radius)));
    for (int y = top; y <= bottom; ++y) {
        const qreal yc = y + 0.5;
        qreal lo = std::numeric_limits<qreal>::infinity(), hi = -lo;
        const auto take = [&](qreal from, qreal to) {
            if (from <= to) {
                lo = qMin(lo, from);
                hi = qMax(hi, to);
            }
        };
        for (const QPointF &end : {a, b})
            if (const qreal h = radius * radius - (yc - end.y()) * (yc - end.y()); h >= 0)
                take(end.x() - std::sqrt(h), end.x() + std::sqrt(h));
        if (length > 0) {
            // Within the band: 0 <= (q - a).u <= length and |(q - a).n| <= radius,
            // each a range of x on this row.
            qreal from = -std::numeric_limits<qreal>::infinity(), to = -from;
            const auto within = [&](qreal slope, qreal offset, qreal min, qreal max) {
                // min <= slope * (x - a.x) + offset <= max
                if (std::abs(slope) < 1e-12) {
                    if (offset < min || offset > max)
                        to = from - 1;
                    return;
                }
                qreal x0 = (min - offset) / slope + a.x(), x1 = (max - offset) / slope + a.x();
                if (x0 > x1)
                    std::swap(x0, x1);
                from = qMax(from, x0);
                to = qMin(to, x1);
            };
            within(ux, (yc - a.y()) * uy, 0, length);
            within(-uy, (yc - a.y()) * ux, -radius, radius);
            take(from, to);
        }
        if (!(lo <= hi))
            continue;
        const int x0 = qMax(0, int(std::ceil(lo - 0.5)));
        const int x1 = qMin(image.width() - 1, int(std::floor(hi - 0.5)));
        auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = x0; x <= x1; ++x) {
            const quint32 d = row[x];
            row[x] = 0xFF000000u | (std::min((d >> 16) & 0xFFu, tr) << 16) | (std::min((d >> 8) & 0xFFu, tg) << 8)
                     | std::min(d & 0xFFu, tb);
        }
    }
}

} // namespace

Canvas::Canvas()
    : m_allocator(plainImage)
{
}

void Canvas::setDevicePixelRatio(qreal dpr)
{
    m_dpr = dpr > 0 ? dpr : 1;
    if (!m_image.isNull())
        m_image.setDevicePixelRatio(m_dpr);
}

QSize Canvas::logicalSize() const
{
    if (m_image.isNull())
        return {};
    return QSize(int(std::floor(m_image.width() / m_dpr)), int(std::floor(m_image.height() / m_dpr)));
}

bool Canvas::ensureSize(QSize logical)
{
    const QSize need(int(std::ceil(logical.width() * m_dpr)), int(std::ceil(logical.height() * m_dpr)));
    if (!m_image.isNull() && m_image.width() >= need.width() && m_image.height() >= need.height())
        return false;
    const QSize grown = need.expandedTo(m_image.size()).expandedTo(QSize(1, 1));
    QImage next = m_allocator(grown);
    if (next.isNull() || next.size() != grown)
        next = plainImage(grown);
    next.setDevicePixelRatio(1);
    next.fill(colorFromBgr(m_backColor));
    if (!m_image.isNull()) {
        QPainter p(&next);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        QImage old = m_image;
        old.setDevicePixelRatio(1);
        p.drawImage(0, 0, old);
    }
    next.setDevicePixelRatio(m_dpr);
    m_image = next;
    return true;
}

void Canvas::preparePainter(QPainter &p, Pen pen)
{
    p.setRenderHint(QPainter::Antialiasing, false);
    // The highlighter keeps the darker of its tint and what is beneath, per
    // channel: over white its tint, over dark text the text, and painted
    // twice the same. Its rubber band is the XOR pen's, as any other.
    const bool marker = pen.highlighter && pen.mode == PenMode::Copy;
    const QColor colour = marker ? highlighterTint(pen.colour) : colorFromBgr(pen.colour);
    // Classic pens: solid, round ends and joins.
    p.setPen(QPen(colour, qMax(1, pen.width), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.setCompositionMode(pen.mode == PenMode::Xor ? QPainter::RasterOp_SourceXorDestination
                         : marker                 ? QPainter::CompositionMode_Darken
                                                  : QPainter::CompositionMode_Source);
}

// A figure's box widened by the pen's reach, within the image: what the
// figure can touch.
QRect Canvas::penBounds(QRectF figure, int width) const
{
    const qreal margin = qMax(1, width) / 2.0 + 2;
    return figure.normalized().adjusted(-margin, -margin, margin, margin).toAlignedRect().intersected(
        QRect(QPoint(0, 0), logicalSize()));
}

QRegion Canvas::touchedSegment(QPointF a, QPointF b, int width) const
{
    // A segment touches a band along itself: cover it with bands of rows,
    // each as wide as the segment's run within its rows and the pen's
    // margin, instead of one box over the whole diagonal. The bands are made
    // top to bottom and never overlap, so the region is built in one pass.
    constexpr qreal kPiece = 32;
    const qreal margin = qMax(1, width) / 2.0 + 2;
    const QRect image(QPoint(0, 0), logicalSize());
    const QPointF top = a.y() <= b.y() ? a : b;
    const QPointF bottom = a.y() <= b.y() ? b : a;
    const qreal dy = bottom.y() - top.y();
    const qreal dx = bottom.x() - top.x();
    // About as many columns as rows per band, also for a flat segment.
    const int rows = std::abs(dx) > dy ? qMax(2, int(kPiece * dy / std::abs(dx))) : int(kPiece);
    const auto xAt = [&](qreal y) {
        if (dy <= 0)
            return std::pair{qMin(top.x(), bottom.x()), qMax(top.x(), bottom.x())};
        const qreal x = top.x() + dx * (qBound(top.y(), y, bottom.y()) - top.y()) / dy;
        return std::pair{x, x};
    };
    QList<QRect> bands;
    const int yEnd = int(std::ceil(bottom.y() + margin));
    for (int y0 = int(std::floor(top.y() - margin)); y0 < yEnd; y0 += rows) {
        const int y1 = qMin(y0 + rows, yEnd);
        // The segment's points within the pen's reach of these rows.
        const auto [xa0, xa1] = xAt(y0 - margin);
        const auto [xb0, xb1] = xAt(y1 + margin);
        const qreal left = qMin(xa0, xb0) - margin, right = qMax(xa1, xb1) + margin;
        const QRect r = QRect(int(std::floor(left)), y0, int(std::ceil(right)) - int(std::floor(left)), y1 - y0)
                            .intersected(image);
        if (r.isEmpty())
            continue;
        // Bands of the same columns one below the other are one rectangle.
        if (!bands.isEmpty() && bands.last().left() == r.left() && bands.last().right() == r.right()
            && bands.last().bottom() + 1 == r.top())
            bands.last().setBottom(r.bottom());
        else
            bands.append(r);
    }
    QRegion region;
    region.setRects(bands.constData(), int(bands.size()));
    return region;
}

QRegion Canvas::deviceRegion(const QRegion &logical) const
{
    if (m_dpr == 1)
        return logical;
    QRegion device;
    for (const QRect &r : logical) {
        const int x0 = int(std::floor(r.x() * m_dpr)), y0 = int(std::floor(r.y() * m_dpr));
        const int x1 = int(std::ceil((r.x() + r.width()) * m_dpr)), y1 = int(std::ceil((r.y() + r.height()) * m_dpr));
        device += QRect(x0, y0, x1 - x0, y1 - y0);
    }
    return device;
}

void Canvas::aboutToPaint(const QRegion &touched, PenMode mode, bool erasing) const
{
    if (touched.isEmpty())
        return;
    ++m_changes;
    // The eraser puts back only what the underlay holds or the image still
    // has: nothing new to keep.
    if (m_underlay && !erasing)
        m_underlay->keep(m_image, deviceRegion(touched));
    if (m_beforePaint)
        m_beforePaint(touched, mode);
}

QRegion Canvas::line(float x1, float y1, float x2, float y2, Pen pen)
{
    currentX = x1;
    currentY = y1;
    return lineTo(x2, y2, pen);
}

QRegion Canvas::lineTo(float x2, float y2, Pen pen)
{
    const QPointF a = toPixels(currentX, currentY);
    const QPointF b = toPixels(x2, y2);
    currentX = x2;
    currentY = y2;
    if (m_image.isNull())
        return {};
    const QRegion touched = touchedSegment(a, b, pen.width);
    aboutToPaint(touched, pen.mode);
    // Thin ones (a pixel or two, where a round band's pixel centres may miss
    // a short segment altogether) are Qt's, as the other figures are.
    if (pen.highlighter && pen.mode == PenMode::Copy && m_image.depth() == 32 && pen.width * m_dpr >= 3) {
        markSegment(m_image, a * m_dpr, b * m_dpr, qMax(1, pen.width) * m_dpr / 2, highlighterTint(pen.colour).rgb());
        return touched;
    }
    QPainter p(&m_image);
    preparePainter(p, pen);
    if (a == b)
        p.drawPoint(a); // a zero-length segment leaves a dot as wide as the pen
    else
        drawInBands(p, penBounds(QRectF(a, b), pen.width), m_dpr, 1, [&] { p.drawLine(a, b); });
    return touched;
}

std::optional<QRegion> Canvas::cornersOrDot(float x1, float y1, float x2, float y2, Pen pen, QPointF *a, QPointF *b)
{
    *a = toPixels(x1, y1);
    *b = toPixels(x2, y2);
    currentX = x2;
    currentY = y2;
    if (m_image.isNull())
        return QRegion();
    if (*a != *b)
        return std::nullopt;
    const QRegion dot = penBounds(QRectF(*a, *b), pen.width);
    aboutToPaint(dot, pen.mode);
    QPainter p(&m_image);
    preparePainter(p, pen);
    p.drawPoint(*a);
    return dot;
}

QRegion Canvas::paintOutline(const QRegion &touched, const QPainterPath &path, const QRectF &r, Pen pen)
{
    aboutToPaint(touched, pen.mode);
    QPainter p(&m_image);
    preparePainter(p, pen);
    // One closed path, so that with the XOR pen no pixel is painted twice.
    drawInBands(p, penBounds(r, pen.width), m_dpr, 2, [&] { p.drawPath(path); });
    return touched;
}

QRegion Canvas::box(float x1, float y1, float x2, float y2, Pen pen)
{
    QPointF a, b;
    if (const auto done = cornersOrDot(x1, y1, x2, y2, pen, &a, &b))
        return *done;
    const QRectF r = QRectF(a, b).normalized();
    // Its four sides, each a thin band.
    QRegion sides;
    for (const auto &[p1, p2] : {std::pair{r.topLeft(), r.topRight()}, std::pair{r.topRight(), r.bottomRight()},
                                 std::pair{r.bottomRight(), r.bottomLeft()}, std::pair{r.bottomLeft(), r.topLeft()}})
        sides += touchedSegment(p1, p2, pen.width);
    QPainterPath path;
    path.addRect(r);
    return paintOutline(sides, path, r, pen);
}

QRegion Canvas::ellipse(float x1, float y1, float x2, float y2, Pen pen)
{
    QPointF a, b;
    if (const auto done = cornersOrDot(x1, y1, x2, y2, pen, &a, &b))
        return *done;
    const QRectF r = QRectF(a, b).normalized();
    // The outline as a polygon of chords, each covered like a segment and
    // widened by how far the arc strays from its chord (at most R (1 - cos(step / 2))
    // for the larger radius R), plus the pixel that Qt's Bezier arcs may stray.
    const QPointF c = r.center();
    const qreal rx = r.width() / 2, ry = r.height() / 2;
    const qreal big = qMax(rx, ry);
    const int chords = qBound(8, int(std::ceil(M_PI / std::acos(qMax(-1.0, 1 - 2 / qMax(big, 2.0))))), 4096);
    const qreal step = 2 * M_PI / chords;
    const int stray = int(std::ceil(big * (1 - std::cos(step / 2)))) + 1;
    QRegion outline;
    QPointF from(c.x() + rx, c.y());
    for (int i = 1; i <= chords; ++i) {
        const QPointF to(c.x() + rx * std::cos(i * step), c.y() + ry * std::sin(i * step));
        outline += touchedSegment(from, to, pen.width + 2 * stray);
        from = to;
    }
    QPainterPath path;
    path.addEllipse(r);
    return paintOutline(outline, path, r, pen);
}

QRegion Canvas::circle(float cx, float cy, float radius, Pen pen, float start, float end)
{
    const QPointF c = toPixels(cx, cy);
    const qreal r = std::fabs(radius) / m_tppX;
    double span = double(end) - double(start);
    if (span < 0)
        span += 2 * M_PI;
    if (m_image.isNull())
        return {};
    const QRectF bounds(c.x() - r, c.y() - r, 2 * r, 2 * r);
    const QRegion touched = penBounds(bounds, pen.width);
    aboutToPaint(touched, pen.mode);
    QPainter p(&m_image);
    preparePainter(p, pen);
    p.drawArc(bounds, sixteenthsOfDegree(start), sixteenthsOfDegree(span));
    return touched;
}

int Canvas::markerDiameter(int width)
{
    // Large enough for two digits of a readable size with the thinnest pen.
    return 20 + 3 * qMax(1, width);
}

QRegion Canvas::marker(float x, float y, int number, Pen pen)
{
    const QPointF c = toPixels(x, y);
    currentX = x;
    currentY = y;
    if (m_image.isNull())
        return {};
    const qreal d = markerDiameter(pen.width);
    const QRectF disc(c.x() - d / 2, c.y() - d / 2, d, d);
    const QRegion touched = penBounds(disc, 1);
    aboutToPaint(touched, PenMode::Copy);
    const QColor fill = colorFromBgr(pen.colour);
    // Perceived lightness (ITU-R BT.601): light discs get black digits.
    const bool light = 299 * fill.red() + 587 * fill.green() + 114 * fill.blue() >= 140 * 1000;
    QPainter p(&m_image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(disc);
    // The digits as an outline filled without smoothing, like the pens: two
    // colours exactly at any size (large glyphs would come smoothed), drawn
    // in device pixels, so as sharp at 2x as at 1x. Centred on their own
    // shape, not on the font's line, moved by whole device pixels only so
    // that a number looks the same wherever it is.
    const QString digits = QString::number(number);
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPixelSize(qMax(6, int(qMin(0.7 * d, 0.8 * d / (0.6 * qreal(digits.size()))))));
    QPainterPath text;
    text.addText(0, 0, font, digits);
    const QPointF shift = (c - text.boundingRect().center()) * m_dpr;
    text.translate(std::round(shift.x()) / m_dpr, std::round(shift.y()) / m_dpr);
    p.setBrush(light ? Qt::black : Qt::white);
    p.drawPath(text);
    return touched;
}

int Canvas::eraserDiameter(int penWidth)
{
    // Wide enough to take a stroke away in one pass even when the hand
    // wavers, and never much smaller than a fingertip on the screen.
    return std::max(16, 4 * std::max(1, penWidth));
}

QRegion Canvas::erase(float x1, float y1, float x2, float y2, Pen pen)
{
    const QPointF a = toPixels(x1, y1), b = toPixels(x2, y2);
    currentX = x2;
    currentY = y2;
    if (m_image.isNull())
        return {};
    const int diameter = eraserDiameter(pen.width);
    const QRegion touched = touchedSegment(a, b, diameter);
    // Where no ink has been the image is what lay beneath already: nothing
    // to paint, nor a step to take back.
    if (!m_underlay || !m_underlay->holdsAny(m_image, deviceRegion(touched)))
        return {};
    aboutToPaint(touched, PenMode::Copy, true);
    // Every pixel whose centre lies within the eraser's reach of the
    // segment, row by row.
    const QPointF da = a * m_dpr, db = b * m_dpr;
    const qreal r = diameter * m_dpr / 2;
    const int top = std::max(0, int(std::floor(std::min(da.y(), db.y()) - r)));
    const int bottom = std::min(m_image.height() - 1, int(std::ceil(std::max(da.y(), db.y()) + r)));
    for (int y = top; y <= bottom; ++y) {
        qreal lo, hi;
        if (!roundSegmentRow(da, db, r, y + 0.5, &lo, &hi))
            continue;
        const int first = int(std::ceil(lo - 0.5)), last = int(std::floor(hi - 0.5));
        if (first <= last)
            m_underlay->restoreSpan(m_image, y, first, last - first + 1);
    }
    return touched;
}

QRegion Canvas::eraseAll()
{
    if (m_image.isNull() || !m_underlay)
        return {};
    const QRect logical(QPoint(0, 0), logicalSize());
    QRegion touched;
    for (const QRect &r : m_underlay->covered(m_image.size()))
        touched += QRectF(QPointF(r.topLeft()) / m_dpr, QSizeF(r.size()) / m_dpr).toAlignedRect() & logical;
    aboutToPaint(touched, PenMode::Copy, true);
    m_underlay->restoreAll(m_image);
    return touched;
}

QRegion Canvas::cls()
{
    if (m_image.isNull())
        return {};
    ++m_changes;
    // What lies beneath from now on is what cls leaves.
    if (m_underlay)
        m_underlay->reset();
    m_image.fill(colorFromBgr(m_backColor));
    if (!m_picture.isNull()) {
        QPainter p(&m_image);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QPointF(0, 0), m_picture);
    }
    return QRect(QPoint(0, 0), logicalSize());
}

QRegion Canvas::clsOutside(const QRect &kept)
{
    if (m_image.isNull())
        return {};
    if (m_image.depth() != 32)
        return cls();
    const QRect all(QPoint(0, 0), m_image.size());
    const QRegion rest = QRegion(all) - (kept & all);
    if (rest.isEmpty())
        return {};
    ++m_changes;
    // What cls() leaves where the picture lies, drawn the same way into a
    // small image of its own, then copied where it is not kept.
    QImage cleared;
    QRect pictureArea;
    if (!m_picture.isNull()) {
        const QSizeF size = m_picture.deviceIndependentSize() * m_dpr;
        pictureArea = QRect(0, 0, int(std::ceil(size.width())) + 1, int(std::ceil(size.height())) + 1) & all;
        cleared = QImage(pictureArea.size(), m_image.format());
        cleared.setDevicePixelRatio(m_dpr);
        cleared.fill(colorFromBgr(m_backColor));
        QPainter p(&cleared);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QPointF(0, 0), m_picture);
    }
    const auto back = quint32(colorFromBgr(m_backColor).rgb());
    for (const QRect &r : rest) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            auto *row = reinterpret_cast<quint32 *>(m_image.scanLine(y)) + r.left();
            std::fill(row, row + r.width(), back);
        }
        const QRect fromPicture = r & pictureArea;
        for (int y = fromPicture.top(); y <= fromPicture.bottom(); ++y)
            std::memcpy(reinterpret_cast<quint32 *>(m_image.scanLine(y)) + fromPicture.left(),
                        reinterpret_cast<const quint32 *>(cleared.constScanLine(y)) + fromPicture.left(),
                        size_t(fromPicture.width()) * 4);
    }
    return QRect(QPoint(0, 0), logicalSize());
}
