#include "draw/history.h"

#include "draw/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr int kTilePixels = BoardHistory::kTileWidth * BoardHistory::kTileHeight;
constexpr std::size_t kBlockPixels = std::size_t(BoardHistory::kBlockTiles) * kTilePixels;
// What the allocator adds to each block of memory it hands out.
constexpr qsizetype kAllocOverhead = 16;
// A note taken back is a hidden label that the history keeps alive: a
// QLabel with a short text and its widget record is about 2.5 KiB.
constexpr qsizetype kNoteBytes = 4096;
// Letting go of at least this much gives the memory back to the system.
constexpr qsizetype kReturnBytes = qsizetype(1) << 20;

qsizetype heapBytes(std::size_t bytes)
{
    return bytes ? qsizetype(bytes) + kAllocOverhead : 0;
}

std::size_t blocksFor(std::size_t tiles)
{
    return (tiles + BoardHistory::kBlockTiles - 1) / BoardHistory::kBlockTiles;
}

// Calls `row(y, x, width, pixels)` for each row of tile `t` that lies in an
// image of `size`: `width` pixels of image row y from column x, kept at
// `pixels` in the tile's saved copy.
template <typename Row>
void forEachRow(QPoint t, uint32_t *saved, QSize size, Row row)
{
    const int x = t.x() * BoardHistory::kTileWidth;
    const int width = std::min(BoardHistory::kTileWidth, size.width() - x);
    if (width <= 0)
        return;
    for (int r = 0; r < BoardHistory::kTileHeight; ++r) {
        const int y = t.y() * BoardHistory::kTileHeight + r;
        if (y < size.height())
            row(y, x, width, saved + r * BoardHistory::kTileWidth);
    }
}

} // namespace

BoardHistory::BoardHistory(Canvas &canvas, NoteHost notes, qsizetype maxBytes)
    : m_canvas(canvas)
    , m_notes(std::move(notes))
    , m_maxBytes(maxBytes)
{
}

void BoardHistory::returnFreed()
{
    // The saved tiles are many blocks of middling size, which the C library
    // keeps for later when they are freed, and the holes between what it
    // keeps stay resident. Once a gesture is over, or the picture is new,
    // and the history has let go of much, the free pages go back to the
    // system.
    if (m_freed < kReturnBytes)
        return;
    m_freed = 0;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void BoardHistory::clear()
{
    m_freed += dropRedo();
    m_freed += m_bytes;
    m_steps.clear();
    m_done = 0;
    m_open = false;
    m_bytes = 0;
    m_saved = std::vector<bool>();
    m_grid = QSize();
    returnFreed();
}

BoardHistory::Step &BoardHistory::startStep()
{
    endStep();
    m_freed += dropRedo();
    m_steps.emplace_back();
    m_done = m_steps.size();
    return m_steps.back();
}

qsizetype BoardHistory::cost(const Step &step, std::size_t tileCapacity, std::size_t blocks, bool open) const
{
    qsizetype bytes = qsizetype(sizeof(Step)) + kAllocOverhead;
    bytes += heapBytes(tileCapacity * sizeof(QPoint));
    bytes += heapBytes(blocksFor(tileCapacity) * sizeof(Block));
    bytes += qsizetype(blocks) * heapBytes(kBlockPixels * sizeof(uint32_t));
    if (step.isNote)
        bytes += kNoteBytes;
    if (open)
        bytes += heapBytes((m_saved.capacity() + 7) / 8);
    return bytes;
}

void BoardHistory::setBytes(Step &step, qsizetype bytes)
{
    m_bytes += bytes - step.bytes;
    step.bytes = bytes;
}

bool BoardHistory::makeRoom(qsizetype more)
{
    const qsizetype room = m_maxBytes - (m_heldBeside ? m_heldBeside() : 0);
    while (m_bytes + more > room && m_steps.size() > 1) {
        // A note stays on the board; only taking it back goes.
        const Step &oldest = m_steps.front();
        if (oldest.isNote && oldest.note && m_notes.forget)
            m_notes.forget(oldest.note);
        m_freed += m_steps.front().bytes;
        m_bytes -= m_steps.front().bytes;
        m_steps.pop_front();
        if (m_done > 0)
            --m_done;
    }
    return m_bytes + more <= room;
}

void BoardHistory::lose(Step &step)
{
    // Too large even alone: everything older has gone to make room, and
    // what this gesture paints from now on is not saved either.
    const qsizetype had = step.bytes;
    step.lost = true;
    step.tiles = std::vector<QPoint>();
    step.blocks = std::vector<Block>();
    setBytes(step, cost(step, 0, 0, true));
    m_freed += had - step.bytes;
}

qsizetype BoardHistory::dropRedo()
{
    qsizetype freed = 0;
    while (m_steps.size() > m_done) {
        Step &step = m_steps.back();
        freed += step.bytes;
        m_bytes -= step.bytes;
        // A note taken back is no longer on the board: it goes for good.
        if (step.isNote && step.note && m_notes.forget)
            m_notes.forget(step.note);
        m_steps.pop_back();
    }
    return freed;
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
        Step &step = startStep();
        m_open = true;
        m_saved.assign(std::size_t(grid.width()) * std::size_t(grid.height()), false);
        setBytes(step, cost(step, 0, 0, true));
        if (!makeRoom(0))
            lose(step);
    }
    Step &step = m_steps.back();
    step.copied = step.copied || mode == PenMode::Copy;
    if (step.lost)
        return;
    const qreal dpr = m_canvas.devicePixelRatio();
    std::vector<QPoint> fresh;
    for (const QRect &r : logical) {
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
                fresh.push_back({tx, ty});
            }
        }
    }
    if (fresh.empty())
        return;
    // Room for the new tiles first, then their pixels as they are before
    // this paint.
    const std::size_t count = step.tiles.size() + fresh.size();
    std::size_t capacity = step.tiles.capacity();
    if (count > capacity)
        capacity = std::max({count, capacity * 2, std::size_t(kBlockTiles)});
    const qsizetype bytes = cost(step, capacity, blocksFor(count), true);
    if (!makeRoom(bytes - step.bytes)) {
        lose(step);
        return;
    }
    step.tiles.reserve(capacity);
    step.blocks.reserve(blocksFor(capacity));
    while (step.blocks.size() < blocksFor(count))
        step.blocks.push_back(std::make_unique_for_overwrite<uint32_t[]>(kBlockPixels));
    for (const QPoint &t : fresh) {
        const std::size_t i = step.tiles.size();
        uint32_t *saved = step.blocks[i / kBlockTiles].get() + (i % kBlockTiles) * kTilePixels;
        forEachRow(t, saved, image.size(), [&](int y, int x, int width, uint32_t *at) {
            std::memcpy(at, reinterpret_cast<const uint32_t *>(image.constScanLine(y)) + x,
                        std::size_t(width) * sizeof(uint32_t));
        });
        step.tiles.push_back(t);
    }
    setBytes(step, bytes);
}

