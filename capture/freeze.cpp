#include "capture/freeze.h"

#include "desktop/inputhold.h"
#include "desktop/x11window.h"
#include "capture/compositorcopy.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// How long a compositor may still show a hidden window in a copy.
constexpr int kLeaveWaitMs = 600;

class FrameGone final : public GoneTest
{
public:
    explicit FrameGone(QWidget *window) : m_window(window) {}
    void beforeHide(bool) override { m_frame = X11Window::frameOf(m_window); }
    // Under a window manager the frame goes a moment later than the window;
    // on a busy machine i3 may take most of a second to take it down, and
    // until then its black background would go into the snapshot.
    void afterHide(bool hidden) override
    {
        if (hidden)
            X11Window::waitUntilOffScreen(m_window, 1000, m_frame);
    }

private:
    QWidget *m_window;
    quint32 m_frame = 0;
};

// Waits, bounded, until the screen in `area` no longer shows `shown`:
// Changed with the new look in `now`, Unchanged when the time ran out, or
// Unsettled when no copy could be taken. The scratch holds the last look.
Settled waitForChange(ScreenSource &source, QImage &scratch, const QRect &area, const QRegion &ignore, quint64 shown,
                      int timeoutMs, quint64 *now)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const std::optional<quint64> look = screenFingerprint(source, scratch, area, ignore);
        if (!look)
            return Settled::Unsettled;
        if (*look != shown) {
            *now = *look;
            return Settled::Changed;
        }
        if (clock.elapsed() >= timeoutMs)
            return Settled::Unchanged;
        QThread::msleep(1);
    }
}

// Two independent sums of the pixels of an image's top-left `w` columns, one
// of them weighted, added up a band of rows at a time: cheap enough for a
// whole 4K screen per frame, and a fade changes them at every step.
struct PixelSums {
    quint64 sum = 0;
    quint64 weighted = 0;

    void addRows(const QImage &image, int from, int to, int w)
    {
        for (int y = from; y < to; ++y) {
            const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            quint64 rowSum = 0, rowWeighted = 0;
            int x = 0;
#ifdef __SSE2__
            // Four pixels at a time, each product and sum in a 64-bit lane
            // (the compiler does not do this by itself at -O2): the same
            // figures, in less than half the time.
            const __m128i colour = _mm_set1_epi32(0xffffff);
            const __m128i low = _mm_set_epi32(0, -1, 0, -1);
            const __m128i four = _mm_set1_epi32(4);
            __m128i weight = _mm_set_epi32(4, 3, 2, 1);
            __m128i sums = _mm_setzero_si128(), products = _mm_setzero_si128();
            for (; x + 4 <= w; x += 4) {
                const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x)), colour);
                const __m128i odd = _mm_srli_epi64(v, 32);
                sums = _mm_add_epi64(sums, _mm_add_epi64(_mm_and_si128(v, low), odd));
                products = _mm_add_epi64(products, _mm_mul_epu32(v, weight));
                products = _mm_add_epi64(products, _mm_mul_epu32(odd, _mm_srli_epi64(weight, 32)));
                weight = _mm_add_epi32(weight, four);
            }
            alignas(16) quint64 lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i *>(lanes), sums);
            _mm_store_si128(reinterpret_cast<__m128i *>(lanes + 2), products);
            rowSum = lanes[0] + lanes[1];
            rowWeighted = lanes[2] + lanes[3];
#endif
            for (; x < w; ++x) {
                const quint64 v = row[x] & 0xffffffu;
                rowSum += v;
                rowWeighted += v * quint64(x + 1);
            }
            sum += rowSum;
            weighted = weighted * 0x100000001b3ull + rowWeighted;
        }
    }

    quint64 fingerprint() const { return sum * 0x9e3779b97f4a7c15ull ^ weighted; }
};

quint64 pixelFingerprint(const QImage &image, int w, int h)
{
    PixelSums sums;
    sums.addRows(image, 0, h, w);
    return sums.fingerprint();
}

