#pragma once
// Pointer gestures on the main window: freehand strokes, straight lines and
// rectangles behind an XOR rubber band, and arrows (drawn by DrawArrow).
//
// Which figure an event draws is looked up anew, from that event's own
// modifier state, in one table of figures (kFigures in gestures.cpp); no
// gesture kind is stored.

#include "draw/pen.h"

#include <QRect>
#include <QRegion>
#include <QString>
#include <cstdint>
#include <functional>

class Canvas;

namespace Mouse {
// Button and modifier sums as the handlers receive them.
inline constexpr int kLeft = 1;
inline constexpr int kShift = 1, kCtrl = 2, kAlt = 4;
} // namespace Mouse

// What the gestures need of the window they draw on.
struct GestureHost {
    Canvas *canvas = nullptr;
    std::function<void(const QRegion &)> invalidate; // repaint what a figure touched
    std::function<void(const QString &)> msgBox;   // modal message, returns when closed
    // The pen the user has chosen, asked at every event that draws: its
    // colour and width (each figure sets the mode). Unset: 1 pixel, black.
    std::function<Pen()> pen;
};

class Gestures
{
public:
    explicit Gestures(GestureHost host) : m_host(std::move(host)) {}

    void MouseDown(int button, int shift, float x, float y);
    void MouseMove(int button, int shift, float x, float y);
    void MouseUp(int button, int shift, float x, float y);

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

    GestureHost m_host;
    // A release draws with the width the last active move drew with (1
    // pixel before any): the width is chosen anew on moves only.
    int m_lastWidth = 1;
};
