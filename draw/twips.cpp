/*
 * Reads a screen's size and scale into twips and converts twips back to whole pixels, clamping
 * results that are out of range. Snapshot counts round both values before an integer division,
 * while window geometry divides first and rounds the quotient.
 */
#include "draw/twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <limits>

ScreenTwips ScreenTwips::of(const QScreen *screen)
{
    ScreenTwips s;
    if (!screen)
        return s;
    const qreal dpiX = screen->logicalDotsPerInchX();
    const qreal dpiY = screen->logicalDotsPerInchY();
    // At 96 DPI this gives 1440 / 96 = 15, which is also the fallback when the DPI is not
    // positive.
    s.twipsPerPixelX = dpiX > 0 ? float(1440.0 / dpiX) : 15.0f;
    s.twipsPerPixelY = dpiY > 0 ? float(1440.0 / dpiY) : 15.0f;
    s.pixels = screen->geometry().size();
    s.origin = screen->geometry().topLeft();
    s.width = float(s.pixels.width()) * s.twipsPerPixelX;
    s.height = float(s.pixels.height()) * s.twipsPerPixelY;
    s.devicePixelRatio = screen->devicePixelRatio();
    return s;
}

QRect ScreenTwips::deviceArea() const
{
    return QRect(origin, QSize(int(std::lround(pixels.width() * devicePixelRatio)),
                               int(std::lround(pixels.height() * devicePixelRatio))));
}

ScreenTwips ScreenTwips::primary()
{
    return of(QGuiApplication::primaryScreen());
}

int32_t roundHalfEven(float value)
{
    if (std::isnan(value))
        return 0;
    // nearbyint rounds in the current rounding mode, which is to-nearest-even.
    const double r = std::nearbyint(double(value));
    // Checked before the cast, since converting an out-of-range double to an integer is undefined.
    if (r >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (r <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(r);
}

int32_t snapshotPixels(float twips, float twipsPerPixel)
{
    const int32_t n = roundHalfEven(twips);
    const int32_t d = roundHalfEven(twipsPerPixel);
    if (d == 0)
        return 0;
    // The one quotient that does not fit in 32 bits, 2147483648.
    if (d == -1 && n == std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::max();
    return n / d; // C++ integer division truncates toward zero
}

TwipsRect dockedGeometry(float screenWidth, float screenHeight)
{
    TwipsRect r;
    r.height = 3500;
    r.width = 2390;
    r.top = screenHeight - 4500;
    r.left = screenWidth - 2500;
    return r;
}

int twipsToPixels(float twips, float twipsPerPixel)
{
    if (!(twipsPerPixel > 0))
        return 0;
    const double px = std::nearbyint(double(twips) / double(twipsPerPixel));
    // Half the int range leaves room to add two results, such as a left edge and a width, without
    // overflow.
    if (px >= double(std::numeric_limits<int>::max() / 2))
        return std::numeric_limits<int>::max() / 2;
    if (px <= double(std::numeric_limits<int>::min() / 2))
        return std::numeric_limits<int>::min() / 2;
    return int(px);
}

QRect twipsToPixels(const TwipsRect &r, float twipsPerPixelX, float twipsPerPixelY)
{
    // Place and size are rounded separately: at 15 twips per pixel, left 8 and width 8 each become
    // 1, so the right edge lies at 2, though 16 twips alone would round to 1.
    return QRect(twipsToPixels(r.left, twipsPerPixelX), twipsToPixels(r.top, twipsPerPixelY),
                 twipsToPixels(r.width, twipsPerPixelX), twipsToPixels(r.height, twipsPerPixelY));
}
