#pragma once
// The board: the picture the user draws on and what can be done to it, with
// no widget of its own. It holds the persistent image (the canvas), what it
// shows beneath the ink, the gestures that draw, the history that takes
// steps back and the notes, and carries out the board's commands. The main
// window (Form1) shows it and turns its events into calls here; the board
// answers only through its View: what to repaint, what to tell the user.
//
//   Form1 --calls--> Board --> Gestures --> Canvas <-- BoardHistory
//                      |                      |  (tiles before each paint)
//                      |                      +--> Underlay (the picture's tiles
//                      |                           before ink first covers them)
//                      +--> BoardHistory --ids--> Notes (take back, put back, forget)
//                      +--> View (repaint, message)

#include "app/gestures.h"
#include "app/notes.h"
#include "draw/canvas.h"
#include "draw/history.h"
#include "draw/sheetstore.h"
#include "draw/underlay.h"

#include <QRegion>
#include <QSize>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class Notes;
struct ScreenTwips;

// What the board shows beneath the ink. Each kind has what puts its picture
// in the image: showScreenCopy(), showPage(), or a sheet of its own
// (showSheet()); the eraser gives back whatever picture the sheet that
// shows began with (a plain colour tells its underlay so, which then keeps
// nothing).
enum class Beneath {
    Card,   // docked, or cleared: the usage card on black (Cls)
    Screen, // a frozen copy of the screen
    White,  // a white board
    Black,  // a black board
    Page,   // a page of the lesson kept earlier (see app/lesson.h), on the picture's sheet
};

// The colour a pen of the user's `chosen` colour (&H00BBGGRR) draws in over
// `beneath`: its own, except a black pen on the black board, which draws
// white, and a white pen on the white board, which draws black. The chosen
// colour itself stays as it is.
int32_t penColorOn(Beneath beneath, int32_t chosen);

class Board
{
public:
    // How the board reaches the window that shows it. Either may be unset.
    struct View {
        std::function<void(const QRegion &)> repaint; // logical pixels of the image that changed
        std::function<void(const QString &)> message; // modal, returns when closed
        // The sheet that shows is about to be left for another (see
        // showSheet()); the image and the notes still show it as it is.
        std::function<void(Beneath)> leavingSheet;
    };

    explicit Board(View view = {});
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    Canvas &canvas() { return m_canvas; }
    const Canvas &canvas() const { return m_canvas; }
    // The history of the sheet that shows.
    BoardHistory &history() { return sheet().history; }
    // What lay beneath the ink of the sheet that shows when its picture came
    // in, kept where ink has covered it since.
    const Underlay &underlay() const { return sheet().underlay; }
    Gestures &gestures() { return m_gestures; }

    // The notes, the window's children; their placing becomes a step of the
    // history. Set once, before the first note.
    void setNotes(Notes *notes);

    // The metrics of the monitor the board is on now.
    void setScreen(const ScreenTwips &screen);

    Beneath beneath() const { return m_beneath; }

    // The sheets: the picture that came in (the frozen screen, or the card),
    // the white board and the black board take turns in the image, each
    // with its own ink, notes and history. Shows the sheet of `beneath`
    // (White, Black, or Screen for the picture's) as it was left, or a
    // white or black one never shown as its bare colour; the one that
    // showed keeps what it has. Not in the middle of a figure (returns
    // false then). Every new picture and Cls end the
    // sheets but the one showing, whose notes stay on the board as the
    // program's rules keep them.
    bool showSheet(Beneath beneath);
    // What the sheets that do not show keep of the image, in bytes.
    qsizetype sheetBytes() const;
    // The one bound of everything the board keeps beside its image: every
    // sheet's history, what lies beneath its ink, and what a sheet that
    // does not show keeps of the image. The oldest steps go first,
    // whichever sheet's they are.
    const HistoryBudget &budget() const { return m_budget; }

    // A new picture for the monitor `screen` is about to go in, on a window
    // of `windowSize`: the image grows to the window, and nothing on it is
    // left to take back. Returns the picture's size in the image's device
    // pixels, computed with the program's rounding (see pictureSize()).
    QSize beginNewPicture(const ScreenTwips &screen, QSize windowSize);
    // The last new picture's size, logical pixels: the screen's pixel count,
    // or with no count to go by (0.5 twips per pixel or less) the window's.
    QSize pictureSize() const { return m_picture; }
    // The screen's copy went in: the board shows it beneath the ink.
    void showScreenCopy();
    // Cls: the usage card on black, nothing to take back.
    void cls();
    // A page kept earlier goes in as the picture, at the image's top left
    // (the rest cleared): the board shows it beneath the ink, with nothing
    // to take back.
    void showPage(const QImage &page);
    // Whether anything was drawn or written on the picture (and not all
    // taken back): only such a board is kept as a page.
    bool hasInk() const;
    // The lesson's page that the sheet showing was kept as (-1: none yet),
    // so that keeping it again replaces that page. Every sheet ends with
    // its own; page `index` gone from the lesson moves those after it up.
    int keptAs() const { return sheet().keptAs; }
    void setKeptAs(int page)
    {
        sheet().keptAs = page;
        sheet().changedSinceKept = page < 0;
    }
    // Whether anything was drawn, placed or taken back on the sheet that
    // shows since it was last kept as its page: a sheet kept and left as it
    // was need not be copied again.
    bool changedSinceKept() const { return sheet().changedSinceKept; }
    void pageGone(int index);
    void forgetPages();

