#include "app/gestures.h"

#include "app/arrow.h"
#include "shared/canvas.h"
#include "shared/module1.h"

void Gestures::draw(const QRect &touched) const
{
    if (m_host.invalidate && !touched.isEmpty())
        m_host.invalidate(m_host.canvas->lastTouched());
}

void Gestures::MouseDown(int /*button*/, int /*shift*/, float x, float y)
{
    moved = false;
    drawing = true;
    startx = x;
    starty = y;
    clicky = y;
    clickx = x;
}

void Gestures::MouseMove(int button, int shift, float x, float y)
{
    Canvas &c = *m_host.canvas;
    if (button == Mouse::kLeft && drawing) {
        if (shift == 0) {
            // Freehand: one polyline from the press point through every move.
            c.drawMode = Canvas::kCopyPen;
            c.drawWidth = Module1::linewidth;
            if (!moved)
                draw(c.line(startx, starty, x, y, Module1::linecolor));
            else
                draw(c.lineTo(x, y, Module1::linecolor));
        } else if (shift == Mouse::kCtrl || shift == Mouse::kShift || shift == Mouse::kAlt) {
            // Rubber band: the XOR pen takes the previous preview away by
            // drawing it once more, then draws the next one.
            const bool rect = shift == Mouse::kCtrl;
            c.drawMode = Canvas::kXorPen;
            c.drawWidth = Module1::linewidth;
            if (moved) {
                draw(rect ? c.box(startx, starty, lastx, lasty, Module1::linecolor)
                          : c.line(startx, starty, lastx, lasty, Module1::linecolor));
            }
            draw(rect ? c.box(startx, starty, x, y, Module1::linecolor)
                      : c.line(startx, starty, x, y, Module1::linecolor));
            lastx = x;
            lasty = y;
        }
    }
    moved = true;
}

void Gestures::MouseUp(int /*button*/, int shift, float x, float y)
{
    Canvas &c = *m_host.canvas;
    switch (shift) {
    case Mouse::kShift:
        c.drawMode = Canvas::kCopyPen;
        draw(c.line(startx, starty, x, y, Module1::linecolor));
        drawing = false;
        break;
    case Mouse::kCtrl:
        c.drawMode = Canvas::kCopyPen;
        draw(c.box(startx, starty, x, y, Module1::linecolor));
        drawing = false;
        break;
    case Mouse::kAlt:
        DrawArrow(*this, x, y);
        break;
    default:
        drawing = false;
        break;
    }
}
