// The main window's keyboard commands: O opens the options dialog, the key
// left of 1 (virtual-key code 192) clears the board, Esc docks the window.
// The window sees every key first, also those typed into the note editor,
// and never consumes one. N chooses the numbered steps, F1 and ? show the
// help until the next key or click, E chooses the eraser and Delete erases
// all ink, the inks and the pen's width come at a key (and Ctrl+wheel); none
// of them act on keys typed into a note.

#include "app/form1.h"
#include "app/helpoverlay.h"
#include "app/notes.h"
#include "draw/canvas.h"
#include "options/formoptions.h"
#include "options/module1.h"
#include "desktop/runtime.h"
#include "testsupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

namespace {

using TestSupport::dockedPixels;
using TestSupport::FakeCapture;
using TestSupport::freezeBoard;
using TestSupport::placeNote;
using TestSupport::screenPicture;
using TestSupport::screenPixels;
using TestSupport::showAndSettle;
using TestSupport::topLeft;

// Counts events of some types that reach an object.
class EventCounter : public QObject
{
public:
    // The counter hooks itself in as an event filter, so it counts from its construction on. Build
    // it after the set-up steps whose events should not count. Qt drops the filter when the
    // counter goes out of scope, so a local one needs no clean-up.
    EventCounter(QObject *target, QList<QEvent::Type> types) : m_types(std::move(types))
    {
        target->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *e) override
    {
        // Runs before the target's own handler. The cast to QKeyEvent is valid because the type
        // was checked first, and keys holds presses alone, even when a counter also listens for
        // other types.
        if (m_types.contains(e->type())) {
            ++count;
            if (e->type() == QEvent::KeyPress)
                keys.append(static_cast<QKeyEvent *>(e)->key());
        }
        // False lets the event go on to the target; true would swallow it and change the behaviour
        // being measured.
        return false;
    }
    int count = 0;
    QList<int> keys;

private:
    QList<QEvent::Type> m_types;
};

// How a key is delivered: KeyDown calls the form's method with a bare code and no Qt event, Window
// sends a key event to the form, Editor sends it to the note editor, from where it has to reach
// the window's commands too.
enum class Route { KeyDown, Window, Editor };

// What takes the keyboard from the window while Alt is held down on it.
enum class Leave { MessageBox, Options, Hidden, OtherWindow, PressWithoutAlt };

} // namespace

// The data tables carry these enums through QVariant, which needs them known as metatypes. The
// macro specialises a Qt template, so it stands at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Route)
Q_DECLARE_METATYPE(Leave)
Q_DECLARE_METATYPE(Tool)

class tst_KeyCommands : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test finds the slots by name: initTestCase runs once, init and cleanup run around each
    // data row, and a slot ending in _data fills the table for the slot of the same name without
    // that ending.
    void initTestCase();
    void init();
    void cleanup();

    void optionsKey_data();
    void optionsKey();
    void clearKey_data();
    void clearKey();
    void escape_data();
    void escape();
    void escapeInDockedModeErasesTheCard();
    void sheetKeysInTheEditor_data();
    void sheetKeysInTheEditor();
    void sameEventTwiceHandledTwice_data();
    void sameEventTwiceHandledTwice();
    void altHoldEndsWhenKeyboardLeaves_data();
    void altHoldEndsWhenKeyboardLeaves();
    void boardKeysNotInANote_data();
    void boardKeysNotInANote();
    void helpGoesWithTheNextKeyOrClick_data();
    void helpGoesWithTheNextKeyOrClick();
    void helpOnTheCardOpensTheBoard();
    void viewKeys_data();
    void viewKeys();
    void drawingWhileZoomedGoesWhereItShows_data();
    void drawingWhileZoomedGoesWhereItShows();
    void eraserKeys_data();
    void eraserKeys();
    void inkKeys_data();
    void inkKeys();
    void widthKeys_data();
    void widthKeys();
    void highlighterStrokeIsOneStepAndKeepsItsWidth();

private:
    // A freehand stroke through the window: press at the first point, a move
    // to each of the others, release at the last.
    void stroke(const QList<QPoint> &points);
    // The board as `points` drawn with `pen` over `before` would leave it.
    QImage strokeOver(const QImage &before, const QList<QPoint> &points, const Pen &pen) const;
    void wheel(QPoint at, int angle, Qt::KeyboardModifiers modifiers);
    void sendKey(QWidget *target, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString &text);
    // A widget's top left corner in the window's coordinates, the same ones the mouse points of
    // the tests are given in, whatever the widget's direct parent is.
    QPoint onBoard(const QWidget *w) const { return w->mapTo(m_form.get(), QPoint(0, 0)); }
    QLineEdit *editor() { return m_form->notes().Text1; }

    // A plain pointer that this class never deletes. It comes from makeBoard together with the
    // form, and cleanup clears both, so no test can use the capture of the row before.
    FakeCapture *m_capture = nullptr;
    std::unique_ptr<Form1> m_form;
};

// A failed check here stops the whole run, as the tests below would give meaningless results under
// other conditions.
void tst_KeyCommands::initTestCase()
{
    // At 96 dots per inch a pixel is 1440 / 96 = 15 twips, the factor strokeOver uses to rebuild
    // strokes. With another resolution its pictures would not match the window's.
    QCOMPARE(QGuiApplication::primaryScreen()->logicalDotsPerInchX(), 96.0);
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    // A request to end the program becomes a test failure instead of stopping the test run. The
    // handler stays in place for all the tests.
    Runtime::setEndHandler([] { QFAIL("the program ended"); });
}

// Gives each row its own form, so no ink, note, tool or dialog carries over. The form starts
// docked with the card showing; tests that need the full-screen board call freezeBoard first.
void tst_KeyCommands::init()
{
    // The note count, pen width and colour are globals in Module1 and outlive a form, so they are
    // reset before the next one is built.
    Module1::zeroAll();
    TestSupport::MainWindow b = TestSupport::makeBoard(screenPicture(1));
    m_capture = b.capture;
    // The local struct gives up ownership of the form here; m_form alone keeps it alive until
    // cleanup.
    m_form = std::move(b.form);
    QVERIFY(showAndSettle(*m_form));
}

void tst_KeyCommands::cleanup()
{
    m_form.reset();
    m_capture = nullptr;
}

// Sends a press and a release straight to one widget. The text is given apart from the key because
// the two can differ: Ctrl+O carries the key O but the control character 0x0f, and some keys carry
// no text.
void tst_KeyCommands::sendKey(QWidget *target, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    QTest::sendKeyEvent(QTest::Press, target, key, text, modifiers);
    QTest::sendKeyEvent(QTest::Release, target, key, text, modifiers);
}

// One row per key press, first on the window, then in the note editor. The column typed matters in
// the editor rows alone, where it tells whether the key also left a character after "ab".
void tst_KeyCommands::optionsKey_data()
{
    QTest::addColumn<bool>("inEditor");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("typed"); // what the editor must show after "ab"

    const Qt::KeyboardModifiers none;
    QTest::newRow("o") << false << int(Qt::Key_O) << none << "o" << true << "";
    QTest::newRow("shift+O") << false << int(Qt::Key_O) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "O" << true
                             << "";
    // O is the 15th letter, so Ctrl+O types the control character 15, or 0x0f.
    QTest::newRow("ctrl+O") << false << int(Qt::Key_O) << Qt::KeyboardModifiers(Qt::ControlModifier) << "\x0f"
                            << true << "";
    QTest::newRow("alt+O") << false << int(Qt::Key_O) << Qt::KeyboardModifiers(Qt::AltModifier) << "o" << true << "";
    // The card says "the letter, not zero".
    QTest::newRow("zero") << false << int(Qt::Key_0) << none << "0" << false << "";
    QTest::newRow("p") << false << int(Qt::Key_P) << none << "p" << false << "";

    QTest::newRow("o in the editor") << true << int(Qt::Key_O) << none << "o" << true << "abo";
    QTest::newRow("shift+O in the editor") << true << int(Qt::Key_O) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "O"
                                           << true << "abO";
    // The dialog opens, but a line edit does not insert control characters, so the text stays
    // "ab".
    QTest::newRow("ctrl+O in the editor") << true << int(Qt::Key_O) << Qt::KeyboardModifiers(Qt::ControlModifier)
                                          << "\x0f" << true << "ab";
    QTest::newRow("p in the editor") << true << int(Qt::Key_P) << none << "p" << false << "abp";
}

