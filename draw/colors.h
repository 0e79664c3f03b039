#pragma once
// Colours as the program keeps them: &H00BBGGRR, red in the lowest byte.

#include <QColor>
#include <cstdint>

// &H00BBGGRR to a QColor.
inline QColor colorFromBgr(int32_t bgr)
{
    const auto v = static_cast<uint32_t>(bgr);
    return QColor(int(v & 0xff), int((v >> 8) & 0xff), int((v >> 16) & 0xff));
}

// What the highlighter leaves over white: the colour lightened, three fifths
// of the colour and two of white, so that dark text beneath keeps its
// contrast.
inline QColor highlighterTint(int32_t bgr)
{
    const QColor c = colorFromBgr(bgr);
    const auto tint = [](int v) { return 255 - (255 - v) * 3 / 5; };
    return QColor(tint(c.red()), tint(c.green()), tint(c.blue()));
}
