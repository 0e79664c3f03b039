// The main window's keyboard commands: O opens the options dialog, the key
// left of 1 clears the board, Esc docks the window, the inks and the pen's
// width, and the Ctrl chords of the board (see kCommands). The window
// previews every key, also those typed into the note editor, and never takes
// O, the key left of 1 or Esc from it.

#include "app/keycommands.h"
#include "app/form1.h"
#include "app/boardexport.h"
#include "app/lesson.h"
#include "app/helpoverlay.h"
#include "app/notes.h"
#include "app/palette.h"
#include "app/pencircle.h"
#include "present/presenter.h"
#include "options/formoptions.h"
#include "desktop/keycodes.h"
#include "options/module1.h"
#include "desktop/runtime.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>

void Form1::chooseInk(int32_t colour, bool highlighter)
{
    Module1::linecolor = colour;
    Module1::highlight = highlighter;
    m_keyColour = colour;
    m_board.setTool(Tool::Pen);
    if (m_options)
        m_options->showPen();
}

template <int32_t Colour, bool Highlighter>
void Form1::chooseInk()
{
    chooseInk(Colour, Highlighter);
}

// Every command of the keyboard, by chord. O, the key left of 1 and Esc act
// whatever the modifiers, also while a note is typed, and the key then
// reaches the editor. The others never run while a note is typed, so the
// letters typed into it stay the note's, and the Ctrl chords the editor has
// of its own (taking back its text, copying the text selected there) are
// left to it. E chooses the eraser (again: the pen); Delete erases all ink.
//
// To add a command: a row with its chord and its action. Left out, `when`
// lets it run docked and on the board but never while a note is typed, so
// typing a note never changes a tool.
const Form1::Command Form1::kCommands[] = {
    // chord                                     action                when
    {{KeyCodes::kO},                             &Form1::openOptions,  KeyCommand::kAnyMode | KeyCommand::Editing},
    {{KeyCodes::kClear},                         &Form1::clearBoard,   KeyCommand::kAnyMode | KeyCommand::Editing},
    {{KeyCodes::kEscape},                        &Form1::dock,         KeyCommand::kAnyMode | KeyCommand::Editing},
    {{'Z', Mouse::kCtrl},                        &Form1::Undo},
    {{'Z', Mouse::kCtrl | Mouse::kShift},        &Form1::Redo},
    {{'Y', Mouse::kCtrl},                        &Form1::Redo},
    {{'S', Mouse::kCtrl},                        &Form1::SaveBoard,    KeyCommand::kAnyMode | KeyCommand::Editing},
    {{'C', Mouse::kCtrl},                        &Form1::CopyBoard},
    {{'W', 0},                                   &Form1::whiteBoard},
    {{'K', 0},                                   &Form1::blackBoard},
    {{KeyCodes::kPageUp, 0},                     &Form1::PreviousPage},
    {{KeyCodes::kPageDown, 0},                   &Form1::NextPage},
    {{'P', Mouse::kCtrl},                        &Form1::ListPages},
    {{'S', Mouse::kCtrl | Mouse::kShift},        &Form1::ExportLesson},
    {{'N', 0},                                   &Form1::ToggleSteps},
    {{KeyCodes::kF1, 0},                         &Form1::ShowHelp},
    {{KeyCodes::kSlash, Mouse::kShift},          &Form1::ShowHelp},   // ?
    // The view's keys act on the board alone: the card has nothing to zoom or point at.
    {{KeyCodes::kPlus, 0},                       &Form1::ZoomIn,       KeyCommand::OnBoard},
    {{KeyCodes::kPlus, Mouse::kShift},           &Form1::ZoomIn,       KeyCommand::OnBoard},
    {{KeyCodes::kKeypadPlus, 0},                 &Form1::ZoomIn,       KeyCommand::OnBoard},
    {{KeyCodes::kMinus, 0},                      &Form1::ZoomOut,      KeyCommand::OnBoard},
    {{KeyCodes::kKeypadMinus, 0},                &Form1::ZoomOut,      KeyCommand::OnBoard},
    {{'0', 0},                                   &Form1::ZoomReset,    KeyCommand::OnBoard},
    {{KeyCodes::kKeypad0, 0},                    &Form1::ZoomReset,    KeyCommand::OnBoard},
    {{'L', Mouse::kCtrl},                        &Form1::ToggleLaser,  KeyCommand::OnBoard},
    {{'S', 0},                                   &Form1::ToggleSpotlight, KeyCommand::OnBoard},
    {{'E', 0},                                   &Form1::toggleEraser},
    {{KeyCodes::kDelete, 0},                     &Form1::eraseAllInk},
    // The inks: R G B Y P, D black ("dark"), L white ("light"); with Shift
    // the highlighter in that colour.
    {{'R', 0},                                   &Form1::chooseInk<Module1::kRed, false>},
    {{'G', 0},                                   &Form1::chooseInk<Module1::kGreen, false>},
    {{'B', 0},                                   &Form1::chooseInk<Module1::kBlue, false>},
    {{'Y', 0},                                   &Form1::chooseInk<Module1::kYellow, false>},
    {{'P', 0},                                   &Form1::chooseInk<Module1::kPurple, false>},
    {{'D', 0},                                   &Form1::chooseInk<Module1::kBlack, false>},
    {{'L', 0},                                   &Form1::chooseInk<Module1::kWhite, false>},
    {{'R', Mouse::kShift},                       &Form1::chooseInk<Module1::kRed, true>},
    {{'G', Mouse::kShift},                       &Form1::chooseInk<Module1::kGreen, true>},
    {{'B', Mouse::kShift},                       &Form1::chooseInk<Module1::kBlue, true>},
    {{'Y', Mouse::kShift},                       &Form1::chooseInk<Module1::kYellow, true>},
    {{'P', Mouse::kShift},                       &Form1::chooseInk<Module1::kPurple, true>},
    {{'D', Mouse::kShift},                       &Form1::chooseInk<Module1::kBlack, true>},
    {{'L', Mouse::kShift},                       &Form1::chooseInk<Module1::kWhite, true>},
    // The width of the ink in use (Ctrl+wheel too, see penWheel).
    {{KeyCodes::kUp, Mouse::kCtrl},              &Form1::widerPen},
    {{KeyCodes::kDown, Mouse::kCtrl},            &Form1::narrowerPen},
};

