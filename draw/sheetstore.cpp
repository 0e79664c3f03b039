/*
 * Keeps a sheet's pixels while it is away and writes them back when it shows. Paints mark tiles in
 * a set; stow() copies those tiles out, or the whole image, and unstow() restores them and frees
 * the copy. The set survives that round trip, so the next stow() keeps earlier ink too. A painted
 * tile that was never marked comes back as the bare colour.
 */
#include "draw/sheetstore.h"

#include <algorithm>
#include <cstring>

namespace {

// The part of tile (tx, ty) that lies within `size`.
QRect tileRect(int tx, int ty, QSize size)
{
    // A tile wholly outside gives an empty rectangle, whose rows the copying loops skip.
    return QRect(tx * SheetStore::kTile, ty * SheetStore::kTile, SheetStore::kTile, SheetStore::kTile)
        .intersected(QRect(QPoint(0, 0), size));
}

} // namespace

void SheetStore::touched(const QRect &device)
{
    // A picture's sheet keeps all of itself: no tiles to count.
    if (!m_plain || device.isEmpty())
        return;
    // Both edges are inclusive: x from 30 to 33 marks tiles 0 and 1.
    const int x0 = std::max(0, device.left()) / kTile, x1 = std::max(0, device.right()) / kTile;
    const int y0 = std::max(0, device.top()) / kTile, y1 = std::max(0, device.bottom()) / kTile;
    // key() has 16 bits for each coordinate, hence the limit.
    for (int ty = y0; ty <= y1 && ty <= 0xffff; ++ty)
        for (int tx = x0; tx <= x1 && tx <= 0xffff; ++tx)
            m_touched.insert(key(tx, ty));
}

void SheetStore::stow(const QImage &image)
{
    m_keptTiles.clear();
    m_keptPixels.clear();
    m_whole = QImage();
    if (!m_plain || image.depth() != 32) {
        m_whole = image.copy();
        return;
    }
    m_keptTiles.assign(m_touched.cbegin(), m_touched.cend());
    std::sort(m_keptTiles.begin(), m_keptTiles.end());
    // Each tile takes a full 32 x 32 slot even where the image cuts it off, so the stride stays
    // fixed. At width 100, tile column 3 fills only 4 pixels of each row.
    m_keptPixels.resize(m_keptTiles.size() * std::size_t(kTile) * kTile);
    uint32_t *out = m_keptPixels.data();
    for (const quint32 k : m_keptTiles) {
        const QRect r = tileRect(int(k & 0xffff), int(k >> 16), image.size());
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memcpy(out + (y - r.top()) * kTile, image.constScanLine(y) + r.left() * 4, size_t(r.width()) * 4);
        out += std::size_t(kTile) * kTile;
    }
}

void SheetStore::unstow(QImage &image)
{
    // Tested before m_plain, since a plain sheet is also kept whole when the image is not 32 bits
    // deep.
    if (!m_whole.isNull()) {
        // Row by row, where the image may have grown meanwhile.
        const int rows = std::min(image.height(), m_whole.height());
        const auto bytes = size_t(std::min(image.bytesPerLine(), m_whole.bytesPerLine()));
        for (int y = 0; y < rows; ++y)
            std::memcpy(image.scanLine(y), m_whole.constScanLine(y), bytes);
        m_whole = QImage();
        return;
    }
    if (!m_plain)
        return;
    image.fill(QColor::fromRgb(*m_plain));
    const uint32_t *in = m_keptPixels.data();
    for (const quint32 k : m_keptTiles) {
        const QRect r = tileRect(int(k & 0xffff), int(k >> 16), image.size());
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memcpy(image.scanLine(y) + r.left() * 4, in + (y - r.top()) * kTile, size_t(r.width()) * 4);
        in += std::size_t(kTile) * kTile;
    }
    // Fresh vectors release the capacity, which bytes() counts; clear() would keep it.
    m_keptTiles = std::vector<quint32>();
    m_keptPixels = std::vector<uint32_t>();
}

void SheetStore::clear()
{
    m_touched = QSet<quint32>();
    m_whole = QImage();
    m_keptTiles = std::vector<quint32>();
    m_keptPixels = std::vector<uint32_t>();
}

qsizetype SheetStore::bytes() const
{
    return m_whole.sizeInBytes() + qsizetype(m_keptPixels.capacity() * sizeof(uint32_t))
        + qsizetype(m_keptTiles.capacity() * sizeof(quint32));
}
