/*
 * Handles pictures that come from a compositor: one function fits part of such a picture into the
 * board's image, the other judges whether a window can still be seen in a copy. Neither keeps
 * state between calls, and both clip to the images before touching pixels.
 */
#include "capture/compositorcopy.h"

#include <cstdlib>
#include <cstring>

namespace CompositorCopy {

void fit(QImage &target, QSize devicePixels, const QImage &picture, const QRect &source)
{
    const QRect src = source.intersected(picture.rect());
    const int w = qMin(devicePixels.width(), target.width());
    const int h = qMin(devicePixels.height(), target.height());
    if (src.isEmpty() || w <= 0 || h <= 0)
        return;
    const QImage pic = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
        ? picture
        : picture.convertToFormat(QImage::Format_RGB32);
    // The return above rules out a zero divisor. A 3840-wide source for 1920 gives 2, which
    // multiplies back exactly; 2880 gives 1, which does not, and is resampled. A smaller source
    // gives 0 and is resampled too.
    const int sx = src.width() / devicePixels.width();
    const int sy = src.height() / devicePixels.height();
    if (src.size() == devicePixels || (sx >= 1 && sy >= 1 && sx * devicePixels.width() == src.width()
                                       && sy * devicePixels.height() == src.height())) {
        for (int y = 0; y < h; ++y) {
            const auto *in = reinterpret_cast<const quint32 *>(pic.constScanLine(src.y() + y * sy)) + src.x();
            auto *out = reinterpret_cast<quint32 *>(target.scanLine(y));
            if (sx == 1) {
                std::memcpy(out, in, size_t(w) * 4);
            } else {
                for (int x = 0; x < w; ++x)
                    out[x] = in[x * sx];
            }
        }
        return;
    }
    const QImage scaled = pic.copy(src).scaled(devicePixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        std::memcpy(target.scanLine(y), scaled.constScanLine(y), size_t(w) * 4);
}

// The picture is read as 32-bit pixels without conversion, so it must already be in such a format;
// the look is converted if need be.
bool stillShows(const QImage &picture, const QRect &where, const QImage &look)
{
    const QRect area = where.intersected(picture.rect());
    if (area.isEmpty() || look.isNull())
        return false;
    const QImage l = look.format() == QImage::Format_RGB32 ? look : look.convertToFormat(QImage::Format_RGB32);
    qint64 same = 0, total = 0;
    const int step = 2;
    for (int y = area.top(); y <= area.bottom(); y += step) {
        // Rows are scaled from the window's own top, not the clipped area's, so a window partly
        // off the picture stays aligned. With a 200-row look over 100 rows, row 10 is compared
        // with row 20.
        const int ly = (y - where.y()) * l.height() / where.height();
        const auto *p = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(l.constScanLine(ly));
        for (int x = area.left(); x <= area.right(); x += step) {
            const QRgb a = p[x];
            const QRgb b = q[(x - where.x()) * l.width() / where.width()];
            ++total;
            if (std::abs(qRed(a) - qRed(b)) <= 24 && std::abs(qGreen(a) - qGreen(b)) <= 24
                && std::abs(qBlue(a) - qBlue(b)) <= 24)
                ++same;
        }
    }
    // Four samples in five must match: a 100 x 100 area gives 2500 samples and needs 2000.
    return total > 0 && same * 10 >= total * 8;
}

} // namespace CompositorCopy
