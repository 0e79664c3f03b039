#include "options/formoptions.h"

#include "options/module1.h"
#include "desktop/runtime.h"
#include "draw/colors.h"
#include "desktop/swaydock.h"
#include "desktop/x11window.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QWindow>

#include <array>
#include <cmath>

namespace {

// Captions are the dialog's own words (UTF-8), translated where they are shown.
struct Entry {
    const char *caption;
    int32_t value;
};

constexpr std::array<Entry, 3> kLineColors{{{QT_TRANSLATE_NOOP("formoptions", "红色"), Module1::kRed},
                                            {QT_TRANSLATE_NOOP("formoptions", "绿色"), Module1::kGreen},
                                            {QT_TRANSLATE_NOOP("formoptions", "蓝色"), Module1::kBlue}}};
constexpr std::array<Entry, 3> kLineWidths{{{QT_TRANSLATE_NOOP("formoptions", "2磅"), 2},
                                            {QT_TRANSLATE_NOOP("formoptions", "4磅"), 4},
                                            {QT_TRANSLATE_NOOP("formoptions", "6磅"), 6}}};
constexpr std::array<Entry, 4> kNoteColors{{{QT_TRANSLATE_NOOP("formoptions", "红色"), Module1::kRed},
                                            {QT_TRANSLATE_NOOP("formoptions", "绿色"), Module1::kGreen},
                                            {QT_TRANSLATE_NOOP("formoptions", "蓝色"), Module1::kBlue},
                                            {QT_TRANSLATE_NOOP("formoptions", "黑色"), Module1::kBlack}}};
// The names of the inks that only the board's keys give, for the entry
// that shows one in the line colour list.
constexpr std::array<Entry, 4> kKeyColors{{{QT_TRANSLATE_NOOP("formoptions", "黄色"), Module1::kYellow},
                                           {QT_TRANSLATE_NOOP("formoptions", "紫色"), Module1::kPurple},
                                           {QT_TRANSLATE_NOOP("formoptions", "黑色"), Module1::kBlack},
                                           {QT_TRANSLATE_NOOP("formoptions", "白色"), Module1::kWhite}}};
// Captions of the face buttons and the face names they write.
constexpr std::array<std::pair<const char *, const char16_t *>, 4> kFaces{
    {{QT_TRANSLATE_NOOP("formoptions", "宋体"), u"宋体"},
     {QT_TRANSLATE_NOOP("formoptions", "黑体"), u"黑体"},
     {QT_TRANSLATE_NOOP("formoptions", "楷体"), u"楷体_GB2312"},
     {QT_TRANSLATE_NOOP("formoptions", "仿宋"), u"仿宋_GB2312"}}};
constexpr std::array<Entry, 3> kSizes{{{QT_TRANSLATE_NOOP("formoptions", "大号"), 24},
                                       {QT_TRANSLATE_NOOP("formoptions", "中号"), 20},
                                       {QT_TRANSLATE_NOOP("formoptions", "小号"), 16}}};

QString text(const char16_t *s)
{
    return QString::fromUtf16(s);
}

QString caption(const char *s)
{
    return QCoreApplication::translate("formoptions", s);
}

// Places a control from twips, relative to its parent's top-left corner.
template <typename W>
W *place(W *w, int left, int top, int width, int height)
{
    constexpr double tpp = 15.0;
    w->setGeometry(int(std::lround(left / tpp)), int(std::lround(top / tpp)), int(std::lround(width / tpp)),
                   int(std::lround(height / tpp)));
    return w;
}

// "关闭" and "退出程序": pressed only where the user aims at them. The mouse
// presses one with its left button, pressed and let go on it, as any
// button; the keyboard with Space or Enter, pressed and let go while the
// button holds a focus that Tab (or an arrow key from its neighbour) gave
// it. A click gives it no focus, and a focus it got any other way (given
// back to it with the dialog's window) lets no key press it: a stray
// right-click on "退出程序" and a later space meant for the board, which
// the dialog happened to take, must not end the program.
class CommandButton final : public QPushButton
{
public:
    CommandButton(const QString &caption, QWidget *parent)
        : QPushButton(caption, parent)
    {
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        m_aimedAt = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QPushButton::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        m_aimedAt = false;
        m_key = 0;
        QPushButton::focusOutEvent(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!presses(event->key())) {
            QPushButton::keyPressEvent(event);
            return;
        }
        if (!m_aimedAt) {
            event->ignore();
            return;
        }
        if (!event->isAutoRepeat() && !m_key) {
            m_key = event->key();
            setDown(true);
        }
    }
    void keyReleaseEvent(QKeyEvent *event) override
    {
        if (!presses(event->key())) {
            QPushButton::keyReleaseEvent(event);
            return;
        }
        // Only the release of the key whose press came here.
        if (event->isAutoRepeat() || event->key() != m_key) {
            event->ignore();
            return;
        }
        m_key = 0;
        const bool down = isDown();
        setDown(false);
        if (down)
            click();
    }

private:
    static bool presses(int key) { return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter; }

