#include "app/gestures.h"

#include "draw/arrow.h"
#include "draw/canvas.h"

#include <QCoreApplication>

#include <bit>

namespace {

// A figure between two points (twips) with a pen: a canvas drawing function.
using ShapeFn = QRegion (Canvas::*)(float x1, float y1, float x2, float y2, Pen pen);

// What a drag does on each move.
enum class Drag {
    Freehand,   // the shape from where the last move ended to the pointer, with the copy pen
    RubberBand, // the shape from the press point to the pointer, with the XOR pen; the next
                // move draws it once more to take it away
};

// What the release draws; whatever it is, the gesture ends.
enum class Release {
    End,   // nothing
    Shape, // the shape from the press point to the release point, with the copy pen
    Arrow, // DrawArrow: refused when the preview is shorter than the head, which the user
           // is told, and then nothing is drawn and the gesture goes on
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
    {{Mouse::kShift},                 Tool::Pen,  Drag::RubberBand, &Canvas::line,    Release::Shape}, // straight line
    {{Mouse::kCtrl},                  Tool::Pen,  Drag::RubberBand, &Canvas::box,     Release::Shape}, // rectangle
    {{Mouse::kAlt},                   Tool::Pen,  Drag::RubberBand, &Canvas::line,    Release::Arrow}, // arrow
    {{0, Held::kTab},                 Tool::Pen,  Drag::RubberBand, &Canvas::ellipse, Release::Shape}, // ellipse
    {{Mouse::kShift | Mouse::kCtrl},  Tool::Pen,  Drag::RubberBand, &Canvas::ellipse, Release::Shape}, // ellipse too
};

// The keys a chord may hold, by Qt::Key.
constexpr struct {
    int key;
    unsigned bit;
} kHeldKeys[] = {
    {Qt::Key_Tab, Held::kTab},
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
    startx = x;
    starty = y;
    clicky = y;
    clickx = x;
}

void Gestures::MouseMove(int button, int shift, float x, float y)
{
    const Figure *figure = figureFor(chord(shift), m_tool);
    if (button == Mouse::kLeft && drawing && figure) {
        Canvas &c = *m_host.canvas;
        const auto shape = [&](float x1, float y1, float x2, float y2, Pen pen) {
            draw((c.*figure->shape)(x1, y1, x2, y2, pen));
        };
        Pen pen = chosenPen();
        m_lastWidth = pen.width;
        switch (figure->drag) {
        case Drag::Freehand:
            // One polyline from the press point through every move.
            pen.mode = PenMode::Copy;
            if (moved)
                shape(c.currentX, c.currentY, x, y, pen);
            else
                shape(startx, starty, x, y, pen);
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
        }
    }
    moved = true;
}

void Gestures::MouseUp(int /*button*/, int shift, float x, float y)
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
    }
    m_preview.reset();
    drawing = false;
}
