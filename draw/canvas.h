#pragma once
// The main window's persistent image and its pens.
//
// Everything the board shows lives in one QImage held in device pixels, so a
// snapshot lands in it pixel for pixel even on a scaled screen, while the
// drawing operations take positions in twips and widths in logical pixels,
// so strokes keep the size the user sees. Every operation returns the
// region (logical pixels) it touched, finer than its bounding box (a long
// diagonal line touches a thin band), so the window repaints just that and a
// move costs what the figure costs.

#include "draw/pen.h"

#include <QImage>
#include <QRect>
#include <QRegion>
#include <cstdint>
#include <functional>
#include <optional>

class QPainterPath;

class QPainter;
class Underlay;

class Canvas
{
public:

    // Gives the memory the image lives in; the screen capture supplies one
    // that it can copy the screen straight into.
    using Allocator = std::function<QImage(QSize devicePixels)>;

    Canvas();

    void setAllocator(Allocator allocator) { m_allocator = std::move(allocator); }

    // Told the region (logical pixels) that an operation is about to paint,
    // and with which pen, before it paints: what is there now is what taking
    // the figure back restores.
    using BeforePaint = std::function<void(const QRegion &logical, PenMode mode)>;
    void setBeforePaint(BeforePaint beforePaint) { m_beforePaint = std::move(beforePaint); }
    // What lies beneath the ink, which erase() gives back; every other
    // paint first has it keep what the figure is about to cover, and cls()
    // starts it anew. Held by the caller; may be unset (nothing to erase).
    void setUnderlay(Underlay *underlay) { m_underlay = underlay; }
    void setTwipsPerPixel(float x, float y) { m_tppX = x; m_tppY = y; }
    float twipsPerPixelX() const { return m_tppX; }
    float twipsPerPixelY() const { return m_tppY; }
    void setDevicePixelRatio(qreal dpr);
    qreal devicePixelRatio() const { return m_dpr; }

    // Grows the image so that it covers at least `logical` pixels. What it
    // held stays at the top-left; new area takes the background colour.
    // Returns true when the image was reallocated.
    bool ensureSize(QSize logical);
    QSize logicalSize() const;
    QImage &image() { return m_image; }
    const QImage &image() const { return m_image; }
    // How many times a figure or a clear has painted on the image, or
    // anything else that said so with noteChange() (figures taken back).
    quint64 changes() const { return m_changes; }
    void noteChange() { ++m_changes; }

    // BackColor (&H00BBGGRR) and Picture, which Cls puts back.
    void setBackColor(int32_t bgr) { m_backColor = bgr; }
    int32_t backColor() const { return m_backColor; }
    void setPicture(const QImage &picture) { m_picture = picture; }

    // The current pen position in twips (CurrentX, CurrentY): where lineTo
    // starts. Each figure below brings its own pen; only the position stays.
    float currentX = 0;
    float currentY = 0;

    // The segment between two points; the position ends at the second.
    QRegion line(float x1, float y1, float x2, float y2, Pen pen);
    // The segment from the current pen position to a point.
    QRegion lineTo(float x2, float y2, Pen pen);
    // The rectangle outline with two opposite corners; the position ends at the second.
    QRegion box(float x1, float y1, float x2, float y2, Pen pen);
    // The ellipse inscribed in the rectangle with two opposite corners; the
    // position ends at the second. What it touched is a band along the outline.
    QRegion ellipse(float x1, float y1, float x2, float y2, Pen pen);
    // The arc of a circle: centre and radius in twips, angles in radians,
    // counter-clockwise on the screen from the positive x axis. The arc runs
    // counter-clockwise from start to end, through zero when start > end.
    // What it touched is the whole circle's box.
    QRegion circle(float cx, float cy, float radius, Pen pen, float start, float end);
    // A numbered step: a disc in the pen's colour centred on a point, the
    // number on it in black or white, whichever stands out more; its size
    // grows with the pen's width (markerDiameter). Always the copy pen. What
    // it touched is the disc's box.
    QRegion marker(float x, float y, int number, Pen pen);
    // The disc's diameter, logical pixels, for a pen of `width`.
    static int markerDiameter(int width);

    // Rubs out the segment between two points with a round eraser of
    // eraserDiameter(pen.width) logical pixels: gives back what lay beneath
    // the ink there. The position ends at the second point. What it touched
    // is a band along the segment; nothing where no ink has been since the
    // picture came in.
    QRegion erase(float x1, float y1, float x2, float y2, Pen pen);
    // Gives back what lay beneath all the ink.
    QRegion eraseAll();
    // The eraser's diameter for a pen of `penWidth`, logical pixels.
    static int eraserDiameter(int penWidth);

    // Back to the background colour with the picture at the top-left corner.
    QRegion cls();
    // The same everywhere but in `kept` (device pixels), which a new picture
    // has just filled: pixels written once are much cheaper than twice when
    // the image is as large as a 4K screen. Returns what changed, in logical
    // pixels (empty when `kept` covers the image).
    QRegion clsOutside(const QRect &kept);

private:
    // The corners of a figure from (x1, y1) to (x2, y2) in pixels, the pen
    // left at the second. Nothing more to draw when it returns a region:
    // the image is not there yet (empty), or the corners meet and the dot
    // the pen leaves there is drawn (its region).
    // Paints the closed outline `path` of a figure in `r` with the pen,
    // `touched` being what it covers; returns `touched`.
    QRegion paintOutline(const QRegion &touched, const QPainterPath &path, const QRectF &r, Pen pen);
    std::optional<QRegion> cornersOrDot(float x1, float y1, float x2, float y2, Pen pen, QPointF *a, QPointF *b);
    QPointF toPixels(float x, float y) const { return {x / m_tppX, y / m_tppY}; }
    static void preparePainter(QPainter &p, Pen pen);
    QRect penBounds(QRectF figure, int width) const;
    QRegion touchedSegment(QPointF a, QPointF b, int width) const;
    // `touched` (logical pixels) is about to be painted: the history is
    // told and, unless the paint gives back what lies beneath, the underlay
    // keeps what is there.
    void aboutToPaint(const QRegion &touched, PenMode mode, bool erasing = false) const;
    QRegion deviceRegion(const QRegion &logical) const;

    QImage m_image;
    QImage m_picture;
    Allocator m_allocator;
    BeforePaint m_beforePaint;
    Underlay *m_underlay = nullptr;
    mutable quint64 m_changes = 0;
    float m_tppX = 15;
    float m_tppY = 15;
    qreal m_dpr = 1;
    int32_t m_backColor = 0;
};
