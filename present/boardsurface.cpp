#include "present/boardsurface.h"

#include "draw/canvas.h"
#include "present/presenter.h"
#include "draw/colors.h"
#include "desktop/xcbconnection.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <QBackingStore>
#include <QPaintEvent>
#include <QPaintEngine>
#include <QPainter>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cmath>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Larger than any screen: the board's window clips it, so it never needs
// resizing with the board.
constexpr uint16_t kSurfaceSize = 32767;

// The part of `parent` its visible child widgets cover, in the board's
// coordinates (`offset` is `parent`'s position on the board), within `clip`.
// A widget that draws no background of its own (a page that only holds
// notes) counts through its children alone.
void collectChildren(const QWidget *parent, QPoint offset, QRect clip, QRegion &area)
{
    for (QObject *o : parent->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        if (!w || w->isWindow() || w->isHidden())
            continue;
        const QRect r = QRect(offset + w->pos(), w->size()) & clip;
        if (r.isEmpty())
            continue;
        if (!w->testAttribute(Qt::WA_NoSystemBackground))
            area += r;
        collectChildren(w, offset + w->pos(), r, area);
    }
}

} // namespace

BoardSurface *BoardSurface::create(QWidget *board, const Canvas &canvas, BoardPresenter &presenter)
{
    xcb_connection_t *c = xcbConnection();
    if (!board)
        return nullptr;
    // On Wayland the presenter makes the surfaces itself, over the board's.
    if (!c && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        if (!presenter.present(canvas.image(), QRegion(), 0, 0))
            return nullptr;
        auto *surface = new BoardSurface(board, canvas, presenter);
        surface->m_wayland = true;
        if (board->isVisible())
            surface->createWindow();
        return surface;
    }
    if (!c)
        return nullptr;
    const xcb_query_extension_reply_t *shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (!shape || !shape->present)
        return nullptr;
    // Without a window the presenter only says whether it could show the image.
    if (!presenter.present(canvas.image(), QRegion(), 0, 0))
        return nullptr;
    return new BoardSurface(board, canvas, presenter);
}

BoardSurface::BoardSurface(QWidget *board, const Canvas &canvas, BoardPresenter &presenter)
    : QObject(board)
    , m_board(board)
    , m_canvas(canvas)
    , m_presenter(presenter)
{
    watch(board);
    QCoreApplication::instance()->installNativeEventFilter(this);
    if (board->internalWinId() && xcbConnection())
        createWindow();
}

BoardSurface::~BoardSurface()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    destroyWindow();
}

void BoardSurface::watch(QWidget *widget)
{
    widget->installEventFilter(this);
    for (QObject *o : widget->children())
        if (auto *w = qobject_cast<QWidget *>(o); w && !w->isWindow())
            watch(w);
}

