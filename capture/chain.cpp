/*
 * Joins several screen copies into one ScreenSource that falls back from each to the next. A grab
 * starts at the front and stops at the first success, after an optional check for an all-black
 * picture. Memory, warming up, speed and name are the front source's alone, so a later source
 * writes into an image the first one allocated. If none succeeds, the copied part of the target is
 * blackened.
 */
#include "capture/chain.h"

#include <QCursor>
#include <QGuiApplication>

#include <cstring>

namespace {

// Leaves at the first pixel with any colour, so an ordinary screen costs few reads. Alpha is
// masked off: 0xff000000 is black, 0xff000001 is not. Pixels are read as 32 bits, and an empty
// size counts as black.
bool allBlack(const QImage &img, QSize devicePixels)
{
    const int w = qMin(devicePixels.width(), img.width());
    const int h = qMin(devicePixels.height(), img.height());
    for (int y = 0; y < h; ++y) {
        const auto *p = reinterpret_cast<const quint32 *>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (p[x] & 0xffffff)
                return false;
    }
    return true;
}

class CaptureChain final : public ScreenSource
{
public:
    CaptureChain(std::vector<std::unique_ptr<ScreenSource>> chain, bool blackIsFailure, const QRect &area)
        : m_chain(std::move(chain)), m_blackIsFailure(blackIsFailure), m_area(area)
    {
    }

    QRect copyArea() const override { return m_area; }

    QImage allocate(QSize devicePixels) override
    {
        return m_chain.empty() ? ScreenSource::allocate(devicePixels) : m_chain.front()->allocate(devicePixels);
    }

    void warmUp(QImage &target, QSize devicePixels) override
    {
        if (!m_chain.empty())
            m_chain.front()->warmUp(target, devicePixels);
    }

    // Tells of the front source only; a slow one further down shows the busy pointer from within
    // grab().
    bool isSlow() const override { return !m_chain.empty() && m_chain.front()->isSlow(); }

    bool grab(QImage &target, QSize devicePixels) override
    {
        bool ok = false;
        for (const auto &c : m_chain) {
            if (c->isSlow())
                busy();
            ok = c->grab(target, devicePixels);
            // A rejected picture stays in the target until the next source overwrites it or the
            // clearing below does.
            if (ok && m_blackIsFailure && allBlack(target, devicePixels))
                ok = false;
            if (ok)
                break;
        }
        if (!ok) {
            // A failed copy may have written part of the screen, and what was
            // there before is an old picture: neither is shown as the board.
            const int w = qMin(devicePixels.width(), target.width());
            const int h = qMin(devicePixels.height(), target.height());
            for (int y = 0; y < h; ++y)
                std::memset(target.scanLine(y), 0, size_t(w) * 4);
        }
        // Override cursors stack, so the one pushed by busy() is popped exactly once, after
        // success and failure alike.
        if (m_busy) {
            QGuiApplication::restoreOverrideCursor();
            m_busy = false;
        }
        return ok;
    }

    const char *name() const override { return m_chain.empty() ? "none" : m_chain.front()->name(); }

private:
    void busy()
    {
        // Several slow sources in one grab still push a single cursor, to match the single
        // restore.
        if (m_busy)
            return;
        m_busy = true;
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        // Shown now, not once the copy is over.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }

    std::vector<std::unique_ptr<ScreenSource>> m_chain;
    bool m_blackIsFailure;
    QRect m_area;
    bool m_busy = false;
};

} // namespace

std::unique_ptr<ScreenSource> createCaptureChain(std::vector<std::unique_ptr<ScreenSource>> chain,
                                                 bool blackIsFailure, const QRect &area)
{
    return std::make_unique<CaptureChain>(std::move(chain), blackIsFailure, area);
}
