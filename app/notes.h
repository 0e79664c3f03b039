#pragma once
// Text notes: the one-line note editor Text1 and the notes it leaves on the
// board, the label array label1 whose element 0 is the hidden template.
//
// Notes are child widgets above the board image, not pixels in it, so later
// strokes pass beneath them and a new snapshot leaves them in place.
//
// The notes keep their own count, in Module1::notecount (the program's
// rules read it there), and are its only writer. Each placed note gets an
// id and is announced by placed(); what takes notes back (the board's
// history) names them by that id and never holds a widget.

#include <QFont>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <cstdint>

class QLabel;
class QLineEdit;
class QWidget;

class Notes : public QObject
{
    Q_OBJECT
public:
    // The most notes and editor characters there can be (16-bit indexes).
    static constexpr int kMaxNotes = 32767;
    static constexpr int kMaxChars = 32767;

    // `board` is the window the editor and the notes belong to;
    // `twipsPerPixel` converts the press point to pixels; `editorKeys`
    // filters the editor's events. Nothing is made yet: see prepare().
    Notes(QWidget *board, float twipsPerPixelX, float twipsPerPixelY, QObject *editorKeys);

    // Makes the editor and the template and loads the note fonts, once, as
    // start() leaves them. Finding and loading the fonts is a good part of
    // the program's start, so the card shows first and this follows from
    // the event loop; every use below makes them first if it has not run.
    void prepare();
    bool isPrepared() const { return Text1 != nullptr; }

    void setTwipsPerPixel(float x, float y) { m_tppX = x; m_tppY = y; }

    // Start: empty the editor (which restyles it), empty the template's
    // caption, hide both. Before prepare() there is nothing to empty yet.
    void start();

    void OpenNoteEditor(float clickx, float clicky);
    void RemoveAllNotes();

    using NoteId = quint64;
    // The notes placed and not taken back.
    int32_t count() const;
    // Taking the note `id` back, while it is the newest on the board: it is
    // hidden and no longer counted, and comes back as the newest with
    // putBack. Each says whether the note was there to move.
    bool takeBack(NoteId id);
    bool putBack(NoteId id);
    // Nobody will put `id` back: a note taken back goes for good.
    void forget(NoteId id);

    // The notes of a board that another board has replaced for a while
    // (see Board's sheets): hidden, out of label1 and of the count, with
    // those taken back that may still be put back.
    struct Shelf {
        QList<QLabel *> labels; // what label1[1..] held
        QList<QWidget *> pages;
        QHash<NoteId, QPointer<QLabel>> byId;
        int32_t count = 0;
    };
    // Takes every note off the board into a shelf: none is left shown or
    // counted, as after RemoveAllNotes, but nothing is deleted.
    Shelf stow();
    // Puts the notes of `shelf` back on the board, shown and counted as
    // they were, in place of those it has now, which go.
    void unstow(Shelf &&shelf);
    // Deletes the notes of `shelf`.
    static void discard(Shelf &shelf);

    // Where the board shows on the screen: its logical pixel p at
    // p * scale - shift (zoomed, see draw/boardview.h). The editor opens, and
    // stays while it is open, where its click shows, its text `scale` times
    // larger; the note it leaves has the click's place and the editor's
    // style on the board itself.
    void setView(double scale, QPointF shift);
    // While the board shows through its view (zoomed, lit), the view draws
    // the notes where they show and their widgets leave the screen: false
    // hides their pages. They stay the board's notes all the same: counted,
    // taken back and kept with the board.
    void setPagesShown(bool shown);
    // The pages of notes that setPagesShown() took off the screen; empty
    // while they show.
    QList<QWidget *> hiddenPages() const;

    // The editor's key press (character code): Enter places a note.
    // Returns false when a note had to be refused (the limit is reached).
    bool keyPress(int charCode);

    QLineEdit *Text1 = nullptr;
    // label1[0] is the template; label1[1..notecount] are the notes.
    QList<QLabel *> label1;

signals:
    // A note was placed, the newest on the board.
    void placed(quint64 id);
    // Notes came onto the board or went from it, within `area` (the
    // board's logical pixels).
    void changed(const QRect &area);

private:
    void restyle();
    // The editor at the place on the screen of its click, and its text at
    // the view's scale.
    void placeEditor();
    QRect notesArea() const;
    QWidget *pageFor(int32_t index);

    // Notes live on transparent pages of a few hundred each that cover the
    // board: Qt paints sibling widgets recursively, one level per sibling,
    // so tens of thousands of notes side by side would overflow the stack.
    static constexpr int kNotesPerPage = 128;
    QList<QWidget *> m_pages;
    // Every note that may still be taken back or put back, by id; those
    // taken back are hidden and out of label1.
    QHash<NoteId, QPointer<QLabel>> m_byId;
    NoteId m_lastId = 0;
    // The editor's click on the board (logical pixels) and the style of its
    // last text change, which the note takes; the editor itself shows them
    // through the view.
    QPoint m_editorAt;
    QFont m_noteFont;
    double m_scale = 1;
    QPointF m_shift;
    bool m_pagesShown = true;

    QWidget *m_board;
    QObject *m_editorKeys;
    float m_tppX;
    float m_tppY;
};
