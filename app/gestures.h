#pragma once
// Pointer gestures on the main window: freehand strokes, straight lines and
// rectangles behind an XOR rubber band, arrows (drawn by DrawArrow), and the
// numbered steps that a click places when that tool is chosen, and the
// eraser that a key puts in the pen's place.
//
// Which figure an event draws is looked up anew, from that event's chord
// (its own modifier state and the keys held down), in one table of figures
// (kFigures in gestures.cpp); no gesture kind is stored. The gestures draw
// on the canvas and report to their host; they call nothing else.

#include "draw/pen.h"

#include <QRect>
#include <QRegion>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>
#include <optional>

class Canvas;

namespace Mouse {
// Button and modifier sums as the handlers receive them.
inline constexpr int kLeft = 1;
inline constexpr int kShift = 1, kCtrl = 2, kAlt = 4;
} // namespace Mouse

// Keys that a figure's chord may hold down beside the modifiers, as bits.
namespace Held {
inline constexpr unsigned kTab = 1;
inline constexpr unsigned kA = 2;
} // namespace Held

// What a plain drag draws, chosen by a key on the board: the pen, or one of
// the tools that take its place until another key. The chords with
// modifiers or held keys keep their figures whatever the tool.
enum class Tool {
    Pen,    // freehand strokes
    Steps,  // numbered steps: each click places the next number
    Eraser, // gives back what lay beneath the ink (Canvas::erase)
};

// What selects a figure: the modifier sum, and the keys held down (a stylus
// button would be one more field). A figure's chord matches an event that
// has its modifier sum and holds at least its keys; the row holding most of
// them wins, so keys no figure asks for change nothing.
struct Chord {
    int shift = 0;     // Shift 1 + Ctrl 2 + Alt 4
    unsigned held = 0; // Held bits
};

// What the gestures need of the board they draw on.
struct GestureHost {
    Canvas *canvas = nullptr;
    std::function<void(const QRegion &)> invalidate; // what a figure touched, to repaint
    std::function<void(const QString &)> msgBox;   // modal message, returns when closed
    // The pen the user has chosen, asked at every event that draws: its
    // colour, width and ink (each figure sets the mode). Unset: 1 pixel, black.
    std::function<Pen()> pen;
    // The numbered step markers on the board now (the next one is one
    // more), and the news that the figure being drawn is one. Unset: none.
    std::function<int()> markers;
    std::function<void()> markerPlaced;
};

// The width a stylus draws with at `pressure` (0 to 1): from a third of the
// pen's width (at least 1 pixel) at the lightest touch to the pen's width
// pressed hard.
int pressureWidth(qreal pressure, int penWidth);

class Gestures
{
public:
    explicit Gestures(GestureHost host) : m_host(std::move(host)) {}

    void MouseDown(int button, int shift, float x, float y);
    void MouseMove(int button, int shift, float x, float y);
    void MouseUp(int button, int shift, float x, float y);
    // A key went down or up (Qt::Key); those of Held count in the chord.
    void keyChanged(int qtKey, bool down);
    // The keys' releases will not come here (the keyboard went elsewhere).
    void releaseKeys() { m_held = 0; }
    // The tool a plain drag draws with, from the next press on.
    void setTool(Tool tool) { m_tool = tool; }
    Tool tool() const { return m_tool; }
    // The width a stylus's pressure gives the moves from now on in place of
    // the pen's; 0: the pen's again. A freehand stroke takes a change of
    // width across each segment a pixel at a time, so that it never shows
    // a step.
    void setWidth(int width) { m_width = width; }

    // Freehand strokes beside the pointer's gesture, one per touch point,
    // each named by the caller (any number but the pointer's own). Begun,
    // each move draws from where the last one ended, with the copy pen and
    // the pen's width, as a plain drag of the tool chosen does (the pen's,
    // the eraser's; the numbered steps' draws nothing); the pointer's state
    // and the canvas's pen position stay as they were. Returns whether it
    // drew.
    void strokeBegin(quint32 stroke, float x, float y);
    bool strokeMove(quint32 stroke, float x, float y);
    void strokeEnd(quint32 stroke);
    // The strokes going on.
    qsizetype strokes() const { return qsizetype(m_strokes.size()); }

    // The gesture state; the note editor reads the click point.
    float startx = 0, starty = 0;
    float lastx = 0, lasty = 0;
    float clickx = 0, clicky = 0;
    bool moved = false;
    bool drawing = false;

private:
    // Hands what a figure touched to the window.
    void draw(const QRegion &touched) const;
    Pen chosenPen() const { return m_host.pen ? m_host.pen() : Pen{}; }

    Chord chord(int shift) const { return Chord{shift, m_held}; }
    // The freehand segment from (x1, y1) to (x2, y2), its width going from
    // `fromWidth` to pen's.
    void freehand(float x1, float y1, float x2, float y2, int fromWidth, Pen pen);

    struct Stroke {
        quint32 id;
        float x, y; // where its last move ended
    };

    // The rubber band this gesture left on the board, as it was drawn.
    // The highlighter takes it away before its final figure: it keeps the
    // darker of its tint and what is beneath, so it cannot paint over it.
    struct Preview {
        QRegion (Canvas::*shape)(float x1, float y1, float x2, float y2, Pen pen);
        float x1, y1, x2, y2;
        Pen pen;
    };
    // Draws that rubber band once more with the XOR pen: takes it away, or
    // puts it back again.
    void flipPreview();

    GestureHost m_host;
    std::optional<Preview> m_preview;
    unsigned m_held = 0; // Held bits down now
    Tool m_tool = Tool::Pen;
    // A release draws with the width the last active move drew with (1
    // pixel before any): the width is chosen anew on moves only.
    int m_lastWidth = 1;
    int m_width = 0; // a stylus's, in place of the pen's
    int m_pressWidth = 0; // m_width at the press: where the first segment starts
    std::vector<Stroke> m_strokes;
};
