// Where the platform offers no way to show the image straight from its
// memory, the board paints it through Qt and has no surface.

#include "present/boardsurface.h"

BoardSurface *BoardSurface::create(QWidget *, const Canvas &, BoardPresenter &)
{
    return nullptr;
}

BoardSurface::~BoardSurface() = default;

void BoardSurface::update(const QRegion &)
{
}

const QImage &BoardSurface::shown() const
{
    return *m_shown;
}

void BoardSurface::flush()
{
}

bool BoardSurface::eventFilter(QObject *, QEvent *)
{
    return false;
}

bool BoardSurface::nativeEventFilter(const QByteArray &, void *, qintptr *)
{
    return false;
}