class CompositorSettle final : public QObject, public GoneTest
{
public:
    CompositorSettle(const FreezeHost &host, ScreenSource &source) : m_host(host), m_source(source)
    {
        m_host.window->installEventFilter(this);
        m_looking.setInterval(0);
        connect(&m_looking, &QTimer::timeout, this, &CompositorSettle::lookFurther);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_host.window && event->type() == QEvent::Show)
            m_shownAt.start();
        return false;
    }

    void beforeHide(bool mayStay) override
    {
        // A compositing manager keeps showing the window for a frame or a
        // fade after it is unmapped, so the screen's own pixels are the only
        // sure sign that it has gone: note what the screen shows of it (and
        // of a shadow round it) now.
        m_shown.reset();
        m_inPlace = false;
        m_unchanged = false;
        m_changedTo.reset();
        m_drawnOnCopy.reset();
        m_lastLook.reset();
        const quint32 compositor = X11Window::compositorOf(m_host.window);
        if (!compositor)
            return;
        // What was learnt of one compositor says nothing of the next.
        if (compositor != m_compositor) {
            m_compositor = compositor;
            m_slowestLeaveMs = -1;
            m_copyLook.reset();
        }
        const QRect around = m_host.window->frameGeometry().adjusted(-32, -32, 32, 32);
        m_area = toDevice(around) & m_host.deviceArea();
        // The program's other windows over it (the options dialog), with a
        // margin for a shadow, are no part of it: a window manager redraws
        // the dialog's frame when the board takes the keyboard, and that is
        // no sign that the board has left.
        m_ignore = QRegion();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != m_host.window && w->isVisible() && !w->isMinimized())
                m_ignore += toDevice(w->frameGeometry().adjusted(-48, -48, 48, 48));
        // The screen's pixels there now; the window leaves the picture as
        // soon as they are in, and their fingerprint is summed while the
        // compositor takes it out.
        QImage &scratch = m_host.scratch();
        if (!m_source.grabArea(scratch, m_area))
            return;
        const bool fadingIn = m_shownAt.isValid() && m_shownAt.elapsed() < kFadeInMs;
        const bool copyComparable = mayStay && m_copyLook && m_copyArea == m_area && !m_ignore.intersects(m_area);
        // A window that shows its last copy and nothing else looks like the
        // screen beneath it unless that has changed since: its leaving may
        // change nothing there. Once the screen shows a mark in its pixels,
        // it no longer does, and goes the way of a window drawn on (below).
        if (copyComparable && !fadingIn && m_slowestLeaveMs >= 0 && nothingDrawn())
            showMark(scratch, compositorDueMs());
        // Out of the picture while still mapped, which no compositor
        // animates; its unmapping then fades a window that no longer shows.
        // The unmapping waits for the first change: a window manager copies
        // the opacity to its frame when it gets round to it, and xcompmgr
        // fades a frame that was unmapped before it became transparent.
        // Not a window that may still be fading in: xcompmgr -f, told of
        // the opacity mid-fade, can hold it half drawn until the unmapping.
        // A window hidden and shown again at the same size would keep an
        // empty shape under picom (see leavePicture): the opacity alone for
        // the full-screen board, unless it stays mapped throughout.
        QElapsedTimer sinceLeaving;
        sinceLeaving.start();
        m_leaving = !fadingIn
            && X11Window::leavePicture(m_host.window, mayStay || !m_host.window->isFullScreen());
        m_shown = lookFingerprint(scratch, m_area, m_ignore);
        m_reactionMs = 0;
        if (m_leaving) {
            // A window that shows its last copy and nothing else, drawn on
            // or over it, looks like the screen beneath it unless that has
            // changed since: its leaving may change nothing. Once this
            // compositor has been seen to take the window out, no change
            // within twice the longest it took then means that nothing
            // changed beneath, and the window stays. Should the compositor
            // be slower once, the copy is the last one again, which holds
            // neither a stroke nor the card. This is for a window that has
            // no mark (a compositor that did not show it in time).
            const bool showsCopy = copyComparable && m_slowestLeaveMs >= 0 && *m_shown == *m_copyLook;
            // Drawn on since its last copy (or marked), the window has gone,
            // all of it at once, as soon as the screen shows exactly that copy.
            if (copyComparable && *m_shown != *m_copyLook)
                m_drawnOnCopy = m_copyLook;
            const int firstChangeMs = showsCopy ? compositorDueMs() : kFirstChangeMs;
            quint64 now = 0;
            const Settled first = waitForChange(m_source, scratch, m_area, m_ignore, *m_shown,
                                                firstChangeMs - int(sinceLeaving.elapsed()), &now);
            m_reactionMs = int(sinceLeaving.elapsed());
            const bool changed = first == Settled::Changed;
            if (changed) {
                m_slowestLeaveMs = qMax(m_slowestLeaveMs, m_reactionMs);
                m_changedTo = now;
            }
            m_unchanged = showsCopy && !changed;
            // Nothing changed: the last look, like the window, shows what
            // lies beneath it, and is the copy if the window stays.
            if (m_unchanged && first == Settled::Unchanged)
                noteLook(*m_shown);
            // The screen shows something else at the window's place: the
            // compositor has taken it out of the picture, and it need not go.
            // No change, and the window is hidden after all: it may have
            // looked like what lies beneath it, or the compositor may take
            // no note of either change. It goes by its opacity alone then,
            // its shape whole again while it is still mapped: shown again at
            // the same size it could otherwise keep the empty one under
            // picom (see leavePicture).
            m_inPlace = mayStay && (changed || m_unchanged);
            if (mayStay && !m_inPlace && m_host.window->isFullScreen())
                X11Window::returnShape(m_host.window);
        }
    }

    bool leftInPlace() const override { return m_inPlace; }

    void afterHide(bool hidden) override
    {
        // Nothing changed, so nothing is left to settle.
        if (!m_shown || (!hidden && m_unchanged))
            return;
        SettleWait wait;
        if (m_leaving) {
            // Gone in one change: still for a couple of the compositor's
            // frames after the unmapping, it has gone. A compositor as slow
            // to show the unmapping as it was to show the leaving would still
            // start a fade within twice that; a window that stayed mapped
            // has no unmapping to show. Several changes are a fade after all
            // (the compositor ignored both, or was still fading the window
            // in): wait for its end as for any unmapping. The stillness
            // counts from the change already seen.
            wait.leastQuietMs = hidden ? qMax(kLeftQuietMs, 2 * m_reactionMs) : kLeftQuietMs;
            wait.changedTo = m_changedTo;
            wait.endsAt = m_drawnOnCopy;
        }
        Settling seen;
        const Settled settled = waitUntilSettled(m_source, m_host.scratch(), m_area, *m_shown, wait, m_ignore, &seen);
        if (settled == Settled::Changed && seen.last)
            noteLook(*seen.last);
    }

    bool holdsCopy(const QImage &target, const QRect &area) const override
    {
        // The last look of a window that stayed went into this very image,
        // over this area and with nothing blanked out, and nothing has been
        // written to the image since (its cache key moves with every write).
        return m_inPlace && m_lastLook && area == m_area && !m_ignore.intersects(m_area)
            && target.cacheKey() == m_lastLookKey;
    }

    void done() override
    {
        // Hidden still: whole again when it is next shown. A window that
        // stayed comes back once it shows the new copy.
        if (m_leaving && !m_inPlace)
            X11Window::returnToPicture(m_host.window);
        m_returned = m_leaving;
        m_leaving = false;
    }

    void copied(const QRect &area) override
    {
        m_copiedNow = m_compositor != 0;
        m_copiedInPlace = m_inPlace;
        m_copyArea = area;
        // A copy that is the last look has its look already.
        m_copyLook.reset();
        if (holdsCopy(m_host.scratch(), area))
            m_copyLook = m_lastLook;
        m_looking.stop();
    }

    void shown() override
    {
        // Said again to the window on the screen (see returnToPicture).
        if (m_returned)
            X11Window::returnToPicture(m_host.window);
        m_returned = false;
        m_inPlace = false;
        m_copyChanges = m_host.changes ? m_host.changes() : 0;
        // The look of the new copy, before anything is drawn on it: the next
        // leaving compares the screen with it. A board that stayed has its
        // pages mapped (BoardPresenter::keepPagesWarm), and its look is
        // taken at once, before the input kept meanwhile is handed on. A
        // board that was docked gets its pages back a fault at a time: its
        // look is taken a band of rows per pass of the event loop, and
        // counts only if nothing was drawn on it meanwhile.
        if (m_copiedNow && !m_copyLook) {
            const QImage &copy = m_host.scratch();
            if (copy.width() >= m_copyArea.width() && copy.height() >= m_copyArea.height()) {
                m_lookSums = PixelSums();
                m_lookRow = 0;
                m_lookBits = copy.constBits();
                m_lookChanges = m_host.changes ? m_host.changes() : 0;
                if (m_copiedInPlace || !m_host.changes)
                    m_copyLook = pixelFingerprint(copy, m_copyArea.width(), m_copyArea.height());
                else
                    m_looking.start();
            }
        }
        m_copiedNow = false;
    }

