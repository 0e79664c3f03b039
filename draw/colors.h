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
