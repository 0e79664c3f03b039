#include "app/palette.h"

#include "draw/colors.h"
#include "options/module1.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace {

// A fingertip's reach: about 9 mm at 96 dpi.
constexpr int kButton = 44;
constexpr int kGrip = 20;

// The pen's colours, as the options dialog offers them.
constexpr int32_t kColours[] = {Module1::kRed, Module1::kGreen, Module1::kBlue, Module1::kBlack};

// The pen's widths, as the options dialog offers them; the width button
// goes round them.
constexpr int16_t kWidths[] = {2, 4, 6};

} // namespace

Palette::Palette(QWidget *board, Actions actions)
    : QWidget(board)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("palette"));
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    setPalette(colours);
    setStyleSheet(QStringLiteral("QPushButton { color: #ffffff; background: #505050; border: none; padding: 0 8px; }"
                                 "QPushButton:pressed { background: #707070; }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(6);
    // Room for the grip (paintEvent); the palette's own background takes the drag.
    row->addSpacing(kGrip);
    for (const int32_t colour : kColours) {
        QPushButton *b = button(QString(), [colour] { Module1::linecolor = colour; });
        b->setObjectName(QStringLiteral("colour%1").arg(colour));
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 2px solid #ffffff; }")
                             .arg(colorFromBgr(colour).name()));
        b->setFixedWidth(kButton);
        row->addWidget(b);
    }
    m_width = button(QString(), [this] {
        const auto *at = std::find(std::begin(kWidths), std::end(kWidths), Module1::linewidth);
        Module1::linewidth = at == std::end(kWidths) || at + 1 == std::end(kWidths) ? kWidths[0] : at[1];
        showWidth();
    });
    m_width->setObjectName(QStringLiteral("width"));
    row->addWidget(m_width);
    const struct {
        const char *name;
        QString text;
        std::function<void()> Actions::*action;
    } commands[] = {
        {"undo", tr("撤销"), &Actions::undo},
        {"redo", tr("重做"), &Actions::redo},
        {"clear", tr("清除"), &Actions::clear},
        {"putAway", tr("收起"), &Actions::putAway},
    };
    for (const auto &c : commands) {
        const auto act = c.action;
        QPushButton *b = button(c.text, [this, act] {
            if (m_actions.*act)
                (m_actions.*act)();
        });
        b->setObjectName(QLatin1String(c.name));
        row->addWidget(b);
    }
    showWidth();
    adjustSize();
    hide();
}

QPushButton *Palette::button(const QString &text, const std::function<void()> &action)
{
    auto *b = new QPushButton(text, this);
    b->setFocusPolicy(Qt::NoFocus); // the keys stay with the board
    b->setMinimumSize(kButton, kButton);
    connect(b, &QPushButton::clicked, this, action);
    return b;
}

void Palette::showWidth()
{
    m_width->setText(tr("粗细 %1").arg(Module1::linewidth));
}

void Palette::showOnBoard()
{
    showWidth();
    adjustSize();
    if (!m_placed) {
        m_placed = true;
        const QWidget *board = parentWidget();
        keepInside(QPoint((board->width() - width()) / 2, board->height() - height() - 24));
    } else {
        keepInside(pos());
    }
    show();
    raise();
}

void Palette::keepInside(QPoint at)
{
    const QWidget *board = parentWidget();
    move(std::clamp(at.x(), 0, std::max(0, board->width() - width())),
         std::clamp(at.y(), 0, std::max(0, board->height() - height())));
}

void Palette::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // The grip's dots.
    QPainter p(this);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xa0, 0xa0, 0xa0));
    const int x = 8 + (kGrip - 10) / 2, y = (height() - 22) / 2;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 2; ++col)
            p.drawEllipse(QRect(x + col * 7, y + row * 6, 4, 4));
}

void Palette::mousePressEvent(QMouseEvent *event)
{
    m_dragging = event->button() == Qt::LeftButton;
    m_grab = event->position().toPoint();
    event->accept();
}

void Palette::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging)
        keepInside(mapToParent(event->position().toPoint()) - m_grab);
    event->accept();
}

void Palette::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    event->accept();
}
