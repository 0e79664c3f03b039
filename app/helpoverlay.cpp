#include "app/helpoverlay.h"

#include "app/keyhelp.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace {

// A readable line on a lectern's screen: letters about a fortieth of the
// screen's height at most, never below what a laptop shows comfortably.
constexpr int kMinPixelSize = 11;
constexpr qreal kMaxShare = 1.0 / 40;

struct Fonts {
    QFont heading, key, text;
};

Fonts fontsOf(int pixelSize)
{
    Fonts f;
    f.text.setPixelSize(pixelSize);
    f.key = f.text;
    f.key.setBold(true);
    f.heading = f.key;
    f.heading.setPixelSize(pixelSize * 5 / 4);
    return f;
}

// Lengths of the panel in terms of its letters' size.
int padding(int pixelSize) { return pixelSize; }
int gap(int pixelSize) { return pixelSize * 3 / 2; }
int lineHeight(const QFontMetrics &m) { return m.height() + m.height() / 5; }
// A row's line holds a key and its words.
int rowHeight(const QFontMetrics &key, const QFontMetrics &text) { return lineHeight(key.height() >= text.height() ? key : text); }

QSize panelSize(int pixelSize)
{
    const Fonts f = fontsOf(pixelSize);
    const QFontMetrics key(f.key), text(f.text), heading(f.heading);
    int keyWidth = 0, textWidth = 0;
    for (const KeyHelp::Row &row : KeyHelp::rows()) {
        keyWidth = qMax(keyWidth, key.horizontalAdvance(KeyHelp::keys(row)));
        textWidth = qMax(textWidth, text.horizontalAdvance(KeyHelp::does(row)));
    }
    const int width = std::max({keyWidth + gap(pixelSize) + textWidth, heading.horizontalAdvance(KeyHelp::title()),
                            text.horizontalAdvance(KeyHelp::closing())});
    const int rows = int(KeyHelp::rows().size());
    const int height = lineHeight(heading) + rows * rowHeight(key, text) + pixelSize + lineHeight(text);
    return QSize(width, height) + QSize(2, 2) * padding(pixelSize);
}

} // namespace

HelpOverlay::HelpOverlay(QWidget *board)
    : QWidget(board)
{
    setObjectName(QStringLiteral("help"));
    // Clicks go to the board, which puts the help away.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

HelpOverlay::Layout HelpOverlay::layoutFor(QSize board)
{
    // The largest letters whose panel fits in the board with a margin of a
    // thirtieth all round.
    const QSize room = board - board / 15;
    int low = kMinPixelSize, high = qMax(kMinPixelSize, int(board.height() * kMaxShare));
    while (low < high) {
        const int mid = (low + high + 1) / 2;
        const QSize s = panelSize(mid);
        if (s.width() <= room.width() && s.height() <= room.height())
            low = mid;
        else
            high = mid - 1;
    }
    return Layout{panelSize(low).boundedTo(board), low};
}

void HelpOverlay::showOverBoard()
{
    const QSize board = parentWidget()->size();
    m_layout = layoutFor(board);
    setGeometry(QRect(QPoint((board.width() - m_layout.size.width()) / 2, (board.height() - m_layout.size.height()) / 2),
                      m_layout.size));
    raise();
    show();
    update();
}

void HelpOverlay::paintEvent(QPaintEvent *)
{
    const int px = m_layout.pixelSize;
    const Fonts f = fontsOf(px);
    QPainter p(this);
    p.fillRect(rect(), QColor(0x20, 0x20, 0x20));
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const int pad = padding(px);
    int keyWidth = 0;
    const QFontMetrics keyMetrics(f.key), textMetrics(f.text), headingMetrics(f.heading);
    for (const KeyHelp::Row &row : KeyHelp::rows())
        keyWidth = qMax(keyWidth, keyMetrics.horizontalAdvance(KeyHelp::keys(row)));
    int y = pad;
    p.setFont(f.heading);
    p.setPen(Qt::white);
    p.drawText(pad, y + headingMetrics.ascent(), KeyHelp::title());
    y += lineHeight(headingMetrics);
    const int ascent = qMax(keyMetrics.ascent(), textMetrics.ascent());
    for (const KeyHelp::Row &row : KeyHelp::rows()) {
        const int baseline = y + ascent;
        p.setFont(f.key);
        p.setPen(QColor(0xff, 0xd5, 0x4a));
        p.drawText(pad, baseline, KeyHelp::keys(row));
        p.setFont(f.text);
        p.setPen(Qt::white);
        p.drawText(pad + keyWidth + gap(px), baseline, KeyHelp::does(row));
        y += rowHeight(keyMetrics, textMetrics);
    }
    y += px;
    p.setFont(f.text);
    p.setPen(QColor(0xb0, 0xb0, 0xb0));
    p.drawText(pad, y + textMetrics.ascent(), KeyHelp::closing());
}