bool Form1::mayRun(unsigned when, bool editorHasKeys) const
{
    const unsigned mode = onBoard() ? KeyCommand::OnBoard : KeyCommand::Docked;
    return (when & mode) && (!editorHasKeys || (when & KeyCommand::Editing));
}

void Form1::KeyDown(int keyCode)
{
    keyDown(keyCode, false);
}

void Form1::keyDown(int keyCode, bool editorHasKeys)
{
    for (const Command &c : kCommands)
        if (c.chord.shift == KeyCommand::kAnyShift && int16_t(keyCode) == c.chord.key &&
            mayRun(c.when, editorHasKeys))
            (this->*c.action)();
}

bool Form1::boardShortcut(const QKeyEvent &event, bool editorHasKeys)
{
    // By the key's place, as the board's other keys go, so that they work on
    // any layout.
    if (event.isAutoRepeat())
        return false;
    const int shift = shiftSum(event.modifiers());
    const int key = KeyCodes::virtualKeyCode(event);
    for (const Command &c : kCommands) {
        if (c.chord.shift == KeyCommand::kAnyShift || c.chord.shift != shift || c.chord.key != key ||
            !mayRun(c.when, editorHasKeys))
            continue;
        (this->*c.action)();
        return true;
    }
    return false;
}

void Form1::toggleEraser()
{
    m_board.setTool(m_board.tool() == Tool::Eraser ? Tool::Pen : Tool::Eraser);
    showPointer();
}

void Form1::eraseAllInk()
{
    m_board.eraseAllInk();
}

