#include "app/gestures.h"

#include "draw/arrow.h"
#include "draw/canvas.h"
#include "options/module1.h"

void Gestures::draw(const QRegion &touched) const
{
    if (m_host.invalidate && !touched.isEmpty())
        m_host.invalidate(touched);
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
            c.drawMode = PenMode::Copy;
            c.drawWidth = Module1::linewidth;
            draw(moved ? c.lineTo(x, y, Module1::linecolor) : c.line(startx, starty, x, y, Module1::linecolor));
        } else if (shift == Mouse::kCtrl || shift == Mouse::kShift || shift == Mouse::kAlt) {
            // Rubber band: the XOR pen takes the previous preview away by
            // drawing it once more, then draws the next one.
            const bool rect = shift == Mouse::kCtrl;
            c.drawMode = PenMode::Xor;
            c.drawWidth = Module1::linewidth;
            const auto figure = [&](float x2, float y2) {
                draw(rect ? c.box(startx, starty, x2, y2, Module1::linecolor)
                          : c.line(startx, starty, x2, y2, Module1::linecolor));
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
        c.drawMode = PenMode::Copy;
        draw(c.line(startx, starty, x, y, Module1::linecolor));
        drawing = false;
        break;
    case Mouse::kCtrl:
        c.drawMode = PenMode::Copy;
        draw(c.box(startx, starty, x, y, Module1::linecolor));
        drawing = false;
        break;
    case Mouse::kAlt: {
        const Arrow::Result arrow =
            DrawArrow(c, {startx, starty, lastx, lasty, x, y}, Module1::linewidth, Module1::linecolor);
        if (arrow.tooShort) {
            // Refused: the last preview stays and the gesture goes on as it was.
            if (m_host.msgBox)
                m_host.msgBox(QString::fromUtf16(Arrow::kTooShort));
            break;
        }
        draw(arrow.touched);
        drawing = false;
        break;
    }
    default:
        drawing = false;
        break;
    }
}
