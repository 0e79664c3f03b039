/*
 * Turns the board's image into what the screen shows while it is zoomed, spotlit or pointed at
 * with the laser. The input methods and tick() change the state and gather the screen area this
 * affects in m_changed; takeChanged() hands that area out and render() paints a given area afresh,
 * layer upon layer. Level, size and anchors meet in retransform(), whose m_transform then serves
 * both the drawing and the bounds. Ink and trail are kept in board positions, so they stay on
 * their spot of the board when the view moves.
 */
#include "draw/boardview.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The laser's colour: bright enough to show on a slide of any colour.
constexpr QRgb kLaserRgb = 0xffff2a2a;

// A pixel at 3/8 of its brightness, in two shifts.
inline quint32 dimmed(quint32 p)
{
    // A quarter plus an eighth; the masks drop the bits that each shift brings in from the channel
    // above. A full channel gives 63 + 31 = 94, so no sum carries into its neighbour.
    return 0xff000000u | (((p >> 2) & 0x3f3f3fu) + ((p >> 3) & 0x1f1f1fu));
}

} // namespace

ViewTransform ViewTransform::around(QSize size, double level, QPointF board, QPointF screen)
{
    ViewTransform t;
    t.size = size;
    t.level = std::clamp(level, 1.0, BoardView::kMaxLevel);
    // The zoomed board reaches from 0 to size * level; the screen shows
    // `size` of it, never beyond its end.
    const double maxX = std::max(0.0, std::floor(size.width() * (t.level - 1)));
    // At level 1 both limits are 0, so the view is the whole board whatever the anchors say.
    const double maxY = std::max(0.0, std::floor(size.height() * (t.level - 1)));
    // At level 2, board point 300 under screen point 300 gives a shift of 600 - 300 = 300.
    // Rounding here is what keeps the offset whole.
    const double x = std::clamp(std::round(board.x() * t.level - screen.x()), 0.0, maxX);
    const double y = std::clamp(std::round(board.y() * t.level - screen.y()), 0.0, maxY);
    t.shift = QPoint(int(x), int(y));
    return t;
}

int ViewTransform::sourceX(int screenX) const
{
    // Half a pixel is added to sample at the centre: with level 2 and shift 300, screen pixels 300
    // and 301 give 300.25 and 300.75, both board pixel 300.
    const int x = int(std::floor((shift.x() + screenX + 0.5) / level));
    // An empty size gives 0, not -1.
    return std::clamp(x, 0, std::max(0, size.width() - 1));
}

int ViewTransform::sourceY(int screenY) const
{
    const int y = int(std::floor((shift.y() + screenY + 0.5) / level));
    return std::clamp(y, 0, std::max(0, size.height() - 1));
}

QPoint ViewTransform::sourcePixel(QPoint screen) const
{
    return {sourceX(screen.x()), sourceY(screen.y())};
}

QRect ViewTransform::screenRect(const QRect &board) const
{
    if (board.isEmpty())
        return {};
    // Screen pixel s shows board pixel floor((shift + s + 0.5) / level).
    const auto first = [&](int b, int sh) { return int(std::ceil(b * level - sh - 0.5)); };
    // The inverse of sourceX(): with level 2 and shift 300, board pixel 300 starts at ceil(299.5)
    // = 300 and pixel 301 at 302, so 300 covers 300 to 301. Taking the end from the next pixel's
    // start leaves neither gap nor overlap between adjoining rectangles.
    const int x0 = first(board.left(), shift.x()), x1 = first(board.right() + 1, shift.x()) - 1;
    const int y0 = first(board.top(), shift.y()), y1 = first(board.bottom() + 1, shift.y()) - 1;
    return QRect(QPoint(x0, y0), QPoint(x1, y1)) & QRect(QPoint(0, 0), size);
}

void BoardView::setBoard(QSize devicePixels, qreal devicePixelRatio)
{
    m_dpr = devicePixelRatio;
    if (devicePixels == m_size)
        return;
    m_size = devicePixels;
    m_image = QImage();
    m_touched = 0;
    retransform();
    changed(everything());
}