void Form1::Undo()
{
    m_board.undo();
}

void Form1::Redo()
{
    m_board.redo();
}

void Form1::widerPen()
{
    stepPenWidth(1, mapFromGlobal(QCursor::pos()));
}

void Form1::narrowerPen()
{
    stepPenWidth(-1, mapFromGlobal(QCursor::pos()));
}

void Form1::stepPenWidth(int steps, QPoint at)
{
    // The width of the ink in use: the highlighter keeps its own.
    int16_t &width = Module1::highlight ? Module1::highlightwidth : Module1::linewidth;
    width = int16_t(PenWidth::stepped(width, steps));
    if (!Module1::highlight)
        m_keyWidth = width;
    if (m_options)
        m_options->showPen();
    if (!m_penCircle)
        m_penCircle = new PenCircle(this);
    m_penCircle->showAt(at, Pen{Module1::linecolor, width, PenMode::Copy, Module1::highlight});
}

bool Form1::penWheel(QWheelEvent *event)
{
    // Ctrl alone: a notch (15 degrees) a step; a fine wheel's eighths of a
    // degree add up to notches. Other chords of the wheel are not the pen's.
    if (shiftSum(event->modifiers()) != Mouse::kCtrl) {
        m_wheelAngle = 0;
        return false;
    }
    m_wheelAngle += event->angleDelta().y();
    const int steps = m_wheelAngle / 120;
    m_wheelAngle -= steps * 120;
    if (steps)
        stepPenWidth(steps, event->position().toPoint());
    event->accept();
    return true;
}

QImage Form1::boardPicture() const
{
    // The notes at their places on the board, also while the view shows
    // them zoomed; the editor open over a zoomed view is not at its place.
    QList<const QWidget *> leaveOut{m_notice, m_palette, m_penCircle};
    if (m_viewShown && !m_view.transform().isIdentity())
        leaveOut.append(m_notes->Text1);
    return BoardExport::compose(m_board.canvas(), const_cast<Form1 *>(this), size(), leaveOut,
                                m_notes->hiddenPages());
}

void Form1::SaveBoard()
{
    const BoardExport::Saved saved =
        BoardExport::save(boardPicture(), BoardExport::picturesFolder(), QDateTime::currentDateTime());
    showNotice(saved.ok ? tr("已保存 Saved: %1").arg(QDir::toNativeSeparators(saved.path))
                        : tr("未能保存 Not saved: %1 (%2)")
                              .arg(QDir::toNativeSeparators(saved.path), saved.error));
}

void Form1::CopyBoard()
{
    BoardExport::copyToClipboard(boardPicture());
    showNotice(tr("已复制 Copied to the clipboard"));
}

Lesson::Keeper &Form1::lesson()
{
    // A lesson is a day's: the first page after midnight begins the next.
    const QDate today = QDate::currentDate();
    if (!m_lesson || m_lessonDay != today) {
        delete m_lesson;
        m_board.forgetPages();
        m_lessonDay = today;
        m_lesson = new Lesson::Keeper(Lesson::lessonFolder(Lesson::dataFolder(), today), this);
        connect(m_lesson, &Lesson::Keeper::failed, this, [this](int, const QString &error) {
            showNotice(tr("未能保留此页，它留在内存中 Page not kept on disk, held in memory: %1").arg(error));
        });
        connect(m_lesson, &Lesson::Keeper::identical, this, &Form1::pageGone);
    }
    return *m_lesson;
}

void Form1::pageGone(int index)
{
    // The page was one the lesson had already: the pages after it move up.
    m_board.pageGone(index);
}

int Form1::keepBoard()
{
    if (!m_board.hasInk())
        return -1;
    // Kept already as it is: no second copy (W and back, page after page).
    if (m_board.keptAs() >= 0 && !m_board.changedSinceKept())
        return m_board.keptAs();
    // A copy of the picture, handed over: the keeper's thread writes it.
    const int page = lesson().keep(boardPicture(), m_board.keptAs());
    m_board.setKeptAs(page);
    return page;
}

