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
#include "draw/canvas.h"
#include "draw/history.h"
#include "draw/underlay.h"

#include <QRegion>
#include <QSize>
#include <QString>
#include <functional>

class Notes;
struct ScreenTwips;

// What the board shows beneath the ink. A kind of board to come (a white or
// a black board, a page kept from earlier) is another value here, with what
// puts its picture in the image beside showScreenCopy(); the eraser gives
// back whatever picture a new one put in (a plain colour tells the underlay
// so, which then keeps nothing).
enum class Beneath {
    Card,   // docked, or cleared: the usage card on black (Cls)
    Screen, // a frozen copy of the screen
};

class Board
{
public:
    // How the board reaches the window that shows it. Either may be unset.
    struct View {
        std::function<void(const QRegion &)> repaint; // logical pixels of the image that changed
        std::function<void(const QString &)> message; // modal, returns when closed
    };

    explicit Board(View view = {});
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    Canvas &canvas() { return m_canvas; }
    const Canvas &canvas() const { return m_canvas; }
    BoardHistory &history() { return m_history; }
    // What lay beneath the ink when the picture came in, kept where ink
    // has covered it since.
    const Underlay &underlay() const { return m_underlay; }
    Gestures &gestures() { return m_gestures; }

    // The notes, the window's children; their placing becomes a step of the
    // history. Set once, before the first note.
    void setNotes(Notes *notes);

    // The metrics of the monitor the board is on now.
    void setScreen(const ScreenTwips &screen);

    Beneath beneath() const { return m_beneath; }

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
    // The image cleared outside the last new picture only (where a new copy
    // did not reach).
    void clsOutsidePicture();

    // The pointer, as the window's events give it: button and modifier sums
    // (see gestures.h), twips; `held` whether any button stays down after
    // the event. A press and a release each end a step of the history.
    void press(int button, int shift, float x, float y, bool held);
    void move(int buttons, int shift, float x, float y, bool held);
    void release(int button, int shift, float x, float y, bool held);
    // The keyboard went elsewhere: no key is held any more as far as the
    // board can tell. The window went away: no button either.
    void keysLost() { m_gestures.releaseKeys(); }
    void inputLost()
    {
        m_held = false;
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

    // The note editor at the last press point.
    void openNoteEditor();
    void removeAllNotes();

private:
    void repaint(const QRegion &r) const;

    View m_view;
    Underlay m_underlay;
    Canvas m_canvas;
    Gestures m_gestures;
    BoardHistory m_history;
    Notes *m_notes = nullptr;
    Beneath m_beneath = Beneath::Card;
    QSize m_picture;        // the last new picture's, logical pixels
    QSize m_devicePicture;  // the same in device pixels
    bool m_held = false; // a button is down, as the last pointer event said
};