// Records the window's state, sends one key and compares. Apart from the dialog, nothing may
// differ afterwards, whether the key opened it or not.
void tst_KeyCommands::optionsKey()
{
    QFETCH(bool, inEditor);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, text);
    QFETCH(bool, opens);
    QFETCH(QString, typed);

    QWidget *target = m_form.get();
    if (inEditor) {
        // The board must be frozen first: a double-click on the frozen board opens the editor,
        // while on the docked card it would freeze the screen instead.
        QVERIFY(freezeBoard(*m_form));
        // A placed note to be checked at the end, so that a key which disturbs existing notes is
        // noticed.
        placeNote(*m_form, QPoint(30, 40), QStringLiteral("kept"));
        QTest::mouseDClick(m_form->windowHandle(), Qt::LeftButton, {}, QPoint(200, 100));
        QTest::keyClicks(editor(), QStringLiteral("ab"));
        target = editor();
    }
    // The form has no dialog until the key asks for one, so a null pointer here and a set one
    // below prove that this key made it.
    QVERIFY(!m_form->options());
    const QRect geometry = m_form->geometry();
    // A deep copy, since image() gives the canvas's own picture and later drawing would otherwise
    // have to be told apart from it.
    const QImage board = m_form->board().canvas().image().copy();
    const int grabs = m_capture->grabs;
    const int notes = Module1::notecount;

    sendKey(target, Qt::Key(key), modifiers, text);

    if (opens) {
        QVERIFY(m_form->options());
        QVERIFY(m_form->options()->isVisible());
        // Modeless and without an owner window.
        QVERIFY(m_form->options()->isWindow());
        QCOMPARE(m_form->options()->parentWidget(), nullptr);
        QVERIFY(!m_form->options()->isModal());
        // Yet transient for the board, so that window managers keep it above.
        QCOMPARE(m_form->options()->windowHandle()->transientParent(), m_form->windowHandle());
    } else {
        QVERIFY(!m_form->options());
    }
    // Nothing on the main window changes.
    QCOMPARE(m_form->geometry(), geometry);
    // Opening the dialog must not take a new snapshot, as that would replace what was frozen.
    QCOMPARE(m_capture->grabs, grabs);
    QCOMPARE(m_form->board().canvas().image(), board);
    QCOMPARE(Module1::notecount, notes);
    if (inEditor) {
        // The key still reaches the editor.
        QVERIFY(editor()->isVisible());
        QCOMPARE(editor()->text(), typed);
        // Placed notes count from index 1; index 0 is the template, which stays even when all
        // notes are removed.
        QCOMPARE(m_form->notes().label1[1]->text(), QStringLiteral("kept"));
    }
}

// Crosses the ways the key can arrive with the number of notes and with board or docked mode. The
// rows without notes check that the removal loop copes with nothing to remove.
void tst_KeyCommands::clearKey_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("notes");
    QTest::addColumn<bool>("docked");

    const Qt::KeyboardModifiers none;
    // Off X11 the key left of 1 is told by the ` it types on a US layout.
    QTest::newRow("KeyDown(192), three notes") << Route::KeyDown << none << 3 << false;
    QTest::newRow("`, three notes") << Route::Window << none << 3 << false;
    QTest::newRow("shift+~, three notes") << Route::Window << Qt::KeyboardModifiers(Qt::ShiftModifier) << 3 << false;
    QTest::newRow("` typed in the editor, three notes") << Route::Editor << none << 3 << false;
    // With Ctrl the key types nothing, so the editor's text must stay as it was while the board is
    // still cleared.
    QTest::newRow("ctrl+` in the editor, one note") << Route::Editor << Qt::KeyboardModifiers(Qt::ControlModifier) << 1
                                                    << false;
    QTest::newRow("`, no notes") << Route::Window << none << 0 << false;
    QTest::newRow("KeyDown(192), no notes") << Route::KeyDown << none << 0 << false;
    QTest::newRow("`, docked with two notes") << Route::Window << none << 2 << true;
    QTest::newRow("KeyDown(192), docked, no notes") << Route::KeyDown << none << 0 << true;
}

// Puts notes, a line and an open editor on the board, clears it by the chosen route, and checks
// that the picture is fresh, the notes are gone and the mode and editor are kept.
void tst_KeyCommands::clearKey()
{
    QFETCH(Route, route);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, notes);
    QFETCH(bool, docked);

    QVERIFY(freezeBoard(*m_form));
    // A QPointer turns null when its label is deleted, so the check below can ask about labels
    // that no longer exist.
    QList<QPointer<QLabel>> placed;
    QList<int> removed;
    for (int i = 1; i <= notes; ++i) {
        placeNote(*m_form, QPoint(60 * i, 50 * i), QStringLiteral("n%1").arg(i));
        placed.append(m_form->notes().label1[i]);
        // Each label reports its own number when it is destroyed; i is captured by value, so the
        // list shows the real order of deletion, such as 1, 2, 3.
        connect(placed.last(), &QObject::destroyed, this, [&removed, i] { removed.append(i); });
    }
    QCOMPARE(Module1::notecount, notes);
    // A Shift line across the board.
    QTest::mousePress(m_form->windowHandle(), Qt::LeftButton, Qt::ShiftModifier, QPoint(5, 5));
    QTest::mouseMove(m_form->windowHandle(), QPoint(150, 200));
    QTest::mouseRelease(m_form->windowHandle(), Qt::LeftButton, Qt::ShiftModifier, QPoint(150, 200));
    // A point on the line from (5, 5) to (150, 200): at x = 77 the height is 5 + 72 * 195 / 145,
    // about 101.8, so row 102. This proves there is ink to be cleared.
    QCOMPARE(QColor(m_form->board().canvas().image().pixel(77, 102)), QColor(Qt::red));
    // An open editor with some text.
    QTest::mouseDClick(m_form->windowHandle(), Qt::LeftButton, {}, QPoint(400, 30));
    QTest::keyClicks(editor(), QStringLiteral("ab"));
    if (docked) {
        // Docking keeps the notes and the open editor, so the checks after the key are the same in
        // both modes.
        m_form->KeyDown(27);
        QCOMPARE(m_form->geometry(), dockedPixels());
    }

    // A picture other than the one init supplied, so that an old snapshot left on the board cannot
    // pass for the new one.
    const QImage fresh = screenPicture(2);
    m_capture->picture = fresh;
    const int grabs = m_capture->grabs;
    // Starts as true, so the check below also fails if no snapshot is taken and the callback never
    // runs.
    bool visibleAtCopy = true;
    // Runs at the moment of the copy. If the window were still visible then, it would be in its
    // own picture.
    m_capture->onGrab = [&] { visibleAtCopy = m_form->isVisible(); };

    const QString text = modifiers & Qt::ShiftModifier ? QStringLiteral("~")
                         : modifiers & Qt::ControlModifier ? QString()
                                                           : QStringLiteral("`");
    // Qt reports the shifted key as a key of its own, the tilde, so the key code has to change
    // along with the text.
    const Qt::Key key = modifiers & Qt::ShiftModifier ? Qt::Key_AsciiTilde : Qt::Key_QuoteLeft;
    switch (route) {
    case Route::KeyDown: m_form->KeyDown(192); break;
    case Route::Window: sendKey(m_form.get(), key, modifiers, text); break;
    case Route::Editor: sendKey(editor(), key, modifiers, text); break;
    }

    // One fresh snapshot, taken while the window was hidden.
    QCOMPARE(m_capture->grabs, grabs + 1);
    QVERIFY(!visibleAtCopy);
    QVERIFY(m_form->isVisible());
    // A cursor made from a pixmap reports this shape. It shows that the board's own pointer is in
    // use after the clearing and not one of the stock shapes.
    QCOMPARE(m_form->cursor().shape(), Qt::BitmapCursor);
    // The mode stays: the board shows the new screen without the line; the
    // docked window shows the screen's top-left corner.
    if (docked) {
        QCOMPARE(m_form->geometry(), dockedPixels());
        // In docked mode just the part of the image that the small window shows is compared.
        QCOMPARE(topLeft(m_form->board().canvas().image(), dockedPixels().size()), topLeft(fresh, dockedPixels().size()));
    } else {
        QCOMPARE(m_form->geometry(), QRect(QPoint(0, 0), screenPixels()));
        QCOMPARE(topLeft(m_form->board().canvas().image(), screenPixels()), fresh);
    }
    // Every note removed, in ascending order; the template stays.
    QList<int> ascending;
    for (int i = 1; i <= notes; ++i)
        ascending.append(i);
    // Checks number and order at once: a note deleted twice, left out or deleted out of turn makes
    // the lists differ.
    QCOMPARE(removed, ascending);
    for (const QPointer<QLabel> &note : placed)
        QVERIFY(note.isNull());
    QCOMPARE(Module1::notecount, 0);
    // One entry is left in the list, the template at index 0.
    QCOMPARE(m_form->notes().label1.size(), 1);
    QVERIFY(m_form->notes().label1[0]);
    // The editor is left as it was; a typed ` goes into it.
    QVERIFY(editor()->isVisible());
    QCOMPARE(onBoard(editor()), QPoint(400, 30));
    // Only a ` typed in the editor adds to its text, giving "ab`". With Ctrl, or by the other
    // routes, the text stays "ab".
    QCOMPARE(editor()->text(), route == Route::Editor && !text.isEmpty() ? QStringLiteral("ab") + text
                                                                        : QStringLiteral("ab"));
    QVERIFY(!m_form->options());
}