void BoardView::setTarget(double target)
{
    m_target = std::clamp(target, 1.0, kMaxLevel);
}

void BoardView::setLevel(double level)
{
    setTarget(level);
    // Taken from the clamped target, so that the two are equal and tick() finds no zoom left to
    // animate.
    m_level = m_target;
    retransform();
}

void BoardView::pointerAt(QPointF screen)
{
    // spotBounds() reads m_pointer, so the circle's old place has to be marked before the pointer
    // moves and its new place after.
    if (m_spot && screen != m_pointer)
        changed(QRegion(spotBounds()));
    m_pointer = screen;
    if (m_spot)
        changed(QRegion(spotBounds()));
    // With the anchors left alone the transform cannot change, while the spotlight still follows
    // the pointer.
    if (m_held)
        return;
    // The view follows the pointer as ZoomIt's does: the board point under
    // the pointer is the one the pointer is over unzoomed, so moving it
    // across the screen brings every part of the board into view.
    m_anchorScreen = screen;
    // During a glide tick() brings this anchor to the pointer step by step; setting it here would
    // end the glide in a jump.
    if (!m_gliding)
        m_anchorBoard = screen;
    retransform();
}

void BoardView::setHeld(bool held)
{
    if (held == m_held)
        return;
    m_held = held;
    // Held: what is under the pointer now stays under the same place. Let
    // go: the view comes back to following the pointer smoothly, not in a jump.
    m_anchorBoard = m_transform.toBoard(m_pointer);
    // Together the two anchors reproduce the present shift: at level 2 with shift 300 and the
    // pointer at 100, the board point is 200, and 200 * 2 - 100 is 300 again. So neither taking
    // hold nor letting go moves the view by itself.
    m_anchorScreen = m_pointer;
    m_gliding = !held && m_level > 1;
    retransform();
}

void BoardView::retransform()
{
    const ViewTransform t = ViewTransform::around(m_size, m_level, m_anchorBoard, m_anchorScreen);
    // Pointer moves that leave the view where it is, as all do at level 1, must not cost a repaint
    // of the whole screen.
    if (t.level != m_transform.level || t.shift != m_transform.shift || t.size != m_transform.size)
        changed(everything());
    m_transform = t;
}

void BoardView::setSpotlight(bool on)
{
    if (on == m_spot)
        return;
    m_spot = on;
    changed(everything());
}

void BoardView::resizeSpot(int steps)
{
    const QRect before = spotBounds();
    // Kept as a fraction until all steps are done: two steps up from 160 give 230.4, stored as
    // 230.
    double r = m_spotRadius;
    for (int i = 0; i < std::abs(steps); ++i)
        r = steps > 0 ? r * 1.2 : r / 1.2;
    m_spotRadius = std::clamp(int(std::lround(r)), kSpotMin, kSpotMax);
    if (m_spot)
        changed(QRegion(before) + spotBounds());
}

QRect BoardView::spotBounds() const
{
    // The radius is stored unscaled and multiplied by the pixel ratio wherever it is used; dim()
    // does the same, and the two must agree or the circle's edge would leave traces.
    const double r = m_spotRadius * m_dpr;
    return QRectF(m_pointer.x() - r - 1, m_pointer.y() - r - 1, 2 * r + 3, 2 * r + 3).toAlignedRect();
}

QRect BoardView::dotBounds(QPointF screen) const
{
    const double r = kDotRadius * m_dpr + 2;
    return QRectF(screen.x() - r, screen.y() - r, 2 * r + 1, 2 * r + 1).toAlignedRect();
}

// The box is worked out with the current transform. Ink marked before a zoom or shift needs no
// second marking, since retransform() then marks the whole screen.
QRect BoardView::inkBounds(const Ink &ink) const
{
    if (ink.points.isEmpty())
        return {};
    const QPointF first = m_transform.toScreen(ink.points.first().board);
    double x0 = first.x(), y0 = first.y(), x1 = x0, y1 = y0;
    for (const InkPoint &p : ink.points) {
        const QPointF s = m_transform.toScreen(p.board);
        x0 = std::min(x0, s.x());
        y0 = std::min(y0, s.y());
        x1 = std::max(x1, s.x());
        y1 = std::max(y1, s.y());
    }
    // Half the widest pen the ink or the trail is drawn with, and the edge
    // of its smoothing.
    const double pad = std::max(kInkWidth, kDotRadius) * m_dpr / 2 + 3;
    return QRectF(QPointF(x0 - pad, y0 - pad), QPointF(x1 + pad + 1, y1 + pad + 1)).toAlignedRect();
}

