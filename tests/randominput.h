#pragma once
// A generator of random user input for the main window and the options
// dialog, and the invariants the program keeps whatever the input. Shared by
// the random input test and the fuzz target.

#include "app/form1.h"
#include "app/notes.h"
#include "options/formoptions.h"
#include "options/module1.h"
#include "capture/screensource.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <functional>

namespace RandomInput {

// Where the choices come from: a seeded generator in the test, the fuzzer's
// bytes in the fuzz target.
using Choices = std::function<uint32_t()>;

// A screen whose picture changes with every copy, failing now and then.
class ChangingScreen final : public ScreenSource
{
public:
    explicit ChangingScreen(Choices next) : m_next(std::move(next)) {}
    bool grab(QImage &target, QSize size) override
    {
        if (m_next() % 50 == 0)
            return false;
        const QRgb colour = qRgb(int(m_next() % 256), int(m_next() % 256), int(m_next() % 256));
        const int w = qMin(size.width(), target.width()), h = qMin(size.height(), target.height());
        for (int y = 0; y < h; ++y)
            std::fill_n(reinterpret_cast<QRgb *>(target.scanLine(y)), w, colour);
        return true;
    }
    const char *name() const override { return "changing"; }

private:
    Choices m_next;
};

class Driver
{
public:
    Driver(Form1 &window, Choices choices) : form(window), next(std::move(choices)) {}

    int pick(int n) { return int(next() % unsigned(n)); }
    bool chance(int percent) { return pick(100) < percent; }

    Qt::KeyboardModifiers modifiers()
    {
        // Mostly none or one, sometimes several.
        Qt::KeyboardModifiers m;
        const int r = pick(10);
        if (r < 4)
            return m;
        if (r < 6)
            return Qt::ShiftModifier;
        if (r < 7)
            return Qt::ControlModifier;
        if (r < 8)
            return Qt::AltModifier;
        if (chance(50)) m |= Qt::ShiftModifier;
        if (chance(50)) m |= Qt::ControlModifier;
        if (chance(50)) m |= Qt::AltModifier;
        return m;
    }
    Qt::MouseButton button()
    {
        static const Qt::MouseButton all[] = {Qt::LeftButton, Qt::LeftButton, Qt::LeftButton, Qt::RightButton,
                                              Qt::MiddleButton};
        return all[pick(5)];
    }
    QPointF point()
    {
        // Inside the window mostly, sometimes beyond its edges.
        const int w = qMax(1, form.width()), h = qMax(1, form.height());
        return QPointF(pick(w + 200) - 100, pick(h + 200) - 100);
    }

    void mouse(QEvent::Type type, Qt::MouseButton b, Qt::MouseButtons held)
    {
        const QPointF p = point();
        QMouseEvent e(type, p, form.mapToGlobal(p), b, held, modifiers());
        QCoreApplication::sendEvent(&form, &e);
    }

    struct Key {
        int key;
        const char *text;
    };
    const Key &anyKey()
    {
        // No Tab: Tab and Space on "退出程序" end the program, as they should.
        static const Key keys[] = {{Qt::Key_O, "o"},      {Qt::Key_QuoteLeft, "`"}, {Qt::Key_Escape, ""},
                                   {Qt::Key_Return, "\r"}, {Qt::Key_Enter, "\r"},    {Qt::Key_A, "a"},
                                   {Qt::Key_1, "1"},      {Qt::Key_Space, " "},     {Qt::Key_F5, ""},
                                   {Qt::Key_Backspace, ""}, {Qt::Key_Left, ""},     {0x4e2d, "中"}};
        return keys[pick(int(std::size(keys)))];
    }

    void key(QWidget *to)
    {
        const Key &k = anyKey();
        QKeyEvent e(QEvent::KeyPress, k.key, modifiers(), QString::fromUtf8(k.text));
        QCoreApplication::sendEvent(to, &e);
        QKeyEvent r(QEvent::KeyRelease, k.key, Qt::NoModifier, QString::fromUtf8(k.text));
        QCoreApplication::sendEvent(to, &r);
        if (k.key == Qt::Key_Return || k.key == Qt::Key_Enter)
            enterPressed = to == form.notes().Text1;
    }

    // A press of any button on any control of the dialog, let go there or
    // elsewhere on it, and a key to it, as the window system brings them:
    // Qt then gives the focus and routes the key as it does for the user's
    // own. A left press on "退出程序" is let go off it, so that it is no
    // click.
    void dialogPointer(formoptions *d)
    {
        QWindow *window = d->windowHandle();
        if (!window || !d->isVisible())
            return;
        QList<QWidget *> controls;
        for (QWidget *w : d->findChildren<QWidget *>())
            if (!w->isWindow() && w->window() == d && w->isVisibleTo(d))
                controls.append(w);
        if (controls.isEmpty())
            return;
        const QWidget *on = controls[pick(int(controls.size()))];
        const QPointF at(on->mapTo(d, QPoint(pick(qMax(1, on->width())), pick(qMax(1, on->height())))));
        QPointF letGo = chance(60) ? at : QPointF(pick(d->width()), pick(d->height()));
        const Qt::MouseButton b = button();
        const QRect exit = d->Commandexit->geometry();
        if (b == Qt::LeftButton && exit.contains(letGo.toPoint()))
            letGo.setY(exit.bottom() + 8);
        const Qt::KeyboardModifiers mods = modifiers();
        using Deliver = QWindowSystemInterface::SynchronousDelivery;
        QWindowSystemInterface::handleMouseEvent<Deliver>(window, at, d->mapToGlobal(at), b, b,
                                                          QEvent::MouseButtonPress, mods);
        if (!d->isVisible() || d->windowHandle() != window)
            return;
        QWindowSystemInterface::handleMouseEvent<Deliver>(window, letGo, d->mapToGlobal(letGo), b, Qt::NoButton,
                                                          QEvent::MouseMove, mods);
        QWindowSystemInterface::handleMouseEvent<Deliver>(window, letGo, d->mapToGlobal(letGo), Qt::NoButton, b,
                                                          QEvent::MouseButtonRelease, mods);
    }
    void dialogKey(formoptions *d)
    {
        QWindow *window = d->windowHandle();
        if (!window || !d->isVisible())
            return;
        const Key &k = anyKey();
        using Deliver = QWindowSystemInterface::SynchronousDelivery;
        const QString text = QString::fromUtf8(k.text);
        QWindowSystemInterface::handleKeyEvent<Deliver>(window, QEvent::KeyPress, k.key, modifiers(), text);
        if (d->windowHandle() == window)
            QWindowSystemInterface::handleKeyEvent<Deliver>(window, QEvent::KeyRelease, k.key, Qt::NoModifier, text);
    }