void tst_KeyCommands::escape_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");

    QTest::newRow("KeyDown(27)") << Route::KeyDown << Qt::KeyboardModifiers();
    QTest::newRow("esc") << Route::Window << Qt::KeyboardModifiers();
    QTest::newRow("shift+esc") << Route::Window << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("esc in the editor") << Route::Editor << Qt::KeyboardModifiers();
    QTest::newRow("ctrl+esc in the editor") << Route::Editor << Qt::KeyboardModifiers(Qt::ControlModifier);
}

// Docks a board that has two notes, a stroke and an open editor, then freezes the screen again to
// see that the notes survived the round trip.
void tst_KeyCommands::escape()
{
    QFETCH(Route, route);
    QFETCH(Qt::KeyboardModifiers, modifiers);

    QVERIFY(freezeBoard(*m_form));
    // One note inside the small window's area, one outside it.
    placeNote(*m_form, QPoint(20, 30), QStringLiteral("in"));
    placeNote(*m_form, QPoint(500, 400), QStringLiteral("far"));
    const QPointer<QLabel> in = m_form->notes().label1[1];
    const QPointer<QLabel> far = m_form->notes().label1[2];
    QTest::mousePress(m_form->windowHandle(), Qt::LeftButton, {}, QPoint(10, 100));
    QTest::mouseMove(m_form->windowHandle(), QPoint(140, 180));
    QTest::mouseRelease(m_form->windowHandle(), Qt::LeftButton, {}, QPoint(140, 180));
    QTest::mouseDClick(m_form->windowHandle(), Qt::LeftButton, {}, QPoint(40, 150));
    QTest::keyClicks(editor(), QStringLiteral("ab"));
    const int grabs = m_capture->grabs;

    // Both counters are made after the set-up, so they see just what the key causes. A window that
    // was hidden and shown again within the call would look unchanged afterwards; the hide count
    // gives it away.
    EventCounter hides(m_form.get(), {QEvent::Hide});
    // Sees key presses that reach the window itself, including those Qt hands up to it when the
    // editor ignores them.
    EventCounter reachedWindow(m_form.get(), {QEvent::KeyPress});
    switch (route) {
    case Route::KeyDown: m_form->KeyDown(27); break;
    case Route::Window: sendKey(m_form.get(), Qt::Key_Escape, modifiers, QStringLiteral("\x1b")); break;
    case Route::Editor: sendKey(editor(), Qt::Key_Escape, modifiers, QStringLiteral("\x1b")); break;
    }

    // Docked at once: never hidden, no snapshot, still borderless.
    QCOMPARE(m_form->geometry(), dockedPixels());
    QVERIFY(m_form->isVisible());
    QCOMPARE(hides.count, 0);
    QCOMPARE(m_capture->grabs, grabs);
    QVERIFY(m_form->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(!m_form->onBoard());
    // The card is back on black; the stroke is gone.
    const QImage card = QImage(QStringLiteral(":/card.png")).convertToFormat(QImage::Format_RGB32);
    QVERIFY(!card.isNull());
    const QSize small = dockedPixels().size();
    QCOMPARE(topLeft(m_form->board().canvas().image(), small), topLeft(card, small));
    // Zero is black, the colour around the card.
    QCOMPARE(m_form->board().canvas().backColor(), 0);
    // Notes and the open editor stay where they were.
    QVERIFY(in && far);
    QCOMPARE(Module1::notecount, 2);
    QCOMPARE(onBoard(in), QPoint(20, 30));
    // This position lies outside the docked window. The note keeps it and can be seen again once
    // the board is back.
    QCOMPARE(onBoard(far), QPoint(500, 400));
    QVERIFY(in->isVisible());
    QVERIFY(editor()->isVisible());
    QCOMPARE(onBoard(editor()), QPoint(40, 150));
    QCOMPARE(editor()->text(), QStringLiteral("ab"));
    if (route == Route::Editor) {
        // The editor has no use for Esc; the window, which has dispatched it
        // already, does not get it a second time.
        QCOMPARE(reachedWindow.keys.count(Qt::Key_Escape), 0);
    }

    // The next double-click freezes the screen again, the notes in place.
    m_capture->picture = screenPicture(5);
    // While docked, a double-click freezes the screen. The point is clear of the note at (20, 30)
    // and of the editor at (40, 150), so the click goes to the card.
    QTest::mouseDClick(m_form->windowHandle(), Qt::LeftButton, {}, QPoint(100, 10));
    QVERIFY(m_form->onBoard());
    QCOMPARE(m_capture->grabs, grabs + 1);
    QCOMPARE(topLeft(m_form->board().canvas().image(), screenPixels()), screenPicture(5));
    QVERIFY(in && far);
    QCOMPARE(onBoard(in), QPoint(20, 30));
    QCOMPARE(onBoard(far), QPoint(500, 400));
    QVERIFY(far->isVisible());
}

// Single letters, capitals and a whole word that contains both letters, so that a command which
// fires in the middle of typing is caught too.
void tst_KeyCommands::sheetKeysInTheEditor_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("w") << QStringLiteral("w");
    QTest::newRow("k") << QStringLiteral("k");
    QTest::newRow("W and K") << QStringLiteral("WK");
    QTest::newRow("a word") << QStringLiteral("wreck");
}

void tst_KeyCommands::sheetKeysInTheEditor()
{
    // Typed into a note, W and K are letters of the note: the board stays.
    QFETCH(QString, typed);
    QVERIFY(freezeBoard(*m_form));
    placeNote(*m_form, QPoint(30, 40), QStringLiteral("kept"));
    QTest::mouseDClick(m_form->windowHandle(), Qt::LeftButton, {}, QPoint(200, 100));
    // Copied with the editor already open, so opening it cannot count as a change made by the
    // letters.
    const QImage board = m_form->board().canvas().image().copy();

    QTest::keyClicks(editor(), typed);

    // The board still lies on the frozen screen, neither on white nor on any other sheet.
    QCOMPARE(m_form->board().beneath(), Beneath::Screen);
    QCOMPARE(m_form->board().canvas().image(), board);
    QVERIFY(editor()->isVisible());
    QCOMPARE(editor()->text(), typed);
    QVERIFY(m_form->notes().label1[1]->isVisible());
    QCOMPARE(Module1::notecount, 1);
    // Enter places the note on the frozen screen; then W is the board's.
    QTest::keyClick(editor(), Qt::Key_Return);
    QCOMPARE(Module1::notecount, 2);
    // The same letter, now sent to the window, changes the sheet and removes both notes. This
    // shows that the rows above passed because of the editor and not because W does nothing.
    sendKey(m_form.get(), Qt::Key_W, {}, QStringLiteral("w"));
    QCOMPARE(m_form->board().beneath(), Beneath::White);
    QCOMPARE(Module1::notecount, 0);
}

// Esc while already docked still has work to do: it wipes the card and puts the window back in its
// place.
void tst_KeyCommands::escapeInDockedModeErasesTheCard()
{
    // Docked, with a stroke on the card and the window moved elsewhere.
    QTest::mousePress(m_form->windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(m_form->windowHandle(), QPoint(100, 200));
    QTest::mouseRelease(m_form->windowHandle(), Qt::LeftButton, {}, QPoint(100, 200));
    // Halfway between (10, 10) and (100, 200), so on the single straight segment the one move
    // drew.
    QCOMPARE(QColor(m_form->board().canvas().image().pixel(55, 105)), QColor(Qt::red));
    // Takes the window away from its docked position, so the geometry check after Esc shows that
    // it was moved back.
    m_form->move(0, 0);
    const int grabs = m_capture->grabs;

    sendKey(m_form.get(), Qt::Key_Escape, {}, QStringLiteral("\x1b"));

    QCOMPARE(m_form->geometry(), dockedPixels());
    const QImage card = QImage(QStringLiteral(":/card.png")).convertToFormat(QImage::Format_RGB32);
    const QSize small = dockedPixels().size();
    QCOMPARE(topLeft(m_form->board().canvas().image(), small), topLeft(card, small));
    QCOMPARE(m_capture->grabs, grabs);
}

// A window that sees a key twice on its way, at the editor and then itself, must act once; yet two
// real deliveries must count as two. The rows mix the targets so that neither the object's address
// nor its time stamp can serve to tell these cases apart.
void tst_KeyCommands::sameEventTwiceHandledTwice_data()
{
    // Where each of two deliveries of one key event goes ('e' the note
    // editor, 'w' the window), with the keyboard there. The event is the
    // same object both times, with the same time stamp, as a caller that
    // builds its events on the stack hands them in.
    QTest::addColumn<QString>("targets");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    const Qt::KeyboardModifiers none;
    const Qt::KeyboardModifiers ctrl(Qt::ControlModifier);
    QTest::newRow("window, window") << "ww" << none;
    QTest::newRow("editor, editor") << "ee" << none;
    QTest::newRow("editor, then window") << "ew" << none;
    QTest::newRow("window, then editor") << "we" << none;
    // Ctrl+` types nothing: the editor refuses it.
    QTest::newRow("ctrl, editor, editor") << "ee" << ctrl;
    QTest::newRow("ctrl, editor, then window") << "ew" << ctrl;
    QTest::newRow("ctrl, window, then editor") << "we" << ctrl;
}

void tst_KeyCommands::sameEventTwiceHandledTwice()
{
    QFETCH(QString, targets);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QVERIFY(freezeBoard(*m_form));
    QTest::mouseDClick(m_form->windowHandle(), Qt::LeftButton, {}, QPoint(400, 30));
    QTest::keyClicks(editor(), QStringLiteral("ab"));
    const int grabs = m_capture->grabs;

    // With Ctrl the text is empty, so the editor refuses the key and Qt offers it to the window
    // next, the path on which it might be handled twice.
    const QString text = modifiers ? QString() : QStringLiteral("`");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_QuoteLeft, modifiers, text);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_QuoteLeft, modifiers, text);
    // Fixed stamps make both deliveries of the press look exactly alike, and the same holds for
    // the release.
    press.setTimestamp(1000);
    release.setTimestamp(1010);
    QString typed = QStringLiteral("ab");
    int sent = 0;
    for (const QChar t : targets) {
        QWidget *target = t == u'e' ? static_cast<QWidget *>(editor()) : m_form.get();
        target->setFocus(Qt::OtherFocusReason);
        // sendEvent delivers at once and does not take ownership, so these stack objects can be
        // sent again on the next turn of the loop.
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
        ++sent;
        // Each delivery clears the board once: one fresh snapshot, neither
        // none nor two.
        QCOMPARE(m_capture->grabs, grabs + sent);
        // The editor still gets the keys it is sent.
        if (t == u'e')
            typed += text;
        QCOMPARE(editor()->text(), typed);
    }
    QVERIFY(m_form->onBoard());
}