void BoardView::setLaser(bool on)
{
    if (on == m_laser)
        return;
    m_laser = on;
    // The ink already drawn fades on; the dot and its trail go at once.
    changed(QRegion(dotBounds(m_pointer)));
    // Wrapped as ink only so that inkBounds() can measure it; it has to happen before the trail is
    // cleared.
    Ink trail{m_trail, 0};
    changed(QRegion(inkBounds(trail)));
    m_trail.clear();
    // Ink still being drawn starts fading now.
    for (Ink &ink : m_ink)
        if (ink.endMs < 0)
            ink.endMs = 0;
}

void BoardView::laserMove(QPointF screen, qint64 nowMs)
{
    if (!m_laser)
        return;
    changed(QRegion(dotBounds(m_pointer)));
    pointerAt(screen);
    changed(QRegion(dotBounds(screen)));
    // Converted only after pointerAt(), which may have shifted the view; the old transform would
    // put the point beside the pointer.
    const QPointF board = m_transform.toBoard(screen);
    m_trail.append({board, nowMs});
    if (!m_ink.isEmpty() && m_ink.last().endMs < 0) {
        Ink &ink = m_ink.last();
        // Only the new piece is marked, so a long stroke costs no more per move than a short one.
        // It is built before the append, while the last point is still the previous one.
        Ink segment{{ink.points.last(), {board, nowMs}}, -1};
        ink.points.append({board, nowMs});
        changed(QRegion(inkBounds(segment)));
    }
    Ink trail{m_trail, 0};
    changed(QRegion(inkBounds(trail)));
}

void BoardView::laserPress(QPointF screen, qint64 nowMs)
{
    if (!m_laser)
        return;
    pointerAt(screen);
    m_ink.append(Ink{{{m_transform.toBoard(screen), nowMs}}, -1});
    changed(QRegion(inkBounds(m_ink.last())));
}

void BoardView::laserRelease(QPointF screen, qint64 nowMs)
{
    // Only the last ink can still be open; a release without a press, or a second one, does
    // nothing.
    if (!m_laser || m_ink.isEmpty() || m_ink.last().endMs >= 0)
        return;
    laserMove(screen, nowMs);
    // Closed after the move, because laserMove() adds the final point only to ink whose endMs is
    // negative.
    m_ink.last().endMs = nowMs;
}

void BoardView::clearInk()
{
    for (const Ink &ink : m_ink)
        changed(QRegion(inkBounds(ink)));
    Ink trail{m_trail, 0};
    changed(QRegion(inkBounds(trail)));
    m_ink.clear();
    m_trail.clear();
}

bool BoardView::fading(qint64 nowMs) const
{
    Q_UNUSED(nowMs);
    // The clock is not needed: tick() removes what has run out, so whatever is still listed has
    // fading left to do. Ink still being drawn does not count.
    return !m_trail.isEmpty() || std::any_of(m_ink.begin(), m_ink.end(), [](const Ink &i) { return i.endMs >= 0; });
}

bool BoardView::active() const
{
    return m_level != 1 || m_target != 1 || m_spot || m_laser || !m_ink.isEmpty() || !m_trail.isEmpty();
}

bool BoardView::animating(qint64 nowMs) const
{
    return m_level != m_target || m_gliding || fading(nowMs);
}

