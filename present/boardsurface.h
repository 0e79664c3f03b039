#pragma once
// Shows the board's pixels straight from the persistent image.
//
// On X11 the image lives in a shared-memory segment that the X server reads
// (BoardPresenter::allocate). A plain X child window over the board, unknown
// to Qt, is given each touched rectangle from there: no second copy of the
// screen in Qt's backing store, and a move costs what its figure covers.
// Notes and the note editor stay ordinary child widgets that Qt paints into
// the board's own window; the surface has holes (an X shape) where they are,
// and there the board paints its image through Qt as before, so Qt's part is
// as small as the notes. Pointer and keyboard pass through the surface to
// the board. On Wayland the presenter puts sub-surfaces over the board's
// own surface instead (present/waylandpresenter.h), around the same holes.
// Where this is not possible (another platform, no MIT-SHM or SHAPE, an
// image outside the shared memory) there is no surface and the board paints
// everything through Qt.

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QRegion>
#include <QSize>

class Canvas;
class BoardPresenter;
class QWidget;
class QWindow;

class BoardSurface : public QObject, public QAbstractNativeEventFilter
{
public:
    // A surface over `board`, or null where the platform does not allow one.
    static BoardSurface *create(QWidget *board, const Canvas &canvas, BoardPresenter &presenter);
    ~BoardSurface() override;

    // Whether the surface shows the image; false once presenting failed, and
    // then the board paints everything itself again; false too while the
    // board is painted elsewhere than on the screen (a grab of its look).
    bool isPresenting() const { return m_presenting && !m_grabbing; }
    // Whether anything has been shown yet.
    bool hasPresented() const { return m_presented; }

    // Where the board's child widgets are (logical pixels of the board): the
    // holes of the surface, which Qt paints.
    const QRegion &holes() const { return m_holes; }

    // What the surface shows instead of the board's image while it is set
    // (the zoomed view, see draw/boardview.h); null: the board's image. It
    // must come from the same presenter's allocate() and outlive its use.
    void setShown(const QImage *image) { m_shown = image; }
    const QImage &shown() const;

    // Shows a part of the image (logical pixels) soon: once per pass of the
    // event loop however often it is asked, as Qt's updates are.
    void update(const QRegion &logical);
    // Shows at once what update() was asked for so far.
    void flush();

    bool eventFilter(QObject *watched, QEvent *event) override;
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *result) override;

private:
    BoardSurface(QWidget *board, const Canvas &canvas, BoardPresenter &presenter);
    void watch(QWidget *widget);
    void updateHoles();
    void createWindow();
    void destroyWindow();
    void applyShape();
    void present();
    void fallBack();
    QRegion toDevice(const QRegion &logical) const;
    // What the presenter is given as the window: the X child window, or on
    // Wayland the board's QWindow.
    quintptr target() const;
    // On Wayland: the presenter's surfaces cover the whole board.
    bool covered() const;
    void giveBackClearedPages(const QRegion &painted);

    QWidget *m_board;
    const Canvas &m_canvas;
    const QImage *m_shown = nullptr;
    BoardPresenter &m_presenter;
    quint32 m_window = 0;
    quint32 m_parent = 0;
    QRegion m_holes;
    QRegion m_pending;       // logical
    QRegion m_pendingDevice; // exposed, in device pixels
    bool m_posted = false;
    bool m_presenting = true;
    bool m_presented = false;
    bool m_wayland = false; // the presenter covers the board itself (m_window only says it is shown)
    QWindow *m_boardWindow = nullptr; // on Wayland: the board's window, whose exposes are watched
    bool m_grabbing = false;          // the board paints itself elsewhere than on the screen
    bool m_updatesHeld = false;       // the board's updates are blocked while it hears of the keyboard
};
