/*
 * Builds a bar of buttons from a list of commands and keeps it laid out and inside its parent, the
 * board. A click runs the button's command, then reads the width and the chosen states afresh, so
 * the buttons follow the program's state and hold none of their own. Showing the bar reads them
 * again, fits the rows to the board's present width and only then places it, since placing needs
 * the final size. The mouse handlers share the drag flag and the grab point.
 */
#include "app/palette.h"

#include "draw/colors.h"
#include "options/module1.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace {

// A fingertip's reach: about 9 mm at 96 dpi.
constexpr int kButton = 44;
constexpr int kGrip = 20;
constexpr int kMargin = 8;
constexpr int kSpacing = 6;

// The pen's widths, as the options dialog offers them; the width button
// goes round them.
constexpr int16_t kWidths[] = {2, 4, 6};

} // namespace

Palette::Palette(QWidget *board, const QList<Command> &commands)
    : QWidget(board)
{
    setObjectName(QStringLiteral("palette"));
    // A child widget lets its parent show through unless it fills its own background; the Window
    // colour set below is the fill.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    setPalette(colours);
    setStyleSheet(QStringLiteral("QPushButton { color: #ffffff; background: #505050; border: none; padding: 0 8px; }"
                                 "QPushButton:pressed { background: #707070; }"
                                 "QPushButton:checked { background: #2f6fb0; }"));
    const auto add = [this](const QString &name, const QString &text, const std::function<void()> &run,
                            const std::function<bool()> &chosen) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setFocusPolicy(Qt::NoFocus); // the keys stay with the board
        b->setMinimumSize(kButton, kButton);
        // Without a `chosen` function the button can't be checked, and showChosen() passes it
        // over.
        b->setCheckable(bool(chosen));
        connect(b, &QPushButton::clicked, this, [this, run] {
            if (run)
                run();
            showWidth();
            showChosen();
        });
        m_buttons.append({b, chosen});
        return b;
    };
    // The width comes after the colours.
    const auto addWidth = [&] {
        // Steps 2, 4, 6 and back to 2; a width that is not in the list also goes to 2.
        m_width = add(QStringLiteral("width"), QString(), [] {
            const auto *at = std::find(std::begin(kWidths), std::end(kWidths), Module1::linewidth);
            Module1::linewidth = at == std::end(kWidths) || at + 1 == std::end(kWidths) ? kWidths[0] : at[1];
        }, {});
    };
    for (const Command &c : commands) {
        if (c.colour < 0 && !m_width)
            addWidth();
        QPushButton *b = add(c.name, c.text, c.run, c.chosen);
        if (c.colour >= 0) {
            // The colour in use has a thicker frame.
            b->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 2px solid #ffffff; }"
                                            "QPushButton:checked { border: 5px solid #ffffff; }")
                                 .arg(colorFromBgr(c.colour).name()));
            b->setFixedWidth(kButton);
        }
    }
    // Reached without a width button when the list is empty or holds colours only.
    if (!m_width)
        addWidth();
    showWidth();
    showChosen();
    arrange(board->width());
    hide();
}

void Palette::showWidth()
{
    if (m_width)
        m_width->setText(tr("粗细 %1").arg(Module1::linewidth));
}

// A click toggles a checkable button by itself; this sets it back to what `chosen` says.
// setChecked() doesn't emit clicked, so no command runs from here.
void Palette::showChosen()
{
    for (const Button &b : m_buttons)
        if (b.chosen)
            b.button->setChecked(b.chosen());
}

void Palette::arrange(int width)
{
    // Row after row, each as wide as the board allows, the grip at the left
    // of the first.
    const int right = std::max(width, 2 * kMargin + kGrip + kButton) - kMargin;
    // On a board 200 wide `right` is 192: buttons 44 wide start at 34, 84 and 134, and a fourth at
    // 184 would end at 228, so it opens a row at y = 58. The bar becomes 186 by 110. The first
    // button of a row never wraps, however wide it is.
    int x = kMargin + kGrip + kSpacing, y = kMargin, widest = 0;
    for (const Button &b : m_buttons) {
        const QSize size(std::max(kButton, b.button->sizeHint().width()), kButton);
        if (x > kMargin + kGrip + kSpacing && x + size.width() > right) {
            x = kMargin + kGrip + kSpacing;
            y += kButton + kSpacing;
        }
        b.button->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + kSpacing;
        widest = std::max(widest, x - kSpacing);
    }
    setFixedSize(widest + kMargin, y + kButton + kMargin);
}

void Palette::showOnBoard()
{
    showWidth();
    showChosen();
    const QWidget *board = parentWidget();
    arrange(board->width());
    if (!m_placed) {
        m_placed = true;
        keepInside(QPoint((board->width() - width()) / 2, board->height() - height() - 24));
    } else {
        // The board or the bar may have changed size since the last time, so the old place is
        // clamped again.
        keepInside(pos());
    }
    show();
    raise();
}

// The inner max keeps the upper bound from falling below 0, which std::clamp doesn't allow; a bar
// larger than the board sits at 0.
void Palette::keepInside(QPoint at)
{
    const QWidget *board = parentWidget();
    move(std::clamp(at.x(), 0, std::max(0, board->width() - width())),
         std::clamp(at.y(), 0, std::max(0, board->height() - height())));
}

void Palette::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // The grip's dots, beside the first row.
    QPainter p(this);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xa0, 0xa0, 0xa0));
    const int x = kMargin + (kGrip - 10) / 2, y = kMargin + (kButton - 22) / 2;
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
    // The event's position is relative to the moving bar, hence the mapping to the board first:
    // grabbed at (10, 20) with the pointer at (300, 200), the corner goes to (290, 180).
    if (m_dragging)
        keepInside(mapToParent(event->position().toPoint()) - m_grab);
    event->accept();
}

void Palette::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    event->accept();
}