QRegion BoardView::tick(qint64 nowMs)
{
    if (m_level != m_target) {
        // Multiplied by the step each tick, and the target taken once it is
        // nearer than a step.
        const double next = m_target > m_level ? m_level * kStep : m_level / kStep;
        // One test for both directions: going up, the target is taken once next reaches it, going
        // down, once next falls below it. From 1 to 2 the seventh tick gives about 1.95, and the
        // eighth would give 2.14 and so lands on 2.
        m_level = (m_target > m_level) == (next >= m_target) ? m_target : next;
        // active() compares the level with 1 exactly, so a remainder just above 1 must not linger.
        if (m_level < 1.000001)
            m_level = std::max(1.0, m_target);
        retransform();
    }
    if (m_gliding) {
        const QPointF d = m_pointer - m_anchorBoard;
        if (std::abs(d.x()) < 0.5 && std::abs(d.y()) < 0.5) {
            m_anchorBoard = m_pointer;
            m_gliding = false;
        } else {
            // Each tick covers 35% of what is left: 100 pixels become 65, then about 42, and after
            // 13 ticks less than half a pixel, which the next tick closes.
            m_anchorBoard += d * 0.35;
        }
        m_anchorScreen = m_pointer;
        retransform();
    }
    // The ink fades: all of it changes on each tick until it is gone.
    for (auto it = m_ink.begin(); it != m_ink.end();) {
        if (it->endMs >= 0) {
            // Marked before the erase, so that the place of ink that is now gone is painted once
            // more without it.
            changed(QRegion(inkBounds(*it)));
            if (nowMs - it->endMs >= kFadeMs) {
                it = m_ink.erase(it);
                continue;
            }
        }
        ++it;
    }
    if (!m_trail.isEmpty()) {
        Ink trail{m_trail, 0};
        changed(QRegion(inkBounds(trail)));
        // Points are appended in order of time, so the expired ones are all at the front.
        while (!m_trail.isEmpty() && nowMs - m_trail.first().ms >= kTrailMs)
            m_trail.removeFirst();
    }
    // The region is handed out but not emptied; takeChanged() does that.
    return m_changed;
}

QRegion BoardView::screenOf(const QRect &boardRect) const
{
    // One pixel more round it: smoothing reads the pixels beside, and a
    // pixel's edge may round either way.
    const QRect r = m_transform.level < kBlockLevel && m_transform.level != 1 ? boardRect.adjusted(-1, -1, 1, 1)
                                                                               : boardRect;
    return QRegion(m_transform.screenRect(r).adjusted(-1, -1, 1, 1) & QRect(QPoint(0, 0), m_size));
}

QRegion BoardView::takeChanged()
{
    const QRegion r = m_changed & QRect(QPoint(0, 0), m_size);
    m_changed = QRegion();
    return r;
}

void BoardView::drop(bool keepImage)
{
    if (keepImage) {
        // The next render() then paints everything, while m_touched stays, as the pages already
        // made are kept.
        m_stale = true;
    } else {
        m_image = QImage();
        m_touched = 0;
    }
    m_changed = QRegion();
}

void BoardView::prepareImage()
{
    if (!m_image.isNull() && m_image.size() == m_size)
        return;
    m_image = m_allocator ? m_allocator(m_size) : QImage();
    // The rows are written as 32-bit pixels up to m_size, so an allocated image of another size or
    // format cannot be used.
    if (m_image.isNull() || m_image.size() != m_size || m_image.format() != QImage::Format_RGB32)
        m_image = QImage(m_size, QImage::Format_RGB32);
    m_image.setDevicePixelRatio(1);
    m_stale = true;
    m_touched = 0;
}

bool BoardView::touchImage(qsizetype bytes)
{
    if (m_image.isNull())
        return false;
    // The smallest page; where pages are larger, a few writes more.
    constexpr qsizetype kPage = 4096;
    uchar *bits = m_image.bits();
    const qsizetype end = std::min(m_image.sizeInBytes(), m_touched + bytes);
    // Asked for 10000 bytes, the first call writes at 0, 4096 and 8192 and the next goes on at
    // 12288. The zeros overwrite picture bytes, which does not matter while the image is stale,
    // since render() then writes all of it.
    for (; m_touched < end; m_touched += kPage)
        bits[m_touched] = 0;
    m_touched = std::min(m_touched, m_image.sizeInBytes());
    return m_touched < m_image.sizeInBytes();
}

