#pragma once
// The help over the board: every key and gesture (app/keyhelp.h) in a panel
// in the middle of the board, until the next key or click. A child widget of
// the board, over its pixels: never in the image, a save or a copy.

#include <QFont>
#include <QSize>
#include <QWidget>

class HelpOverlay : public QWidget
{
public:
    explicit HelpOverlay(QWidget *board);

    // How the help lies on a board of `board` logical pixels: its size, and
    // the letters' size, the largest that lets it fit with a margin round it
    // (for the words of the language installed now).
    struct Layout {
        QSize size;
        int pixelSize = 0;
    };
    static Layout layoutFor(QSize board);

    // Shown in the middle of the board (again, after the board's size changed).
    void showOverBoard();
    int pixelSize() const { return m_layout.pixelSize; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Layout m_layout;
};