void BoardHistory::endStep()
{
    if (!m_open)
        return;
    m_open = false;
    m_saved = std::vector<bool>();
    Step &step = m_steps.back();
    if (!step.copied || step.lost) {
        // Only rubber bands: nothing to take back, and what they left stays.
        // Or too large to keep: nothing it painted was saved.
        m_freed += step.bytes;
        m_bytes -= step.bytes;
        m_steps.pop_back();
        m_done = m_steps.size();
    } else {
        setBytes(step, cost(step, step.tiles.capacity(), step.blocks.size(), false));
    }
    returnFreed();
}

void BoardHistory::notePlaced(NoteId note)
{
    Step &step = startStep();
    step.isNote = true;
    step.note = note;
    setBytes(step, cost(step, 0, 0, false));
    if (!makeRoom(0)) {
        m_bytes -= step.bytes;
        m_steps.pop_back();
        m_done = m_steps.size();
    }
    returnFreed();
}

QRegion BoardHistory::undo()
{
    endStep();
    if (!canUndo())
        return {};
    Step &step = m_steps[--m_done];
    if (step.isNote) {
        if (step.note && !(m_notes.takeBack && m_notes.takeBack(step.note)))
            step.note = 0;
        return {};
    }
    swapTiles(step);
    return logicalRegion(step);
}

QRegion BoardHistory::redo()
{
    endStep();
    if (!canRedo())
        return {};
    Step &step = m_steps[m_done++];
    if (step.isNote) {
        if (step.note && !(m_notes.putBack && m_notes.putBack(step.note)))
            step.note = 0;
        return {};
    }
    swapTiles(step);
    return logicalRegion(step);
}

void BoardHistory::swapTiles(Step &step)
{
    // The board in those tiles is exactly what the step's other side saw:
    // the steps after it are all taken back, those before it all in effect.
    QImage &image = m_canvas.image();
    m_canvas.noteChange();
    const QSize size = image.size();
    for (std::size_t i = 0; i < step.tiles.size(); ++i) {
        uint32_t *saved = step.blocks[i / kBlockTiles].get() + (i % kBlockTiles) * kTilePixels;
        forEachRow(step.tiles[i], saved, size, [&](int y, int x, int width, uint32_t *at) {
            uint32_t *row = reinterpret_cast<uint32_t *>(image.scanLine(y)) + x;
            std::swap_ranges(row, row + width, at);
        });
    }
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
        region += QRectF(device.topLeft() / dpr, device.size() / dpr).toAlignedRect();
        i = j;
    }
    return region & QRect(QPoint(0, 0), m_canvas.logicalSize());
}
