#include "capture/screensource.h"

#include <cstring>

QImage ScreenSource::allocate(QSize devicePixels)
{
    return QImage(devicePixels, QImage::Format_RGB32);
}

void ScreenSource::warmUp(QImage &, QSize)
{
}

bool ScreenSource::grabArea(QImage &target, const QRect &source)
{
    const QRect own = copyArea();
    if (own.isNull()) {
        // The copy starts at the desktop's corner and reaches as far as asked.
        if (source.isEmpty() || source.x() < 0 || source.y() < 0)
            return false;
        if (source.topLeft() == QPoint(0, 0))
            return grab(target, source.size());
        QImage whole(source.x() + source.width(), source.y() + source.height(), QImage::Format_RGB32);
        if (whole.isNull() || !grab(whole, whole.size()))
            return false;
        copyPart(target, whole, source.topLeft(), source.size());
        return true;
    }
    // A copy of one output: the whole output is fitted to the board, so ask
    // for exactly the output and cut the part out of that.
    if (source.isEmpty() || !own.contains(source.topLeft()))
        return false;
    if (source == own)
        return grab(target, own.size());
    QImage whole(own.size(), QImage::Format_RGB32);
    if (whole.isNull() || !grab(whole, own.size()))
        return false;
    copyPart(target, whole, source.topLeft() - own.topLeft(), source.size());
    return true;
}

void ScreenSource::copyPart(QImage &target, const QImage &whole, QPoint at, QSize size)
{
    const QRect part = QRect(at, size) & whole.rect();
    const int w = qMin(part.width(), target.width());
    const int h = qMin(part.height(), target.height());
    for (int y = 0; y < h; ++y)
        std::memcpy(target.scanLine(y), whole.constScanLine(part.y() + y) + qsizetype(part.x()) * 4, size_t(w) * 4);
}

void ScreenSource::copyRows(QImage &target, const uchar *src, qsizetype srcStride, int width, int height)
{
    const int w = qMin(width, target.width());
    const int h = qMin(height, target.height());
    for (int y = 0; y < h; ++y)
        std::memcpy(target.scanLine(y), src + y * srcStride, size_t(w) * 4);
}