    bool m_aimedAt = false;
    int m_key = 0; // the key pressed on the button, until its release
};

} // namespace

formoptions::formoptions(QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("formoptions"));
    // The close box destroys the dialog; the next opening creates it anew.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("选项   Tavrin制作"));
    setWindowIcon(QIcon(QStringLiteral(":/pointer.png")));
    setFixedSize(int(std::lround(3705 / 15.0)), int(std::lround(3900 / 15.0)));

    Frame1 = place(new QGroupBox(tr("字体"), this), 240, 120, 975, 2415);
    Frame2 = place(new QGroupBox(tr("字号"), this), 1320, 120, 975, 2415);
    Combo1 = place(new QComboBox(this), 2400, 480, 1215, 300);
    Label1.append(place(new QLabel(tr("线条颜色："), this), 2400, 120, 1215, 375));
    Label1.append(place(new QLabel(tr("线宽："), this), 2400, 960, 1215, 375));
    Combo2 = place(new QComboBox(this), 2400, 1320, 1215, 300);
    Commandclose = place(new CommandButton(tr("关闭"), this), 1560, 2640, 735, 495);
    Commandexit = place(new CommandButton(tr("退出程序"), this), 2520, 2640, 1095, 495);
    Combo3 = place(new QComboBox(this), 2400, 2160, 1215, 300);
    Label1.append(place(new QLabel(tr("字体颜色："), this), 2400, 1800, 1215, 375));
    Optionfontsize.append(place(new QRadioButton(caption(kSizes[0].caption), Frame2), 120, 360, 735, 375));
    Optionfontsize.append(place(new QRadioButton(caption(kSizes[1].caption), Frame2), 120, 1080, 735, 255));
    Optionfontsize.append(place(new QRadioButton(caption(kSizes[2].caption), Frame2), 120, 1680, 735, 375));
    optionfontname.resize(4);
    optionfontname[1] = place(new QRadioButton(caption(kFaces[1].first), this), 360, 960, 735, 375);
    optionfontname[2] = place(new QRadioButton(caption(kFaces[2].first), this), 360, 1440, 735, 375);
    optionfontname[3] = place(new QRadioButton(caption(kFaces[3].first), this), 360, 1920, 735, 375);
    optionfontname[0] = place(new QRadioButton(caption(kFaces[0].first), this), 360, 480, 735, 375);
    Label2 = place(new QLabel(tr("选择即时生效。\n按 O 键可再次打开本窗口。"), this),
                   120, 3240, 3495, 615);
    QPalette red = Label2->palette();
    red.setColor(QPalette::WindowText, colorFromBgr(0x000000FF));
    Label2->setPalette(red);
    Label2->setWordWrap(true);

    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo2->setObjectName(QStringLiteral("Combo2"));
    Combo3->setObjectName(QStringLiteral("Combo3"));
    Commandclose->setObjectName(QStringLiteral("Commandclose"));
    Commandexit->setObjectName(QStringLiteral("Commandexit"));
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame2->setObjectName(QStringLiteral("Frame2"));
    Label2->setObjectName(QStringLiteral("Label2"));
    for (int i = 0; i < 3; ++i) {
        Label1[i]->setObjectName(QStringLiteral("Label1_%1").arg(i));
        Optionfontsize[i]->setObjectName(QStringLiteral("Optionfontsize_%1").arg(i));
    }
    for (int i = 0; i < 4; ++i)
        optionfontname[i]->setObjectName(QStringLiteral("optionfontname_%1").arg(i));

    // The face buttons lie over Frame1, which is only their visible box.
    for (QRadioButton *b : optionfontname)
        b->raise();

    // Tab order: the focusable controls in the dialog's order. Frames and
    // labels take no focus, so the focus starts on Combo1.
    const QList<QWidget *> order{Combo1,
                                 Combo2,
                                 Commandclose,
                                 Commandexit,
                                 Combo3,
                                 Optionfontsize[0],
                                 Optionfontsize[1],
                                 Optionfontsize[2],
                                 optionfontname[1],
                                 optionfontname[2],
                                 optionfontname[3],
                                 optionfontname[0]};
    for (int i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
    Combo1->setFocus(Qt::OtherFocusReason);

    connect(Combo1, &QComboBox::currentIndexChanged, this, &formoptions::Combo1_Click);
    connect(Combo2, &QComboBox::currentIndexChanged, this, &formoptions::Combo2_Click);
    connect(Combo3, &QComboBox::currentIndexChanged, this, &formoptions::Combo3_Click);
    // Two independent groups: Qt would otherwise count the size buttons,
    // nested in Frame2, into the face buttons' group.
    auto *faces = new QButtonGroup(this);
    for (QRadioButton *b : optionfontname)
        faces->addButton(b);
    auto *sizes = new QButtonGroup(this);
    for (QRadioButton *b : Optionfontsize)
        sizes->addButton(b);

    for (int i = 0; i < optionfontname.size(); ++i)
        connect(optionfontname[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on)
                optionfontname_Click(i);
        });
    for (int i = 0; i < Optionfontsize.size(); ++i)
        connect(Optionfontsize[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on)
                Optionfontsize_Click(i);
        });
    connect(Commandclose, &QPushButton::clicked, this, &formoptions::Commandclose_Click);
    connect(Commandexit, &QPushButton::clicked, this, &formoptions::Commandexit_Click);

    load();
}