    void dialog()
    {
        formoptions *d = form.options();
        if (!d)
            return;
        switch (pick(13)) {
        case 0: d->Combo1->setCurrentIndex(pick(5) - 1); break;
        case 1: d->Combo2->setCurrentIndex(pick(5) - 1); break;
        case 2: d->Combo3->setCurrentIndex(pick(6) - 1); break;
        case 3: d->optionfontname[pick(4)]->click(); break;
        case 4: d->Optionfontsize[pick(3)]->click(); break;
        case 5: d->Commandclose->click(); break;
        case 6: d->close(); break; // the title bar's close box
        case 7: d->optionfontname_Click(pick(8) - 2); break;
        case 8: d->Optionfontsize_Click(pick(8) - 2); break;
        case 9: case 10: dialogPointer(d); break;
        default: dialogKey(d); break;
        }
    }

    void step()
    {
        enterPressed = false;
        switch (pick(20)) {
        case 0: case 1: case 2:
            mouse(QEvent::MouseButtonPress, button(), Qt::LeftButton);
            break;
        case 3: case 4: case 5: case 6: case 7: {
            const int r = pick(6);
            const Qt::MouseButtons held = r < 4 ? Qt::MouseButtons(Qt::LeftButton)
                                                : r == 4 ? Qt::LeftButton | Qt::RightButton : Qt::MouseButtons();
            mouse(QEvent::MouseMove, Qt::NoButton, held);
            break;
        }
        case 8: case 9:
            mouse(QEvent::MouseButtonRelease, button(), Qt::NoButton);
            break;
        case 10:
            mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton);
            break;
        case 11: case 12:
            key(&form);
            break;
        case 13: case 14: case 15:
            key(form.notes().Text1);
            break;
        case 16:
            form.notes().Text1->insert(chance(50) ? QStringLiteral("板书") : QStringLiteral("note "));
            break;
        case 17: case 18:
            dialog();
            break;
        default:
            QCoreApplication::processEvents();
            break;
        }
    }

    Form1 &form;
    Choices next;
    bool enterPressed = false;
};

inline QString checkInvariants(Form1 &form, bool enterPressed)
{
    using namespace Module1;
    static const QStringList faces{QStringLiteral("宋体"), QStringLiteral("黑体"), QStringLiteral("楷体_GB2312"),
                                   QStringLiteral("仿宋_GB2312")};
    if (!faces.contains(notefont))
        return QStringLiteral("notefont %1").arg(notefont);
    if (notesize != 24 && notesize != 20 && notesize != 16)
        return QStringLiteral("notesize %1").arg(notesize);
    if (linecolor != kRed && linecolor != kGreen && linecolor != kBlue)
        return QStringLiteral("linecolor %1").arg(linecolor);
    if (linewidth != 2 && linewidth != 4 && linewidth != 6)
        return QStringLiteral("linewidth %1").arg(linewidth);
    if (notecolor != kRed && notecolor != kGreen && notecolor != kBlue && notecolor != kBlack)
        return QStringLiteral("notecolor %1").arg(notecolor);
    const Notes &notes = form.notes();
    if (notecount < 0 || notecount > Notes::kMaxNotes || notes.label1.size() != notecount + 1)
        return QStringLiteral("notecount %1 with %2 labels").arg(notecount).arg(notes.label1.size());
    if (!notes.label1[0] || notes.label1[0]->isVisibleTo(&form))
        return QStringLiteral("the note template is shown or gone");
    for (int i = 1; i <= notecount; ++i)
        if (!notes.label1[i] || !notes.label1[i]->isVisibleTo(&form) || notes.label1[i]->text().isEmpty())
            return QStringLiteral("note %1 missing, hidden or empty").arg(i);
    const QList<QLabel *> labels = form.findChildren<QLabel *>();
    if (labels.size() != notecount + 1)
        return QStringLiteral("%1 label widgets for %2 notes").arg(labels.size()).arg(notecount);
    if (enterPressed && notes.Text1->isVisibleTo(&form))
        return QStringLiteral("the note editor is shown after Enter");
    if (notes.Text1->text().size() > Notes::kMaxChars)
        return QStringLiteral("editor holds %1 characters").arg(notes.Text1->text().size());
    return {};
}

} // namespace RandomInput
