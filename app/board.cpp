#include "app/board.h"

#include "app/notes.h"
#include "draw/twips.h"
#include "options/module1.h"

#include <QLabel>
#include <QPointer>

#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kWhiteBgr = 0xFFFFFF;

} // namespace

int32_t penColorOn(Beneath beneath, int32_t chosen)
{
    // Only the pen that would vanish into the board changes.
    if (beneath == Beneath::Black && chosen == Module1::kBlack)
        return kWhiteBgr;
    if (beneath == Beneath::White && chosen == kWhiteBgr)
        return Module1::kBlack;
    return chosen;
}

Board::Board(View view)
    : m_view(std::move(view))
    , m_gestures(GestureHost{&m_canvas, [this](const QRegion &r) { repaint(r); },
                             [this](const QString &text) {
                                 if (m_view.message)
                                     m_view.message(text);
                             },
                             [this] {
                                 return Pen{penColorOn(m_beneath, Module1::linecolor),
                                            Module1::highlight ? Module1::highlightwidth : Module1::linewidth,
                                            PenMode::Copy, Module1::highlight};
                             },
                             // The count is the history's: it goes down and up with Ctrl+Z and Ctrl+Y.
                             [this] { return sheet().history.markers(); },
                             [this] { sheet().history.markerPainted(); }})
{
    // Only the sheet that shows takes notes back and puts them back; any
    // sheet's history may let go of its oldest note to make room.
    const auto notesOf = [this](int index) {
        return BoardHistory::NoteHost{
            [this](BoardHistory::NoteId id) { return m_notes && m_notes->takeBack(id); },
            [this](BoardHistory::NoteId id) { return m_notes && m_notes->putBack(id); },
            [this, index](BoardHistory::NoteId id) {
                if (index != m_shown) {
                    // On the sheet's shelf: one taken back goes for good.
                    const QPointer<QLabel> note = m_sheets[size_t(index)]->notes.byId.take(id);
                    if (note && note->isHidden())
                        delete note.data();
                } else if (m_notes) {
                    m_notes->forget(id);
                }
            }};
    };
    m_sheets[kPictureSheet] = std::make_unique<Sheet>(m_canvas, notesOf(kPictureSheet), m_budget, std::nullopt);
    m_sheets[kWhiteSheet] = std::make_unique<Sheet>(m_canvas, notesOf(kWhiteSheet), m_budget, qRgb(255, 255, 255));
    m_sheets[kBlackSheet] = std::make_unique<Sheet>(m_canvas, notesOf(kBlackSheet), m_budget, qRgb(0, 0, 0));
    m_canvas.setBeforePaint([this](const QRegion &r, PenMode mode) {
        Sheet &shown = sheet();
        shown.changedSinceKept = true;
        if (mode == PenMode::Copy)
            shown.painted = true;
        shown.history.beforePaint(r, mode);
        if (shown.pixels.plainColor()) {
            const qreal dpr = m_canvas.devicePixelRatio();
            for (const QRect &l : r)
                shown.pixels.touched(QRectF(l.x() * dpr, l.y() * dpr, l.width() * dpr, l.height() * dpr)
                                         .toAlignedRect());
        }
    });
    m_canvas.setUnderlay(&sheet().underlay);
}

// The notes of the sheets put away are the window's children, and go with it.
Board::~Board() = default;

void Board::setNotes(Notes *notes)
{
    m_notes = notes;
    QObject::connect(notes, &Notes::placed, notes, [this](quint64 id) {
        sheet().changedSinceKept = true;
        sheet().history.notePlaced(id);
    });
}

int Board::sheetIndex(Beneath beneath)
{
    switch (beneath) {
    case Beneath::White:
        return kWhiteSheet;
    case Beneath::Black:
        return kBlackSheet;
    case Beneath::Card:
    case Beneath::Screen:
    case Beneath::Page:
        break;
    }
    return kPictureSheet;
}

bool Board::showSheet(Beneath beneath)
{
    // A figure in the middle has rubber bands on the image and no step yet.
    if (drawing())
        return false;
    const int next = sheetIndex(beneath);
    if (next == m_shown)
        return true;
    if (m_view.leavingSheet)
        m_view.leavingSheet(m_beneath);
    Sheet &left = sheet();
    left.history.endStep();
    left.pixels.stow(m_canvas.image());
    // What it keeps now counts within the board's bound.
    m_budget.fit();
    if (m_notes)
        left.notes = m_notes->stow();
    if (m_shown == kPictureSheet)
        m_pictureBeneath = m_beneath;
    m_shown = next;
    Sheet &shown = sheet();
    m_canvas.setUnderlay(&shown.underlay);
    shown.pixels.unstow(m_canvas.image());
    if (m_notes)
        m_notes->unstow(std::move(shown.notes));
    m_beneath = next == kPictureSheet ? m_pictureBeneath : beneath;
    m_canvas.noteChange();
    repaint(QRect(QPoint(0, 0), m_canvas.logicalSize()));
    return true;
}

qsizetype Board::sheetBytes() const
{
    qsizetype bytes = 0;
    for (const auto &s : m_sheets)
        bytes += s->pixels.bytes();
    return bytes;
}

