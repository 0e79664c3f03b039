#pragma once
// The known picture the Wayland test client shows: blocks of 2 x 2 physical
// pixels, each of its own colour, so that a copy that is off by a pixel, or
// scaled by a wrong factor, shows. Colours as 0xRRGGBB.

#include <cstdint>

inline uint32_t wlpeerPattern(int x, int y)
{
    const uint32_t bx = uint32_t(x) / 2, by = uint32_t(y) / 2;
    const uint32_t r = (bx * 37u + by * 11u) & 0xffu;
    const uint32_t g = (by * 59u + (bx >> 3) * 7u) & 0xffu;
    const uint32_t b = ((bx ^ by) * 17u + 64u) & 0xffu;
    return 0xff000000u | (r << 16) | (g << 8) | b;
}

// A pattern whose every physical pixel differs from its neighbours: blur,
// or a copy that keeps one pixel of each block, shows at once.
inline uint32_t wlpeerFinePattern(int x, int y)
{
    return wlpeerPattern(2 * x, 2 * y) ^ ((uint32_t((x ^ y) & 1)) * 0x00ffffffu);
}
