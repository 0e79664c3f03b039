#include "app/board.h"

#include "app/notes.h"
#include "draw/twips.h"
#include "options/module1.h"

#include <cmath>

Board::Board(View view)
    : m_view(std::move(view))
    , m_gestures(GestureHost{&m_canvas, [this](const QRegion &r) { repaint(r); },
                             [this](const QString &text) {
                                 if (m_view.message)
                                     m_view.message(text);
                             },
                             [] {
                                 return Pen{Module1::linecolor,
                                            Module1::highlight ? Module1::highlightwidth : Module1::linewidth,
                                            PenMode::Copy, Module1::highlight};
                             }})
    , m_history(m_canvas, BoardHistory::NoteHost{
                              [this](BoardHistory::NoteId id) { return m_notes && m_notes->takeBack(id); },
                              [this](BoardHistory::NoteId id) { return m_notes && m_notes->putBack(id); },
                              [this](BoardHistory::NoteId id) {
                                  if (m_notes)
                                      m_notes->forget(id);
                              }})
{
    m_canvas.setBeforePaint([this](const QRegion &r, PenMode mode) { m_history.beforePaint(r, mode); });
}

void Board::setNotes(Notes *notes)
{
    m_notes = notes;
    QObject::connect(notes, &Notes::placed, notes, [this](quint64 id) { m_history.notePlaced(id); });
}

void Board::setScreen(const ScreenTwips &screen)
{
    m_canvas.setTwipsPerPixel(screen.twipsPerPixelX, screen.twipsPerPixelY);
}

void Board::repaint(const QRegion &r) const
{
    if (m_view.repaint && !r.isEmpty())
        m_view.repaint(r);
}

QSize Board::beginNewPicture(const ScreenTwips &screen, QSize windowSize)
{
    m_canvas.ensureSize(windowSize);
    // A new picture: nothing on it to take back.
    m_history.clear();
    const int w = snapshotPixels(screen.width, screen.twipsPerPixelX);
    const int h = snapshotPixels(screen.height, screen.twipsPerPixelY);
    // With 0.5 twips per pixel or less there is no pixel count to go by:
    // copy what the window covers.
    m_picture = w <= 0 || h <= 0 ? windowSize : QSize(w, h);
    const qreal dpr = m_canvas.devicePixelRatio();
    m_devicePicture =
        QSize(int(std::lround(m_picture.width() * dpr)), int(std::lround(m_picture.height() * dpr)));
    return m_devicePicture;
}

void Board::showScreenCopy()
{
    m_beneath = Beneath::Screen;
    repaint(QRect(QPoint(0, 0), m_picture));
}

void Board::cls()
{
    m_history.clear();
    m_beneath = Beneath::Card;
    repaint(m_canvas.cls());
}

void Board::clsOutsidePicture()
{
    repaint(m_canvas.clsOutside(QRect(QPoint(0, 0), m_devicePicture)));
}

void Board::press(int button, int shift, float x, float y, bool held)
{
    // Each press begins what a later undo takes back as one.
    m_history.endStep();
    m_held = held;
    m_gestures.MouseDown(button, shift, x, y);
}

void Board::move(int buttons, int shift, float x, float y, bool held)
{
    m_held = held;
    m_gestures.MouseMove(buttons, shift, x, y);
}

void Board::release(int button, int shift, float x, float y, bool held)
{
    m_gestures.MouseUp(button, shift, x, y);
    m_history.endStep();
    m_held = held;
}

void Board::undo()
{
    if (!m_held)
        repaint(m_history.undo());
}

void Board::redo()
{
    if (!m_held)
        repaint(m_history.redo());
}

void Board::openNoteEditor()
{
    m_notes->setTwipsPerPixel(m_canvas.twipsPerPixelX(), m_canvas.twipsPerPixelY());
    m_notes->OpenNoteEditor(m_gestures.clickx, m_gestures.clicky);
}

void Board::removeAllNotes()
{
    m_notes->RemoveAllNotes();
}
