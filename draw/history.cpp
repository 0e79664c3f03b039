/*
 * Records what each gesture overwrites on the canvas, tile by tile, and swaps those pixels back
 * and forth to undo or redo steps. beforePaint opens a step at a gesture's first paint and adds
 * tiles to it until endStep closes it. undo and redo close an open gesture first, then move
 * m_done, which splits the deque into steps in effect and steps to redo. Note steps hold no pixels
 * and go through the host's callbacks.
 */
#include "draw/history.h"

#include "draw/canvas.h"

#include <QLabel>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kTilePixels = BoardHistory::kTileWidth * BoardHistory::kTileHeight;

// Calls `row(y, x, width, at)` for each row of each tile that lies in an
// image of `size`: `width` pixels of image row y from column x, kept at
// `at` in a buffer of the tiles in their order.
template <typename Row>
void forEachTileRow(const std::vector<QPoint> &tiles, QSize size, Row row)
{
    // A tile takes 256 words of the buffer even where the image's edge cuts it, so its offset
    // depends only on its place in the list. In an image 100 pixels wide, tile column 3 starts at
    // x 96 and has rows of 4 pixels.
    std::size_t at = 0;
    for (const QPoint &t : tiles) {
        const int x = t.x() * BoardHistory::kTileWidth;
        const int width = std::min(BoardHistory::kTileWidth, size.width() - x);
        for (int r = 0; r < BoardHistory::kTileHeight; ++r) {
            const int y = t.y() * BoardHistory::kTileHeight + r;
            if (y < size.height() && width > 0)
                row(y, x, width, at + std::size_t(r * BoardHistory::kTileWidth));
        }
        at += kTilePixels;
    }
}

} // namespace

BoardHistory::BoardHistory(Canvas &canvas, NoteHost notes)
    : m_canvas(canvas)
    , m_notes(std::move(notes))
{
}

void BoardHistory::clear()
{
    // Must run while m_done still tells which notes are hidden: those labels are deleted, whereas
    // the labels of steps in effect are only forgotten here.
    dropRedo();
    m_steps.clear();
    m_done = 0;
    m_open = false;
    m_bytes = 0;
    m_saved.clear();
    m_grid = QSize();
}

BoardHistory::Step &BoardHistory::startStep()
{
    // Must come first: endStep looks at the newest step, and may remove it and move m_done.
    endStep();
    dropRedo();
    m_steps.emplace_back();
    m_done = m_steps.size();
    return m_steps.back();
}

void BoardHistory::dropRedo()
{
    while (m_steps.size() > m_done) {
        Step &step = m_steps.back();
        m_bytes -= step.bytes();
        // A note taken back is no longer on the board: it goes for good.
        delete step.note.data();
        m_steps.pop_back();
    }
}

void BoardHistory::dropOldest()
{
    // The newest step stays even alone past the bound: the last figure can
    // always be taken back.
    while (m_bytes > kMaxBytes && m_done > 1) {
        m_bytes -= m_steps.front().bytes();
        m_steps.pop_front();
        --m_done;
    }
}

void BoardHistory::beforePaint(const QRegion &logical, PenMode mode)
{
    const QImage &image = m_canvas.image();
    if (image.isNull() || image.depth() != 32)
        return;
    const QSize grid((image.width() + kTileWidth - 1) / kTileWidth, (image.height() + kTileHeight - 1) / kTileHeight);
    if (grid != m_grid) {
        // The image has grown: what was saved no longer lines up with it.
        clear();
        m_grid = grid;
    }
    if (!m_open) {
        startStep();
        m_open = true;
        m_saved.assign(std::size_t(grid.width()) * std::size_t(grid.height()), false);
    }
    Step &step = m_steps.back();
    step.copied = step.copied || mode == PenMode::Copy;
    const qreal dpr = m_canvas.devicePixelRatio();
    const qsizetype bytesBefore = step.bytes();
    for (const QRect &r : logical) {
        // The left edge rounds down and the right edge up, so a partly covered pixel counts. At a
        // ratio of 1.5, x 21 with width 1 spans 31.5 to 33 in device pixels: x0 is 31 / 32 = 0, x1
        // is 32 / 32 = 1, and both tiles are saved.
        const int x0 = std::max(0, int(std::floor(r.x() * dpr)) / kTileWidth);
        const int y0 = std::max(0, int(std::floor(r.y() * dpr)) / kTileHeight);
        const int x1 = std::min(grid.width() - 1, (int(std::ceil((r.x() + r.width()) * dpr)) - 1) / kTileWidth);
        const int y1 = std::min(grid.height() - 1, (int(std::ceil((r.y() + r.height()) * dpr)) - 1) / kTileHeight);
        for (int ty = y0; ty <= y1; ++ty) {
            for (int tx = x0; tx <= x1; ++tx) {
                const std::size_t bit = std::size_t(ty) * std::size_t(grid.width()) + std::size_t(tx);
                if (m_saved[bit])
                    continue;
                m_saved[bit] = true;
                step.tiles.push_back({tx, ty});
            }
        }
    }
    // The new tiles' pixels, as they are before this paint.
    const std::size_t saved = step.before.size() / kTilePixels;
    if (step.tiles.size() > saved) {
        // copyTiles appends the pixels of a whole step, so a temporary one lists just the new
        // tiles; `before` thus stays in the order of `tiles`.
        Step fresh;
        fresh.tiles.assign(step.tiles.begin() + qsizetype(saved), step.tiles.end());
        copyTiles(fresh, step.before);
    }
    m_bytes += step.bytes() - bytesBefore;
}