private:
    // Whether nothing was painted on the window's image since its last copy
    // was shown, as far as the host counts.
    bool nothingDrawn() const { return !m_host.changes || m_host.changes() == m_copyChanges; }

    // How long this compositor may take to show a change of the window:
    // twice the longest it took to show a leaving, and a little more,
    // bounded both ways.
    int compositorDueMs() const
    {
        return qMin(kFirstChangeMs, qMax(kLeftQuietMs, 2 * m_slowestLeaveMs + kLeaveSlackMs));
    }

    // Writes a mark into the shown window's pixels, at the middle of its
    // place or, where a child widget (a note) covers that, at another point
    // that shows the window's own pixels: one step of blue off what `look`
    // (the screen in the area, as grabbed) shows there, too little to see
    // for the moment it is up; the window's next paint covers it. Waits,
    // bounded, until the screen shows it. From then on every frame of the
    // compositor that still shows the window shows the mark: the compositor
    // has the window's new pixels, also one that draws from a copy of them
    // (an OpenGL texture), which a frame drawn right after the write may not
    // have yet. `look` then has the mark too. Otherwise the mark is taken
    // back and `look` left as it was.
    bool showMark(QImage &look, int timeoutMs)
    {
        const QRect window = toDevice(m_host.window->geometry());
        const QRect place = window & m_area;
        QRegion covered;
        for (const QWidget *child : m_host.window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (child->isVisible())
                covered += toDevice(child->geometry().translated(m_host.window->geometry().topLeft()));
        QPoint at(-1, -1);
        for (const QPointF f : {QPointF(0.5, 0.5), QPointF(0.25, 0.25), QPointF(0.75, 0.25), QPointF(0.25, 0.75),
                                QPointF(0.75, 0.75)}) {
            const QPoint p = place.topLeft() + QPoint(int(place.width() * f.x()), int(place.height() * f.y()));
            if (!covered.contains(p)) {
                at = p;
                break;
            }
        }
        const QPoint inLook = at - m_area.topLeft();
        if (!place.contains(at) || !look.rect().contains(inLook))
            return false;
        const quint32 under = look.pixel(inLook) & 0xffffffu;
        const quint32 mark = under ^ 1u;
        if (!X11Window::putPixel(m_host.window, at - window.topLeft(), mark))
            return false;
        QImage dot(1, 1, QImage::Format_RGB32);
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            if (m_source.grabArea(dot, QRect(at, QSize(1, 1))) && (dot.pixel(0, 0) & 0xffffffu) == mark) {
                look.setPixel(inLook, 0xff000000u | mark);
                return true;
            }
            if (clock.elapsed() >= timeoutMs) {
                X11Window::putPixel(m_host.window, at - window.topLeft(), under);
                return false;
            }
            QThread::usleep(500);
        }
    }

    // A rectangle of the window's monitor in logical pixels, in device
    // pixels of the desktop.
    QRect toDevice(const QRect &r) const
    {
        const QPoint origin = m_host.deviceArea().topLeft();
        return QRect(origin + (r.topLeft() - origin) * m_host.devicePixelRatio(), r.size() * m_host.devicePixelRatio());
    }

    // The scratch holds the look `fingerprint`, taken with the window gone.
    void noteLook(quint64 fingerprint)
    {
        m_lastLook = fingerprint;
        m_lastLookKey = m_host.scratch().cacheKey();
    }

    void lookFurther()
    {
        const QImage &copy = m_host.scratch();
        if (copy.constBits() != m_lookBits || m_host.changes() != m_lookChanges
            || copy.height() < m_copyArea.height() || copy.width() < m_copyArea.width()) {
            m_looking.stop(); // drawn on or cleared (docked), or another image: no look
            return;
        }
        const int rows = qMax(1, int(kLookBandBytes / qMax<qsizetype>(1, copy.bytesPerLine())));
        const int to = qMin(m_copyArea.height(), m_lookRow + rows);
        m_lookSums.addRows(copy, m_lookRow, to, m_copyArea.width());
        m_lookRow = to;
        if (m_lookRow >= m_copyArea.height()) {
            m_looking.stop();
            m_copyLook = m_lookSums.fingerprint();
        }
    }

    // A fade changes the screen again within one of its steps (about
    // 10 ms): a window that has left holds still for longer.
    static constexpr int kLeftQuietMs = 24;
    // A compositor that shows no change by then ignores both ways.
    static constexpr int kFirstChangeMs = 100;
    // Added to twice the compositor's slowest leave, for a window that may
    // look like what lies beneath it.
    static constexpr int kLeaveSlackMs = 8;
    // Longer than the fades of xcompmgr and picom (about 350 ms).
    static constexpr int kFadeInMs = 600;
    // The rows of the copy's look taken per pass of the event loop: a fault
    // for each page the first time, about 1.5 ms a megabyte here.
    static constexpr qsizetype kLookBandBytes = qsizetype(1) << 20;
    FreezeHost m_host;
    ScreenSource &m_source;
    std::optional<quint64> m_shown;
    QRect m_area;
    QRegion m_ignore;
    bool m_leaving = false;
    bool m_inPlace = false;
    bool m_returned = false;
    int m_reactionMs = 0;
    // The compositor last seen, and the longest it took to show a leaving
    // (-1: none seen yet).
    quint32 m_compositor = 0;
    int m_slowestLeaveMs = -1;
    // No change at all came, and the window showed only its last copy.
    bool m_unchanged = false;
    // The look of the screen once it had changed from the window's.
    std::optional<quint64> m_changedTo;
    // The look of the last copy, where the window showed more than it.
    std::optional<quint64> m_drawnOnCopy;
    // The last look with the window gone, and the scratch's cache key then.
    std::optional<quint64> m_lastLook;
    qint64 m_lastLookKey = 0;
    // The last copy: its area, and its look before anything was drawn.
    QRect m_copyArea;
    std::optional<quint64> m_copyLook;
    bool m_copiedNow = false;
    bool m_copiedInPlace = false;
    // The look being taken: the sums so far, the next row, the image and
    // the count of its changes when it started.
    QTimer m_looking;
    PixelSums m_lookSums;
    int m_lookRow = 0;
    const uchar *m_lookBits = nullptr;
    quint64 m_lookChanges = 0;
    QElapsedTimer m_shownAt;
    // The host's count of changes when the last copy was shown.
    quint64 m_copyChanges = 0;
};