void Board::endSheets()
{
    for (int i = 0; i < kSheets; ++i) {
        Sheet &s = *m_sheets[size_t(i)];
        s.history.clear();
        s.pixels.clear();
        s.painted = false;
        s.keptAs = -1;
        s.beginUnderlay();
        if (i != m_shown)
            Notes::discard(s.notes);
    }
    // The notes that show stay as the program's rules keep them, now on
    // the picture's sheet.
    m_shown = kPictureSheet;
    m_canvas.setUnderlay(&sheet().underlay);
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
    // A new picture: nothing on it to take back, and no other sheet.
    endSheets();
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

void Board::showPage(const QImage &page)
{
    // The page takes the picture's place; the sheets that do not show were
    // kept as they were left.
    endSheets();
    m_beneath = Beneath::Page;
    QImage &image = m_canvas.image();
    // Device pixel for device pixel, row by row into the image's own memory
    // (which the display may share), whatever either's scale says.
    const QImage pixels = page.format() == image.format() ? page : page.convertToFormat(image.format());
    const QRect shown = QRect(QPoint(0, 0), pixels.size()) & image.rect();
    const qsizetype rowBytes = qsizetype(shown.width()) * (image.depth() / 8);
    for (int y = 0; y < shown.height(); ++y)
        std::memcpy(image.scanLine(y), pixels.constScanLine(y), size_t(rowBytes));
    m_canvas.clsOutside(shown);
    m_canvas.noteChange();
    repaint(QRect(QPoint(0, 0), m_canvas.logicalSize()));
}

bool Board::hasInk() const
{
    if (m_notes && m_notes->count() > 0)
        return true;
    // Steps to take back; or ink whose steps the history's bound let go of,
    // unless everything left was taken back.
    const Sheet &shown = sheet();
    return shown.history.canUndo() || (shown.painted && !shown.history.canRedo());
}

void Board::pageGone(int index)
{
    for (auto &s : m_sheets) {
        if (s->keptAs == index)
            s->keptAs = -1;
        else if (s->keptAs > index)
            --s->keptAs;
    }
}

void Board::forgetPages()
{
    for (auto &s : m_sheets)
        s->keptAs = -1;
}

void Board::cls()
{
    endSheets();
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
    sheet().history.endStep(BoardHistory::kPointer);
    m_held = held;
    m_gestures.MouseDown(button, shift, x, y);
}

void Board::move(int buttons, int shift, float x, float y, bool held)
{
    m_held = held;
    sheet().history.setStroke(BoardHistory::kPointer);
    m_gestures.MouseMove(buttons, shift, x, y);
}

void Board::release(int button, int shift, float x, float y, bool held)
{
    sheet().history.setStroke(BoardHistory::kPointer);
    m_gestures.MouseUp(button, shift, x, y);
    sheet().history.endStep(BoardHistory::kPointer);
    m_held = held;
}

void Board::setPressure(qreal pressure)
{
    m_gestures.setWidth(pressure < 0 ? 0 : pressureWidth(pressure, Module1::linewidth));
}

// The eraser end's stroke is the eraser tool's, whatever the pen's tool: a
// plain drag with the eraser chosen for as long as it lasts.
void Board::eraserPress(float x, float y)
{
    m_toolBeforeEraser = m_gestures.tool();
    m_gestures.setTool(Tool::Eraser);
    press(Mouse::kLeft, 0, x, y, true);
    m_erasing = true;
}

void Board::eraserMove(float x, float y)
{
    if (m_erasing)
        move(Mouse::kLeft, 0, x, y, true);
}

void Board::eraserRelease(float x, float y)
{
    if (!m_erasing)
        return;
    release(Mouse::kLeft, 0, x, y, false);
    m_gestures.setTool(m_toolBeforeEraser);
    m_erasing = false;
}

void Board::touchBegin(int point, float x, float y)
{
    touchEnd(point);
    if (m_touches.size() >= std::size_t(kMaxTouches))
        return;
    // Never the pointer's id, nor one that is still going on.
    if (++m_lastStroke == BoardHistory::kPointer)
        ++m_lastStroke;
    m_touches.push_back({point, m_lastStroke});
    m_gestures.strokeBegin(m_lastStroke, x, y);
}

void Board::touchMove(int point, float x, float y)
{
    for (const Touch &t : m_touches) {
        if (t.point == point) {
            sheet().history.setStroke(t.stroke);
            m_gestures.strokeMove(t.stroke, x, y);
            sheet().history.setStroke(BoardHistory::kPointer);
            return;
        }
    }
}

void Board::touchEnd(int point)
{
    for (auto it = m_touches.begin(); it != m_touches.end(); ++it) {
        if (it->point == point) {
            m_gestures.strokeEnd(it->stroke);
            sheet().history.endStep(it->stroke);
            m_touches.erase(it);
            return;
        }
    }
}

void Board::touchesLost()
{
    while (!m_touches.empty())
        touchEnd(m_touches.front().point);
}

void Board::eraseAllInk()
{
    if (drawing())
        return;
    BoardHistory &history = sheet().history;
    history.endStep();
    repaint(m_canvas.eraseAll());
    history.endStep();
}

void Board::undo()
{
    // Not while anything still draws: what it drew so far is no step yet.
    if (!drawing()) {
        sheet().changedSinceKept = true;
        repaint(sheet().history.undo());
    }
}

void Board::redo()
{
    if (!drawing()) {
        sheet().changedSinceKept = true;
        repaint(sheet().history.redo());
    }
}

void Board::openNoteEditorAt(float x, float y)
{
    m_gestures.clickx = x;
    m_gestures.clicky = y;
    openNoteEditor();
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