QRegion BoardView::render(const QImage &board, const QRegion &dirtyScreen, qint64 nowMs)
{
    QRegion dirty = dirtyScreen & QRect(QPoint(0, 0), m_size);
    prepareImage();
    if (m_stale)
        dirty = everything();
    // Leaves before m_stale is cleared, so that without a board image the full repaint is still
    // owed.
    if (dirty.isEmpty() || board.isNull())
        return {};
    m_stale = false;
    // The order matters: the board's pixels are written fresh before dim() darkens them, or
    // repeated repaints would darken them further. The layer is dimmed with the board, and the
    // laser comes last and keeps its full brightness.
    for (const QRect &r : dirty)
        renderBoard(board, r);
    paintLayer(dirty);
    if (m_spot)
        for (const QRect &r : dirty)
            dim(r);
    paintOverlay(m_image, dirty, nowMs);
    return dirty;
}

void BoardView::paintLayer(const QRegion &dirty)
{
    if (!m_layer)
        return;
    const ViewTransform &t = m_transform;
    const QRect shown = dirty.boundingRect();
    const QRect board = QRectF(t.toBoard(shown.topLeft()), t.toBoard(shown.bottomRight() + QPoint(1, 1)))
                            .toAlignedRect()
                            .adjusted(-1, -1, 1, 1)
                            .intersected(QRect(QPoint(0, 0), m_size));
    if (board.isEmpty())
        return;
    QPainter p(&m_image);
    // The box handed to the layer may be larger than the dirty area; unclipped, the layer would
    // paint over dimming and ink that are not drawn again this time.
    p.setClipRegion(dirty);
    // Shift first, then scale: a board point lands at board * level - shift, as in toScreen().
    p.translate(-QPointF(t.shift));
    p.scale(t.level, t.level);
    m_layer(p, board);
}

void BoardView::renderBoard(const QImage &board, const QRect &r)
{
    const ViewTransform &t = m_transform;
    const int w = r.width();
    // At level 1.5 a 1920 x 1080 screen is smoothed and a 3840 x 2160 one is copied pixel by
    // pixel.
    if (t.level >= kBlockLevel || t.level == std::floor(t.level) || qint64(m_size.width()) * m_size.height() > kSmoothPixels) {
        // Each screen pixel takes its board pixel: a table of columns, and
        // a row the same as the one before is copied whole. The cost is the
        // area shown, whatever the level.
        std::vector<int> cols(static_cast<size_t>(w));
        const int maxX = board.width() - 1;
        // The board's image may be smaller than m_size; its last column, and below its last row,
        // is then repeated instead of read past.
        for (int i = 0; i < w; ++i)
            cols[size_t(i)] = std::min(t.sourceX(r.x() + i), maxX);
        const int maxY = board.height() - 1;
        int lastY = -1;
        const quint32 *last = nullptr;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            auto *out = reinterpret_cast<quint32 *>(m_image.scanLine(y)) + r.x();
            const int sy = std::min(t.sourceY(y), maxY);
            // At level 4 up to three rows in four are such copies.
            if (sy == lastY && last) {
                std::memcpy(out, last, size_t(w) * 4);
            } else {
                const auto *in = reinterpret_cast<const quint32 *>(board.constScanLine(sy));
                for (int i = 0; i < w; ++i)
                    out[i] = in[cols[size_t(i)]];
            }
            lastY = sy;
            last = out;
        }
        return;
    }
    // Between whole levels below the block level (the animation's way from
    // 1x to 2x) on a screen small enough: smoothed.
    QPainter p(&m_image);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The source reaches two pixels beyond r, so that smoothing at its edges has real neighbours
    // to read; the clip keeps the surplus off the finished pixels around it.
    p.setClipRect(r);
    p.translate(-QPointF(t.shift));
    p.scale(t.level, t.level);
    const QRectF src = QRectF(t.toBoard(r.topLeft()), t.toBoard(r.bottomRight() + QPoint(1, 1)))
                           .adjusted(-2, -2, 2, 2)
                           .intersected(QRectF(QPointF(0, 0), QSizeF(m_size)))
                           .toAlignedRect();
    p.drawImage(src, board, src);
}

