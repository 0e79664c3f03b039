/*
 * Draws an arrow in two parts: a line to the release point and a filled wedge at the press point.
 * DrawArrow() works out the head's length first, so that a gesture too short for it is refused
 * before the canvas is touched, then has headAngles() turn the preview vector into the angles the
 * arcs sweep.
 */
#include "draw/arrow.h"

#include "draw/canvas.h"

#include <cmath>

namespace Arrow {

int16_t headLength(int16_t linewidth)
{
    switch (linewidth) {
    case 2: return 300;
    case 4: return 400;
    case 6: return 500;
    default: return 0;
    }
}

int16_t headLengthFor(int16_t linewidth)
{
    if (const int16_t d = headLength(linewidth))
        return d;
    // A width of 0 or less counts as 1 here and gives 250.
    return int16_t(200 + 50 * qBound<int>(1, linewidth, 40));
}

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
            // Closer than h to the zero direction the start wraps to just under a full turn: at a
            // = 5 degrees it is 350 and the end 20, and circle() adds a turn to the negative span,
            // which leaves 30.
            if (a >= h)
                return {a, a - h, a + h};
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

Arrow::Result DrawArrow(Canvas &c, const Arrow::Points &at, int16_t linewidth, Pen pen)
{
    const int16_t d = Arrow::headLengthFor(linewidth);
    const float dx = at.lastx - at.startx;
    const float dy = at.lasty - at.starty;
    const double length = std::sqrt(double(dx) * dx + double(dy) * dy);
    if (length < d)
        return {.tooShort = true, .touched = {}};
    QRegion touched = c.line(at.startx, at.starty, at.x, at.y, pen);
    const Arrow::Head head = Arrow::headAngles(dx, dy);
    // A fan of arcs one twip apart; the largest, the last, bounds the whole head.
    for (int r = 1; r <= d; ++r)
        c.circle(at.startx, at.starty, float(r), pen, float(head.start), float(head.end));
    touched += c.circle(at.startx, at.starty, float(d + 1), pen, float(head.start), float(head.end));
    return {.tooShort = false, .touched = touched};
}
