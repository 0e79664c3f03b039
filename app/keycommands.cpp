// The main window's keyboard commands: O opens the options dialog, the key
// left of 1 clears the board, Esc docks the window. The window previews every
// key, also those typed into the note editor, and never takes one from it.

#include "app/form1.h"
#include "app/notes.h"
#include "options/formoptions.h"
#include "shared/keycodes.h"
#include "shared/module1.h"
#include "shared/runtime.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

void Form1::KeyDown(int keyCode)
{
    switch (int16_t(keyCode)) {
    case KeyCodes::kO:
        openOptions();
        break;
    case KeyCodes::kClear:
        clearBoard();
        break;
    case KeyCodes::kEscape:
        dock();
        break;
    default:
        break;
    }
}

void Form1::openOptions()
{
    // The dialog takes the keyboard, so Alt's release goes there.
    releaseAltGrab();
    if (!m_options) {
        m_options = new formoptions();
        connect(m_options, &formoptions::closed, this, [this] {
            if (isVisible())
                activateWindow();
        });
    }
    m_options->Show(this);
}

void Form1::clearBoard()
{
    // Window managers delete _NET_WM_STATE when the window goes (as EWMH
    // asks), and Qt may take that for the end of full screen if it reads it
    // before the window is back; so the board asks for its state again.
    const Qt::WindowStates states = windowState();
    Cls();
    hideForSnapshot();
    TakeSnapshot();
    RemoveAllNotes();
    setWindowState(states);
    showBoard();
}

void Form1::dock()
{
    DockWindow();
    // The window is borderless already and stays so.
    Cls();
}

void Form1::watchAlt(const QKeyEvent &event)
{
    // Window managers take Alt + drag on the windows they manage to move
    // them, through a passive grab that only wins while nobody holds the
    // pointer. So while Alt is down over the visible window, hold the
    // pointer: the drag then reaches the board and draws an arrow.
    if (event.key() != Qt::Key_Alt && event.key() != Qt::Key_AltGr)
        return;
    // The hold ends with Alt's release, or earlier, whenever the keyboard
    // goes elsewhere (see releaseAltGrab's callers).
    if (event.type() == QEvent::KeyPress && !event.isAutoRepeat() && mouseGrabber() != this && isVisible()) {
        grabMouse();
        m_altGrab = true;
    } else if (event.type() == QEvent::KeyRelease && !event.isAutoRepeat() && m_altGrab) {
        m_altGrab = false;
        if (QGuiApplication::mouseButtons() == Qt::NoButton && mouseGrabber() == this)
            releaseMouse();
    }
}

void Form1::releaseAltGrab()
{
    m_altGrab = false;
    if (mouseGrabber() == this)
        releaseMouse();
}

void Form1::keyReleaseEvent(QKeyEvent *event)
{
    watchAlt(*event);
    QWidget::keyReleaseEvent(event);
}

void Form1::keyPressEvent(QKeyEvent *event)
{
    watchAlt(*event);
    KeyDown(KeyCodes::virtualKeyCode(*event));
    QWidget::keyPressEvent(event);
}

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    // Each key reaches the window once. A key typed into the note editor is
    // dispatched here, then handed to the editor itself, and ends here: the
    // editor's refusal (Esc, Enter) does not carry it on to the window, which
    // has seen it already.
    if (watched != m_notes->Text1 || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    const QPointer<QLineEdit> editor = m_notes->Text1;
    watchAlt(*key);
    if (key->type() == QEvent::KeyPress) {
        KeyDown(KeyCodes::virtualKeyCode(*key));
        // Then the editor's own key press: Enter places the note.
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        m_notes->keyPress(enter ? KeyCodes::kEnter : (key->text().isEmpty() ? 0 : key->text().at(0).unicode()));
    }
    if (editor)
        static_cast<QObject *>(editor.data())->event(key);
    // Handled, by the window if not by the editor: the application passes a
    // key on to the parent only while it is refused.
    key->accept();
    return true;
}
