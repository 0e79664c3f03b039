#pragma once
// A pen: what one figure is drawn with. It goes by value with every drawing
// call, so that no figure inherits the mode or width another one left.

#include <cstdint>

// Pen modes, DrawMode's own numbers: the copy pen paints its colour, the XOR
// pen flips the pixels under it, so that drawing the same figure twice takes
// it away again.
enum class PenMode : int { Copy = 13, Xor = 7 };

struct Pen {
    int32_t colour = 0;           // &H00BBGGRR
    int width = 1;                // logical pixels; below 1 draws 1 pixel wide
    PenMode mode = PenMode::Copy;
};