bool BoardSurface::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Expose && watched == m_boardWindow) {
        // Qt acknowledges each configure of the compositor's and exposes the
        // window; the acknowledgement takes effect with the surface's next
        // commit, which Qt makes only when it paints, and the board rarely
        // paints. Once Qt has handled the expose, the presenter commits.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_window && m_presenting && m_board->isVisible())
                    m_presenter.present(shown(), QRegion(), target(), 0);
            },
            Qt::QueuedConnection);
        return false;
    }
    if (event->type() == QEvent::Paint && watched == m_board && !m_grabbing) {
        // Painted somewhere else than the window (QWidget::grab(), which
        // takes the window's look): the board paints all of itself there,
        // the image included.
        QBackingStore *store = m_board->backingStore();
        QPaintDevice *target = nullptr;
        {
            QPainter probe(m_board);
            target = probe.paintEngine() ? probe.paintEngine()->paintDevice() : nullptr;
        }
        if (target && (!store || target != store->paintDevice())) {
            m_grabbing = true;
            QCoreApplication::sendEvent(m_board, event);
            m_grabbing = false;
            return true;
        }
        if (covered())
            giveBackClearedPages(static_cast<QPaintEvent *>(event)->region());
    }
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        // A widget repaints itself whole when it gains or loses the keyboard
        // (and the board's palette differs between active and inactive),
        // and each repaint while the compositor holds the last buffer takes a
        // fresh one and copies the last into it first: a screen's worth of
        // memory twice (see giveBackClearedPages()), for pixels
        // nobody sees: while the image covers the board, the board hears
        // these with its own updates blocked; its children as always.
        if (watched == m_board && covered() && m_board->isFullScreen() && !m_updatesHeld) {
            // Handled here, with the board's updates blocked meanwhile, and
            // unblocked without the update() that setUpdatesEnabled() adds.
            m_updatesHeld = true;
            const bool blocked = m_board->testAttribute(Qt::WA_UpdatesDisabled);
            m_board->setAttribute(Qt::WA_UpdatesDisabled, true);
            QCoreApplication::sendEvent(m_board, event);
            m_board->setAttribute(Qt::WA_UpdatesDisabled, blocked);
            m_updatesHeld = false;
            return true;
        }
        break;
    default:
        break;
    }
    switch (event->type()) {
    case QEvent::ChildAdded:
        if (auto *w = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()); w && !w->isWindow())
            watch(w);
        break;
    case QEvent::ChildRemoved:
        updateHoles();
        break;
    case QEvent::Show:
        if (watched == m_board && !m_window)
            createWindow();
        updateHoles();
        break;
    case QEvent::WinIdChange:
        if (watched == m_board) {
            destroyWindow();
            createWindow();
        }
        break;
    case QEvent::Hide:
        // Qt takes the board's Wayland surface down with it.
        if (watched == m_board && m_wayland) {
            destroyWindow();
            break;
        }
        [[fallthrough]];
    case QEvent::Move:
    case QEvent::Resize:
        if (watched != m_board)
            updateHoles();
        break;
    default:
        break;
    }
    return false;
}

void BoardSurface::createWindow()
{
    if (m_wayland) {
        // The presenter covers the board's surface at the next present.
        if (!m_presenting)
            return;
        m_window = 1;
        if (QWindow *w = m_board->windowHandle(); w && w != m_boardWindow) {
            if (m_boardWindow)
                m_boardWindow->removeEventFilter(this);
            m_boardWindow = w;
            w->installEventFilter(this);
        }
        m_holes = QRegion();
        applyShape();
        updateHoles();
        update(m_board->rect());
        return;
    }
    xcb_connection_t *c = xcbConnection();
    const auto parent = xcb_window_t(m_board->internalWinId());
    if (!c || !parent || !m_presenting)
        return;
    m_window = xcb_generate_id(c);
    m_parent = parent;
    // No background: what the window last showed stays until the image is
    // put there again, so nothing flashes.
    const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, parent, 0, 0, kSurfaceSize, kSurfaceSize, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK,
                      values);
    // An empty input shape: the pointer is in the board's window, with the
    // board's cursor, wherever the surface shows.
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, m_window, 0, 0, 0,
                         nullptr);
    m_holes = QRegion();
    applyShape();
    updateHoles();
    xcb_map_window(c, m_window);
    xcb_flush(c);
}

void BoardSurface::destroyWindow()
{
    if (m_wayland) {
        if (m_window)
            m_presenter.windowHidden(target());
        m_window = 0;
        return;
    }
    xcb_connection_t *c = xcbConnection();
    if (m_window && c) {
        xcb_destroy_window(c, m_window);
        xcb_flush(c);
    }
    m_window = 0;
    m_parent = 0;
}

QRegion BoardSurface::toDevice(const QRegion &logical) const
{
    // Whole device pixels covering each rectangle, as the board paints them.
    const qreal dpr = m_canvas.devicePixelRatio();
    if (dpr == 1)
        return logical;
    QRegion device;
    for (const QRect &r : logical) {
        const int x0 = int(std::floor(r.x() * dpr)), y0 = int(std::floor(r.y() * dpr));
        const int x1 = int(std::ceil((r.x() + r.width()) * dpr)), y1 = int(std::ceil((r.y() + r.height()) * dpr));
        device += QRect(x0, y0, x1 - x0, y1 - y0);
    }
    return device;
}

