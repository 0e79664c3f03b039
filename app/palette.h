#pragma once
// The board's palette for touch screens and pens: a small bar of buttons
// over the board (colours, the width, take back, bring again, clear, put
// away), for a board used with no keyboard. The board shows it when a touch
// or a stylus draws and hides it again at the mouse or a key. It is a child
// of the board's window, over the image and never in it: not in what is
// kept or copied. Dragged by its grip, it moves out of the way.

#include <QPoint>
#include <QWidget>
#include <functional>

class QPushButton;

class Palette : public QWidget
{
    Q_OBJECT
public:
    // What its buttons do, beside the colour and the width (Module1's).
    struct Actions {
        std::function<void()> undo, redo, clear, putAway;
    };
    Palette(QWidget *board, Actions actions);

    // Shows it where it was, or at first at the middle of the board's
    // bottom edge, within the board.
    void showOnBoard();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPushButton *button(const QString &text, const std::function<void()> &action);
    void showWidth();
    void keepInside(QPoint at);

    Actions m_actions;
    QPushButton *m_width = nullptr;
    bool m_placed = false;
    bool m_dragging = false;
    QPoint m_grab; // where in the palette a drag took it
};