    // The image cleared outside the last new picture only (where a new copy
    // did not reach).
    void clsOutsidePicture();

    // The pointer, as the window's events give it: button and modifier sums
    // (see gestures.h), twips; `held` whether any button stays down after
    // the event. A press and a release each end a step of the history.
    void press(int button, int shift, float x, float y, bool held);
    void move(int buttons, int shift, float x, float y, bool held);
    void release(int button, int shift, float x, float y, bool held);
    // A stylus's pressure (0 to 1) for the pointer's events from now on: the
    // pen's width follows it (see pressureWidth). Negative: none, the pen's
    // own width (a mouse).
    void setPressure(qreal pressure);
    // The stylus's eraser end is pressed at (x, y), moved and lifted: the
    // stroke is the eraser tool's, whatever tool the pen has.
    void eraserPress(float x, float y);
    void eraserMove(float x, float y);
    void eraserRelease(float x, float y);

    // Touch points, each by the id its events carry: each draws a freehand
    // stroke of its own beside the others and the pointer's gesture, and
    // each stroke is a step of the history of its own, in the order they
    // end (unless two cross while both go on, see BoardHistory). At most
    // kMaxTouches at once; a point beyond them draws nothing.
    static constexpr int kMaxTouches = 10;
    void touchBegin(int point, float x, float y);
    void touchMove(int point, float x, float y);
    void touchEnd(int point);
    // Every touch point was lifted or taken away.
    void touchesLost();
    qsizetype touches() const { return qsizetype(m_touches.size()); }
    // The keyboard went elsewhere: no key is held any more as far as the
    // board can tell. The window went away: no button either.
    void keysLost() { m_gestures.releaseKeys(); }
    void inputLost()
    {
        m_held = false;
        m_erasing = false;
        touchesLost();
        keysLost();
    }
    // A key went down or up: the gestures' chords may hold keys.
    void keyChanged(int qtKey, bool down) { m_gestures.keyChanged(qtKey, down); }

    // The tool a plain drag draws with (see Tool), from the next press on.
    void setTool(Tool tool) { m_gestures.setTool(tool); }
    Tool tool() const { return m_gestures.tool(); }

    // Erase all ink: the picture as it came in, notes aside, as one step
    // to take back; not in the middle of a figure (see undo()).
    void eraseAllInk();

    // Takes back and brings again a figure or a note; not in the middle of
    // a figure, where what it drew so far is not a step yet and a rubber
    // band must find the pixels it drew over unchanged.
    void undo();
    void redo();

    // The note editor at the last press point, or at (x, y).
    void openNoteEditor();
    void openNoteEditorAt(float x, float y);
    void removeAllNotes();

private:
    // One of the board's sheets.
    struct Sheet {
        Sheet(Canvas &canvas, BoardHistory::NoteHost host, HistoryBudget &budget, std::optional<QRgb> plain)
            : history(canvas, std::move(host), budget), pixels(plain)
        {
            beginUnderlay();
            // Within the board's one bound: all that the sheet keeps beside
            // the image itself.
            history.setHeldBeside([this] { return underlay.bytes() + pixels.bytes(); });
        }
        // What lies beneath starts anew: the picture in the image, or the
        // sheet's plain colour.
        void beginUnderlay()
        {
            if (pixels.plainColor())
                underlay.resetToColour(*pixels.plainColor());
            else
                underlay.reset();
        }
        BoardHistory history;
        SheetStore pixels;
        Underlay underlay;
        Notes::Shelf notes; // while another sheet shows
        bool painted = false; // the copy pen painted since the sheet began
        int keptAs = -1;      // the lesson's page that holds it, -1: none yet
        bool changedSinceKept = true;
    };
    enum SheetIndex { kPictureSheet, kWhiteSheet, kBlackSheet, kSheets };
    static int sheetIndex(Beneath beneath);
    Sheet &sheet() { return *m_sheets[size_t(m_shown)]; }
    const Sheet &sheet() const { return *m_sheets[size_t(m_shown)]; }
    // A new picture or Cls: the sheets that do not show go with their ink
    // and notes, and the one that shows becomes the picture's.
    void endSheets();
    void repaint(const QRegion &r) const;
    // A button, the stylus's eraser end or a finger is down: something is
    // being drawn that is no step yet.
    bool drawing() const { return m_held || m_erasing || !m_touches.empty(); }

    View m_view;
    Canvas m_canvas;
    Gestures m_gestures;
    HistoryBudget m_budget; // before the sheets, whose histories it bounds
    std::array<std::unique_ptr<Sheet>, kSheets> m_sheets;
    int m_shown = kPictureSheet;
    Notes *m_notes = nullptr;
    Beneath m_beneath = Beneath::Card;
    Beneath m_pictureBeneath = Beneath::Card; // the picture sheet's, while another shows
    QSize m_picture;        // the last new picture's, logical pixels
    QSize m_devicePicture;  // the same in device pixels
    bool m_held = false; // a button is down, as the last pointer event said
    bool m_erasing = false; // the stylus's eraser end is down
    Tool m_toolBeforeEraser = Tool::Pen; // the pen's tool, back when it is lifted
    struct Touch {
        int point;                      // as the events name it
        BoardHistory::StrokeId stroke; // as the gestures and the history do
    };
    std::vector<Touch> m_touches;
    BoardHistory::StrokeId m_lastStroke = BoardHistory::kPointer;
};
