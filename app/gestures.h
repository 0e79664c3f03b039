#pragma once
// Pointer gestures on the main window: freehand strokes, straight lines and
// rectangles behind an XOR rubber band, and arrows (drawn by DrawArrow).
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
} // namespace Held

// What a plain drag draws, chosen by a key on the board: the pen, or one of
// the tools that take its place until another key. The chords with
// modifiers or held keys keep their figures whatever the tool.
enum class Tool {
    Pen, // freehand strokes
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
};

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
};
