#include "desktop/runtime.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QWidget>
#if VELLICOR_HAS_X11
#include "desktop/xcbconnection.h"
#endif

#include <cstdio>
#include <unistd.h>

namespace Runtime {

namespace {
std::function<void()> &endHandler()
{
    static std::function<void()> handler;
    return handler;
}
std::function<void(QWidget *, const QString &)> &msgBoxHandler()
{
    static std::function<void(QWidget *, const QString &)> handler;
    return handler;
}
} // namespace

void setMsgBoxHandler(std::function<void(QWidget *owner, const QString &prompt)> handler)
{
    msgBoxHandler() = std::move(handler);
}

void MsgBox(QWidget *owner, const QString &prompt)
{
    // The box takes the keyboard and must take the mouse too: a window that
    // holds the pointer (the board, while Alt is down) lets go of it.
    if (QWidget *holder = QWidget::mouseGrabber())
        holder->releaseMouse();
    if (msgBoxHandler()) {
        msgBoxHandler()(owner, prompt);
        return;
    }
    QMessageBox box(QMessageBox::Information, kAppTitle, prompt, QMessageBox::Ok, owner);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    // Some window managers hand the keyboard elsewhere when the box goes.
    if (owner && owner->isVisible())
        owner->activateWindow();
}

void DoEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void setEndHandler(std::function<void()> handler)
{
    endHandler() = std::move(handler);
}

static std::function<void()> &beforeEnd()
{
    static std::function<void()> finish;
    return finish;
}

void setBeforeEnd(std::function<void()> finish)
{
    beforeEnd() = std::move(finish);
}

void End()
{
    if (beforeEnd())
        beforeEnd()();
    if (endHandler()) {
        endHandler()();
        return;
    }
#if VELLICOR_HAS_X11
    // Hand what is queued for the X server over before leaving, so the
    // windows go at once; the server frees everything else of ours.
    if (xcb_connection_t *c = xcbConnection())
        xcb_flush(c);
#endif
    std::fflush(nullptr);
    ::_exit(0);
}

} // namespace Runtime
