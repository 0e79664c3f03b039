#pragma once
// What the board showed beneath the ink when its picture came in (a frozen
// screen, the usage card), for the eraser to give back.
//
// No second copy of the picture is kept. Until ink first covers a tile of
// the image, the image itself still holds the picture there; so the first
// time anything is about to paint into a tile after a new picture, the tile
// is copied out of the image, and then never again until the next picture.
// What is kept costs what the ink has covered, nothing for the rest of the
// board; a tile of one colour (a slide's or a page's background) is kept as
// that colour alone. A board of one plain colour keeps nothing: the colour
// is what lies beneath everywhere.
//
// Positions are the image's device pixels.

#include <QImage>
#include <QRegion>
#include <QSize>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class Underlay
{
public:
    // Tiles as the history's: about as fine as a pen's band along a line.
    static constexpr int kTileWidth = 32;
    static constexpr int kTileHeight = 8;
    // Kept tiles go this many to a block of memory.
    static constexpr int kBlockTiles = 64;

    // A new picture went into the image: the image holds what lies beneath
    // everywhere, nothing is kept.
    void reset();
    // A board of one colour: that colour lies beneath everywhere.
    void resetToColour(QRgb colour);

    // Before ink paints `device` of `image`: keeps each tile of it that is
    // not kept yet, as the image holds it now. An image of another size than
    // the one kept from counts as a new picture.
    void keep(const QImage &image, const QRegion &device);

    // Gives back what lies beneath in `width` pixels of `image`'s row y from
    // column x (clipped to the image).
    void restoreSpan(QImage &image, int y, int x, int width) const;
    // Where giving everything back changes the image, at most: the kept
    // tiles (the whole image on a plain colour).
    QRegion covered(QSize imageSize) const;
    // Gives back everything beneath the ink.
    void restoreAll(QImage &image) const;

    // Whether giving back anything of `device` may change `image`: some tile
    // of it is kept (always, on a plain colour).
    bool holdsAny(const QImage &image, const QRegion &device) const;
    // Whether the tile of image pixel `device` is kept; the tiles kept (of
    // them, those of one colour), and the memory they hold with the map of
    // which are kept.
    bool isKept(QPoint device) const;
    qsizetype keptTiles() const { return m_used + qsizetype(m_colours.size()); }
    qsizetype plainTiles() const { return qsizetype(m_colours.size()); }
    qsizetype bytes() const;

private:
    using Block = std::unique_ptr<uint32_t[]>;
    uint32_t *tile(std::size_t index) const; // a tile kept in the blocks
    bool fits(const QImage &image) const;

    QSize m_size; // the image's, when the first tile was kept
    QSize m_grid;
    // Per tile: where it is kept, kNotKept for not kept; a tile of one colour
    // is kept in m_colours at kFirstColour - slot.
    static constexpr int32_t kNotKept = -1;
    static constexpr int32_t kFirstColour = -2;
    std::vector<int32_t> m_slot;
    std::vector<Block> m_blocks;
    qsizetype m_used = 0; // tiles kept in the blocks
    std::vector<uint32_t> m_colours;
    std::optional<QRgb> m_plain;
};
