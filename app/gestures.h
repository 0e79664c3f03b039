#pragma once
// Pointer gestures on the main window: freehand strokes, straight lines and
// rectangles behind an XOR rubber band, and arrows (drawn by DrawArrow).
//
// Which figure an event draws is decided anew from that event's own button
// and modifier state; no gesture kind is stored.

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

    GestureHost m_host;
};