void BoardSurface::updateHoles()
{
    QRegion now;
    collectChildren(m_board, QPoint(0, 0), m_board->rect(), now);
    if (now == m_holes)
        return;
    const QRegion closed = m_holes - now;
    m_holes = now;
    applyShape();
    // The server shows the board's window in the new holes and tells Qt to
    // paint there; where holes closed, the surface shows the image again.
    if (!closed.isEmpty())
        update(closed);
}

bool BoardSurface::covered() const
{
    return m_wayland && m_window && m_presenting && m_presented && m_holes.isEmpty();
}

void BoardSurface::giveBackClearedPages(const QRegion &painted)
{
    // Qt's backing store on Wayland clears every pixel it is about to paint
    // to transparent black, and the board is painted whole whenever it
    // shows or changes size: a screen's worth of memory, all zero, under
    // sub-surfaces that hide it. Where the board paints nothing of its own
    // (no holes) and the paint covers it, those pages go back to the
    // system; they read as the same zeros for Qt and the compositor.
    if (!(QRegion(m_board->rect()) - painted).isEmpty())
        return;
    QBackingStore *store = m_board->backingStore();
    QPaintDevice *device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return;
    const auto *image = static_cast<const QImage *>(device);
    if (!image->hasAlphaChannel() || image->size() != (m_board->size() * m_board->devicePixelRatio()))
        return;
    const auto page = quintptr(sysconf(_SC_PAGESIZE));
    const auto begin = (quintptr(image->constBits()) + page - 1) / page * page;
    const auto end = (quintptr(image->constBits()) + quintptr(image->sizeInBytes())) / page * page;
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_REMOVE);
}

quintptr BoardSurface::target() const
{
    // On Wayland the presenter finds the board's surface through its QWindow.
    return m_wayland ? quintptr(m_board->windowHandle()) : quintptr(m_window);
}

void BoardSurface::applyShape()
{
    if (m_wayland) {
        m_presenter.setHoles(target(), toDevice(m_holes));
        // The tiles around the holes are made anew, and shown whole.
        if (m_window)
            update(m_board->rect());
        return;
    }
    xcb_connection_t *c = xcbConnection();
    if (!c || !m_window)
        return;
    if (m_holes.isEmpty()) {
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, m_window, 0, 0, XCB_NONE);
    } else {
        const QRegion shown = QRegion(0, 0, kSurfaceSize, kSurfaceSize) - toDevice(m_holes);
        std::vector<xcb_rectangle_t> rects;
        rects.reserve(size_t(shown.rectCount()));
        for (const QRect &r : shown)
            rects.push_back({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, m_window, 0, 0,
                             uint32_t(rects.size()), rects.data());
    }
    xcb_flush(c);
}

void BoardSurface::update(const QRegion &logical)
{
    if (!m_presenting || logical.isEmpty())
        return;
    m_pending += logical;
    if (!m_posted) {
        m_posted = true;
        QMetaObject::invokeMethod(this, &BoardSurface::present, Qt::QueuedConnection);
    }
}

const QImage &BoardSurface::shown() const
{
    return m_shown ? *m_shown : m_canvas.image();
}

void BoardSurface::flush()
{
    if (m_posted)
        present();
}

void BoardSurface::present()
{
    m_posted = false;
    const QRegion device = m_pendingDevice + toDevice(m_pending - m_holes);
    m_pending = QRegion();
    m_pendingDevice = QRegion();
    if (!m_presenting || !m_window || device.isEmpty() || !m_board->isVisible())
        return;
    if (m_presenter.present(shown(), device, target(), colorFromBgr(m_canvas.backColor()).rgb()))
        m_presented = true;
    else
        fallBack();
}

void BoardSurface::fallBack()
{
    m_presenting = false;
    destroyWindow();
    m_board->update();
}

bool BoardSurface::nativeEventFilter(const QByteArray &type, void *message, qintptr *)
{
    if (!m_window || type != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_EXPOSE)
        return false;
    const auto *expose = reinterpret_cast<const xcb_expose_event_t *>(event);
    if (expose->window != m_window)
        return false;
    m_pendingDevice += QRect(expose->x, expose->y, expose->width, expose->height);
    // The last of a series: show it all at once.
    if (expose->count == 0)
        present();
    return true;
}