void tst_KeyCommands::altHoldEndsWhenKeyboardLeaves_data()
{
    QTest::addColumn<Leave>("leave");
    QTest::newRow("refusal box of a short Alt + drag") << Leave::MessageBox;
    QTest::newRow("options dialog by Alt+O") << Leave::Options;
    QTest::newRow("window hidden") << Leave::Hidden;
    QTest::newRow("another window activated") << Leave::OtherWindow;
    QTest::newRow("press without Alt outside the window") << Leave::PressWithoutAlt;
}

// While Alt is held, the window grabs the mouse. If the keyboard goes elsewhere, Alt's release
// never arrives, so the grab has to end in another way. Each case takes the keyboard away
// differently, then checks that the pointer is free and that a later Alt works as before.
void tst_KeyCommands::altHoldEndsWhenKeyboardLeaves()
{
    QFETCH(Leave, leave);
    QVERIFY(freezeBoard(*m_form));
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    QTest::keyPress(m_form.get(), Qt::Key_Alt, Qt::AltModifier);
    QCOMPARE(QWidget::mouseGrabber(), m_form.get());

    // Declared before the switch, since a case label may not jump over its construction, and alive
    // to the end so that the window has to take activation back from it.
    QWidget other;
    switch (leave) {
    case Leave::MessageBox: {
        // The box is shown with the pointer free, so that its OK can be
        // clicked; Alt's release then goes to the box.
        QWidget *heldDuringBox = m_form.get();
        // Counts the calls, because the pointer check alone could not tell one box from several.
        int boxes = 0;
        // Stands in for the real box, which would wait for a click. It notes who holds the mouse
        // at the moment the box would be shown.
        Runtime::setMsgBoxHandler([&](QWidget *, const QString &) {
            ++boxes;
            heldDuringBox = QWidget::mouseGrabber();
        });
        QTest::mousePress(m_form.get(), Qt::LeftButton, Qt::AltModifier, QPoint(300, 300));
        // Built by hand because QTest::mouseMove takes neither buttons nor modifiers. The move is
        // just 6 pixels, from x = 300 to 306, short enough for the drag to be refused with a box.
        QMouseEvent move(QEvent::MouseMove, QPointF(306, 300), m_form->mapToGlobal(QPointF(306, 300)), Qt::NoButton,
                         Qt::LeftButton, Qt::AltModifier);
        QApplication::sendEvent(m_form.get(), &move);
        QTest::mouseRelease(m_form.get(), Qt::LeftButton, Qt::AltModifier, QPoint(306, 300));
        // Taken back before the checks: a failed check returns from the function, and the handler
        // refers to variables that end with it.
        Runtime::setMsgBoxHandler(nullptr);
        QCOMPARE(boxes, 1);
        QCOMPARE(heldDuringBox, nullptr);
        break;
    }
    case Leave::Options:
        sendKey(m_form.get(), Qt::Key_O, Qt::AltModifier, QStringLiteral("o"));
        QVERIFY(m_form->options() && m_form->options()->isVisible());
        break;
    case Leave::Hidden:
        m_form->hide();
        break;
    case Leave::OtherWindow:
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!m_form->isActiveWindow());
        break;
    case Leave::PressWithoutAlt:
        // Alt went up elsewhere; the press was meant for another window and
        // starts no figure here.
        QTest::mousePress(m_form.get(), Qt::LeftButton, Qt::NoModifier, QPoint(-40, -40));
        QVERIFY(!m_form->board().gestures().drawing);
        QTest::mouseRelease(m_form.get(), Qt::LeftButton, Qt::NoModifier, QPoint(-40, -40));
        break;
    }
    // The common result of all cases: nobody holds the mouse any more.
    QCOMPARE(QWidget::mouseGrabber(), nullptr);

    // The next Alt on the window holds the pointer again, its release lets go.
    if (leave == Leave::Hidden)
        QVERIFY(showAndSettle(*m_form));
    // An open dialog would keep the activation, so it is closed before the window is activated
    // again.
    if (m_form->options())
        m_form->options()->Commandclose_Click();
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    // A release for an Alt that the window no longer counts as held; it must do no harm to the
    // press that follows.
    QTest::keyRelease(m_form.get(), Qt::Key_Alt, Qt::NoModifier);
    QTest::keyPress(m_form.get(), Qt::Key_Alt, Qt::AltModifier);
    QCOMPARE(QWidget::mouseGrabber(), m_form.get());
    QTest::keyRelease(m_form.get(), Qt::Key_Alt, Qt::NoModifier);
    QCOMPARE(QWidget::mouseGrabber(), nullptr);
}

namespace {
// What a board key does, to be seen.
enum class Effect { StepsTool, Help };
} // namespace
// Again at global scope, so that the table below can hold the enum.
Q_DECLARE_METATYPE(Effect)

void tst_KeyCommands::boardKeysNotInANote_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Effect>("effect");
    const Qt::KeyboardModifiers none;
    QTest::newRow("N") << int(Qt::Key_N) << none << "n" << Effect::StepsTool;
    // F1 types nothing, so its text is empty and the note in the editor stays "ab".
    QTest::newRow("F1") << int(Qt::Key_F1) << none << "" << Effect::Help;
    QTest::newRow("?") << int(Qt::Key_Question) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "?" << Effect::Help;
}

// Sends the same key twice over, first in an open note, where it is text, and then on the board,
// where it is a command.
void tst_KeyCommands::boardKeysNotInANote()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, text);
    QFETCH(Effect, effect);
    QVERIFY(freezeBoard(*m_form));
    // Looks at the state the key should change, the tool or the help, so one test body serves for
    // both effects.
    const auto acted = [&] {
        return effect == Effect::StepsTool ? m_form->board().tool() == Tool::Steps : m_form->helpShown();
    };

    // Typed into a note, the key is the note's: "No" stays a word.
    QTest::mouseDClick(m_form->windowHandle(), Qt::LeftButton, {}, QPoint(200, 100));
    QTest::keyClicks(editor(), QStringLiteral("ab"));
    sendKey(editor(), Qt::Key(key), modifiers, text);
    QVERIFY(!acted());
    QCOMPARE(m_form->board().tool(), Tool::Pen);
    QCOMPARE(editor()->text(), QStringLiteral("ab") + text);
    QTest::keyClick(editor(), Qt::Key_Return);
    // Enter turns the editor's text into note 1, including the letter that would have been a
    // command.
    QCOMPARE(m_form->notes().label1[1]->text(), QStringLiteral("ab") + text);

    // On the board it acts.
    m_form->setFocus();
    // Given to the window after the editor has closed, the same key must now act.
    sendKey(m_form.get(), Qt::Key(key), modifiers, text);
    QVERIFY(acted());
    if (effect == Effect::StepsTool) {
        sendKey(m_form.get(), Qt::Key(key), modifiers, text);
        QCOMPARE(m_form->board().tool(), Tool::Pen); // again: the pen
    }
}

