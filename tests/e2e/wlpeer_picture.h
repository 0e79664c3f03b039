#pragma once
// The Wayland test client's pattern (wlpeer_pattern.h) as a picture, to
// compare a copy of the screen with.

#include "wlpeer_pattern.h"

#include <QImage>

inline QImage wlpeerPicture(QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] = wlpeerPattern(x, y);
    }
    return img;
}
