#pragma once
// Twips (1/1440 inch) are the program's unit for every position and size.
// The screen's metrics in twips come from the primary screen's size in
// logical pixels and its logical DPI. The primary monitor need not start at
// the desktop's top-left corner: `origin` says where it lies.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <cstdint>

class QScreen;

struct ScreenTwips {
    float width = 0;          // Screen.Width, twips
    float height = 0;         // Screen.Height, twips
    float twipsPerPixelX = 15;
    float twipsPerPixelY = 15;
    QSize pixels;             // the same size in logical pixels
    qreal devicePixelRatio = 1;
    // The monitor's top-left corner on the desktop. Qt keeps a monitor's
    // corner at the same point in logical and device pixels (only sizes
    // scale), so this is also where its device pixels start.
    QPoint origin;

    // The monitor's area on the desktop: logical pixels for windows,
    // device pixels for screen copies.
    QRect logicalArea() const { return QRect(origin, pixels); }
    QRect deviceArea() const;

    static ScreenTwips of(const QScreen *screen);
    static ScreenTwips primary();
};

// Converts a single-precision value to a 32-bit integer the way the program
// always has: to the nearest integer, halves to the even neighbour. Values
// beyond the 32-bit range saturate.
int32_t roundHalfEven(float value);

// Pixel count of a screen extent for the snapshot: both values rounded
// (halves to even), then divided with truncation toward zero. A divisor that
// rounds to 0 (0.5 twips per pixel or less) gives 0: there is no sensible
// pixel count then, and the caller falls back to the window's own size.
int32_t snapshotPixels(float twips, float twipsPerPixel);

// A window's place and size in twips.
struct TwipsRect {
    float left = 0, top = 0, width = 0, height = 0;
};

// The docked window near the lower-right corner of a screen of the given
// size: 2390 x 3500 twips, its right edge 110 twips inside the screen's and
// its bottom edge 1000 twips above the screen's.
TwipsRect dockedGeometry(float screenWidth, float screenHeight);

// Twips to whole pixels, to the nearest.
int twipsToPixels(float twips, float twipsPerPixel);
QRect twipsToPixels(const TwipsRect &r, float twipsPerPixelX, float twipsPerPixelY);
