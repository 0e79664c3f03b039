#include "draw/canvas.h"

#include <algorithm>
#include <cstring>

#include "draw/colors.h"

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

void Canvas::aboutToPaint(const QRegion &touched, PenMode mode) const
{
    if (touched.isEmpty())
        return;
    ++m_changes;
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

QRegion Canvas::cls()
{
    if (m_image.isNull())
        return {};
    ++m_changes;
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