void Form1::PreviousPage()
{
    turnPage(-1);
}

void Form1::NextPage()
{
    turnPage(1);
}

void Form1::turnPage(int step)
{
    // Pages show on the board, never on the card.
    if (!onBoard())
        return;
    Lesson::Keeper &pages = lesson();
    // A board that is no page yet comes after the lesson's last page.
    const int from = m_board.keptAs() >= 0 ? m_board.keptAs() : pages.count();
    const int kept = keepBoard();
    const int at = kept >= 0 ? kept : from;
    const int to = at + step;
    if (pages.count() == 0)
        showNotice(tr("今天还没有保留的页面 No pages kept today"));
    else if (to < 0)
        showNotice(tr("这是第一页 This is the first page"));
    else if (to >= pages.count())
        showNotice(tr("这是最后一页 This is the last page"));
    else
        openPage(to);
}

bool Form1::openPage(int index)
{
    const QImage picture = lesson().picture(index);
    if (picture.isNull()) {
        showNotice(tr("无法读取第 %1 页 Page %1 cannot be read").arg(index + 1));
        return false;
    }
    // The page's notes are part of its picture.
    RemoveAllNotes();
    m_board.showPage(picture);
    m_board.setKeptAs(index);
    showNotice(tr("第 %1 页，共 %2 页 Page %1 of %2").arg(index + 1).arg(lesson().count()));
    return true;
}