class LookGone final : public GoneTest
{
public:
    explicit LookGone(const FreezeHost &host) : m_host(host) {}

    void beforeHide(bool) override
    {
        // What the window shows now is what must be gone from the copy, at
        // its place on its monitor.
        QWidget *w = m_host.window;
        const qreal dpr = m_host.devicePixelRatio();
        const QPoint at = w->geometry().topLeft() - (w->screen() ? w->screen()->geometry().topLeft() : QPoint());
        m_place = QRect(int(std::lround(at.x() * dpr)), int(std::lround(at.y() * dpr)),
                        int(std::lround(w->width() * dpr)), int(std::lround(w->height() * dpr)));
        m_look = m_place.isEmpty() ? QImage() : w->grab().toImage();
    }

    bool stillShows(const QImage &copy) const override
    {
        return !m_look.isNull() && CompositorCopy::stillShows(copy, m_place, m_look);
    }

    void done() override { m_look = QImage(); }

private:
    FreezeHost m_host;
    QImage m_look;
    QRect m_place;
};

} // namespace

std::unique_ptr<GoneTest> frameGoneTest(const FreezeHost &host)
{
    return std::make_unique<FrameGone>(host.window);
}

std::unique_ptr<GoneTest> compositorSettleTest(const FreezeHost &host, ScreenSource &source)
{
    return std::make_unique<CompositorSettle>(host, source);
}