void BoardHistory::endStep()
{
    if (!m_open)
        return;
    m_open = false;
    m_saved.clear();
    // The open step is the newest: startStep dropped the steps to redo, and undo and redo close it
    // before they move m_done.
    Step &step = m_steps.back();
    if (!step.copied) {
        // Only rubber bands: nothing to take back, and what they left stays.
        m_bytes -= step.bytes();
        m_steps.pop_back();
        m_done = m_steps.size();
        return;
    }
    dropOldest();
}

void BoardHistory::notePlaced(QLabel *note)
{
    // m_open stays false, so endStep never discards this step for having no copy paint.
    startStep().note = note;
}

QRegion BoardHistory::undo()
{
    endStep();
    if (!canUndo())
        return {};
    Step &step = m_steps[m_done - 1];
    --m_done;
    if (step.note) {
        // The label the host hands over is the one redo puts back.
        step.note = m_notes.takeLastNote();
        return {};
    }
    // Later steps are already undone, so these tiles hold what this step left, and they must be
    // copied before putTiles overwrites them. Further undos reuse the copy.
    if (step.after.empty()) {
        const qsizetype had = step.bytes();
        copyTiles(step, step.after);
        m_bytes += step.bytes() - had;
    }
    putTiles(step, step.before);
    return logicalRegion(step);
}

QRegion BoardHistory::redo()
{
    endStep();
    if (!canRedo())
        return {};
    Step &step = m_steps[m_done];
    ++m_done;
    if (step.note) {
        m_notes.putNoteBack(step.note);
        return {};
    }
    putTiles(step, step.after);
    return logicalRegion(step);
}

void BoardHistory::copyTiles(const Step &step, std::vector<uint32_t> &into) const
{
    const QImage &image = m_canvas.image();
    const std::size_t base = into.size();
    into.resize(base + step.tiles.size() * kTilePixels);
    forEachTileRow(step.tiles, image.size(), [&](int y, int x, int width, std::size_t at) {
        std::memcpy(&into[base + at], reinterpret_cast<const uint32_t *>(image.constScanLine(y)) + x,
                    std::size_t(width) * sizeof(uint32_t));
    });
}

void BoardHistory::putTiles(const Step &step, const std::vector<uint32_t> &from)
{
    QImage &image = m_canvas.image();
    if (from.size() != step.tiles.size() * kTilePixels)
        return;
    m_canvas.noteChange();
    forEachTileRow(step.tiles, image.size(), [&](int y, int x, int width, std::size_t at) {
        std::memcpy(reinterpret_cast<uint32_t *>(image.scanLine(y)) + x, &from[at],
                    std::size_t(width) * sizeof(uint32_t));
    });
}

QRegion BoardHistory::logicalRegion(const Step &step) const
{
    // Rows of tiles, each run of neighbours one rectangle.
    std::vector<QPoint> tiles = step.tiles;
    std::sort(tiles.begin(), tiles.end(),
              [](QPoint a, QPoint b) { return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x(); });
    const qreal dpr = m_canvas.devicePixelRatio();
    QRegion region;
    for (std::size_t i = 0; i < tiles.size();) {
        std::size_t j = i + 1;
        while (j < tiles.size() && tiles[j].y() == tiles[i].y() && tiles[j].x() == tiles[j - 1].x() + 1)
            ++j;
        const QRectF device(tiles[i].x() * kTileWidth, tiles[i].y() * kTileHeight,
                            qreal(j - i) * kTileWidth, kTileHeight);
        // Rounding outward misses no touched pixel at a fractional ratio: at 1.25, tile row 1
        // covers 6.4 to 12.8 and gives 6 to 13.
        region += QRectF(device.topLeft() / dpr, device.size() / dpr).toAlignedRect();
        i = j;
    }
    return region & QRect(QPoint(0, 0), m_canvas.logicalSize());
}
