#pragma once
// Form1, the main window: the view of the board (see app/board.h), docked
// as the usage card or full screen.
//
// The window's mode is not stored: it counts as full screen exactly when its
// size in twips equals the screen's. Pointer events go to the board, key
// events to the keyboard commands (the table in keycommands.cpp), and the
// double-click either shows the board with the screen frozen into it or
// opens the note editor.

#include "app/board.h"
#include "app/commandline.h"
#include "app/keycommands.h"
#include "draw/boardview.h"
#include "draw/twips.h"

#include <QCursor>
#include <QDate>
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "capture/questionnotice.h"
#include "capture/screensource.h"
#include "options/formoptions.h"

namespace Lesson {
class Keeper;
}
class BoardPresenter;
class BoardSurface;
class Freeze;
class HelpOverlay;
class Notes;
class Palette;
class QLabel;
class QKeyEvent;
class PenCircle;
class QMessageBox;
class QPainter;
class QScreen;
class QTabletEvent;
class QTouchEvent;
class QTimer;
class QWheelEvent;

class Form1 : public QWidget
{
    Q_OBJECT
public:
    // The board copies the screen from `source`; null takes the best the
    // platform offers (and shows the board's image the best way it can).
    explicit Form1(std::unique_ptr<ScreenSource> source = nullptr);
    ~Form1() override;

    // The metrics now, in twips, and the place on the desktop of the
    // monitor the window belongs to: the primary one, where the card docks,
    // or the board's own monitor while the board is up.
    ScreenTwips screenTwips() const;

    // Window geometry in twips.
    float leftTwips() const;
    float topTwips() const;
    float widthTwips() const;
    float heightTwips() const;

    // The mode test of the double-click.
    bool onBoard() const;

    void DblClick();
    void DockWindow();
    // Shows the board on `monitor` (null: the card's own) with that
    // monitor's screen frozen into it: the two steps placeBoard() and the
    // freeze, put together. With `sheet` White or Black the board comes up
    // on that sheet, the frozen screen beneath it for W or K to go back to.
    void EnterFullScreen(QScreen *monitor = nullptr, Beneath sheet = Beneath::Screen);
    // Freezes the screen into the board where the window is now (the
    // clear key's snapshot); false when no copy could be made.
    bool TakeSnapshot();
    void Cls();

    // KeyDown of the window: sees every key before the focused control and
    // never takes one from it. Runs the commands of the table that act on
    // a key whatever the modifiers.
    void KeyDown(int keyCode);

    void OpenNoteEditor();
    void RemoveAllNotes();

    // The commands of the table that a chord selects: take back (Ctrl+Z)
    // and bring again (Ctrl+Y, Ctrl+Shift+Z) a figure or a note, keep the
    // board as a PNG (Ctrl+S), copy it (Ctrl+C). Returns whether the key was
    // one of them; it then goes no further.
    bool boardShortcut(const QKeyEvent &event, bool editorHasKeys);
    void Undo();
    void Redo();
    // W and K: the white board and the black board, each with its own ink
    // and notes; the same key again goes back to the frozen screen. Docked,
    // the board comes up on that sheet.
    void whiteBoard();
    void blackBoard();
    // E: the eraser, or the pen again; Delete: erase all ink (notes stay).
    void toggleEraser();
    void eraseAllInk();
    void SaveBoard();
    void CopyBoard();
    // The view's commands: zoom in and out around the pointer (+ / =, -,
    // Ctrl+Alt+wheel), back to the board as it is (0), the laser pointer
    // (Ctrl+L) and the spotlight (S), each key again turns it off.
    void ZoomIn();
    void ZoomOut();
    void ZoomReset();
    void ToggleLaser();
    void ToggleSpotlight();
    // Zooms to `level` at once, around the pointer (a start's --zoom).
    void ZoomTo(double level);
    // What shows instead of the board's image while zoomed, lit or pointed
    // at (see draw/boardview.h).
    const BoardView &view() const { return m_view; }
    // The board point (logical pixels) under the window's point `logical`.
    QPointF boardPoint(QPointF logical) const;