void Form1::ListPages()
{
    if (!onBoard())
        return;
    Lesson::Keeper &pages = lesson();
    if (pages.count() == 0) {
        showNotice(tr("今天还没有保留的页面 No pages kept today"));
        return;
    }
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("pages"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (int i = 0; i < pages.count(); ++i) {
        const QString file = pages.path(i);
        const QString when = file.isEmpty() ? QString() : QFileInfo(file).lastModified().toString(QStringLiteral("HH:mm"));
        QAction *action = menu->addAction(tr("第 %1 页 Page %1").arg(i + 1) + (when.isEmpty() ? QString() : QStringLiteral("  ") + when));
        action->setCheckable(true);
        action->setChecked(i == m_board.keptAs());
        connect(action, &QAction::triggered, this, [this, i] {
            // The board up now is kept before another page takes its place.
            if (i == m_board.keptAs())
                return;
            keepBoard();
            openPage(i);
        });
    }
    const QSize size = menu->sizeHint();
    menu->popup(mapToGlobal(rect().center() - QPoint(size.width() / 2, size.height() / 2)));
}

void Form1::ExportLesson()
{
    // The board up now belongs to the handout too.
    if (onBoard())
        keepBoard();
    Lesson::Keeper &pages = lesson();
    const QString folder = pages.folder();
    const QString pictures = BoardExport::picturesFolder();
    const QDateTime when = QDateTime::currentDateTime();
    showNotice(tr("正在导出课堂… Exporting the lesson…"));
    // After the pages handed over are on disk, on the keeper's thread: the
    // pen is never held up. What it says comes back to the board.
    const QPointer<Form1> self(this);
    const auto say = [self](const QString &text) {
        QMetaObject::invokeMethod(self, [self, text] {
            if (self)
                self->showNotice(text);
        }, Qt::QueuedConnection);
    };
    pages.afterWrites([folder, pictures, when, say] {
        const Lesson::Listing listing = Lesson::list(folder);
        if (listing.pages.isEmpty()) {
            say(tr("今天还没有保留的页面 No pages kept today"));
            return;
        }
        const BoardExport::Saved saved = BoardExport::saveWith(
            [&](QIODevice &file) {
                return Lesson::writePdf(listing.pages, &file, [&](int done, int of) {
                    say(tr("正在导出第 %1/%2 页 Exporting page %1 of %2").arg(done).arg(of));
                });
            },
            pictures, when, QStringLiteral("pdf"));
        say(saved.ok ? tr("已导出 Exported: %1").arg(QDir::toNativeSeparators(saved.path))
                     : tr("未能导出 Not exported: %1 (%2)").arg(QDir::toNativeSeparators(saved.path), saved.error));
    });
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

void Form1::ToggleSteps()
{
    m_board.setTool(m_board.tool() == Tool::Steps ? Tool::Pen : Tool::Steps);
}

bool Form1::helpShown() const
{
    return m_help && m_help->isVisible();
}

void Form1::ShowHelp()
{
    if (!onBoard())
        EnterFullScreen();
    if (!m_help)
        m_help = new HelpOverlay(this);
    m_help->showOverBoard();
}

bool Form1::keyClosesHelp(QKeyEvent &event)
{
    if (!helpShown())
        return false;
    switch (event.key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return false;
    default:
        break;
    }
    // The key that opened it, held on, repeats: that is no next key.
    if (!event.isAutoRepeat())
        m_help->hide();
    event.accept();
    return true;
}

void Form1::openOptions()
{
    // The dialog takes the keyboard, so Alt's release goes there.
    releaseAltGrab();
    if (!m_options) {
        // A new dialog starts from the start values, but a colour or width
        // that the board's keys chose, and nothing wrote over since, is the
        // user's newest choice: it stays, and the dialog shows it.
        const bool keepColour = m_keyColour == Module1::linecolor;
        const bool keepWidth = m_keyWidth == Module1::linewidth;
        m_options = new formoptions();
        if (keepColour)
            Module1::linecolor = *m_keyColour;
        if (keepWidth)
            Module1::linewidth = *m_keyWidth;
        if (keepColour || keepWidth)
            m_options->showPen();
        connect(m_options, &formoptions::closed, this, [this] {
            if (isVisible())
                activateWindow();
        });
    }
    m_options->Show(this);
}

void Form1::clearBoard()
{
    // A fresh copy of the screen shows as it is: unzoomed, unlit.
    resetView();
    // Window managers delete _NET_WM_STATE when the window goes (as EWMH
    // asks), and Qt may take that for the end of full screen if it reads it
    // before the window is back; so the board asks for its state again.
    const Qt::WindowStates states = windowState();
    if (onBoard())
        keepBoard();
    m_board.setKeptAs(-1);
    // The board is cleared and a new copy of the screen replaces it: the
    // clearing goes only where the copy does not reach (all of it when the
    // copy fails). Clearing a 4K image first would write 32 MiB for nothing,
    // and the first write to memory the X server has just filled costs the
    // program a page fault for each 4 KiB.
    if (TakeSnapshot())
        m_board.clsOutsidePicture();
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
    // Nothing drawn is lost: the board goes to the lesson before it is
    // cleared.
    if (onBoard())
        keepBoard();
    m_board.setKeptAs(-1);
    if (m_help)
        m_help->hide();
    resetView();
    releaseView();
    if (m_penCircle)
        m_penCircle->hide();
    DockWindow();
    // The window is borderless already and stays so.
    Cls();
    // Docked, the program keeps no copy of the screen of its own: the
    // cleared image stays in the memory it shares with the display server.
    if (presenting())
        m_presenter->releasePages(m_board.canvas().image());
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
    if (!event->isAutoRepeat())
        m_board.keyChanged(event->key(), false);
    QWidget::keyReleaseEvent(event);
}

void Form1::keyPressEvent(QKeyEvent *event)
{
    // A keyboard at hand: the palette for touch goes.
    m_palette->hide();
    if (keyClosesHelp(*event))
        return;
    watchAlt(*event);
    if (!event->isAutoRepeat())
        m_board.keyChanged(event->key(), true);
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
    if (key->type() == QEvent::KeyPress && keyClosesHelp(*key))
        return true;
    const QPointer<QLineEdit> editor = m_notes->Text1;
    watchAlt(*key);
    if (key->type() == QEvent::KeyPress) {
        keyDown(KeyCodes::virtualKeyCode(*key), true);
        if (boardShortcut(*key, true)) {
            key->accept();
            return true;
        }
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
