#pragma once
// What one sheet of the board keeps of the image while another sheet shows.
//
// The board has one image, and several sheets may take turns in it: the
// frozen screen, a white board, a black board, each with its own ink. The
// sheet that shows lives in the image itself; the others keep here what the
// image held of them when they were left, and give it back, pixel for
// pixel, when they show again.
//
// A sheet over a plain colour keeps only the tiles its ink has touched (told
// before each paint, as the history is): everything else is the colour, so
// an unused white board costs nothing and one with a few strokes what the
// strokes cover. A sheet over a picture (the frozen screen) holds pixels
// nobody else has: while away it keeps a copy of the whole image, and lets
// it go as soon as it shows again.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSet>
#include <cstdint>
#include <optional>
#include <vector>

class SheetStore
{
public:
    // Tiles in device pixels: a stroke's band touches few of them, and the
    // list of a full sheet stays short.
    static constexpr int kTile = 32;

    // Over a plain colour; without one, over a picture.
    explicit SheetStore(std::optional<QRgb> plain = std::nullopt) : m_plain(plain) {}

    std::optional<QRgb> plainColor() const { return m_plain; }

    // While the sheet shows, before a paint of `device` (device pixels of
    // the image).
    void touched(const QRect &device);
    // The sheet is left: keeps what `image` holds of it.
    void stow(const QImage &image);
    // The sheet shows again: `image` becomes what it was at stow(); a plain
    // sheet never stowed is the bare colour. What was kept is let go.
    void unstow(QImage &image);
    // Nothing drawn and nothing kept.
    void clear();

    // Whether anything painted on the sheet since clear().
    bool hasInk() const { return !m_touched.isEmpty(); }
    // The memory kept while away, in bytes.
    qsizetype bytes() const;

private:
    static quint32 key(int tx, int ty) { return (quint32(ty) << 16) | quint32(tx); }

    std::optional<QRgb> m_plain;
    QSet<quint32> m_touched; // tiles a paint reached, by key()
    // While away: the picture's whole image, or the touched tiles' pixels
    // one after another, in the order of m_keptTiles.
    QImage m_whole;
    std::vector<quint32> m_keptTiles;
    std::vector<uint32_t> m_keptPixels;
};
