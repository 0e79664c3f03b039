#pragma once
// Taking figures and notes back on the board, and bringing them again.
//
// A step is what one gesture left (a freehand stroke, a line, a rectangle,
// an arrow) or one note. Of a figure only the pixels it covered are kept,
// never a copy of the screen: the image is cut into small tiles, and the
// first time a gesture paints into a tile, rubber band or figure, the tile
// is saved as it was before the gesture. Putting those tiles back gives the
// board exactly as it was, rubber bands and all; what the figure left there
// is saved at its first undo, to bring it again. A note is its own label,
// hidden while it is taken back.
//
// The steps are a stack: taking back always starts with the newest. A new
// step drops those taken back; past the memory bound the oldest go. A
// gesture that painted only rubber bands (an arrow refused as too short)
// leaves no step.

#include "draw/pen.h"

#include <QPointer>
#include <QRegion>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

class Canvas;
class QLabel;

class BoardHistory
{
public:
    // Saved pixels beyond this are dropped, oldest step first.
    static constexpr qsizetype kMaxBytes = qsizetype(64) << 20;
    // Tiles in device pixels: about as fine as a pen's band along a line.
    static constexpr int kTileWidth = 32;
    static constexpr int kTileHeight = 8;

    // How a note is taken away and put back.
    struct NoteHost {
        std::function<QLabel *()> takeLastNote;     // hides the newest note and stops counting it
        std::function<void(QLabel *)> putNoteBack;  // counts and shows it again as the newest
    };

    BoardHistory(Canvas &canvas, NoteHost notes);

    // A new picture: nothing to take back or bring again.
    void clear();
    // Before the canvas paints `logical` with `mode`: the tiles the gesture
    // has not touched yet are saved into its step.
    void beforePaint(const QRegion &logical, PenMode mode);
    // The gesture is over: the next paint starts a new step.
    void endStep();
    // A note has just been placed.
    void notePlaced(QLabel *note);

    bool canUndo() const { return m_done > 0; }
    bool canRedo() const { return m_done < m_steps.size(); }
    // Each returns the region of the image (logical pixels) it changed.
    QRegion undo();
    QRegion redo();

    // Memory held by the saved pixels, in bytes, and the steps kept.
    qsizetype bytes() const { return m_bytes; }
    qsizetype steps() const { return qsizetype(m_steps.size()); }

private:
    struct Step {
        std::vector<QPoint> tiles;    // tile coordinates, in the order saved
        std::vector<uint32_t> before; // each tile's pixels before the gesture
        std::vector<uint32_t> after;  // and what it left, saved at its first undo
        bool copied = false;          // a copy pen painted: something stays
        QPointer<QLabel> note;
        qsizetype bytes() const { return qsizetype((before.size() + after.size()) * sizeof(uint32_t)); }
    };
    Step &startStep();
    void dropRedo();
    void dropOldest();
    void forgetOpenTiles();
    void copyTiles(const Step &step, std::vector<uint32_t> &into) const;
    void putTiles(const Step &step, const std::vector<uint32_t> &from);
    QRegion logicalRegion(const Step &step) const;

    Canvas &m_canvas;
    NoteHost m_notes;
    std::deque<Step> m_steps;
    std::size_t m_done = 0; // steps in effect: m_steps[0 .. m_done)
    bool m_open = false;    // the newest step is the gesture still going on
    qsizetype m_bytes = 0;
    // Which tiles the open step has saved, for the image's size then.
    std::vector<bool> m_saved;
    QSize m_grid;
};