    // What the board says for a moment in its corner (empty when nothing).
    QString noticeText() const;
    // N: the numbered steps take the plain drag's place; again, the pen.
    void ToggleSteps();
    // F1, ?: every key and gesture over the board until the next key or
    // click, which does nothing else. Docked, the board comes up first: the
    // card is too small to read it on.
    void ShowHelp();
    // The help as it shows now; null before it was first shown.
    const HelpOverlay *help() const { return m_help; }
    bool helpShown() const;

    // The lesson (see app/lesson.h): today's pages.
    Lesson::Keeper &lesson();
    // Keeps the board as it shows, with its notes, as a page of today's
    // lesson, if anything was drawn or written on it; a kept page shown
    // again and drawn on is kept anew in its place. The index of the page,
    // or -1 when there was nothing to keep. The board stays as it is.
    int keepBoard();
    // PageUp and PageDown: the board as it is is kept, and the lesson's page
    // before (or after) it shows in its place, to be drawn on again.
    void PreviousPage();
    void NextPage();
    // Shows page `index` of today's lesson on the board.
    bool openPage(int index);
    // The page the board shows, -1 for a board that is no kept page (yet).
    int pageShown() const { return m_board.keptAs(); }
    // Ctrl+P: a list of today's pages over the board; choosing one opens it.
    void ListPages();
    // Ctrl+Shift+S: today's lesson as one PDF in the pictures folder.
    void ExportLesson();

    Board &board() { return m_board; }
    // The notes with their editor and template made (see Notes::prepare).
    Notes &notes();
    formoptions *options() const { return m_options; }

    // Repaints a rectangle of the board (logical pixels).
    void invalidate(const QRegion &r);

    // Requests from outside the window: a later start of the program, the
    // session bus. Each does what the user's own gesture does, once the
    // window is free for it; inside a snapshot (the window hidden while
    // events are handled) or under a modal box, it waits and comes back.
    // Show: the card, or the board, comes up. Board: freezes the named
    // monitor, or with no name the one under the pointer; while the board is
    // up, nothing, unless it is up on another monitor than the one named:
    // then it is put away and that monitor frozen. Dock: Esc.
    void request(const CommandLine::Request &request);
    // The monitor of that name (as `xrandr --listmonitors` gives it), null
    // if there is none; and the names of all of them.
    static QScreen *monitorNamed(const QString &name);
    static QStringList monitorNames();

