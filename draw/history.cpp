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
    , m_ownBudget(std::make_unique<HistoryBudget>(maxBytes))
    , m_budget(m_ownBudget.get())
{
    m_budget->m_histories.push_back(this);
}

BoardHistory::BoardHistory(Canvas &canvas, NoteHost notes, HistoryBudget &budget)
    : m_canvas(canvas)
    , m_notes(std::move(notes))
    , m_budget(&budget)
{
    m_budget->m_histories.push_back(this);
}

BoardHistory::~BoardHistory()
{
    auto &histories = m_budget->m_histories;
    histories.erase(std::remove(histories.begin(), histories.end(), this), histories.end());
}

qsizetype BoardHistory::maxBytes() const
{
    return m_budget->maxBytes();
}

qsizetype HistoryBudget::bytes() const
{
    qsizetype bytes = 0;
    for (const BoardHistory *h : m_histories)
        bytes += h->bytes() + h->heldBeside();
    return bytes;
}

qsizetype HistoryBudget::steps() const
{
    qsizetype steps = 0;
    for (const BoardHistory *h : m_histories)
        steps += h->steps();
    return steps;
}

bool HistoryBudget::makeRoom(qsizetype more)
{
    qsizetype used = 0;
    for (const BoardHistory *h : m_histories)
        used += h->m_bytes + h->heldBeside();
    while (used + more > m_maxBytes) {
        // The oldest step of them all: every history's own are in order.
        BoardHistory *oldest = nullptr;
        for (BoardHistory *h : m_histories)
            if (!h->m_steps.empty() && (!oldest || h->m_steps.front().age < oldest->m_steps.front().age))
                oldest = h;
        if (!oldest)
            return false;
        const qsizetype had = oldest->m_bytes;
        oldest->dropOldest();
        used -= had - oldest->m_bytes;
    }
    return true;
}

void HistoryBudget::fit()
{
    // What goes is given back with the histories' next, at the end of a
    // gesture: not while the board switches.
    makeRoom(0);
}

void BoardHistory::returnFreed()
{
    m_budget->returnFreed();
}

void BoardHistory::letGo(qsizetype bytes)
{
    m_budget->m_freed += bytes;
}

void HistoryBudget::returnFreed()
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
    letGo(dropRedo());
    letGo(m_bytes);
    m_steps.clear();
    m_done = 0;
    m_open.clear();
    m_bytes = 0;
    m_keptMarkers = 0;
    m_owner = std::vector<uint8_t>();
    m_ownerBytes = 0;
    m_grid = QSize();
    returnFreed();
}

BoardHistory::Step &BoardHistory::startStep()
{
    letGo(dropRedo());
    pushStep(Step());
    return m_steps.back();
}

qsizetype BoardHistory::cost(const Step &step, std::size_t tileCapacity, std::size_t blocks) const
{
    qsizetype bytes = qsizetype(sizeof(Step)) + kAllocOverhead;
    bytes += heapBytes(tileCapacity * sizeof(QPoint));
    bytes += heapBytes(blocksFor(tileCapacity) * sizeof(Block));
    bytes += qsizetype(blocks) * heapBytes(kBlockPixels * sizeof(uint32_t));
    if (step.isNote)
        bytes += kNoteBytes;
    return bytes;
}

void BoardHistory::setBytes(Step &step, qsizetype bytes)
{
    m_bytes += bytes - step.bytes;
    step.bytes = bytes;
}

bool BoardHistory::makeRoom(qsizetype more)
{
    return m_budget->makeRoom(more);
}

void BoardHistory::dropOldest()
{
    // A note stays on the board; only taking it back goes.
    const Step &oldest = m_steps.front();
    if (oldest.isNote && oldest.note && m_notes.forget)
        m_notes.forget(oldest.note);
    // In effect, it stays on the board for good (the oldest step is in
    // effect unless every step is taken back).
    if (oldest.marker && m_done > 0)
        ++m_keptMarkers;
    letGo(oldest.bytes);
    m_bytes -= oldest.bytes;
    m_steps.pop_front();
    if (m_done > 0)
        --m_done;
}

void BoardHistory::pushStep(Step &&step)
{
    step.age = ++m_budget->m_age;
    m_steps.push_back(std::move(step));
    m_done = m_steps.size();
}

