#include "app/gestures.h"

#include "draw/arrow.h"
#include "draw/canvas.h"

#include <QCoreApplication>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

namespace {

// A figure between two points (twips) with a pen: a canvas drawing function.
using ShapeFn = QRegion (Canvas::*)(float x1, float y1, float x2, float y2, Pen pen);

// What a drag does on each move.
enum class Drag {
    Freehand,   // the shape from where the last move ended to the pointer, with the copy pen
    RubberBand, // the shape from the press point to the pointer, with the XOR pen; the next
                // move draws it once more to take it away
    Nothing,    // a click tool: moves draw nothing
};

// What the release draws; whatever it is, the gesture ends.
enum class Release {
    End,   // nothing
    Shape, // the shape from the press point to the release point, with the copy pen
    Arrow, // DrawArrow: refused when the preview is shorter than the head, which the user
           // is told, and then nothing is drawn and the gesture goes on
    Marker, // the next numbered step at the press point (a drag places it where it began)
};

struct Figure {
    Chord chord; // what selects it (see Chord)
    Tool tool;   // with the plain chord, the tool chosen; any other chord is the pen's
    Drag drag;
    ShapeFn shape;
    Release release;
};

// Every figure the pointer draws, by chord. A chord missing here draws
// nothing on a move, and its release just ends the gesture.
//
// To add a figure: give Canvas a drawing function of the Shape form, with
// its tests, and add a row here with the chord that selects it,
// `Drag::RubberBand`, that function and `Release::Shape`, as the ellipse's.
// A held key new to the chords also gets its bit in Held and its line in
// kHeldKeys. A tool that a key chooses is a row with the plain chord and
// its Tool.
constexpr Figure kFigures[] = {
    // chord                          tool        on each move      shape             on release
    {{0},                             Tool::Pen,  Drag::Freehand,   &Canvas::line,    Release::End},   // freehand stroke
    {{0},                             Tool::Eraser, Drag::Freehand, &Canvas::erase,   Release::End},   // eraser
    {{Mouse::kShift},                 Tool::Pen,  Drag::RubberBand, &Canvas::line,    Release::Shape}, // straight line
    {{Mouse::kCtrl},                  Tool::Pen,  Drag::RubberBand, &Canvas::box,     Release::Shape}, // rectangle
    {{Mouse::kAlt},                   Tool::Pen,  Drag::RubberBand, &Canvas::line,    Release::Arrow}, // arrow
    {{0, Held::kA},                   Tool::Pen,  Drag::RubberBand, &Canvas::line,    Release::Arrow}, // arrow where Alt + drag is the window manager's
    {{0, Held::kTab},                 Tool::Pen,  Drag::RubberBand, &Canvas::ellipse, Release::Shape}, // ellipse
    {{Mouse::kShift | Mouse::kCtrl},  Tool::Pen,  Drag::RubberBand, &Canvas::ellipse, Release::Shape}, // ellipse too
    {{0},                             Tool::Steps, Drag::Nothing,   nullptr,          Release::Marker}, // numbered step
};

// The keys a chord may hold, by Qt::Key.
constexpr struct {
    int key;
    unsigned bit;
} kHeldKeys[] = {
    {Qt::Key_Tab, Held::kTab},
    {Qt::Key_A, Held::kA},
};

const Figure *figureFor(const Chord &chord, Tool tool)
{
    // The plain chord draws with the tool chosen; every other chord is the
    // pen's whatever the tool.
    const bool plain = chord.shift == 0 && chord.held == 0;
    const Tool wanted = plain ? tool : Tool::Pen;
    const Figure *found = nullptr;
    for (const Figure &f : kFigures) {
        if (f.tool != wanted || f.chord.shift != chord.shift || (f.chord.held & ~chord.held) != 0)
            continue;
        if (!found || std::popcount(f.chord.held) > std::popcount(found->chord.held))
            found = &f;
    }
    return found;
}

} // namespace

int pressureWidth(qreal pressure, int penWidth)
{
    const int widest = std::max(1, penWidth);
    const int thinnest = std::max(1, int(std::lround(widest / 3.0)));
    const qreal p = std::clamp(pressure, qreal(0), qreal(1));
    return int(std::lround(thinnest + p * (widest - thinnest)));
}

void Gestures::draw(const QRegion &touched) const
{
    if (m_host.invalidate && !touched.isEmpty())
        m_host.invalidate(touched);
}

void Gestures::keyChanged(int qtKey, bool down)
{
    for (const auto &held : kHeldKeys)
        if (held.key == qtKey)
            m_held = down ? (m_held | held.bit) : (m_held & ~held.bit);
}

void Gestures::flipPreview()
{
    Canvas &c = *m_host.canvas;
    draw((c.*m_preview->shape)(m_preview->x1, m_preview->y1, m_preview->x2, m_preview->y2, m_preview->pen));
}

void Gestures::MouseDown(int /*button*/, int /*shift*/, float x, float y)
{
    m_preview.reset();
    moved = false;
    drawing = true;
    m_pressWidth = m_width;
    startx = x;
    starty = y;
    clicky = y;
    clickx = x;
}

