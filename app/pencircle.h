#pragma once
// A circle of the pen's size at the pointer, shown while the width keys
// change the width: a child of the board over its pixels, never in its
// image, nor in what is saved or copied of it. It goes after about a second,
// or at the next press.

#include "draw/pen.h"

#include <QPoint>
#include <QWidget>

class QTimer;

class PenCircle : public QWidget
{
public:
    explicit PenCircle(QWidget *board);

    // Shows the size of `pen` (logical pixels) centred at `at` (the board's
    // pixels), in its colour, for about a second from now.
    void showAt(QPoint at, const Pen &pen);
    // The pen shown.
    const Pen &pen() const { return m_pen; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer *m_timer;
    Pen m_pen;
};
