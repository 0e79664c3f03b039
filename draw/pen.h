#pragma once
// A pen: what one figure is drawn with. It goes by value with every drawing
// call, so that no figure inherits the mode, width or ink another one left.

#include <cstdint>

// Pen modes, DrawMode's own numbers: the copy pen paints its colour, the XOR
// pen flips the pixels under it, so that drawing the same figure twice takes
// it away again.
enum class PenMode : int { Copy = 13, Xor = 7 };

struct Pen {
    int32_t colour = 0;           // &H00BBGGRR
    int width = 1;                // logical pixels; below 1 draws 1 pixel wide
    PenMode mode = PenMode::Copy;
    // A translucent marker: with the copy pen it keeps the darker of a light
    // tint of the colour and each pixel beneath, so the text under it shows
    // through and painting a pixel twice changes nothing (a stroke crossing
    // itself, its segments meeting at the joints). The XOR pen ignores it.
    bool highlighter = false;
};

namespace PenWidth {
// The widths the width keys give, in logical pixels.
inline constexpr int kMin = 1;
inline constexpr int kMax = 40;

// The width `steps` notches of the width keys away from `width` (up when
// positive), within kMin..kMax: one pixel a step below 10, two up to 20,
// four above, so that both fine and broad pens are a few steps away.
int stepped(int width, int steps);
} // namespace PenWidth
