#pragma once
// The board's palette for touch screens and pens: a small bar of buttons
// over the board (the inks, the width, the highlighter and the tools, take
// back, bring again, clear, the white and black boards, the pages, the
// zoom, put away), for a board used with no keyboard. Each button runs what
// its key runs. The board shows it when a touch or a stylus draws and hides
// it again at the mouse or a key. It is a child of the board's window, over
// the image and never in it: not in what is kept or copied. Dragged by its
// grip, it moves out of the way; its buttons go in as many rows as the
// board's width needs.

#include <QList>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>

class QPushButton;

class Palette : public QWidget
{
    Q_OBJECT
public:
    // A button: its object name, its caption (empty for a colour), what it
    // runs, and for a tool or a board that stays chosen, whether it is
    // chosen now (it then shows checked).
    struct Command {
        QString name;
        QString text;
        std::function<void()> run;
        std::function<bool()> chosen;
        int32_t colour = -1; // a colour button's ink (&H00BBGGRR), -1 for none
    };
    Palette(QWidget *board, const QList<Command> &commands);

    // Shows it where it was, or at first at the middle of the board's
    // bottom edge, within the board.
    void showOnBoard();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void showWidth();
    // The buttons in rows within `width` logical pixels.
    void arrange(int width);
    // The checked buttons as the board's tools stand now.
    void showChosen();
    void keepInside(QPoint at);

    struct Button {
        QPushButton *button;
        std::function<bool()> chosen;
    };
    QList<Button> m_buttons;
    QPushButton *m_width = nullptr;
    bool m_placed = false;
    bool m_dragging = false;
    QPoint m_grab; // where in the palette a drag took it
};
