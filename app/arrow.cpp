/*
 * Draws an arrow: a line from the gesture's start, and a head of concentric arcs with its tip at
 * that start. headLength gives the head's radius from the pen width, and headAngles the sector its
 * arcs span from the drag's direction. DrawArrow combines them and ends the gesture only once the
 * arrow is drawn.
 */
#include "app/arrow.h"

#include "app/gestures.h"
#include "shared/canvas.h"
#include "shared/module1.h"

#include <QString>
#include <cmath>

namespace Arrow {

// Another width gives 0: no drag is then too short, and the head is one arc of radius 1.
int16_t headLength(int16_t linewidth)
{
    switch (linewidth) {
    case 2: return 300;
    case 4: return 400;
    case 6: return 500;
    default: return 0;
    }
}

// Angles run counterclockwise from the right while y grows downward: dx = dy = 100 gives a = pi/4
// and theta = 7pi/4.
Head headAngles(float dx, float dy)
{
    const double h = kHalfOpening;
    if (dx == 0) {
        const double theta = dy < 0 ? kHalfPi : kThreeHalfPi;
        return {theta, theta - h, theta + h};
    }
    const double a = std::fabs(std::atan(double(dy) / double(dx)));
    if (dx > 0) {
        if (dy < 0) {
            if (a >= h)
                return {a, a - h, a + h};
            // a - h would be negative, so a full turn is added; start then exceeds end.
            return {a, kTwoPi - (h - a), a + h};
        }
        if (dy == 0)
            return {0, kTwoPi - h, h};
        const double theta = kTwoPi - a;
        if (a > h)
            return {theta, theta - h, theta + h};
        return {theta, theta - h, h - a};
    }
    double theta;
    if (dy < 0)
        theta = kPi - a;
    else if (dy == 0)
        theta = kPi;
    else
        theta = kPi + a;
    return {theta, theta - h, theta + h};
}

} // namespace Arrow

void DrawArrow(Gestures &g, float x, float y)
{
    const int16_t d = Arrow::headLength(Module1::linewidth);
    const float dx = g.lastx - g.startx;
    const float dy = g.lasty - g.starty;
    const double length = std::sqrt(double(dx) * dx + double(dy) * dy);
    if (length < d) {
        // Refused: the last preview stays and the gesture is left as it was.
        if (g.m_host.msgBox)
            g.m_host.msgBox(QString::fromUtf16(Arrow::kTooShort));
        return;
    }
    Canvas &c = *g.m_host.canvas;
    c.drawMode = Canvas::kCopyPen;
    c.line(g.startx, g.starty, x, y, Module1::linecolor);
    g.draw();
    const Arrow::Head head = Arrow::headAngles(dx, dy);
    for (int r = 1;; ++r) {
        c.circle(g.startx, g.starty, float(r), Module1::linecolor, float(head.start), float(head.end));
        // Tested after drawing, so the radii run from 1 to d + 1: 301 arcs for linewidth 2.
        if (r > d)
            break;
    }
    // The largest arc's circle, the last drawn, bounds the whole head.
    g.draw();
    g.drawing = false;
}