std::unique_ptr<GoneTest> lookGoneTest(const FreezeHost &host)
{
    return std::make_unique<LookGone>(host);
}

std::optional<quint64> screenFingerprint(ScreenSource &source, QImage &scratch, const QRect &area,
                                         const QRegion &ignore)
{
    if (!source.grabArea(scratch, area))
        return std::nullopt;
    return lookFingerprint(scratch, area, ignore);
}

quint64 lookFingerprint(QImage &scratch, const QRect &area, const QRegion &ignore)
{
    const int w = qMin(area.width(), scratch.width());
    const int h = qMin(area.height(), scratch.height());
    for (const QRect &r : ignore & QRegion(area)) {
        const QRect local = r.translated(-area.topLeft()) & QRect(0, 0, w, h);
        for (int y = local.top(); y <= local.bottom(); ++y)
            std::fill_n(reinterpret_cast<quint32 *>(scratch.scanLine(y)) + local.left(), local.width(), 0u);
    }
    return pixelFingerprint(scratch, w, h);
}

Settled waitUntilSettled(ScreenSource &source, QImage &scratch, const QRect &area, quint64 shown,
                         const SettleWait &wait, const QRegion &ignore, Settling *seen)
{
    QElapsedTimer clock;
    clock.start();
    Settling mine;
    Settling &out = seen ? *seen : mine;
    out = Settling();
    quint64 last = shown;
    bool changed = false;
    qint64 lastChange = 0;
    // The longest time between two changes, counting the compositor's delay
    // before the first: a compositor slow to react is slow at each step.
    qint64 longestStep = 0;
    if (wait.changedTo && *wait.changedTo != shown) {
        last = *wait.changedTo;
        changed = true;
        out.changes = 1;
        if (last == wait.endsAt) {
            out.last = last;
            return Settled::Changed;
        }
    }
    for (;;) {
        const std::optional<quint64> now = screenFingerprint(source, scratch, area, ignore);
        const qint64 t = clock.elapsed();
        out.last = now;
        if (!now)
            return Settled::Unsettled;
        if (*now != last) {
            longestStep = qMax(longestStep, t - lastChange);
            changed = changed || *now != shown;
            ++out.changes;
            last = *now;
            lastChange = t;
            if (changed && *now == wait.endsAt)
                return Settled::Changed;
        }
        const int changes = out.changes;
        // A fading compositor changes the picture at every step: still for
        // two of its steps, it is done.
        const int leastQuiet = changes > 1 ? wait.leastQuietInFadeMs : wait.leastQuietMs;
        if (changed && t - lastChange >= qMax(qint64(leastQuiet), 2 * longestStep))
            return Settled::Changed;
        if (!changed && t >= wait.noChangeMs)
            return Settled::Unchanged;
        if (t >= wait.timeoutMs)
            return Settled::Unsettled;
        QThread::msleep(2);
    }
}