void formoptions::load()
{
    // Filling a list must not select anything yet: only the selections
    // below write settings, in their own order.
    const auto fill = [](QComboBox *combo, const auto &entries) {
        const QSignalBlocker quiet(combo);
        for (int i = 0; i < int(entries.size()); ++i)
            combo->insertItem(i, caption(entries[size_t(i)].caption));
        combo->setCurrentIndex(-1);
    };
    fill(Combo1, kLineColors);
    fill(Combo2, kLineWidths);
    fill(Combo3, kNoteColors);
    optionfontname[0]->setChecked(true);
    Optionfontsize[2]->setChecked(true);
    Combo1->setCurrentIndex(0);
    Combo2->setCurrentIndex(0);
    Combo3->setCurrentIndex(3);
}

namespace {

// Selects the entry of `entries` that writes `value`, writing nothing; for
// a value none writes, one more entry captioned `other` (made anew each time,
// gone once an entry has the value again).
template <size_t N>
void showValue(QComboBox *combo, const std::array<Entry, N> &entries, int32_t value, const QString &other)
{
    const QSignalBlocker quiet(combo);
    while (combo->count() > int(N))
        combo->removeItem(combo->count() - 1);
    for (size_t i = 0; i < N; ++i)
        if (entries[i].value == value) {
            combo->setCurrentIndex(int(i));
            return;
        }
    combo->addItem(other);
    combo->setCurrentIndex(int(N));
}

} // namespace

void formoptions::showPen()
{
    QString colour = QStringLiteral("#%1").arg(uint32_t(Module1::linecolor), 6, 16, QLatin1Char('0'));
    for (const Entry &e : kKeyColors)
        if (e.value == Module1::linecolor)
            colour = caption(e.caption);
    showValue(Combo1, kLineColors, Module1::linecolor, colour);
    showValue(Combo2, kLineWidths, Module1::linewidth, tr("%1磅").arg(Module1::linewidth));
}

void formoptions::Show(QWidget *board)
{
    const bool first = !m_shownOnce;
    m_shownOnce = true;
    // Over the full-screen board on X11 a dialog already shown is shown
    // anew, not only raised and activated: i3 ends the board's full screen
    // when the keyboard goes to a window it did not just map itself, and
    // only a newly mapped dialog of the board's gets the keyboard over it.
    // Other window managers treat the new mapping as they treat the first.
    const bool overFullScreen = board && (board->windowState() & Qt::WindowFullScreen);
    if (overFullScreen && isVisible() && QGuiApplication::platformName() == QLatin1String("xcb")) {
        hide();
        X11Window::waitUntilWithdrawn(this, 500);
    }
    // Transient for the board, so that window managers keep it above the
    // board, which may be full screen (fluxbox puts full-screen windows in a
    // layer of their own, i3 shows only the full-screen window's own dialogs
    // over it). The board stays usable: this is no modality. The property is
    // written when the window is mapped.
    if (board && !isVisible()) {
        create();
        if (QWindow *own = windowHandle())
            own->setTransientParent(board->windowHandle());
    }
    show();
    watchBoard(board);
    // Mapping a window leaves it where it was in the stacking order, maybe
    // below the board; and a dialog already shown may be behind it.
    raise();
    // Again when the board's monitor has changed since (another resolution,
    // another primary monitor): the old place may be off centre or on
    // another monitor.
    QScreen *s = QGuiApplication::primaryScreen();
    if (s && (first || s->geometry() != m_placedOn)) {
        // Centre the whole window, frame and title bar included, as far as
        // the frame is known once the window is up.
        m_placedOn = s->geometry();
        QRect frame = frameGeometry();
        frame.moveCenter(m_placedOn.center());
        move(frame.topLeft());
    }
    // The keyboard goes to the dialog. Over the full-screen board it is
    // taken straight from the server: i3 would end the board's full screen
    // on a request through the window manager (see focusDirectly).
    if (!overFullScreen || !X11Window::focusDirectly(this))
        activateWindow();
}