    // What the board does while the desktop asks the user whether the
    // program may copy the screen (see capture/questionnotice.h).
    QuestionNotice questionNotice();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void tabletEvent(QTabletEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    // Ctrl+wheel changes the pen's width; the wheel does nothing else here.
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Shows (a text) or takes away (empty) the notice of an open permission
    // question; taking it away, says where it was (see QuestionNotice).
    QRect showQuestionNotice(const QString &text);
    void load();
    // Puts the window over the whole of `monitor` as the board, in the
    // full-screen state; it shows whatever the image holds.
    void placeBoard(QScreen *monitor);
    // Brings the window back with the board, after a freeze.
    void showBoard();
    // Hides the window, lets `whileHidden` (may be empty) put it in place,
    // and copies the screen into the board; says so when the copy failed.
    // Whether the screen was copied.
    bool freezeScreen(const std::function<void()> &whileHidden);
    // After a copy: says so when it failed, and has the board drawn anew.
    bool snapshotTaken(bool copied);
    // Begins a new picture on the board, as large as the window, and says
    // which area of the desktop (device pixels) goes into it.
    QRect beginNewPicture();
    void prepareBoard();
    bool presenting() const;
    void openOptions();
    // W or K: to that sheet, or from it back to the frozen screen.
    void toggleSheet(Beneath sheet);
    // The board is about to leave the sheet that shows for another: the
    // window shows it still, notes and all, as boardPicture() takes it.
    void leavingSheet(Beneath sheet);
    // The inks at a key: the opaque pen, or with the highlighter, in a
    // colour (&H00BBGGRR), with the pen tool for plain drags.
    template <int32_t Colour, bool Highlighter>
    void chooseInk();
    void chooseInk(int32_t colour, bool highlighter);
    // The width of the ink in use, a step up or down (Ctrl+Up, Ctrl+Down).
    void widerPen();
    void narrowerPen();
    // The width `steps` notches of the width keys on (see PenWidth::stepped),
    // shown by a circle at `at` (the board's pixels).
    void stepPenWidth(int steps, QPoint at);
    // Ctrl and the wheel: the width by notches; false for any other chord.
    bool penWheel(QWheelEvent *event);
    void clearBoard();
    void dock();
    // The palette for touch, each of its buttons running what its key runs.
    void makePalette();
    void followScreens();
    void screensChanged();
    // Each point of a touch screen draws on the board; on the card and on
    // the palette they go as the mouse events Qt makes of them. Whether it
    // took the event.
    bool touched(QTouchEvent *event);
    // The mouse is used: the palette for touch goes.
    void mouseUsed(const QMouseEvent &event);
    // The fingers on the board. Two that go down at once may be a pinch:
    // their strokes wait until they either move toward or away from each
    // other (the pinch zooms, nothing is drawn) or one goes far otherwise
    // (each draws what it went through so far, and on). A finger alone
    // waits as long as a second could still come.
    struct Finger {
        int id;
        QPointF start, at; // window, logical pixels
        quint64 down;      // ms
        std::vector<QPointF> held; // where it went, not drawn yet
        bool drawing;
        bool ignored; // down during a pinch
    };
    static constexpr int kPinchStartMs = 150; // the two go down within this
    static constexpr qreal kPinchApart = 30;  // the distance between them changes by this
    static constexpr qreal kPinchAlong = 0.8; // each goes this much along the line between them (37 degrees)
    static constexpr qreal kStillReach = 12;  // or no further than this
    static constexpr qreal kDrawingReach = 48; // a finger that went this far draws
    void fingerDown(int id, QPointF at, quint64 time);
    void fingerMoved(Finger &finger, QPointF at, quint64 time);
    void fingerDraws(Finger &finger);
    void fingerUp(int id);
    void fingersLost();
    void fingersLifted();
    void startPinch();
    void pinchMoved();
    std::vector<Finger> m_fingers;
    // The zoom at the pinch's start, with the fingers' distance then.
    struct Pinch {
        bool on = false;
        qreal distance = 1;
        double level = 1;
    } m_pinch;
    // A tap (one finger down and up again where it went down) at `at`, in
    // logical pixels; two close together in time and place are a double tap.
    void tapped(QPointF at, quint64 time);
    void watchAlt(const QKeyEvent &event);
    // Lets go of the pointer held for Alt, if it is held.
    void releaseAltGrab();
    // A key press while the help shows puts it away and goes no further
    // (true); a modifier alone leaves it, for the chord that follows.
    bool keyClosesHelp(QKeyEvent &event);
    // The pointer for the tool chosen: the program's own for the pen, a
    // circle of the eraser's size for the eraser.
    void showPointer();
    QImage boardPicture() const;
    void showNotice(const QString &text);
    // The view: made current and shown where it changed, or dropped once
    // nothing is on; the pointer told to it; one tick of its animation.
    void updateView();
    void showView(const QRegion &device);
    void viewPointer(QPointF logical);
    void viewTick();
    void prepareView();
    // Everything back to the board's own image: level 1, no spotlight, no laser.
    void resetView();
    // The notes as the view shows the board: drawn into it (their widgets
    // off the screen) while it shows, the editor where its click shows.
    void viewNotes();
    void paintNotes(QPainter &painter, const QRect &board);
    // On a large screen the view's image is made while the board is up,
    // a piece per pass of the event loop, and kept a while after a zoom,
    // so that no zoom's first frame waits for fresh memory.
    void makeViewAhead();
    void makeViewPiece();
    void keepViewAWhile();
    void releaseView();
    bool busyForRequests() const;
    void runRequests();
    // A row of the keyboard commands' table. A new row leaves `when` as it
    // is: it runs only while no note is being typed.
    struct Command {
        KeyChord chord;
        void (Form1::*action)();
        unsigned when = KeyCommand::kAnyMode;
    };
    static const Command kCommands[];
    // Runs the KeyDown commands of `keyCode`; `editorHasKeys`: the key goes
    // to the note editor.
    void keyDown(int keyCode, bool editorHasKeys);
    // Whether a command of the table may run now.
    bool mayRun(unsigned when, bool editorHasKeys) const;
    float toTwipsX(qreal px) const { return float(px) * m_board.canvas().twipsPerPixelX(); }
    float toTwipsY(qreal px) const { return float(px) * m_board.canvas().twipsPerPixelY(); }

    std::unique_ptr<ScreenSource> m_source;
    std::unique_ptr<BoardPresenter> m_presenter; // null where Qt paints the image
    std::unique_ptr<Freeze> m_freeze;
    QMessageBox *m_questionBox = nullptr; // the desktop's permission question is open
    Board m_board;
    Notes *m_notes = nullptr;
    Palette *m_palette = nullptr; // shown while a touch screen or a stylus is used
    QLabel *m_notice = nullptr;
    QTimer *m_noticeTimer = nullptr;
    HelpOverlay *m_help = nullptr;
    // The click that put the help away: the rest of it (its moves, its
    // release, the double-click it may begin) does nothing.
    bool m_helpClick = false;
    bool m_helpDouble = false;
    PenCircle *m_penCircle = nullptr; // the pen's size while the width keys change it
    int m_wheelAngle = 0;             // Ctrl+wheel turned less than a notch so far (1/8 degree)
    BoardSurface *m_surface = nullptr; // shows the image on X11; null where Qt paints it
    QPointer<formoptions> m_options;
    // The pen's colour and width as the board's keys last chose them.
    std::optional<int32_t> m_keyColour;
    std::optional<int16_t> m_keyWidth;
    QPointer<QScreen> m_boardScreen; // the monitor frozen into the board, while it is up
    QCursor m_pointer;
    int m_eraserPointerSize = 0; // the eraser's diameter the pointer shows, 0 for none
    bool m_boardPrepared = false;
    int m_prepareWaits = 0; // for the card to show before the board is prepared
    bool m_altGrab = false; // the pointer is held for an Alt + drag
    Lesson::Keeper *m_lesson = nullptr; // made at the first page of the day
    QDate m_lessonDay;
    void turnPage(int step);
    void pageGone(int index);
    BoardView m_view;
    bool m_viewShown = false; // the view image shows instead of the board's
    QTimer *m_viewTimer = nullptr;
    QTimer *m_viewAhead = nullptr;   // makes the view's image, a piece at a time
    QTimer *m_viewRelease = nullptr; // lets the unused image go
    QElapsedTimer m_clock;
    // A finger alone on the board that has not moved yet, and the last tap.
    struct Tap {
        int point = -1;
        QPointF at;
        quint64 time = 0;
    };
    Tap m_tapping;
    Tap m_lastTap;
    // Requests from outside, waiting for the window to be free.
    std::deque<CommandLine::Request> m_requests;
    QTimer *m_requestTimer = nullptr;
};

// Button and modifier sums (1/2/4) of Qt's flags.
int buttonSum(Qt::MouseButtons buttons);
int shiftSum(Qt::KeyboardModifiers modifiers);
// Whether a touch of these diameters (logical pixels, at `dotsPerInch`) is
// much larger than a finger's: a hand resting on the screen.
bool isPalm(QSizeF diameters, qreal dotsPerInch);
