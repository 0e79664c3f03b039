/*
 * Saves the pixels of an image tile by tile before they are painted over, and writes them back on
 * request. A slot map with one entry per tile says whether a tile is untouched, stored as a single
 * colour, or copied into a block of pixels. keep() fills that map and has to run before the
 * painting it guards; the restoring and querying methods only read it. A plain colour set by
 * resetToColour() bypasses the map until the next reset().
 */
#include "draw/underlay.h"

#include <algorithm>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr int kTilePixels = Underlay::kTileWidth * Underlay::kTileHeight;
constexpr std::size_t kBlockPixels = std::size_t(Underlay::kBlockTiles) * kTilePixels;
// Letting go of at least this much gives the memory back to the system.
constexpr qsizetype kReturnBytes = qsizetype(1) << 20;

// Does no clipping: the caller passes a span already inside a 32-bit image.
void fillSpan(QImage &image, int y, int x, int width, QRgb colour)
{
    auto *row = reinterpret_cast<uint32_t *>(image.scanLine(y)) + x;
    std::fill(row, row + width, uint32_t(colour));
}

} // namespace

void Underlay::reset()
{
    // Measured before anything is released, since afterwards the count would no longer show what
    // was freed.
    const qsizetype had = bytes();
    m_plain.reset();
    m_size = QSize();
    m_grid = QSize();
    // Assigning a new vector gives up the capacity too, which clear() would hold on to.
    m_slot = std::vector<int32_t>();
    m_blocks = std::vector<Block>();
    m_used = 0;
    m_colours = std::vector<uint32_t>();
    // Many blocks of middling size, which the C library would keep, with
    // the holes between them resident.
#if defined(__GLIBC__)
    if (had >= kReturnBytes)
        malloc_trim(0);
#endif
}

void Underlay::resetToColour(QRgb colour)
{
    // Has to come first, because reset() also clears m_plain.
    reset();
    m_plain = colour | 0xff000000u;
}

bool Underlay::fits(const QImage &image) const
{
    return !m_grid.isEmpty() && image.size() == m_size && image.depth() == 32;
}

// Valid only for a slot of 0 or more. Slot 70, for example, is tile 6 of block 1, starting 6 * 256
// = 1536 pixels in.
uint32_t *Underlay::tile(std::size_t index) const
{
    const int32_t slot = m_slot[index];
    return m_blocks[std::size_t(slot / kBlockTiles)].get() + std::size_t(slot % kBlockTiles) * kTilePixels;
}

void Underlay::keep(const QImage &image, const QRegion &device)
{
    if (m_plain || image.isNull() || image.depth() != 32)
        return;
    if (!fits(image)) {
        reset();
        m_size = image.size();
        // Rounds up so that a partial tile at the edge counts: a width of 100 gives 4 columns, the
        // last 4 pixels wide.
        m_grid = QSize((m_size.width() + kTileWidth - 1) / kTileWidth, (m_size.height() + kTileHeight - 1) / kTileHeight);
        m_slot.assign(std::size_t(m_grid.width()) * std::size_t(m_grid.height()), kNotKept);
    }
    // Clipping to the image keeps every tile index below within m_slot.
    for (const QRect &area : device & QRect(QPoint(0, 0), m_size)) {
        for (int ty = area.top() / kTileHeight; ty <= area.bottom() / kTileHeight; ++ty) {
            for (int tx = area.left() / kTileWidth; tx <= area.right() / kTileWidth; ++tx) {
                const std::size_t index = std::size_t(ty) * std::size_t(m_grid.width()) + std::size_t(tx);
                // A tile already kept may have ink on it by now; copying it again would store the
                // ink as background.
                if (m_slot[index] != kNotKept)
                    continue;
                const int x = tx * kTileWidth, width = std::min(kTileWidth, m_size.width() - x);
                const int rows = std::min(kTileHeight, m_size.height() - ty * kTileHeight);
                const auto row = [&](int r) {
                    return reinterpret_cast<const uint32_t *>(image.constScanLine(ty * kTileHeight + r)) + x;
                };
                const uint32_t first = *row(0);
                bool oneColour = true;
                for (int r = 0; r < rows && oneColour; ++r)
                    oneColour = std::all_of(row(r), row(r) + width, [first](uint32_t p) { return p == first; });
                if (oneColour) {
                    // Colour 0 gets slot -2, colour 3 slot -5, so these never meet kNotKept or a
                    // block slot.
                    m_slot[index] = kFirstColour - int32_t(m_colours.size());
                    m_colours.push_back(first);
                    continue;
                }
                // True at 0, 64, 128 and so on, when the existing blocks are full; the block must
                // exist before tile() looks it up.
                if (m_used % kBlockTiles == 0)
                    m_blocks.push_back(std::make_unique_for_overwrite<uint32_t[]>(kBlockPixels));
                m_slot[index] = int32_t(m_used++);
                uint32_t *kept = tile(index);
                // Rows are kTileWidth apart even in a narrow edge tile. The remainder stays
                // uninitialised, and restoreSpan() never reads it because it clips to the image.
                for (int r = 0; r < rows; ++r)
                    std::memcpy(kept + r * kTileWidth, row(r), std::size_t(width) * sizeof(uint32_t));
            }
        }
    }
}

