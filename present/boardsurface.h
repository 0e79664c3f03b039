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
// the board. Where this is not possible (another platform, no MIT-SHM or
// SHAPE, an image outside the segment) there is no surface and the board
// paints everything through Qt.

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QRegion>

class Canvas;
class BoardPresenter;
class QWidget;

class BoardSurface : public QObject, public QAbstractNativeEventFilter
{
public:
    // A surface over `board`, or null where the platform does not allow one.
    static BoardSurface *create(QWidget *board, const Canvas &canvas, BoardPresenter &presenter);
    ~BoardSurface() override;

    // Whether the surface shows the image; false once presenting failed, and
    // then the board paints everything itself again.
    bool isPresenting() const { return m_presenting; }
    // Whether anything has been shown yet.
    bool hasPresented() const { return m_presented; }

    // Where the board's child widgets are (logical pixels of the board): the
    // holes of the surface, which Qt paints.
    const QRegion &holes() const { return m_holes; }

    // Shows a part of the image (logical pixels) soon: once per pass of the
    // event loop however often it is asked, as Qt's updates are.
    void update(const QRegion &logical);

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

    QWidget *m_board;
    const Canvas &m_canvas;
    BoardPresenter &m_presenter;
    quint32 m_window = 0;
    quint32 m_parent = 0;
    QRegion m_holes;
    QRegion m_pending;       // logical
    QRegion m_pendingDevice; // exposed, in device pixels
    bool m_posted = false;
    bool m_presenting = true;
    bool m_presented = false;
};
