/*
 * Copies the screen by having Qt grab a whole monitor, turning it into 32-bit pixels and cutting
 * the asked area out; grab() is grabArea() starting at the primary screen's corner, so both clip
 * and fail alike.
 */
#include "capture/qtgrab.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace {

class QtGrabSource final : public ScreenSource
{
public:
    bool grab(QImage &target, QSize devicePixels) override
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        return screen && grabArea(target, QRect(screen->geometry().topLeft(), devicePixels));
    }

    bool grabArea(QImage &target, const QRect &source) override
    {
        // Qt grabs one monitor at a time: the one the area starts on. Its
        // top-left corner is the same point in logical and device pixels.
        QScreen *screen = QGuiApplication::screenAt(source.topLeft());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen || source.isEmpty())
            return false;
        const QPixmap shot = screen->grabWindow(0);
        if (shot.isNull())
            return false;
        // The byte offset below counts four bytes to a pixel, which this format guarantees.
        const QImage img = shot.toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint at = source.topLeft() - screen->geometry().topLeft();
        // An area reaching past the monitor is cut at its edge: on a 1920-pixel-wide grab, 300
        // pixels asked from x = 1800 leave 120.
        const QRect part = QRect(at, source.size()) & img.rect();
        if (part.isEmpty())
            return false;
        copyRows(target, img.constScanLine(part.y()) + qsizetype(part.x()) * 4, img.bytesPerLine(), part.width(),
                 part.height());
        return true;
    }

    const char *name() const override { return "qt-grab"; }
};

} // namespace

std::unique_ptr<ScreenSource> createQtGrabSource()
{
    return std::make_unique<QtGrabSource>();
}

bool qtGrabReadsX11Screen()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}