void Underlay::restoreSpan(QImage &image, int y, int x, int width) const
{
    if (y < 0 || y >= image.height() || image.depth() != 32)
        return;
    const int left = std::max(0, x), right = std::min(image.width(), x + width); // [left, right)
    if (left >= right)
        return;
    // Tested before fits(), which fails on a plain board because its grid is empty.
    if (m_plain) {
        fillSpan(image, y, left, right - left, *m_plain);
        return;
    }
    // Where nothing is kept the image still holds what lies beneath.
    if (!fits(image))
        return;
    auto *row = reinterpret_cast<uint32_t *>(image.scanLine(y));
    const std::size_t tileRow = std::size_t(y / kTileHeight) * std::size_t(m_grid.width());
    // Row 13 lies in tile row 1, at its row 5, so 5 * 32 = 160 pixels into the tile.
    const int inTile = (y % kTileHeight) * kTileWidth;
    for (int tx = left / kTileWidth; tx * kTileWidth < right; ++tx) {
        const std::size_t index = tileRow + std::size_t(tx);
        const int32_t slot = m_slot[index];
        if (slot == kNotKept)
            continue;
        // The part of the span inside this tile: for [40, 100) the pieces are 40 to 64, 64 to 96
        // and 96 to 100.
        const int from = std::max(left, tx * kTileWidth), to = std::min(right, (tx + 1) * kTileWidth);
        if (slot <= kFirstColour)
            std::fill(row + from, row + to, m_colours[std::size_t(kFirstColour - slot)]);
        else
            std::memcpy(row + from, tile(index) + inTile + (from - tx * kTileWidth), std::size_t(to - from) * sizeof(uint32_t));
    }
}

QRegion Underlay::covered(QSize imageSize) const
{
    const QRect image(QPoint(0, 0), imageSize);
    if (m_plain)
        return image;
    if (m_grid.isEmpty() || imageSize != m_size)
        return {};
    // Rows of tiles, each run of kept neighbours one rectangle.
    QList<QRect> rects;
    for (int ty = 0; ty < m_grid.height(); ++ty) {
        for (int tx = 0; tx < m_grid.width();) {
            if (m_slot[std::size_t(ty) * std::size_t(m_grid.width()) + std::size_t(tx)] == kNotKept) {
                ++tx;
                continue;
            }
            int end = tx + 1;
            while (end < m_grid.width() &&
                   m_slot[std::size_t(ty) * std::size_t(m_grid.width()) + std::size_t(end)] != kNotKept)
                ++end;
            rects.append(QRect(tx * kTileWidth, ty * kTileHeight, (end - tx) * kTileWidth, kTileHeight) & image);
            tx = end;
        }
    }
    QRegion region;
    // setRects() requires sorted, non-overlapping rectangles, with those in one band sharing top
    // and height; the loop order and the merged runs provide that.
    region.setRects(rects.constData(), int(rects.size()));
    return region;
}

// The tiles stay kept afterwards, so the same picture can be restored again after more ink.
void Underlay::restoreAll(QImage &image) const
{
    if (m_plain) {
        if (image.depth() == 32)
            image.fill(*m_plain);
        return;
    }
    for (const QRect &r : covered(image.size()))
        for (int y = r.top(); y <= r.bottom(); ++y)
            restoreSpan(image, y, r.left(), r.width());
}

// Answers by whole tiles, so a kept tile counts even if `device` touches only one of its pixels.
bool Underlay::holdsAny(const QImage &image, const QRegion &device) const
{
    if (m_plain)
        return true;
    if (!fits(image) || m_used + qsizetype(m_colours.size()) == 0)
        return false;
    for (const QRect &area : device & QRect(QPoint(0, 0), m_size))
        for (int ty = area.top() / kTileHeight; ty <= area.bottom() / kTileHeight; ++ty)
            for (int tx = area.left() / kTileWidth; tx <= area.right() / kTileWidth; ++tx)
                if (m_slot[std::size_t(ty) * std::size_t(m_grid.width()) + std::size_t(tx)] != kNotKept)
                    return true;
    return false;
}

bool Underlay::isKept(QPoint device) const
{
    // The bounds test also rejects negative positions before they become an index. On a plain
    // colour the grid is empty, so the answer is false.
    if (m_grid.isEmpty() || !QRect(QPoint(0, 0), m_size).contains(device))
        return false;
    return m_slot[std::size_t(device.y() / kTileHeight) * std::size_t(m_grid.width()) +
                  std::size_t(device.x() / kTileWidth)] != kNotKept;
}

// Counts vectors by capacity and blocks at full size, 64 KiB each, however few of their tiles are
// in use.
qsizetype Underlay::bytes() const
{
    return qsizetype(m_slot.capacity() * sizeof(int32_t) + m_blocks.capacity() * sizeof(Block) +
                     m_blocks.size() * kBlockPixels * sizeof(uint32_t) + m_colours.capacity() * sizeof(uint32_t));
}