bool copyWhenGone(ScreenSource &source, QImage &target, const QRect &area, const std::vector<GoneTest *> &tests)
{
    const auto shows = [&] {
        for (const GoneTest *t : tests)
            if (t->stillShows(target))
                return true;
        return false;
    };
    // A test's last look may already be the copy.
    const bool held =
        std::any_of(tests.begin(), tests.end(), [&](const GoneTest *t) { return t->holdsCopy(target, area); });
    bool ok = held || source.grabArea(target, area);
    QElapsedTimer t;
    t.start();
    while (ok && shows() && t.elapsed() < kLeaveWaitMs) {
        QThread::msleep(10);
        ok = source.grabArea(target, area);
    }
    for (GoneTest *test : tests) {
        if (ok)
            test->copied(area);
        test->done();
    }
    return ok;
}

std::unique_ptr<Freeze> createFreeze(const FreezeHost &host, ScreenSource &source, bool readsX11Screen,
                                     bool compositorCopy)
{
    std::vector<std::unique_ptr<GoneTest>> tests;
    if (compositorCopy)
        tests.push_back(lookGoneTest(host));
    tests.push_back(frameGoneTest(host));
    if (readsX11Screen)
        tests.push_back(compositorSettleTest(host, source));
    return std::make_unique<Freeze>(host, source, std::move(tests), readsX11Screen);
}