// The column next is a small script for the test body: a key row holds the key and its modifiers
// as numbers, so F1 then O becomes "key:79:0" and Ctrl+Z becomes "key:90:67108864". The other rows
// are plain words.
void tst_KeyCommands::helpGoesWithTheNextKeyOrClick_data()
{
    // After F1 (or ?), what comes next: a key (as "key:<Qt::Key>:<mods>"),
    // a "click", a "drag" or a "double-click". Each puts the help away and
    // does nothing else.
    QTest::addColumn<int>("openKey");
    QTest::addColumn<QString>("next");
    const int f1 = Qt::Key_F1, question = Qt::Key_Question;
    QTest::newRow("F1, O") << f1 << QString("key:%1:0").arg(int(Qt::Key_O));
    QTest::newRow("?, O") << question << QString("key:%1:0").arg(int(Qt::Key_O));
    QTest::newRow("F1, the key left of 1") << f1 << QString("key:%1:0").arg(int(Qt::Key_QuoteLeft));
    QTest::newRow("F1, Esc") << f1 << QString("key:%1:0").arg(int(Qt::Key_Escape));
    QTest::newRow("F1, N") << f1 << QString("key:%1:0").arg(int(Qt::Key_N));
    QTest::newRow("F1, Ctrl+Z") << f1 << QString("key:%1:%2").arg(int(Qt::Key_Z)).arg(int(Qt::ControlModifier));
    QTest::newRow("F1, F1") << f1 << QString("key:%1:0").arg(f1);
    QTest::newRow("F1, a click") << f1 << "click";
    QTest::newRow("F1, a drag") << f1 << "drag";
    QTest::newRow("F1, a double-click") << f1 << "double-click";
}

// Opens the help over a board where most inputs would have a visible effect, sends one input and
// checks that it closed the help and did nothing more. A second round then shows that input works
// again.
void tst_KeyCommands::helpGoesWithTheNextKeyOrClick()
{
    QFETCH(int, openKey);
    QFETCH(QString, next);
    QVERIFY(freezeBoard(*m_form));
    // A stroke to take back, and the numbered steps chosen, so that a key
    // or a click that went on would show.
    QTest::mousePress(m_form.get(), Qt::LeftButton, {}, QPoint(30, 30));
    QMouseEvent stroke(QEvent::MouseMove, QPointF(120, 60), m_form->mapToGlobal(QPointF(120, 60)), Qt::NoButton,
                       Qt::LeftButton, {});
    QApplication::sendEvent(m_form.get(), &stroke);
    QTest::mouseRelease(m_form.get(), Qt::LeftButton, {}, QPoint(120, 60));
    // With the steps tool chosen a click would place a number and a second N would go back to the
    // pen, so an input that was let through shows in the image or in the tool.
    sendKey(m_form.get(), Qt::Key_N, {}, QStringLiteral("n"));
    QCOMPARE(m_form->board().tool(), Tool::Steps);

    const Qt::KeyboardModifiers openMods = openKey == Qt::Key_Question ? Qt::ShiftModifier : Qt::NoModifier;
    // Shift first, as a hand types ?; a modifier alone leaves the help.
    if (openMods)
        QTest::sendKeyEvent(QTest::Press, m_form.get(), Qt::Key_Shift, QString(), Qt::ShiftModifier);
    sendKey(m_form.get(), Qt::Key(openKey), openMods, openKey == Qt::Key_Question ? QStringLiteral("?") : QString());
    QVERIFY(m_form->helpShown());
    // Over the board, never in its image.
    const HelpOverlay *help = m_form->help();
    // The help is a child of the window, so its geometry is in the window's coordinates and can be
    // held against the window's rectangle.
    QVERIFY(m_form->rect().contains(help->geometry()));
    QCOMPARE(help->parentWidget(), m_form.get());
    // Copied while the help is up; the comparison after it closes shows that the help left no
    // pixels and the input drew none.
    const QImage board = m_form->board().canvas().image().copy();
    const int grabs = m_capture->grabs;
    QTest::sendKeyEvent(QTest::Press, m_form.get(), Qt::Key_Control, QString(), Qt::ControlModifier);
    QTest::sendKeyEvent(QTest::Release, m_form.get(), Qt::Key_Control, QString(), Qt::NoModifier);
    QVERIFY2(m_form->helpShown(), "Ctrl alone put the help away");

    // "click" has no colon and gives one part, which fails the key test below, so the words fall
    // through to their own branches.
    const QStringList parts = next.split(QLatin1Char(':'));
    if (parts[0] == QLatin1String("key")) {
        sendKey(m_form.get(), Qt::Key(parts[1].toInt()), Qt::KeyboardModifiers(parts[2].toInt()), QString());
    } else if (next == QLatin1String("click")) {
        QTest::mouseClick(m_form.get(), Qt::LeftButton, {}, QPoint(300, 200));
    } else if (next == QLatin1String("drag")) {
        // With Shift this drag would draw a straight line if the help let any part of it through,
        // be it the press, the move or the release.
        QTest::mousePress(m_form.get(), Qt::LeftButton, Qt::ShiftModifier, QPoint(300, 200));
        QMouseEvent move(QEvent::MouseMove, QPointF(400, 260), m_form->mapToGlobal(QPointF(400, 260)), Qt::NoButton,
                         Qt::LeftButton, Qt::ShiftModifier);
        QApplication::sendEvent(m_form.get(), &move);
        QTest::mouseRelease(m_form.get(), Qt::LeftButton, Qt::ShiftModifier, QPoint(400, 260));
    } else {
        // The first press already closes the help. The rest of the double-click must be swallowed
        // as well, or the editor would open.
        QTest::mouseDClick(m_form->windowHandle(), Qt::LeftButton, {}, QPoint(300, 200));
    }

    QVERIFY(!m_form->helpShown());
    QCOMPARE(m_form->board().canvas().image(), board);
    QCOMPARE(m_capture->grabs, grabs);
    QVERIFY(m_form->onBoard());
    QVERIFY(!m_form->options());
    QCOMPARE(m_form->board().tool(), Tool::Steps);
    QVERIFY(!m_form->notes().Text1->isVisible());

    // What comes after that acts again: a click places a number, F1 brings
    // the help back.
    QTest::mouseClick(m_form.get(), Qt::LeftButton, {}, QPoint(500, 300));
    // The steps tool is still chosen, so this click changes the image, which proves that
    // swallowing ended with the input before.
    QVERIFY(m_form->board().canvas().image() != board);
    sendKey(m_form.get(), Qt::Key_F1, {}, QString());
    QVERIFY(m_form->helpShown());
}

void tst_KeyCommands::helpOnTheCardOpensTheBoard()
{
    // The card is too small for the help: the board comes up with it.
    QVERIFY(!m_form->onBoard());
    const int grabs = m_capture->grabs;
    m_form->activateWindow();
    sendKey(m_form.get(), Qt::Key_F1, {}, QString());
    QVERIFY(m_form->onBoard());
    // Exactly one snapshot: the board is frozen once for the help, as it would be by hand.
    QCOMPARE(m_capture->grabs, grabs + 1);
    QVERIFY(m_form->helpShown());
    QVERIFY(m_form->rect().contains(m_form->help()->geometry()));
    // A lower limit on the letter height, so that the help is not squeezed to fit until nobody can
    // read it.
    QVERIFY(m_form->help()->pixelSize() >= 12);
}

// Each row starts at 4x, from where every change shows: plus doubles to 8, minus halves to 2, zero
// goes to 1. Rows that expect 4 are keys that leave the zoom alone.
void tst_KeyCommands::viewKeys_data()
{
    QTest::addColumn<bool>("inEditor");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("target"); // the zoom's target level after the key, from 4x
    QTest::addColumn<bool>("spotlight");
    QTest::addColumn<bool>("laser");

    const Qt::KeyboardModifiers none, keypad(Qt::KeypadModifier), shift(Qt::ShiftModifier), ctrl(Qt::ControlModifier);
    QTest::newRow("=") << false << int(Qt::Key_Equal) << none << "=" << 8.0 << false << false;
    QTest::newRow("+ (shift+=)") << false << int(Qt::Key_Plus) << shift << "+" << 8.0 << false << false;
    QTest::newRow("keypad +") << false << int(Qt::Key_Plus) << keypad << "+" << 8.0 << false << false;
    QTest::newRow("-") << false << int(Qt::Key_Minus) << none << "-" << 2.0 << false << false;
    QTest::newRow("keypad -") << false << int(Qt::Key_Minus) << keypad << "-" << 2.0 << false << false;
    QTest::newRow("0") << false << int(Qt::Key_0) << none << "0" << 1.0 << false << false;
    QTest::newRow("keypad 0") << false << int(Qt::Key_0) << keypad << "0" << 1.0 << false << false;
    QTest::newRow("s") << false << int(Qt::Key_S) << none << "s" << 4.0 << true << false;
    QTest::newRow("ctrl+L") << false << int(Qt::Key_L) << ctrl << "\x0c" << 4.0 << false << true;
    // L alone picks an ink and Shift+S does nothing here, so neither may switch on the laser or
    // the spotlight.
    QTest::newRow("l alone") << false << int(Qt::Key_L) << none << "l" << 4.0 << false << false;
    QTest::newRow("shift+S") << false << int(Qt::Key_S) << shift << "S" << 4.0 << false << false;
    // Typed into a note, the keys are the note's.
    QTest::newRow("= in the editor") << true << int(Qt::Key_Equal) << none << "=" << 4.0 << false << false;
    QTest::newRow("- in the editor") << true << int(Qt::Key_Minus) << none << "-" << 4.0 << false << false;
    QTest::newRow("0 in the editor") << true << int(Qt::Key_0) << none << "0" << 4.0 << false << false;
    QTest::newRow("s in the editor") << true << int(Qt::Key_S) << none << "s" << 4.0 << false << false;
    QTest::newRow("ctrl+L in the editor") << true << int(Qt::Key_L) << ctrl << "\x0c" << 4.0 << false << false;
}

