/*
 * Moves a width notch by notch, each stride chosen from the width reached so far.
 */
#include "draw/pen.h"

#include <algorithm>

namespace PenWidth {

int stepped(int width, int steps)
{
    int w = std::clamp(width, kMin, kMax);
    for (; steps > 0 && w < kMax; --steps)
        w += w < 10 ? 1 : w < 20 ? 2 : 4;
    for (; steps < 0 && w > kMin; ++steps)
        w -= w <= 10 ? 1 : w <= 20 ? 2 : 4;
    // The last stride can overshoot: 39 goes to 43, then back to 40.
    return std::clamp(w, kMin, kMax);
}

} // namespace PenWidth
