#pragma once
// Arrows: a segment from the press point to the release point and a solid
// 30-degree head whose tip sits at the press point, painted as a fan of arcs
// one twip apart.

#include "draw/pen.h"

#include <QRegion>
#include <QtGlobal>
#include <cstdint>

class Canvas;

namespace Arrow {

// The board's own value of pi and the angles derived from it.
inline constexpr double kPi = 3.14159265;
inline constexpr double kTwoPi = 6.2831853;
inline constexpr double kHalfPi = 3.14159265 / 2;      // 1.570796325
inline constexpr double kThreeHalfPi = 3 * 3.14159265 / 2; // 4.712388975
inline constexpr double kHalfOpening = 3.14159265 / 12;    // 15 degrees

// Head length in twips for a pen width: 300, 400, 500, or 0 for any other.
int16_t headLength(int16_t linewidth);
// The head length an arrow gets: headLength's for the options dialog's
// widths; the others, which only the width keys give, grow as those do, by
// 50 twips a pixel (250 at 1 pixel, 2200 at 40), so that no width draws an
// arrow without a head.
int16_t headLengthFor(int16_t linewidth);

struct Head {
    double theta; // direction of the line from the press point
    double start; // first arc angle
    double end;   // last arc angle; below start when the head spans zero
};

// Direction and arc angles of the head for the vector from the press point
// to the last preview point (dx, dy), in twips with y growing downwards.
Head headAngles(float dx, float dy);

// The refusal's words (UTF-8), translated where they are shown.
inline const char *kTooShort = QT_TRANSLATE_NOOP("Arrow", "线的长度应大于箭头长度！");

// The points of an Alt gesture, twips.
struct Points {
    float startx = 0, starty = 0; // the press point: the head's tip
    float lastx = 0, lasty = 0;   // the last preview point: the head aims at it
    float x = 0, y = 0;           // the release point: the line ends there
};

struct Result {
    // Refused: the preview is shorter than the head. Nothing was drawn;
    // telling the user is the caller's part.
    bool tooShort = false;
    QRegion touched;
};

} // namespace Arrow

// The arrow of an Alt release, line and head drawn with `pen` (the copy pen:
// the head's arcs overlap, which an XOR pen would show). `linewidth` (the
// chosen pen width) sets the head's length (headLengthFor).
Arrow::Result DrawArrow(Canvas &c, const Arrow::Points &at, int16_t linewidth, Pen pen);
