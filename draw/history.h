#pragma once
// Taking figures and notes back on the board, and bringing them again.
//
// A step is what one gesture left (a freehand stroke, a line, a rectangle,
// an arrow) or one note. Of a figure only the pixels it covered are kept,
// never a copy of the screen: the image is cut into small tiles, and the
// first time a gesture paints into a tile, rubber band or figure, the tile
// is saved as it was before the gesture. Taking the figure back swaps those
// tiles with the image's: the board is exactly as it was, rubber bands and
// all, and the step now holds what the figure left, which bringing it again
// swaps back. So a step costs the same whichever way it stands, and taking
// back or bringing again never needs more memory. A note is kept by the
// notes themselves; its step holds only the note's id, and the history asks
// the notes to take it back, put it back, or forget it.
//
// The steps are a stack: taking back always starts with the newest. A new
// step drops those taken back. The memory bound covers everything the
// history holds, steps taken back included: the saved pixels, the records
// and lists of each step, a note's label, and what the board holds beside
// it under the same bound (setHeldBeside); before a step grows past it the
// oldest steps go. A gesture that would pass it alone takes the others with
// it and cannot be taken back itself. A gesture that painted only rubber
// bands (an arrow refused as too short) leaves no step.
//
// Several histories may share one bound (a HistoryBudget: the board's
// sheets, each with its own history): then everything all of them hold, and
// hold beside, stays within it, and the oldest steps go first whichever
// history has them, so the newest steps of all are the ones kept.
//
// Several gestures may go on at once (a finger each on a touch screen), each
// naming itself before it paints (setStroke). Each has its own open step,
// and the steps go on the stack in the order the gestures end. A tile
// belongs to one open step at a time: while two gestures go on, the first
// to paint a tile saves it. Should a second one paint into that tile too,
// their two steps become one, which ends with the last of them: the two
// have painted over each other there, and apart they could not be taken
// back pixel for pixel. A tile that a gesture reaches once the other has
// ended is saved as it is then, with that one's ink, into its own step.

#include "draw/pen.h"

#include <QRegion>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class Canvas;
class HistoryBudget;

class BoardHistory
{
public:
    // Everything the history holds stays within this, unless told otherwise.
    static constexpr qsizetype kMaxBytes = qsizetype(64) << 20;
    // Tiles in device pixels: about as fine as a pen's band along a line.
    static constexpr int kTileWidth = 32;
    static constexpr int kTileHeight = 8;
    // Saved tiles are kept this many to a block of memory: blocks of one
    // size leave no holes between them as steps come and go, and a step's
    // last block wastes little.
    static constexpr int kBlockTiles = 16;

    // A placed note, as the notes name it; 0 is none.
    using NoteId = quint64;
    // How a note is taken away, put back and let go of. Each may be unset.
    struct NoteHost {
        // Hides the note, the newest on the board, and stops counting it;
        // false when it is no longer there.
        std::function<bool(NoteId)> takeBack;
        // Counts and shows a note taken back again, as the newest; false
        // when it is gone.
        std::function<bool(NoteId)> putBack;
        // The history holds the note no longer: one taken back goes for good.
        std::function<void(NoteId)> forget;
    };

    // Who paints: the pointer's gesture (0) or another that goes on beside
    // it (a touch point's stroke).
    using StrokeId = quint32;
    static constexpr StrokeId kPointer = 0;

    // A history with a bound of its own.
    explicit BoardHistory(Canvas &canvas, NoteHost notes = {}, qsizetype maxBytes = kMaxBytes);
    // One of the histories within `budget`, which outlives it.
    BoardHistory(Canvas &canvas, NoteHost notes, HistoryBudget &budget);
    ~BoardHistory();
    BoardHistory(const BoardHistory &) = delete;
    BoardHistory &operator=(const BoardHistory &) = delete;

    // What is held beside the history within its bound (what lies beneath
    // the ink, which the eraser gives back): the history makes room for it
    // as for its own steps. Unset: nothing.
    void setHeldBeside(std::function<qsizetype()> heldBeside) { m_heldBeside = std::move(heldBeside); }
    qsizetype heldBeside() const { return m_heldBeside ? m_heldBeside() : 0; }

    // A new picture: nothing to take back or bring again.
    void clear();
    // Before the canvas paints `logical` with `mode`: the tiles the gesture
    // has not touched yet are saved into its step.
    void beforePaint(const QRegion &logical, PenMode mode);
    // The gesture whose paint comes next; the pointer's until told.
    void setStroke(StrokeId stroke) { m_stroke = stroke; }
    // The gesture `stroke` is over: its next paint starts a new step. Its
    // step goes on the stack, unless it is one with a gesture still going on.
    void endStep(StrokeId stroke);
    // Every gesture is over.
    void endStep();
    // A note has just been placed.
    void notePlaced(NoteId note);
    // What the gesture going on has painted is a numbered step marker.
    void markerPainted();
    // The markers on the board now: those of the steps in effect, and those
    // no step can take back any more (gone to make room). The next marker
    // is numbered one more, so taking one back or bringing it again counts
    // with it.
    int markers() const;

