#include "app/pencircle.h"

#include "draw/colors.h"

#include <QPainter>
#include <QTimer>

namespace {
// Room around the disc for its outline.
constexpr int kMargin = 2;
} // namespace

PenCircle::PenCircle(QWidget *board)
    : QWidget(board)
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("penCircle"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QWidget::hide);
}

void PenCircle::showAt(QPoint at, const Pen &pen)
{
    m_pen = pen;
    const int width = qMax(1, pen.width);
    const int side = width + 2 * kMargin;
    // The disc's centre pixel on the pointer, as the pen's round end would be.
    setGeometry(at.x() - side / 2, at.y() - side / 2, side, side);
    raise();
    show();
    update();
    m_timer->start(1000);
}

void PenCircle::paintEvent(QPaintEvent *)
{
    // The disc in what the pen leaves on white, ringed in black or white,
    // whichever stands out from it, so that it shows on any picture.
    const QColor ink = m_pen.highlighter ? highlighterTint(m_pen.colour) : colorFromBgr(m_pen.colour);
    const QColor ring = ink.lightness() > 128 ? QColor(Qt::black) : QColor(Qt::white);
    const int width = qMax(1, m_pen.width);
    QPainter p(this);
    p.setPen(QPen(ring, 1));
    p.setBrush(ink);
    p.drawEllipse(QRect(kMargin - 1, kMargin - 1, width + 1, width + 1));
}
