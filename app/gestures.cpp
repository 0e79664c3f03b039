#include "app/gestures.h"

#include "app/arrow.h"
#include "shared/canvas.h"
#include "shared/module1.h"

void Gestures::draw() const
{
    if (m_host.invalidate && !m_host.canvas->lastTouched().isEmpty())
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
                c.line(startx, starty, x, y, Module1::linecolor);
            else
                c.lineTo(x, y, Module1::linecolor);
            draw();
        } else if (shift == Mouse::kCtrl || shift == Mouse::kShift || shift == Mouse::kAlt) {
            // Rubber band: the XOR pen takes the previous preview away by
            // drawing it once more, then draws the next one.
            const bool rect = shift == Mouse::kCtrl;
            c.drawMode = Canvas::kXorPen;
            c.drawWidth = Module1::linewidth;
            const auto figure = [&](float x2, float y2) {
                if (rect)
                    c.box(startx, starty, x2, y2, Module1::linecolor);
                else
                    c.line(startx, starty, x2, y2, Module1::linecolor);
                draw();
            };
            if (moved)
                figure(lastx, lasty);
            figure(x, y);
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
        c.line(startx, starty, x, y, Module1::linecolor);
        draw();
        drawing = false;
        break;
    case Mouse::kCtrl:
        c.drawMode = Canvas::kCopyPen;
        c.box(startx, starty, x, y, Module1::linecolor);
        draw();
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