void tst_KeyCommands::viewKeys()
{
    QFETCH(bool, inEditor);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, text);
    QFETCH(double, target);
    QFETCH(bool, spotlight);
    QFETCH(bool, laser);

    QVERIFY(freezeBoard(*m_form));
    const QImage board = m_form->board().canvas().image().copy();
    // The underscore keeps this widget apart from target, the zoom level fetched from the row.
    QWidget *target_ = m_form.get();
    if (inEditor) {
        QTest::mouseDClick(m_form->windowHandle(), Qt::LeftButton, {}, QPoint(200, 100));
        QVERIFY(editor()->isVisible());
        target_ = editor();
    }
    // Set after the editor is opened, so the double-click position is not affected by the zoom.
    m_form->ZoomTo(4);
    sendKey(target_, Qt::Key(key), modifiers, text);
    QCOMPARE(m_form->view().target(), target);
    QCOMPARE(m_form->view().spotlight(), spotlight);
    QCOMPARE(m_form->view().laser(), laser);
    // None of them touches the board's own image.
    QCOMPARE(m_form->board().canvas().image(), board);
    // A control character is not inserted, so Ctrl+L leaves the editor empty; the other rows leave
    // their one character.
    if (inEditor)
        QCOMPARE(editor()->text(), modifiers & Qt::ControlModifier ? QString() : text);
}

void tst_KeyCommands::drawingWhileZoomedGoesWhereItShows_data()
{
    QTest::addColumn<double>("level");
    QTest::addColumn<QPoint>("pointer");
    QTest::newRow("2x") << 2.0 << QPoint(300, 200);
    QTest::newRow("8x") << 8.0 << QPoint(500, 400);
    QTest::newRow("8x near the corner") << 8.0 << QPoint(10, 10);
}

// Mouse points are screen pixels, ink is stored in board pixels. The test draws a line while
// zoomed and looks for it in the unzoomed image, at the place and length the zoom implies.
void tst_KeyCommands::drawingWhileZoomedGoesWhereItShows()
{
    QFETCH(double, level);
    QFETCH(QPoint, pointer);
    QVERIFY(freezeBoard(*m_form));
    const QImage before = m_form->board().canvas().image().copy();
    // The pointer is put in place before zooming, as it would be when a user zooms in on a spot.
    QTest::mouseMove(m_form.get(), pointer);
    m_form->ZoomTo(level);
    QVERIFY(m_form->view().active());
    // A Shift line from the pointer 40 screen pixels to the right.
    const QPoint end = pointer + QPoint(40, 0);
    QTest::mousePress(m_form.get(), Qt::LeftButton, Qt::ShiftModifier, pointer);
    QMouseEvent move(QEvent::MouseMove, QPointF(end), m_form->mapToGlobal(QPointF(end)), Qt::NoButton, Qt::LeftButton,
                     Qt::ShiftModifier);
    QApplication::sendEvent(m_form.get(), &move);
    QTest::mouseRelease(m_form.get(), Qt::LeftButton, Qt::ShiftModifier, end);
    // On the board the line is 40 / level pixels long, from the board point
    // that showed under the pointer.
    const QImage &after = m_form->board().canvas().image();
    // The board point shown under the pointer, and the end of the line from there. The 40 screen
    // pixels become 20 on the board at 2x and 5 at 8x.
    const QPointF a = m_form->view().transform().toBoard(QPointF(pointer)), b = a + QPointF(40 / level, 0);
    const QRgb red = qRgb(255, 0, 0);
    // The middle of the expected line is red, clear of any rounding at its ends.
    QCOMPARE(QColor(after.pixel(QPointF((a + b) / 2).toPoint())), QColor(red));
    // Nothing beyond its end: where the line would reach unzoomed.
    QCOMPARE(after.pixel(QPointF(b + QPointF(4, 0)).toPoint()), before.pixel(QPointF(b + QPointF(4, 0)).toPoint()));
    // If the points were used unscaled, the line would run on to the release point, at 2x from x =
    // 300 to 340, and the pixel at 338 would be red.
    QCOMPARE(after.pixel(QPoint(end.x() - 2, end.y())), before.pixel(QPoint(end.x() - 2, end.y())));
    // Ctrl+Z takes it back exactly.
    sendKey(m_form.get(), Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a"));
    // Undo must restore the zoomed stroke's pixels too; an area worked out in the wrong
    // coordinates would leave some ink behind.
    QCOMPARE(m_form->board().canvas().image(), before);
}

// Modifiers decide as much as the key: E and Delete alone are commands, the same keys with Shift
// or Ctrl leave the tool and the ink alone. Repeated presses of E go back and forth between eraser
// and pen.
void tst_KeyCommands::eraserKeys_data()
{
    QTest::addColumn<bool>("docked");
    QTest::addColumn<bool>("inEditor");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("presses");
    QTest::addColumn<Tool>("tool");    // chosen afterwards
    QTest::addColumn<bool>("erased");  // all ink gone
    QTest::addColumn<QString>("typed"); // the editor's text afterwards ("ab" with the cursor at the start before)

    const Qt::KeyboardModifiers none, shift(Qt::ShiftModifier), ctrl(Qt::ControlModifier);
    const int e = Qt::Key_E, del = Qt::Key_Delete;
    const QString d = QStringLiteral("\x7f");
    QTest::newRow("E") << false << false << e << none << "e" << 1 << Tool::Eraser << false << "";
    QTest::newRow("E twice") << false << false << e << none << "e" << 2 << Tool::Pen << false << "";
    QTest::newRow("E three times") << false << false << e << none << "e" << 3 << Tool::Eraser << false << "";
    QTest::newRow("shift+E") << false << false << e << shift << "E" << 1 << Tool::Pen << false << "";
    QTest::newRow("ctrl+E") << false << false << e << ctrl << "\x05" << 1 << Tool::Pen << false << "";
    QTest::newRow("E on the card") << true << false << e << none << "e" << 1 << Tool::Eraser << false << "";
    QTest::newRow("delete") << false << false << del << none << d << 1 << Tool::Pen << true << "";
    QTest::newRow("delete on the card") << true << false << del << none << d << 1 << Tool::Pen << true << "";
    QTest::newRow("shift+delete") << false << false << del << shift << d << 1 << Tool::Pen << false << "";
    QTest::newRow("ctrl+delete") << false << false << del << ctrl << d << 1 << Tool::Pen << false << "";
    // Typed into a note, the keys are the note's.
    QTest::newRow("e in the editor") << false << true << e << none << "e" << 1 << Tool::Pen << false << "eab";
    QTest::newRow("E in the editor") << false << true << e << shift << "E" << 1 << Tool::Pen << false << "Eab";
    // Delete takes the character after the cursor, which stands before the "a", so "ab" becomes
    // "b" and the board's ink stays.
    QTest::newRow("delete in the editor") << false << true << del << none << d << 1 << Tool::Pen << false << "b";
}

void tst_KeyCommands::eraserKeys()
{
    QFETCH(bool, docked);
    QFETCH(bool, inEditor);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, text);
    QFETCH(int, presses);
    QFETCH(Tool, tool);
    QFETCH(bool, erased);
    QFETCH(QString, typed);

    if (!docked)
        QVERIFY(freezeBoard(*m_form));
    // A reference, so each later look at canvas.image() sees the current picture, while the copies
    // keep the older ones.
    Canvas &canvas = m_form->board().canvas();
    const QImage picture = canvas.image().copy();
    // Ink where the card shows too.
    QTest::mousePress(m_form->windowHandle(), Qt::LeftButton, {}, QPoint(10, 20));
    QTest::mouseMove(m_form->windowHandle(), QPoint(120, 150));
    QTest::mouseRelease(m_form->windowHandle(), Qt::LeftButton, {}, QPoint(120, 150));
    const QImage inked = canvas.image().copy();
    QVERIFY(inked != picture);
    // Kept before any key is sent, to compare with the pointer when the eraser is not chosen.
    const QCursor pen = m_form->cursor();

    QWidget *target = m_form.get();
    if (inEditor) {
        QTest::mouseDClick(m_form->windowHandle(), Qt::LeftButton, {}, QPoint(200, 100));
        QTest::keyClicks(editor(), QStringLiteral("ab"));
        // At the start of the text Delete has something to remove, and a typed letter comes first,
        // as in "eab".
        editor()->setCursorPosition(0);
        target = editor();
    }
    for (int i = 0; i < presses; ++i)
        sendKey(target, Qt::Key(key), modifiers, text);

    QCOMPARE(m_form->board().tool(), tool);
    // Erasing all ink must give back the exact picture beneath it; every other row must leave the
    // stroke untouched.
    QCOMPARE(canvas.image(), erased ? picture : inked);
    if (inEditor)
        QCOMPARE(editor()->text(), typed);
    // The pointer is a ring of the eraser's size while the eraser is chosen.
    const QPixmap pointer = m_form->cursor().pixmap();
    // The ring is two pixels wider than the eraser, and its hot spot lies in the middle. A
    // diameter of 10 would give a pointer of 12 by 12 with the hot spot at (6, 6).
    const int ring = Canvas::eraserDiameter(Module1::linewidth) + 2;
    if (tool == Tool::Eraser) {
        QCOMPARE(pointer.deviceIndependentSize().toSize(), QSize(ring, ring));
        QCOMPARE(m_form->cursor().hotSpot(), QPoint(ring / 2, ring / 2));
    } else {
        QCOMPARE(pointer.toImage(), pen.pixmap().toImage());
    }
}