void BoardHistory::lose(Step &step)
{
    // Too large even alone: everything older has gone to make room, and
    // what this gesture paints from now on is not saved either.
    const qsizetype had = step.bytes;
    // Its tiles are nobody's now: another gesture saves them as it finds them.
    if (!m_owner.empty())
        for (const QPoint &t : step.tiles)
            m_owner[std::size_t(t.y()) * std::size_t(m_grid.width()) + std::size_t(t.x())] = 0;
    step.lost = true;
    step.tiles = std::vector<QPoint>();
    step.blocks = std::vector<Block>();
    setBytes(step, cost(step, 0, 0));
    letGo(had - step.bytes);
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

BoardHistory::Open &BoardHistory::openFor(StrokeId stroke)
{
    for (auto &open : m_open)
        if (std::find(open->strokes.begin(), open->strokes.end(), stroke) != open->strokes.end())
            return *open;
    if (m_owner.empty()) {
        m_owner.assign(std::size_t(m_grid.width()) * std::size_t(m_grid.height()), 0);
        m_ownerBytes = heapBytes(m_owner.capacity());
        m_bytes += m_ownerBytes;
    }
    // A new gesture: what was taken back cannot be brought again.
    letGo(dropRedo());
    auto open = std::make_unique<Open>();
    open->strokes.push_back(stroke);
    // The lowest mark no other open step has; there are few at a time.
    for (uint8_t slot = 1; open->slot == 0; ++slot)
        if (std::none_of(m_open.begin(), m_open.end(), [&](const auto &o) { return o->slot == slot; }))
            open->slot = slot;
    setBytes(open->step, cost(open->step, 0, 0));
    if (!makeRoom(0))
        lose(open->step);
    m_open.push_back(std::move(open));
    return *m_open.back();
}

void BoardHistory::merge(Open &into, Open &from)
{
    into.strokes.insert(into.strokes.end(), from.strokes.begin(), from.strokes.end());
    Step &step = into.step;
    step.copied = step.copied || from.step.copied;
    step.marker = step.marker || from.step.marker;
    const auto mark = [&](const Step &of, uint8_t slot) {
        for (const QPoint &t : of.tiles)
            m_owner[std::size_t(t.y()) * std::size_t(m_grid.width()) + std::size_t(t.x())] = slot;
    };
    // `from`'s saved tiles move over as they are: each is still the board
    // before either gesture painted there.
    const std::size_t count = step.tiles.size() + from.step.tiles.size();
    const qsizetype bytes = cost(step, std::max(count, step.tiles.capacity()), blocksFor(count));
    if (!step.lost && !from.step.lost && makeRoom(bytes - step.bytes - from.step.bytes)) {
        mark(from.step, into.slot);
        step.tiles.reserve(count);
        while (step.blocks.size() < blocksFor(count))
            step.blocks.push_back(std::make_unique_for_overwrite<uint32_t[]>(kBlockPixels));
        for (std::size_t j = 0; j < from.step.tiles.size(); ++j) {
            const std::size_t i = step.tiles.size();
            std::memcpy(step.blocks[i / kBlockTiles].get() + (i % kBlockTiles) * kTilePixels,
                        from.step.blocks[j / kBlockTiles].get() + (j % kBlockTiles) * kTilePixels,
                        kTilePixels * sizeof(uint32_t));
            step.tiles.push_back(from.step.tiles[j]);
        }
        setBytes(step, bytes);
    } else {
        mark(from.step, 0);
        if (!step.lost)
            lose(step);
    }
    letGo(from.step.bytes);
    m_bytes -= from.step.bytes;
    for (auto it = m_open.begin(); it != m_open.end(); ++it) {
        if (it->get() == &from) {
            m_open.erase(it);
            break;
        }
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
    Open &open = openFor(m_stroke);
    Step &step = open.step;
    step.copied = step.copied || mode == PenMode::Copy;
    std::vector<QPoint> fresh;
    for (const QRect &r : logical) {
        const qreal dpr = m_canvas.devicePixelRatio();
        const int x0 = std::max(0, int(std::floor(r.x() * dpr)) / kTileWidth);
        const int y0 = std::max(0, int(std::floor(r.y() * dpr)) / kTileHeight);
        const int x1 = std::min(grid.width() - 1, (int(std::ceil((r.x() + r.width()) * dpr)) - 1) / kTileWidth);
        const int y1 = std::min(grid.height() - 1, (int(std::ceil((r.y() + r.height()) * dpr)) - 1) / kTileHeight);
        for (int ty = y0; ty <= y1; ++ty) {
            for (int tx = x0; tx <= x1; ++tx) {
                const std::size_t bit = std::size_t(ty) * std::size_t(grid.width()) + std::size_t(tx);
                const uint8_t owner = m_owner[bit];
                if (owner == open.slot)
                    continue;
                if (owner != 0) {
                    // Another gesture going on has painted here: one step.
                    for (auto &other : m_open) {
                        if (other->slot == owner) {
                            merge(open, *other);
                            break;
                        }
                    }
                    continue;
                }
                if (step.lost)
                    continue;
                m_owner[bit] = open.slot;
                fresh.push_back({tx, ty});
            }
        }
    }
    // A step lost meanwhile (merged with one too large) saves nothing: the
    // tiles marked for it are nobody's.
    const auto unmarkFresh = [&] {
        for (const QPoint &t : fresh)
            m_owner[std::size_t(t.y()) * std::size_t(grid.width()) + std::size_t(t.x())] = 0;
    };
    if (step.lost)
        unmarkFresh();
    if (fresh.empty() || step.lost)
        return;
    // Room for the new tiles first, then their pixels as they are before
    // this paint.
    const std::size_t count = step.tiles.size() + fresh.size();
    std::size_t capacity = step.tiles.capacity();
    if (count > capacity)
        capacity = std::max({count, capacity * 2, std::size_t(kBlockTiles)});
    const qsizetype bytes = cost(step, capacity, blocksFor(count));
    if (!makeRoom(bytes - step.bytes)) {
        lose(step);
        unmarkFresh();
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

void BoardHistory::close(std::size_t index)
{
    std::unique_ptr<Open> open = std::move(m_open[index]);
    m_open.erase(m_open.begin() + std::ptrdiff_t(index));
    Step &step = open->step;
    for (const QPoint &t : step.tiles)
        m_owner[std::size_t(t.y()) * std::size_t(m_grid.width()) + std::size_t(t.x())] = 0;
    if (!step.copied || step.lost) {
        // Only rubber bands: nothing to take back, and what they left stays.
        // Or too large to keep: nothing it painted was saved.
        if (step.marker)
            ++m_keptMarkers;
        letGo(step.bytes);
        m_bytes -= step.bytes;
    } else {
        setBytes(step, cost(step, step.tiles.capacity(), step.blocks.size()));
        pushStep(std::move(step));
    }
    if (m_open.empty()) {
        m_bytes -= m_ownerBytes;
        letGo(m_ownerBytes);
        m_ownerBytes = 0;
        m_owner = std::vector<uint8_t>();
    }
}

void BoardHistory::endStep(StrokeId stroke)
{
    for (std::size_t i = 0; i < m_open.size(); ++i) {
        auto &strokes = m_open[i]->strokes;
        const auto it = std::find(strokes.begin(), strokes.end(), stroke);
        if (it == strokes.end())
            continue;
        strokes.erase(it);
        if (strokes.empty())
            close(i);
        break;
    }
    returnFreed();
}

void BoardHistory::endStep()
{
    while (!m_open.empty())
        close(0);
    returnFreed();
}

void BoardHistory::notePlaced(NoteId note)
{
    endStep(kPointer);
    Step placed;
    placed.isNote = true;
    if (!makeRoom(cost(placed, 0, 0))) {
        returnFreed();
        return;
    }
    Step &step = startStep();
    step.isNote = true;
    step.note = note;
    setBytes(step, cost(step, 0, 0));
    returnFreed();
}

void BoardHistory::markerPainted()
{
    // The marker is part of the step its gesture has open.
    for (auto &open : m_open)
        if (std::find(open->strokes.begin(), open->strokes.end(), m_stroke) != open->strokes.end())
            open->step.marker = true;
}

int BoardHistory::markers() const
{
    int count = m_keptMarkers;
    for (std::size_t i = 0; i < m_done; ++i)
        count += m_steps[i].marker ? 1 : 0;
    return count;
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
        // Rounding outward misses no touched pixel at a fractional ratio: at 1.25, tile row 1
        // covers 6.4 to 12.8 and gives 6 to 13.
        region += QRectF(device.topLeft() / dpr, device.size() / dpr).toAlignedRect();
        i = j;
    }
    return region & QRect(QPoint(0, 0), m_canvas.logicalSize());
}