void BoardView::dim(const QRect &r)
{
    // Everything outside the circle round the pointer, row by row.
    const double radius = m_spotRadius * m_dpr;
    const double cx = m_pointer.x(), cy = m_pointer.y();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto *row = reinterpret_cast<quint32 *>(m_image.scanLine(y));
        const double dy = y + 0.5 - cy;
        // A row that misses the circle keeps both ends past the right edge, so the first loop dims
        // all of it.
        int a = r.right() + 1, b = r.right() + 1; // the lit span [a, b)
        if (std::abs(dy) < radius) {
            const double dx = std::sqrt(radius * radius - dy * dy);
            // A pixel is lit when its centre is within dx of cx: with cx = 100 and dx = 10 the
            // span runs from 90 up to but not including 110. The clamps keep a <= b inside r, also
            // when the circle lies to one side of it.
            a = std::clamp(int(std::ceil(cx - dx - 0.5)), r.left(), r.right() + 1);
            b = std::clamp(int(std::floor(cx + dx - 0.5)) + 1, a, r.right() + 1);
        }
        for (int x = r.left(); x < a; ++x)
            row[x] = dimmed(row[x]);
        for (int x = b; x <= r.right(); ++x)
            row[x] = dimmed(row[x]);
    }
}

void BoardView::paintOverlay(QImage &image, const QRegion &clip, qint64 nowMs) const
{
    if (m_ink.isEmpty() && m_trail.isEmpty() && !m_laser)
        return;
    QPainter p(&image);
    // The translucent colours blend with what is there, so outside the freshly rendered area they
    // would be laid on a second time.
    p.setClipRegion(clip);
    p.setRenderHint(QPainter::Antialiasing);
    const auto path = [&](const QList<InkPoint> &points) {
        QPainterPath pp(m_transform.toScreen(points.first().board));
        for (const InkPoint &pt : points)
            pp.lineTo(m_transform.toScreen(pt.board));
        return pp;
    };
    for (const Ink &ink : m_ink) {
        double alpha = 1;
        // Ink that ended 750 ms ago is at half strength; ink still being drawn stays opaque.
        if (ink.endMs >= 0)
            alpha = std::clamp(1.0 - double(nowMs - ink.endMs) / kFadeMs, 0.0, 1.0);
        if (alpha <= 0 || ink.points.isEmpty())
            continue;
        QColor c = QColor::fromRgb(kLaserRgb);
        c.setAlphaF(float(alpha));
        p.setPen(QPen(c, kInkWidth * m_dpr, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        // A click without a move leaves one point, drawn as a round dot. A longer stroke is a
        // single path, so its translucent colour does not build up where the pieces join.
        if (ink.points.size() == 1)
            p.drawPoint(m_transform.toScreen(ink.points.first().board));
        else
            p.drawPath(path(ink.points));
    }
    // The trail: thinner and fainter the older its piece.
    for (int i = 1; i < m_trail.size(); ++i) {
        // The newer end sets a piece's age: at 125 ms it is 0.5, which gives an opacity of 0.4
        // and, at pixel ratio 1, a width of 3.5.
        const double age = double(nowMs - m_trail[i].ms) / kTrailMs;
        if (age >= 1)
            continue;
        QColor c = QColor::fromRgb(kLaserRgb);
        c.setAlphaF(float(0.8 * (1 - age)));
        p.setPen(QPen(c, std::max(1.0, kDotRadius * m_dpr * (1 - age)), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(m_transform.toScreen(m_trail[i - 1].board), m_transform.toScreen(m_trail[i].board));
    }
    if (m_laser) {
        // Scaled by the pixel ratio but not by the zoom level, so the dot keeps its size on the
        // screen.
        const double r = kDotRadius * m_dpr;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgb(kLaserRgb));
        p.drawEllipse(m_pointer, r, r);
        p.setBrush(QColor(255, 220, 220));
        p.drawEllipse(m_pointer, r / 3, r / 3);
    }
}