void Gestures::MouseMove(int button, int shift, float x, float y)
{
    const Figure *figure = figureFor(chord(shift), m_tool);
    if (button == Mouse::kLeft && drawing && figure && figure->drag != Drag::Nothing) {
        Canvas &c = *m_host.canvas;
        const auto shape = [&](float x1, float y1, float x2, float y2, Pen pen) {
            draw((c.*figure->shape)(x1, y1, x2, y2, pen));
        };
        Pen pen = chosenPen();
        if (m_width > 0)
            pen.width = m_width;
        const int lastWidth = m_lastWidth;
        m_lastWidth = pen.width;
        switch (figure->drag) {
        case Drag::Freehand:
            // One polyline from the press point through every move.
            pen.mode = PenMode::Copy;
            if (figure->shape != &Canvas::line)
                shape(moved ? c.currentX : startx, moved ? c.currentY : starty, x, y, pen);
            else if (moved)
                freehand(c.currentX, c.currentY, x, y, lastWidth, pen);
            else
                freehand(startx, starty, x, y, m_pressWidth > 0 && m_width > 0 ? m_pressWidth : pen.width, pen);
            break;
        case Drag::RubberBand:
            // The XOR pen takes the previous preview away by drawing it
            // once more, then draws the next one.
            pen.mode = PenMode::Xor;
            if (moved)
                shape(startx, starty, lastx, lasty, pen);
            shape(startx, starty, x, y, pen);
            m_preview = Preview{figure->shape, startx, starty, x, y, pen};
            lastx = x;
            lasty = y;
            break;
        case Drag::Nothing:
            break;
        }
    }
    moved = true;
}

void Gestures::freehand(float x1, float y1, float x2, float y2, int fromWidth, Pen pen)
{
    Canvas &c = *m_host.canvas;
    const int to = pen.width;
    const int steps = std::abs(to - fromWidth);
    if (steps <= 1) {
        draw(c.line(x1, y1, x2, y2, pen));
        return;
    }
    // Pieces of equal length, from the width it had to the new one, a pixel
    // more (or less) each.
    float ax = x1, ay = y1;
    for (int i = 0; i <= steps; ++i) {
        const float t = float(i + 1) / float(steps + 1);
        const float bx = x1 + (x2 - x1) * t, by = y1 + (y2 - y1) * t;
        pen.width = fromWidth + (to > fromWidth ? i : -i);
        draw(c.line(ax, ay, bx, by, pen));
        ax = bx;
        ay = by;
    }
}

void Gestures::strokeBegin(quint32 stroke, float x, float y)
{
    strokeEnd(stroke);
    m_strokes.push_back({stroke, x, y});
}

bool Gestures::strokeMove(quint32 stroke, float x, float y)
{
    const auto it = std::find_if(m_strokes.begin(), m_strokes.end(), [&](const Stroke &s) { return s.id == stroke; });
    // Where it was already: a touch held still draws nothing, as a click.
    if (it == m_strokes.end() || (it->x == x && it->y == y))
        return false;
    // The tool's own plain drag, freehand (the pen's, the eraser's); a tool
    // that places something at a click (the numbered steps) draws nothing.
    const Figure *figure = figureFor(Chord{}, m_tool);
    if (!figure || figure->drag != Drag::Freehand) {
        it->x = x;
        it->y = y;
        return false;
    }
    Canvas &c = *m_host.canvas;
    const float keptX = c.currentX, keptY = c.currentY;
    Pen pen = chosenPen();
    pen.mode = PenMode::Copy;
    draw((c.*figure->shape)(it->x, it->y, x, y, pen));
    c.currentX = keptX;
    c.currentY = keptY;
    it->x = x;
    it->y = y;
    return true;
}

void Gestures::strokeEnd(quint32 stroke)
{
    std::erase_if(m_strokes, [&](const Stroke &s) { return s.id == stroke; });
}

void Gestures::MouseUp(int button, int shift, float x, float y)
{
    const Figure *figure = figureFor(chord(shift), m_tool);
    const Release release = figure ? figure->release : Release::End;
    Canvas &c = *m_host.canvas;
    const Pen chosen = chosenPen();
    Pen pen = chosen;
    pen.width = m_lastWidth;
    pen.mode = PenMode::Copy;
    // The highlighter's final figure goes where its rubber band is not.
    const bool clearPreview = pen.highlighter && m_preview && release != Release::End;
    if (clearPreview)
        flipPreview();
    switch (release) {
    case Release::End:
        break;
    case Release::Shape:
        draw((c.*figure->shape)(startx, starty, x, y, pen));
        break;
    case Release::Arrow: {
        const Arrow::Result arrow = DrawArrow(c, {startx, starty, lastx, lasty, x, y}, int16_t(chosen.width), pen);
        if (arrow.tooShort) {
            // Refused: the last preview stays and the gesture goes on as it was.
            if (clearPreview)
                flipPreview();
            if (m_host.msgBox)
                m_host.msgBox(QCoreApplication::translate("Arrow", Arrow::kTooShort));
            return;
        }
        draw(arrow.touched);
        break;
    }
    case Release::Marker:
        // A click of the left button alone, with a press before it.
        if (button != Mouse::kLeft || !drawing)
            break;
        draw(c.marker(startx, starty, (m_host.markers ? m_host.markers() : 0) + 1, chosen));
        if (m_host.markerPlaced)
            m_host.markerPlaced();
        break;
    }
    m_preview.reset();
    drawing = false;
}