    bool canUndo() const { return m_done > 0; }
    bool canRedo() const { return m_done < m_steps.size(); }
    // Each returns the region of the image (logical pixels) it changed.
    QRegion undo();
    QRegion redo();

    // The memory the history holds, in bytes (all steps, both ways), its
    // bound (shared with the others of its budget), and the steps kept.
    qsizetype bytes() const { return m_bytes; }
    qsizetype maxBytes() const;
    qsizetype steps() const { return qsizetype(m_steps.size()); }

private:
    friend class HistoryBudget;
    using Block = std::unique_ptr<uint32_t[]>;
    struct Step {
        std::vector<QPoint> tiles; // tile coordinates, in the order saved
        std::vector<Block> blocks; // their pixels, kBlockTiles tiles to a block
        bool copied = false;       // a copy pen painted: something stays
        bool lost = false;         // too large to keep: saves nothing more
        bool isNote = false;
        bool marker = false;       // a numbered step marker
        NoteId note = 0;           // 0 once the notes no longer have it
        qsizetype bytes = 0;       // what it holds, as counted in m_bytes
        quint64 age = 0;           // when it went on the stack, as the budget counts
    };
    // A step of gestures going on, and the gestures it is for.
    struct Open {
        std::vector<StrokeId> strokes;
        Step step;
        uint8_t slot = 0; // its mark in m_owner
    };
    Step &startStep();
    Open &openFor(StrokeId stroke);
    // `from`'s tiles and gestures go into `into`; `from` is gone after.
    void merge(Open &into, Open &from);
    void close(std::size_t open);
    // What a step holds with room for `tileCapacity` tiles, `blocks` of them filled.
    qsizetype cost(const Step &step, std::size_t tileCapacity, std::size_t blocks) const;
    void setBytes(Step &step, qsizetype bytes);
    // Drops the oldest steps of the budget's histories until `more` bytes
    // fit; its own open steps stay.
    bool makeRoom(qsizetype more);
    // Lets the oldest step go.
    void dropOldest();
    void pushStep(Step &&step);
    void lose(Step &step);
    qsizetype dropRedo();
    // `bytes` let go of: the free pages go back once there are many.
    void letGo(qsizetype bytes);
    void returnFreed();
    void swapTiles(Step &step);
    QRegion logicalRegion(const Step &step) const;

    Canvas &m_canvas;
    NoteHost m_notes;
    std::unique_ptr<HistoryBudget> m_ownBudget; // a bound of its own
    HistoryBudget *m_budget;
    std::function<qsizetype()> m_heldBeside;
    std::deque<Step> m_steps;
    std::size_t m_done = 0; // steps in effect: m_steps[0 .. m_done)
    std::vector<std::unique_ptr<Open>> m_open; // the steps of gestures going on
    StrokeId m_stroke = kPointer;
    qsizetype m_bytes = 0;
    int m_keptMarkers = 0; // markers on the board that no step holds any more
    // Which open step has saved each tile (its slot, 0 for none), for the
    // image's size then; there while a gesture goes on, counted in m_bytes.
    std::vector<uint8_t> m_owner;
    qsizetype m_ownerBytes = 0;
    QSize m_grid;
};

// One bound for the histories that share it and what they hold beside them.
class HistoryBudget
{
public:
    explicit HistoryBudget(qsizetype maxBytes = BoardHistory::kMaxBytes) : m_maxBytes(maxBytes) {}
    HistoryBudget(const HistoryBudget &) = delete;
    HistoryBudget &operator=(const HistoryBudget &) = delete;

    qsizetype maxBytes() const { return m_maxBytes; }
    // Everything its histories hold and hold beside, in bytes, and the
    // steps they keep.
    qsizetype bytes() const;
    qsizetype steps() const;
    // What is held beside grew (a sheet put away keeps its pixels): the
    // oldest steps go until everything fits again, as far as steps can.
    void fit();

private:
    friend class BoardHistory;
    bool makeRoom(qsizetype more);
    void returnFreed();

    qsizetype m_maxBytes;
    std::vector<BoardHistory *> m_histories;
    quint64 m_age = 0;      // the last step's
    qsizetype m_freed = 0;  // let go of since the free pages last went back
};
