#pragma once
// The options dialog: line colour, line width, note colour, note font face
// and size, each written into its setting the moment it is chosen. There is
// no OK or Cancel. "关闭" hides the dialog, the title-bar close box destroys
// it (the next opening starts from the defaults again), "退出程序" ends the
// program.

#include <QEvent>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QComboBox;
class QGroupBox;
class QLabel;
class QMouseEvent;
class QPushButton;
class QRadioButton;

class formoptions : public QWidget
{
    Q_OBJECT
public:
    // Creating the dialog loads it: the lists are filled and the default
    // entries selected, which writes the five settings through the same
    // handlers a user's choice runs.
    explicit formoptions(QWidget *parent = nullptr);

    // Shows the dialog modeless, centred on the screen the first time after
    // each creation and whenever the screen has changed since, above `board`
    // (the main window) and with the keyboard.
    void Show(QWidget *board = nullptr);

    // The board's keys chose another pen colour or width: the lists show
    // them from now on, and writing nothing. A value no entry has is shown
    // by one more entry at the end, which writes nothing when chosen.
    void showPen();

    // Click handlers; an index outside the table leaves the setting.
    void Combo1_Click();
    void Combo2_Click();
    void Combo3_Click();
    void optionfontname_Click(int index);
    void Optionfontsize_Click(int index);
    void Commandclose_Click();
    void Commandexit_Click();

    QGroupBox *Frame1 = nullptr;
    QGroupBox *Frame2 = nullptr;
    QComboBox *Combo1 = nullptr;
    QComboBox *Combo2 = nullptr;
    QComboBox *Combo3 = nullptr;
    QList<QLabel *> Label1;
    QLabel *Label2 = nullptr;
    QPushButton *Commandclose = nullptr;
    QPushButton *Commandexit = nullptr;
    QList<QRadioButton *> optionfontname;
    QList<QRadioButton *> Optionfontsize;

signals:
    // The dialog has gone ("关闭" or the close box): the window it was shown
    // over may take the keyboard back.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    // The board's window, watched while the dialog is shown over it: a press
    // there that sway's Xwayland misplaced is handed to the dialog.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void load();
    void returnKeyboard();
    void watchBoard(QWidget *board);
    void handOver(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, const QMouseEvent &event,
                  QPoint global);
    QPointer<QWindow> m_boardWindow;
    // A click the board got that is the dialog's: the button that began it,
    // until all buttons are up.
    Qt::MouseButton m_handing = Qt::NoButton;
    bool m_shownOnce = false;
    QRect m_placedOn; // the monitor the dialog was last centred on
};