void formoptions::watchBoard(QWidget *board)
{
    QWindow *window = board ? board->windowHandle() : nullptr;
    if (window == m_boardWindow)
        return;
    if (m_boardWindow)
        m_boardWindow->removeEventFilter(this);
    m_boardWindow = window;
    m_handing = Qt::NoButton;
    // Only sway's Xwayland gives the board presses meant for the dialog
    // (see SwayDock::pointerAfterJump).
    if (window && QGuiApplication::platformName() == QLatin1String("xcb") && SwayDock::available())
        window->installEventFilter(this);
}

bool formoptions::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_boardWindow)
        return QWidget::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    if (!press && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove)
        return false;
    const auto *mouse = static_cast<const QMouseEvent *>(event);
    if (m_handing == Qt::NoButton) {
        // sway puts its focus where it pressed: on the dialog, Xwayland
        // misplaced the press (it lies off by the pointer's last jump, or X
        // still stacks the board above the dialog, which sway focused only
        // now). The whole click is the dialog's.
        if (!press || !isVisible() || !SwayDock::focuses(this))
            return false;
        m_handing = mouse->button();
        return true;
    }
    // Handed over at the release, where the pointer really is: sway answers
    // the question only once the buttons are up, and a click on a button,
    // an option or a list needs no moves in between.
    if (type == QEvent::MouseButtonRelease && mouse->buttons() == Qt::NoButton) {
        const Qt::MouseButton button = m_handing;
        m_handing = Qt::NoButton;
        if (const std::optional<QPoint> at = SwayDock::pointerAfterJump()) {
            handOver(QEvent::MouseButtonPress, button, button, *mouse, *at);
            handOver(QEvent::MouseButtonRelease, button, Qt::NoButton, *mouse, *at);
        }
    }
    return true;
}

void formoptions::handOver(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, const QMouseEvent &event,
                           QPoint global)
{
    QWindow *own = windowHandle();
    if (!own || !isVisible())
        return;
    const QPointF local = own->mapFromGlobal(global);
    QMouseEvent e(type, local, local, QPointF(global), button, buttons, event.modifiers(), event.pointingDevice());
    QCoreApplication::sendEvent(own, &e);
}

void formoptions::Combo1_Click()
{
    const auto i = int16_t(Combo1->currentIndex());
    if (i >= 0 && i < int(kLineColors.size()))
        Module1::linecolor = kLineColors[size_t(i)].value;
}

void formoptions::Combo2_Click()
{
    const auto i = int16_t(Combo2->currentIndex());
    if (i >= 0 && i < int(kLineWidths.size()))
        Module1::linewidth = int16_t(kLineWidths[size_t(i)].value);
}

void formoptions::Combo3_Click()
{
    const auto i = int16_t(Combo3->currentIndex());
    if (i >= 0 && i < int(kNoteColors.size()))
        Module1::notecolor = kNoteColors[size_t(i)].value;
}

void formoptions::optionfontname_Click(int index)
{
    const auto i = int16_t(index);
    if (i >= 0 && i < int(kFaces.size()))
        Module1::notefont = text(kFaces[size_t(i)].second);
}

void formoptions::Optionfontsize_Click(int index)
{
    const auto i = int16_t(index);
    if (i >= 0 && i < int(kSizes.size()))
        Module1::notesize = int16_t(kSizes[size_t(i)].value);
}

void formoptions::Commandclose_Click()
{
    hide();
    returnKeyboard();
}

void formoptions::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    returnKeyboard();
}

void formoptions::returnKeyboard()
{
    // Window managers need not hand the keyboard back to the board (a
    // frameless window without a taskbar entry) when the dialog goes: the
    // board takes it back on `closed`, so the keys work on it at once. Qt
    // would set the focus straight on a window the focused one is transient
    // for, and a window manager that sees the dialog go afterwards moves it
    // elsewhere: so the board asks the window manager instead, which takes
    // the two in order.
    if (QWindow *own = windowHandle())
        own->setTransientParent(nullptr);
    emit closed();
}

void formoptions::Commandexit_Click()
{
    Runtime::End();
}