Freeze::Freeze(const FreezeHost &host, ScreenSource &source, std::vector<std::unique_ptr<GoneTest>> tests,
               bool holdInput)
    : m_host(host), m_source(source), m_tests(std::move(tests))
{
    // Input meant for the board while it is away for a copy waits for it
    // (see inputhold.h).
    if (holdInput)
        m_hold = new InputHold(host.window);
}

Freeze::~Freeze() = default; // the hold is the window's child

bool Freeze::freeze(const std::function<QRect()> &whileHidden, QImage &target)
{
    return run(whileHidden, target, false);
}

bool Freeze::freezeInPlace(const QRect &area, QImage &target)
{
    return run([area] { return area; }, target, true);
}

bool Freeze::run(const std::function<QRect()> &whileHidden, QImage &target, bool mayStay)
{
    // From here until the board is back, clicks and keys are the board's,
    // even while a compositor still fades the window out.
    if (m_hold)
        m_hold->begin();
    // A slow copy shows the busy pointer from the start.
    const bool busy = m_source.isSlow();
    if (busy) {
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    for (const auto &t : m_tests)
        t->beforeHide(mayStay);
    const bool stayed =
        mayStay && std::any_of(m_tests.begin(), m_tests.end(), [](const auto &t) { return t->leftInPlace(); });
    // Clicks and keys that Qt had already read (a stroke right behind the
    // key that cleared the board) stay queued: handed to the window now
    // they would be drawn on the old picture and lost under the new copy.
    // They reach the board once it is back, before what the hold keeps.
    if (!stayed) {
        m_host.window->hide();
        // The hide goes out to the server now.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    for (const auto &t : m_tests)
        t->afterHide(!stayed);
    const QRect area = whileHidden();
    std::vector<GoneTest *> tests;
    for (const auto &t : m_tests)
        tests.push_back(t.get());
    const bool ok = copyWhenGone(m_source, target, area, tests);
    if (busy)
        QGuiApplication::restoreOverrideCursor();
    // The box that says so needs the pointer and the keyboard.
    if (!ok && m_hold)
        m_hold->cancel();
    return ok;
}

void Freeze::boardShown()
{
    for (const auto &t : m_tests)
        t->shown();
    if (m_hold)
        m_hold->end();
}