// The list must not be empty. The events go through the window handle, where Qt Test keeps the
// pressed button for the moves, so no hand-built events are needed here.
void tst_KeyCommands::stroke(const QList<QPoint> &points)
{
    QTest::mousePress(m_form->windowHandle(), Qt::LeftButton, {}, points.first());
    for (const QPoint &p : points.mid(1))
        QTest::mouseMove(m_form->windowHandle(), p);
    QTest::mouseRelease(m_form->windowHandle(), Qt::LeftButton, {}, points.last());
}

// Draws the expected picture on a canvas of its own, with no window, tool or key involved. A test
// can then compare the whole image, which also catches wrong joints and stray pixels, not just a
// few sampled points.
QImage tst_KeyCommands::strokeOver(const QImage &before, const QList<QPoint> &points, const Pen &pen) const
{
    Canvas c;
    // Canvas coordinates are in twips, 15 to a pixel at 96 dots per inch, so pixel 100 becomes
    // 1500 below.
    c.setTwipsPerPixel(15, 15);
    c.image() = before.copy();
    // The pen is put at the first point; each lineTo then goes on from where the last one ended,
    // as the moves of a real stroke do.
    c.currentX = float(points.first().x() * 15);
    c.currentY = float(points.first().y() * 15);
    for (const QPoint &p : points.mid(1))
        c.lineTo(float(p.x() * 15), float(p.y() * 15), pen);
    return c.image();
}

