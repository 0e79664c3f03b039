// The main window's keyboard commands: O opens the options dialog, the key
// left of 1 clears the board, Esc docks the window. The window previews every
// key, also those typed into the note editor, and never takes one from it.

#include "app/form1.h"
#include "app/boardexport.h"
#include "app/notes.h"
#include "present/presenter.h"
#include "options/formoptions.h"
#include "desktop/keycodes.h"
#include "options/module1.h"
#include "desktop/runtime.h"

#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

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

bool Form1::boardShortcut(const QKeyEvent &event, bool editorHasKeys)
{
    // Ctrl with a letter, by the letter's place as the board's other keys
    // go, so that they work on any layout. No plain letter: the letters
    // typed into a note stay the note's.
    const Qt::KeyboardModifiers mods = event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    if (!(mods & Qt::ControlModifier) || (mods & Qt::AltModifier) || event.isAutoRepeat())
        return false;
    const bool shift = mods & Qt::ShiftModifier;
    switch (KeyCodes::virtualKeyCode(event)) {
    case 'Z':
        // While a note is being typed, taking back belongs to its text.
        if (editorHasKeys)
            return false;
        shift ? Redo() : Undo();
        return true;
    case 'Y':
        if (editorHasKeys || shift)
            return false;
        Redo();
        return true;
    case 'S':
        if (shift)
            return false;
        SaveBoard();
        return true;
    case 'C':
        // In the editor, Ctrl+C copies the text selected there.
        if (editorHasKeys || shift)
            return false;
        CopyBoard();
        return true;
    default:
        return false;
    }
}

void Form1::Undo()
{
    // Not in the middle of a figure: what it drew so far is not a step yet,
    // and a rubber band must find the pixels it drew over unchanged.
    if (m_buttons != Qt::NoButton)
        return;
    invalidate(m_history.undo());
}

void Form1::Redo()
{
    if (m_buttons != Qt::NoButton)
        return;
    invalidate(m_history.redo());
}

QImage Form1::boardPicture() const
{
    return BoardExport::compose(m_canvas, const_cast<Form1 *>(this), size(), m_notice);
}

void Form1::SaveBoard()
{
    const BoardExport::Saved saved =
        BoardExport::save(boardPicture(), BoardExport::picturesFolder(), QDateTime::currentDateTime());
    showNotice(saved.ok ? QStringLiteral("已保存 Saved: %1").arg(QDir::toNativeSeparators(saved.path))
                        : QStringLiteral("未能保存 Not saved: %1 (%2)")
                              .arg(QDir::toNativeSeparators(saved.path), saved.error));
}

void Form1::CopyBoard()
{
    BoardExport::copyToClipboard(boardPicture());
    showNotice(QStringLiteral("已复制 Copied to the clipboard"));
}

QString Form1::noticeText() const
{
    return m_notice && m_notice->isVisible() ? m_notice->text() : QString();
}

void Form1::showNotice(const QString &text)
{
    // A few words in the lower-left corner for about two seconds: a child of
    // the board, over its pixels, never in the picture it keeps.
    if (!m_notice) {
        m_notice = new QLabel(this);
        m_notice->setObjectName(QStringLiteral("notice"));
        m_notice->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_notice->setTextFormat(Qt::PlainText);
        m_notice->setStyleSheet(QStringLiteral("QLabel { background: #202020; color: #ffffff; padding: 6px 10px; }"));
        m_noticeTimer = new QTimer(this);
        m_noticeTimer->setSingleShot(true);
        connect(m_noticeTimer, &QTimer::timeout, m_notice, &QWidget::hide);
    }
    m_notice->setText(text);
    m_notice->adjustSize();
    const int margin = 16;
    m_notice->move(margin, qMax(0, height() - m_notice->height() - margin));
    m_notice->raise();
    m_notice->show();
    m_noticeTimer->start(2000);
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
    // The board is cleared and a new copy of the screen replaces it: the
    // clearing goes only where the copy does not reach (all of it when the
    // copy fails). Clearing a 4K image first would write 32 MiB for nothing,
    // and the first write to memory the X server has just filled costs the
    // program a page fault for each 4 KiB.
    m_history.clear();
    if (TakeSnapshot())
        invalidate(m_canvas.clsOutside(QRect(QPoint(0, 0), snapshotDeviceSize())));
    else
        Cls();
    RemoveAllNotes();
    setWindowState(states);
    showBoard();
}

void Form1::dock()
{
    if (m_notice)
        m_notice->hide();
    DockWindow();
    // The window is borderless already and stays so.
    Cls();
    // Docked, the program keeps no copy of the screen of its own: the
    // cleared image stays in the memory it shares with the display server.
    if (presenting())
        m_presenter->releasePages(m_canvas.image());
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
    boardShortcut(*event, false);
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
        if (boardShortcut(*key, true)) {
            key->accept();
            return true;
        }
        // Then the editor's own key press: Enter places the note.
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const int32_t notesBefore = Module1::notecount;
        m_notes->keyPress(enter ? KeyCodes::kEnter : (key->text().isEmpty() ? 0 : key->text().at(0).unicode()));
        if (Module1::notecount > notesBefore)
            m_history.notePlaced(m_notes->label1[Module1::notecount]);
    }
    if (editor)
        static_cast<QObject *>(editor.data())->event(key);
    // Handled, by the window if not by the editor: the application passes a
    // key on to the parent only while it is refused.
    key->accept();
    return true;
}
