#pragma once
// What the offscreen tests of the main window share: a screen that copies a
// known picture, pictures to put on it, a closer for the modal message boxes
// a handler opens, and the steps from a new main window to a frozen board.

#include "app/form1.h"
#include "app/notes.h"
#include "capture/questionnotice.h"
#include "capture/screensource.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace TestSupport {

// Stands in for the screen: copies `picture` to the top-left of the board,
// clipped to what was asked for, the board and the picture. Counts the
// copies, notes the size of the last one asked for, calls `onGrab` (when
// set) at each copy before anything is copied, and copies nothing and
// reports the failure while `succeed` is false.
class FakeCapture final : public ScreenSource
{
public:
    FakeCapture() = default;
    explicit FakeCapture(QImage shown) : picture(std::move(shown)) {}

    bool grab(QImage &target, QSize devicePixels) override
    {
        ++grabs;
        asked = devicePixels;
        if (onGrab)
            onGrab();
        if (!succeed)
            return false;
        Q_ASSERT(target.depth() == 32);
        // A shallow copy where the picture is RGB32 already.
        const QImage source = picture.convertToFormat(QImage::Format_RGB32);
        const int w = std::min({devicePixels.width(), target.width(), source.width()});
        const int h = std::min({devicePixels.height(), target.height(), source.height()});
        for (int y = 0; y < h; ++y)
            std::memcpy(target.scanLine(y), source.constScanLine(y), size_t(w) * 4);
        return true;
    }
    const char *name() const override { return "fake"; }

    QImage picture;
    QuestionNotice notice; // the board's, for a grab that plays a desktop's question
    int grabs = 0;
    QSize asked;
    bool succeed = true;
    std::function<void()> onGrab;
};

inline QSize screenPixels()
{
    return QGuiApplication::primaryScreen()->geometry().size();
}

// A picture of `size` whose pixel at (x, y) is pixelAt(x, y).
template <typename PixelAt>
QImage picture(QSize size, PixelAt pixelAt)
{
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            row[x] = pixelAt(x, y);
    }
    return img;
}

// A picture of the screen in which neighbouring pixels differ, one for each
// variant.
inline QImage screenPicture(int variant)
{
    return picture(screenPixels(), [variant](int x, int y) {
        return qRgb((x * 7 + variant) & 255, (y * 5 + variant * 3) & 255, ((x ^ y) + variant * 11) & 255);
    });
}

// Another such picture, given pixel by pixel, so that a test can tell what
// the board holds at any point.
inline QRgb pattern(int x, int y)
{
    return qRgb((x * 7) & 0xff, (y * 5) & 0xff, (x + y * 3) & 0xff);
}

inline QImage patternPicture()
{
    return picture(screenPixels(), pattern);
}

// The screen in one colour.
inline QImage plainPicture(QColor colour)
{
    QImage img(screenPixels(), QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

// The top-left `size` of `image`, in RGB32 to compare with the pictures.
inline QImage topLeft(const QImage &image, QSize size)
{
    return image.copy(QRect(QPoint(0, 0), size)).convertToFormat(QImage::Format_RGB32);
}

// The docked window on this screen at 15 twips per pixel: 2390 x 3500 twips,
// left at Screen.Width - 2500 and top at Screen.Height - 4500.
inline QRect dockedPixels()
{
    const QSize s = screenPixels();
    return QRect(qRound((s.width() * 15.0 - 2500) / 15.0), qRound((s.height() * 15.0 - 4500) / 15.0),
                 qRound(2390 / 15.0), qRound(3500 / 15.0));
}

// Closes every modal dialog that opens, as soon as it shows, and notes what
// it showed: a message box through its OK button (or as if Esc was pressed,
// where it has none), any other dialog through its close box.
class ModalCloser : public QObject
{
public:
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        int buttonCount = 0;
    };

    ModalCloser()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w)
                return;
            Seen s;
            s.title = w->windowTitle();
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                s.text = box->text();
                s.icon = box->icon();
                s.buttons = box->standardButtons();
                s.buttonCount = int(box->buttons().size());
                if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                    ok->click();
                else
                    box->reject();
            } else {
                w->close();
            }
            seen << s;
        });
        m_timer.start(10);
    }

    QList<Seen> seen;

private:
    QTimer m_timer;
};

// A main window on a fake screen showing `picture`; the window owns the
// capture.
struct MainWindow {
    FakeCapture *capture = nullptr;
    std::unique_ptr<Form1> form;
};

inline MainWindow makeBoard(QImage picture = QImage())
{
    auto *capture = new FakeCapture(std::move(picture));
    MainWindow board{capture, std::make_unique<Form1>(std::unique_ptr<ScreenSource>(capture))};
    capture->notice = board.form->questionNotice();
    return board;
}

// Shows the window as the run time does after the load, and lets it finish
// whatever it does on its first showing.
[[nodiscard]] inline bool showAndSettle(Form1 &form)
{
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        qWarning("the main window was never exposed");
        return false;
    }
    QCoreApplication::processEvents();
    return true;
}

// The double-click of the docked window: the screen frozen into the
// full-screen board, and the board active, with the keyboard.
[[nodiscard]] inline bool freezeBoard(Form1 &form)
{
    form.DblClick();
    QCoreApplication::processEvents();
    if (!form.onBoard()) {
        qWarning("the double-click left the window docked");
        return false;
    }
    if (!QTest::qWaitForWindowActive(&form)) {
        qWarning("the board's window never became active");
        return false;
    }
    // The offscreen platform keeps its focus window across the hide and show
    // of the snapshot and so never tells the widgets that the board is
    // active again; a window manager would.
    if (!form.isActiveWindow())
        QApplication::setActiveWindow(&form);
    if (!form.isActiveWindow()) {
        qWarning("the board is not the active window");
        return false;
    }
    return true;
}

// Both of the above: a new main window shown, then frozen into the board.
[[nodiscard]] inline bool showAndFreeze(Form1 &form)
{
    return showAndSettle(form) && freezeBoard(form);
}

// Types text as a user would: Latin characters as key presses, others as an
// input method commits them. The window previews every key, and O opens the
// options dialog.
inline void type(QWidget *w, const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(w, c.toLatin1());
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QApplication::sendEvent(w, &commit);
        }
    }
}

// A note: a double-click on the board at `press`, `text` typed into the
// editor, Enter.
inline void placeNote(Form1 &form, QPoint press, const QString &text)
{
    QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, press);
    QLineEdit *editor = form.notes().Text1;
    type(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
}

} // namespace TestSupport