// Sends one wheel event to the window. The angle is in eighths of a degree, so a usual notch of 15
// degrees is 120, and a negative angle turns back.
void tst_KeyCommands::wheel(QPoint at, int angle, Qt::KeyboardModifiers modifiers)
{
    QWheelEvent e(at, m_form->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, modifiers, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(m_form.get(), &e);
}

void tst_KeyCommands::inkKeys_data()
{
    QTest::addColumn<bool>("inEditor");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<QColor>("ink");   // the stroke's pixels over the white board
    QTest::addColumn<int>("width");    // and its width
    QTest::addColumn<bool>("marker");  // drawn as the highlighter

    // The marker colours fit this rule over white: each channel is 255 less six tenths of the
    // ink's distance from 255, rounded down. For P, red 128 is 127 away, 76 comes off and 179 is
    // left; blue 192 is 63 away, 37 comes off and 218 is left.
    const struct {
        char key;
        QColor pen;
        QColor marker;
    } inks[] = {
        {'R', QColor(255, 0, 0), QColor(255, 102, 102)},     {'G', QColor(0, 255, 0), QColor(102, 255, 102)},
        {'B', QColor(0, 0, 255), QColor(102, 102, 255)},     {'Y', QColor(255, 255, 0), QColor(255, 255, 102)},
        {'P', QColor(128, 0, 192), QColor(179, 102, 218)},   {'D', QColor(0, 0, 0), QColor(102, 102, 102)},
        {'L', QColor(255, 255, 255), QColor(255, 255, 255)},
    };
    for (const auto &ink : inks) {
        // Qt numbers the letter keys in alphabetical order, so the offset from A gives the key: R
        // is 17 after A.
        const int key = Qt::Key_A + (ink.key - 'A');
        // Four rows per letter. On the board the letter picks a 2 pixel pen and with Shift a 20
        // pixel highlighter; in the editor rows the stroke must still be the red pen of the start.
        QTest::addRow("%c", ink.key) << false << key << false << ink.pen << 2 << false;
        QTest::addRow("shift+%c: the highlighter", ink.key) << false << key << true << ink.marker << 20 << true;
        // Typed into a note: the note's letter, and the pen as it was.
        QTest::addRow("%c in the editor", ink.key) << true << key << false << QColor(255, 0, 0) << 2 << false;
        QTest::addRow("shift+%c in the editor", ink.key) << true << key << true << QColor(255, 0, 0) << 2 << false;
    }
}

void tst_KeyCommands::inkKeys()
{
    QFETCH(bool, inEditor);
    QFETCH(int, key);
    QFETCH(bool, shift);
    QFETCH(QColor, ink);
    QFETCH(int, width);
    QFETCH(bool, marker);

    // Set before freezing, since that is when the snapshot is taken. Over plain white the
    // highlighter's mixed colour is known exactly.
    m_capture->picture = TestSupport::plainPicture(Qt::white);
    QVERIFY(freezeBoard(*m_form));
    // Qt's letter keys have the codes of the capitals, so Shift uses the key as it is; otherwise
    // R, 82, becomes 82 - 65 + 97 = 114, a small r.
    const QChar letter = QChar(shift ? key : key - Qt::Key_A + 'a');
    if (inEditor) {
        QTest::mouseDClick(m_form->windowHandle(), Qt::LeftButton, {}, QPoint(400, 30));
        QTest::keyClicks(editor(), QStringLiteral("ab"));
        sendKey(editor(), Qt::Key(key), shift ? Qt::ShiftModifier : Qt::NoModifier, letter);
        QCOMPARE(editor()->text(), QStringLiteral("ab") + letter);
        QTest::keyClick(editor(), Qt::Key_Return);
        QCOMPARE(m_form->notes().label1[1]->text(), QStringLiteral("ab") + letter);
    } else {
        sendKey(m_form.get(), Qt::Key(key), shift ? Qt::ShiftModifier : Qt::NoModifier, letter);
    }
    const QImage before = m_form->board().canvas().image().copy();
    const QList<QPoint> points{{100, 300}, {200, 300}, {200, 400}, {120, 320}};
    stroke(points);

    // The middle of the first segment, which runs from (100, 300) to (200, 300).
    QCOMPARE(m_form->board().canvas().image().pixelColor(150, 300), ink);
    // Pens hold their colour with red in the lowest byte, the reverse of Qt's order: pure red is
    // 255, pure blue is 255 shifted up by 16 bits.
    const int32_t bgr = ink.red() | (ink.green() << 8) | (ink.blue() << 16);
    // For the highlighter the row holds the mixed colour, not the pen's, so the colour comes from
    // the module's current one. The pixel check above is what then ties the result to the right
    // ink.
    const QImage expected = strokeOver(before, points, Pen{marker ? Module1::linecolor : bgr, width, PenMode::Copy, marker});
    QVERIFY2(m_form->board().canvas().image() == expected, "the stroke is not the ink's");
}

// Widths start at 2 for the pen and 20 for the highlighter, stay within 1 to 40 and move in steps
// that grow with the width: at the thin end one step is 1, so three take 2 to 5, while one step
// down from 40 gives 36.
void tst_KeyCommands::widthKeys_data()
{
    QTest::addColumn<QString>("keys"); // '+' Ctrl+Up, '-' Ctrl+Down, 'y' Shift+Y
    QTest::addColumn<QList<int>>("wheel"); // Ctrl+wheel turns, eighths of a degree
    QTest::addColumn<int>("wheelModifiers");
    QTest::addColumn<bool>("inEditor");
    QTest::addColumn<int>("width"); // the next stroke's

    const int ctrl = Qt::ControlModifier;
    QTest::newRow("ctrl+up three times") << "+++" << QList<int>{} << ctrl << false << 5;
    QTest::newRow("ctrl+down: 1 is the finest") << "-----" << QList<int>{} << ctrl << false << 1;
    // More presses than are needed, to show that the width stops at the limit and does not wrap.
    QTest::newRow("ctrl+up 30 times: 40 is the widest") << QString(30, u'+') << QList<int>{} << ctrl << false << 40;
    QTest::newRow("the widest, one down") << QString(30, u'+') + "-" << QList<int>{} << ctrl << false << 36;
    QTest::newRow("ctrl+wheel two notches") << "" << QList<int>{120, 120} << ctrl << false << 4;
    QTest::newRow("ctrl+wheel, two notches at once") << "" << QList<int>{240} << ctrl << false << 4;
    QTest::newRow("ctrl+wheel back") << "" << QList<int>{-120} << ctrl << false << 1;
    // Five turns of 30 make 150: the first 120 are one step, from 2 to 3, and the remaining 30 are
    // not enough for another.
    QTest::newRow("a fine wheel's eighths add up") << "" << QList<int>{30, 30, 30, 30, 30} << ctrl << false << 3;
    QTest::newRow("plain wheel") << "" << QList<int>{120, 120} << 0 << false << 2;
    QTest::newRow("ctrl+alt+wheel is not the pen's") << "" << QList<int>{120} << int(Qt::ControlModifier | Qt::AltModifier)
                                                     << false << 2;
    QTest::newRow("shift+wheel") << "" << QList<int>{120} << int(Qt::ShiftModifier) << false << 2;
    QTest::newRow("ctrl+up in the editor") << "+++" << QList<int>{} << ctrl << true << 2;
    // Shift+Y picks the highlighter first, so the step goes from its 20 to 24 and not from the
    // pen's 2.
    QTest::newRow("the highlighter, ctrl+up") << "y+" << QList<int>{} << ctrl << false << 24;
    QTest::newRow("the highlighter, ctrl+wheel back") << "y" << QList<int>{-120, -120} << ctrl << false << 16;
}

// Changes the width by keys and wheel, checks the circle that shows it, then draws a stroke and
// compares it with one of the expected width.
void tst_KeyCommands::widthKeys()
{
    QFETCH(QString, keys);
    QFETCH(QList<int>, wheel);
    QFETCH(int, wheelModifiers);
    QFETCH(bool, inEditor);
    QFETCH(int, width);

    m_capture->picture = TestSupport::plainPicture(Qt::white);
    QVERIFY(freezeBoard(*m_form));
    const QPoint pointer(250, 260);
    // Keys carry no position, so the real pointer is set to the spot where the circle is expected.
    QCursor::setPos(m_form->mapToGlobal(pointer));
    QWidget *target = m_form.get();
    if (inEditor) {
        QTest::mouseDClick(m_form->windowHandle(), Qt::LeftButton, {}, QPoint(400, 30));
        target = editor();
    }
    for (const QChar k : keys) {
        if (k == u'y')
            sendKey(target, Qt::Key_Y, Qt::ShiftModifier, QStringLiteral("Y"));
        else
            sendKey(target, k == u'+' ? Qt::Key_Up : Qt::Key_Down, Qt::ControlModifier, QString());
    }
    // The fetched list is also called wheel and hides the method of that name, hence this->.
    for (int angle : wheel)
        this->wheel(pointer, angle, Qt::KeyboardModifiers(wheelModifiers));
    // Esc in the editor also docks the window, as escape() shows. That does not upset the
    // comparison, since the image the stroke is checked against is copied afterwards.
    if (inEditor)
        QTest::keyClick(editor(), Qt::Key_Escape);

    // While the width changes, a circle of its size at the pointer.
    const bool changes = width != 2 || keys.contains(u'y');
    auto *circle = m_form->findChild<QWidget *>(QStringLiteral("penCircle"));
    // The circle may not exist at all if no width was ever changed, so the pointer is tested
    // first. It is expected where the width has moved away from 2 by a key or the wheel on the
    // board, and not where the keys went into a note.
    QCOMPARE(circle && circle->isVisible(), changes && !inEditor && width != 2);
    if (circle && circle->isVisible()) {
        // QRectF gives the true centre, where QRect would round it to a whole pixel. One pixel of
        // distance is allowed for circles that cannot be centred exactly.
        QVERIFY2((QRectF(circle->geometry()).center() - QPointF(pointer)).manhattanLength() <= 1,
                 qPrintable(QStringLiteral("%1,%2").arg(circle->x()).arg(circle->y())));
        // The widget may be up to 4 pixels off the pen's width, which leaves room for an outline.
        QVERIFY2(qAbs(circle->width() - width) <= 4, qPrintable(QString::number(circle->width())));
        // Over the board's pixels, in the ink, never in the image.
        const QImage shown = m_form->grab().toImage();
        QCOMPARE(shown.pixelColor(pointer), keys.contains(u'y') ? QColor(255, 255, 102) : QColor(Qt::red));
        QCOMPARE(m_form->board().canvas().image().pixelColor(pointer), QColor(Qt::white));
    }

    const QImage before = m_form->board().canvas().image().copy();
    const QList<QPoint> points{{100, 300}, {300, 300}, {300, 420}};
    stroke(points);
    // The press took the circle away.
    QVERIFY(!circle || !circle->isVisible());
    const bool marker = keys.contains(u'y');
    // With red in the lowest byte, 0x00FFFF is full red and green, the yellow of Shift+Y, and 255
    // is the pen's red.
    const QImage expected = strokeOver(before, points, Pen{marker ? 0x00FFFF : 255, width, PenMode::Copy, marker});
    QVERIFY2(m_form->board().canvas().image() == expected,
             qPrintable(QStringLiteral("the stroke is not %1 px wide").arg(width)));
}

// The highlighter over text: one step to take back and bring again, pixel
// for pixel, and a width of its own beside the pen's.
void tst_KeyCommands::highlighterStrokeIsOneStepAndKeepsItsWidth()
{
    // White with lines of dark text.
    m_capture->picture = TestSupport::picture(screenPixels(), [](int, int y) {
        // A pattern that repeats every 12 rows: rows 0 to 2 are dark, 3 to 11 white, 12 to 14 dark
        // again.
        return (y / 3) % 4 == 0 ? qRgb(30, 30, 40) : qRgb(255, 255, 255);
    });
    QVERIFY(freezeBoard(*m_form));
    const QImage frozen = m_form->board().canvas().image().copy();

    sendKey(m_form.get(), Qt::Key_Y, Qt::ShiftModifier, QStringLiteral("Y"));
    // One step widens the highlighter from 20 to 24. The strokes below depend on this number.
    sendKey(m_form.get(), Qt::Key_Up, Qt::ControlModifier, QString());
    // A stroke that crosses itself and folds back.
    const QList<QPoint> loop{{100, 100}, {300, 260}, {300, 120}, {100, 280}, {140, 190}, {320, 190}, {200, 110}};
    stroke(loop);
    const QImage marked = m_form->board().canvas().image().copy();
    // The window draws the stroke bit by bit as the pointer moves, yet the result must equal one
    // drawn in a single run over the untouched picture.
    QCOMPARE(marked, strokeOver(frozen, loop, Pen{Module1::kYellow, 24, PenMode::Copy, true}));
    // Counts the tinted pixels, because the loop would also pass if nothing had been drawn.
    int tinted = 0;
    for (int y = 90; y < 300; ++y)
        for (int x = 80; x < 340; ++x) {
            const QColor was = frozen.pixelColor(x, y), now = marked.pixelColor(x, y);
            if (was != QColor(Qt::white))
                QCOMPARE(now, was); // the text shows through
            else if (now != was) {
                QCOMPARE(now, QColor(255, 255, 102)); // no darker where the stroke crosses itself
                ++tinted;
            }
        }
    // A stroke 24 pixels wide and several hundred long tints far more than this, even with the
    // dark rows left out.
    QVERIFY(tinted > 5000);

    // One undo has to take back the whole stroke although it was made of six moves. Ctrl+Y then
    // brings it back; with Ctrl, Y does not choose the yellow ink.
    sendKey(m_form.get(), Qt::Key_Z, Qt::ControlModifier, QString());
    QVERIFY2(m_form->board().canvas().image() == frozen, "taking the stroke back left pixels");
    sendKey(m_form.get(), Qt::Key_Y, Qt::ControlModifier, QString());
    QVERIFY2(m_form->board().canvas().image() == marked, "bringing the stroke again differs");

    // The pen keeps its width, the highlighter its own.
    sendKey(m_form.get(), Qt::Key_R, {}, QStringLiteral("r"));
    const QList<QPoint> line{{100, 500}, {400, 500}};
    QImage before = m_form->board().canvas().image().copy();
    stroke(line);
    QVERIFY(m_form->board().canvas().image() == strokeOver(before, line, Pen{Module1::kRed, 2, PenMode::Copy}));
    // A different highlighter colour keeps the 24 set while yellow was chosen, so the width
    // belongs to the highlighter as a whole and not to one ink.
    sendKey(m_form.get(), Qt::Key_G, Qt::ShiftModifier, QStringLiteral("G"));
    const QList<QPoint> other{{100, 600}, {400, 600}};
    // Copied again, as the red line is now part of the picture the next stroke goes over.
    before = m_form->board().canvas().image().copy();
    stroke(other);
    QVERIFY(m_form->board().canvas().image() == strokeOver(before, other, Pen{Module1::kGreen, 24, PenMode::Copy, true}));
}

// Supplies a main that creates the QApplication the widgets need and runs the slots. The class is
// defined in a source file, so its moc output has to be included after it.
QTEST_MAIN(tst_KeyCommands)
#include "tst_keycommands.moc"
