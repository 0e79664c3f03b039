// The main window: its start, its fixed properties, the docked card and the
// full-screen board that a double-click freezes from the screen; the palette
// that touch brings up on the board.

#include "app/form1.h"
#include "app/notes.h"
#include "app/palette.h"
#include "options/module1.h"
#include "desktop/runtime.h"
#include "testsupport.h"

#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QCloseEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTest>

namespace {

using TestSupport::MainWindow;
using TestSupport::dockedPixels;
using TestSupport::freezeBoard;
using TestSupport::makeBoard;
using TestSupport::ModalCloser;
using TestSupport::screenPicture;
using TestSupport::screenPixels;
using TestSupport::showAndSettle;
using TestSupport::topLeft;

const QRgb kCardBackground = qRgb(236, 233, 216);

QPointingDevice *touchScreen()
{
    static QPointingDevice *screen = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    return screen;
}

// One finger from `from` to `to` in a few moves.
void fingerDrag(QWidget *w, QPoint from, QPoint to)
{
    QTest::touchEvent(w, touchScreen()).press(0, from);
    for (int i = 1; i <= 4; ++i)
        QTest::touchEvent(w, touchScreen()).move(0, from + (to - from) * i / 4);
    QTest::touchEvent(w, touchScreen()).release(0, to);
}

// A tap of a finger on one of the palette's buttons.
void tap(Form1 &form, const char *button)
{
    auto *b = form.findChild<QPushButton *>(QLatin1String(button));
    QVERIFY2(b && b->isVisible(), button);
    const QPoint at = b->mapTo(&form, b->rect().center());
    QTest::touchEvent(&form, touchScreen()).press(0, at);
    QTest::touchEvent(&form, touchScreen()).release(0, at);
}

// What the board's tools, inks and view are now, to tell a palette button's
// effect from its key's.
struct BoardState {
    Tool tool;
    int32_t colour;
    bool highlight;
    Beneath beneath;
    double zoom;
    QString notice; // what a page turned to says
    bool operator==(const BoardState &) const = default;
};

BoardState stateOf(Form1 &form)
{
    return {form.board().tool(), Module1::linecolor, Module1::highlight, form.board().beneath(),
            form.view().target(), form.noticeText()};
}

char *toString(const BoardState &s)
{
    return QTest::toString(QStringLiteral("tool %1 colour %2 highlight %3 beneath %4 zoom %5 notice '%6'")
                               .arg(int(s.tool))
                               .arg(s.colour, 0, 16)
                               .arg(s.highlight)
                               .arg(int(s.beneath))
                               .arg(s.zoom)
                               .arg(s.notice));
}

// Two fingers along their paths at once, each event moving both; `later`
// milliseconds between the first finger's going down and the second's.
void twoFingers(QWidget *w, const QList<QPoint> &a, const QList<QPoint> &b, int later)
{
    QTest::touchEvent(w, touchScreen()).press(0, a.first());
    if (later > 0)
        QTest::qWait(later);
    QTest::touchEvent(w, touchScreen()).stationary(0).press(1, b.first());
    for (qsizetype i = 1; i < std::max(a.size(), b.size()); ++i)
        QTest::touchEvent(w, touchScreen())
            .move(0, a[std::min(i, a.size() - 1)])
            .move(1, b[std::min(i, b.size() - 1)]);
    QTest::touchEvent(w, touchScreen()).release(0, a.last()).release(1, b.last());
}

// A straight path in `steps` moves.
QList<QPoint> path(QPoint from, QPoint to, int steps = 8)
{
    QList<QPoint> points;
    for (int i = 0; i <= steps; ++i)
        points << from + (to - from) * i / steps;
    return points;
}

} // namespace

class tst_Form1 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void startSequence();
    void notesAreMadeOnceTheCardShows();
    void notesUsedBeforeTheyAreMade();
    void windowProperties();
    void dockedGeometry();
    void doubleClickFreezesTheScreen();
    void secondDoubleClickOpensTheEditor();
    void anyOtherSizeCountsAsDocked_data();
    void anyOtherSizeCountsAsDocked();
    void failedCaptureIsReported();
    void questionOfTheDesktopIsShownWhileOpen();
    void clsPutsTheCardBack();
    void drawingOnTheCardVanishesAtTheSnapshot();
    void closeEndsTheProgram_data();
    void closeEndsTheProgram();
    void doubleTapOnTheBoard_data();
    void doubleTapOnTheBoard();
    void paletteComesWithTouch();
    void paletteButtonsByTouch_data();
    void paletteButtonsByTouch();
    void paletteButtonDoesWhatItsKeyDoes_data();
    void paletteButtonDoesWhatItsKeyDoes();
    void paletteFitsTheBoard_data();
    void paletteFitsTheBoard();
    void pinchOrTwoStrokes_data();
    void pinchOrTwoStrokes();
    void fingerDrawsWhereItShowsWhileZoomed_data();
    void fingerUsesTheToolChosen_data();
    void fingerUsesTheToolChosen();
    void fingerDrawsWhereItShowsWhileZoomed();
};

void tst_Form1::initTestCase()
{
    // Every expectation below is worked out at 15 twips per pixel.
    QCOMPARE(QGuiApplication::primaryScreen()->logicalDotsPerInchX(), 96.0);
    QCOMPARE(QGuiApplication::primaryScreen()->logicalDotsPerInchY(), 96.0);
    Runtime::setEndHandler([] { QFAIL("the program ended"); });
}

void tst_Form1::init()
{
    // As at the very start of a run.
    Module1::zeroAll();
}

void tst_Form1::startSequence()
{
    MainWindow b = makeBoard(screenPicture(1));
    Form1 &form = *b.form;

    QCOMPARE(Module1::notefont, QStringLiteral("宋体"));
    QCOMPARE(Module1::notesize, 16);
    QCOMPARE(Module1::linewidth, 2);
    QCOMPARE(Module1::linecolor, 255);
    QCOMPARE(Module1::notecolor, 0);
    QCOMPARE(Module1::notecount, 0);

    // The editor was emptied after the settings were in place, so it already
    // carries the note style before anything is typed.
    QLineEdit *editor = form.notes().Text1;
    QVERIFY(editor);
    QCOMPARE(editor->text(), QString());
    QVERIFY(editor->isHidden());
    QCOMPARE(editor->font().family(), QStringLiteral("宋体"));
    QCOMPARE(editor->font().pointSizeF(), 16.0);
    QCOMPARE(editor->palette().color(QPalette::Text), QColor(0, 0, 0));

    QCOMPARE(form.notes().label1.size(), 1);
    QLabel *tmpl = form.notes().label1[0];
    QVERIFY(tmpl);
    QCOMPARE(tmpl->text(), QString());
    QVERIFY(tmpl->isHidden());

    // Placed before it is first shown; no snapshot yet.
    QCOMPARE(form.geometry(), dockedPixels());
    QCOMPARE(b.capture->grabs, 0);
}

void tst_Form1::notesAreMadeOnceTheCardShows()
{
    MainWindow b = makeBoard(screenPicture(1));
    Form1 &form = *b.form;
    // Nothing that needs fonts delays the card...
    QVERIFY(!form.findChild<QLineEdit *>(QStringLiteral("Text1")));
    QVERIFY(!form.findChild<QLabel *>(QStringLiteral("label1_0")));

    // ...and the editor is made as the start leaves it once the card shows,
    // not at the first double-click.
    QVERIFY(showAndSettle(form));
    QTRY_VERIFY(form.findChild<QLineEdit *>(QStringLiteral("Text1")));
    auto *editor = form.findChild<QLineEdit *>(QStringLiteral("Text1"));
    QVERIFY(editor->isHidden());
    QCOMPARE(editor->text(), QString());
    QCOMPARE(editor->font().family(), QStringLiteral("宋体"));
    QCOMPARE(editor->font().pointSizeF(), 16.0);
    auto *tmpl = form.findChild<QLabel *>(QStringLiteral("label1_0"));
    QVERIFY(tmpl);
    QVERIFY(tmpl->isHidden());
    QCOMPARE(tmpl->text(), QString());
}

void tst_Form1::notesUsedBeforeTheyAreMade()
{
    // Clearing and opening the editor on a window whose notes are not made
    // yet make them first.
    MainWindow b = makeBoard(screenPicture(1));
    Form1 &form = *b.form;
    form.RemoveAllNotes();
    QCOMPARE(Module1::notecount, 0);
    auto *tmpl = form.findChild<QLabel *>(QStringLiteral("label1_0"));
    QVERIFY(tmpl);

    form.OpenNoteEditor();
    auto *editor = form.findChild<QLineEdit *>(QStringLiteral("Text1"));
    QVERIFY(editor);
    QVERIFY(editor->isVisibleTo(&form));
    QCOMPARE(editor->font().family(), QStringLiteral("宋体"));
    QCOMPARE(form.notes().label1.size(), 1);
    QCOMPARE(form.notes().label1[0], tmpl);
    QCOMPARE(form.notes().Text1, editor);
}

void tst_Form1::windowProperties()
{
    MainWindow b = makeBoard(screenPicture(1));
    Form1 &form = *b.form;
    QVERIFY(showAndSettle(form));

    QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
    QVERIFY(form.isWindow());
    QVERIFY(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    // A tool window gets no taskbar entry.
    QCOMPARE(form.windowType(), Qt::Tool);
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!form.windowIcon().isNull());

    // The custom pointer, hot spot at (7, 8).
    QCOMPARE(form.cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(form.cursor().hotSpot(), QPoint(7, 8));

    // Neither mode makes it topmost, and the board keeps the pointer.
    form.DblClick();
    QVERIFY(form.onBoard());
    QVERIFY(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(form.cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(form.cursor().hotSpot(), QPoint(7, 8));
}

void tst_Form1::dockedGeometry()
{
    MainWindow b = makeBoard(screenPicture(1));
    Form1 &form = *b.form;

    const ScreenTwips s = form.screenTwips();
    QCOMPARE(s.twipsPerPixelX, 15.0f);
    QCOMPARE(s.twipsPerPixelY, 15.0f);
    QCOMPARE(s.width, float(screenPixels().width() * 15));
    QCOMPARE(s.height, float(screenPixels().height() * 15));

    QVERIFY(showAndSettle(form));
    QCOMPARE(form.geometry(), dockedPixels());
    QVERIFY(!form.onBoard());

    // The card shows on black: the card's own background at its corner,
    // black right of it.
    const QImage shown = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), dockedPixels().size());
    QCOMPARE(QColor(shown.pixel(0, 0)), QColor(kCardBackground));
    QCOMPARE(QColor(form.board().canvas().image().pixel(0, 0)), QColor(kCardBackground));
    QCOMPARE(form.board().canvas().backColor(), 0);
}

void tst_Form1::doubleClickFreezesTheScreen()
{
    const QImage picture = screenPicture(1);
    MainWindow b = makeBoard(picture);
    Form1 &form = *b.form;
    QVERIFY(showAndSettle(form));
    QVERIFY(!form.onBoard());
    const int before = b.capture->grabs;
    // The copy must not contain the program's own window.
    bool visibleAtCopy = true;
    b.capture->onGrab = [&] { visibleAtCopy = form.isVisible(); };

    QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(40, 50));

    QCOMPARE(b.capture->grabs, before + 1);
    QVERIFY(!visibleAtCopy);
    QVERIFY(form.isVisible());
    QCOMPARE(form.geometry(), QRect(QPoint(0, 0), screenPixels()));
    QVERIFY(form.onBoard());
    QCOMPARE(topLeft(form.board().canvas().image(), screenPixels()), picture);
    // What the window shows is the screen, pixel for pixel.
    QCOMPARE(form.grab().toImage().convertToFormat(QImage::Format_RGB32), picture);
    // A double-click on the card opens no editor.
    QVERIFY(form.notes().Text1->isHidden());
}

void tst_Form1::secondDoubleClickOpensTheEditor()
{
    const QImage picture = screenPicture(2);
    MainWindow b = makeBoard(picture);
    Form1 &form = *b.form;
    QVERIFY(showAndSettle(form));
    QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(40, 50));
    QVERIFY(form.onBoard());
    const int before = b.capture->grabs;

    const QPoint press(310, 145);
    QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, press);

    QCOMPARE(b.capture->grabs, before);
    QVERIFY(form.onBoard());
    QLineEdit *editor = form.notes().Text1;
    QVERIFY(editor->isVisible());
    QCOMPARE(editor->pos(), press);
    // The board itself is untouched by the double-click.
    QCOMPARE(topLeft(form.board().canvas().image(), screenPixels()), picture);
}

void tst_Form1::anyOtherSizeCountsAsDocked_data()
{
    QTest::addColumn<QSize>("shrink");
    QTest::newRow("one pixel narrower") << QSize(1, 0);
    QTest::newRow("one pixel lower") << QSize(0, 1);
}

void tst_Form1::anyOtherSizeCountsAsDocked()
{
    QFETCH(QSize, shrink);
    MainWindow b = makeBoard(screenPicture(1));
    Form1 &form = *b.form;
    QVERIFY(showAndSettle(form));
    form.DblClick();
    QVERIFY(form.onBoard());
    const int before = b.capture->grabs;

    // As after a change of screen resolution: the board no longer matches
    // the screen, so the next double-click freezes the screen again.
    form.resize(screenPixels() - shrink);
    QVERIFY(!form.onBoard());
    b.capture->picture = screenPicture(3);
    form.DblClick();

    QCOMPARE(b.capture->grabs, before + 1);
    QCOMPARE(form.geometry(), QRect(QPoint(0, 0), screenPixels()));
    QVERIFY(form.notes().Text1->isHidden());
    QCOMPARE(topLeft(form.board().canvas().image(), screenPixels()), screenPicture(3));
}

void tst_Form1::failedCaptureIsReported()
{
    MainWindow b = makeBoard(screenPicture(1));
    b.capture->succeed = false;
    Form1 &form = *b.form;
    QVERIFY(showAndSettle(form));

    const int before = b.capture->grabs;
    ModalCloser closer;
    QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(40, 50));

    QCOMPARE(b.capture->grabs, before + 1);
    QCOMPARE(closer.seen.size(), 1);
    const ModalCloser::Seen &box = closer.seen.first();
    QCOMPARE(box.title, QStringLiteral("Vellicor"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!box.text.isEmpty());
    // The program goes on.
    QVERIFY(form.isVisible());
    QVERIFY(!QApplication::activeModalWidget());
}

// While the desktop asks whether the program may copy the screen, a box
// says what to do; it has gone before the copy is made, and the board then
// shows the copy with no message.
void tst_Form1::questionOfTheDesktopIsShownWhileOpen()
{
    const QImage picture = screenPicture(1);
    MainWindow b = makeBoard(picture);
    Form1 &form = *b.form;
    QVERIFY(showAndSettle(form));
    const QString text = QStringLiteral("Allow Vellicor to take screenshots in the question GNOME shows");
    auto shownBoxes = [&] {
        QStringList texts;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                texts << box->text();
        return texts;
    };
    QStringList whileAsking, afterAnswer;
    QRect boxPlace, saidGoneFrom;
    QVERIFY(b.capture->notice);
    b.capture->onGrab = [&] {
        QVERIFY(b.capture->notice(text).isNull());
        whileAsking = shownBoxes();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox *>(w) && w->isVisible())
                boxPlace = w->frameGeometry();
        saidGoneFrom = b.capture->notice(QString());
        afterAnswer = shownBoxes();
    };
    ModalCloser closer;
    QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(40, 50));

    QCOMPARE(whileAsking, QStringList{text});
    QVERIFY(afterAnswer.isEmpty());
    // Where the copy must wait for the box to have gone: all of it.
    QVERIFY2(!boxPlace.isEmpty() && saidGoneFrom.contains(boxPlace),
             qPrintable(QStringLiteral("the box was at %1,%2 %3x%4, said gone from %5,%6 %7x%8")
                            .arg(boxPlace.x()).arg(boxPlace.y()).arg(boxPlace.width()).arg(boxPlace.height())
                            .arg(saidGoneFrom.x()).arg(saidGoneFrom.y()).arg(saidGoneFrom.width()).arg(saidGoneFrom.height())));
    QVERIFY(closer.seen.isEmpty());
    QVERIFY(form.onBoard());
    QCOMPARE(topLeft(form.board().canvas().image(), screenPixels()), picture);
}

void tst_Form1::clsPutsTheCardBack()
{
    MainWindow b = makeBoard(screenPicture(1));
    Form1 &form = *b.form;
    QVERIFY(showAndSettle(form));
    form.DblClick();
    QCOMPARE(QColor(form.board().canvas().image().pixel(0, 0)), QColor(screenPicture(1).pixel(0, 0)));

    form.Cls();

    const QImage &img = form.board().canvas().image();
    // The card (159 x 234) at the top-left corner, black around it.
    QCOMPARE(QColor(img.pixel(0, 0)), QColor(kCardBackground));
    QCOMPARE(QColor(img.pixel(158, 233)), QColor(kCardBackground));
    QCOMPARE(QColor(img.pixel(159, 0)), QColor(Qt::black));
    QCOMPARE(QColor(img.pixel(0, 234)), QColor(Qt::black));
    const QSize s = screenPixels();
    QCOMPARE(QColor(img.pixel(s.width() - 1, s.height() - 1)), QColor(Qt::black));
    // And the window shows it.
    const QImage shown = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(QColor(shown.pixel(0, 0)), QColor(kCardBackground));
    QCOMPARE(QColor(shown.pixel(s.width() / 2, s.height() / 2)), QColor(Qt::black));
}

void tst_Form1::drawingOnTheCardVanishesAtTheSnapshot()
{
    const QImage picture = screenPicture(4);
    MainWindow b = makeBoard(picture);
    Form1 &form = *b.form;
    QVERIFY(showAndSettle(form));

    // A freehand stroke on the docked card, in the start colour (red).
    QTest::mousePress(form.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseMove(form.windowHandle(), QPoint(120, 150));
    QTest::mouseRelease(form.windowHandle(), Qt::LeftButton, {}, QPoint(120, 150));
    QCOMPARE(QColor(form.board().canvas().image().pixel(70, 85)), QColor(Qt::red));

    QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(140, 30));

    QVERIFY(form.onBoard());
    QCOMPARE(topLeft(form.board().canvas().image(), screenPixels()), picture);
}

void tst_Form1::closeEndsTheProgram_data()
{
    QTest::addColumn<bool>("board");
    QTest::newRow("docked") << false;
    QTest::newRow("full screen") << true;
}

void tst_Form1::closeEndsTheProgram()
{
    // A close of the window, as a window manager asks for it, ends the run
    // as "退出程序" does; nothing is left running without a window.
    QFETCH(bool, board);
    MainWindow b = makeBoard(screenPicture(1));
    QVERIFY(showAndSettle(*b.form));
    if (board)
        QVERIFY(freezeBoard(*b.form));
    int ends = 0;
    Runtime::setEndHandler([&] { ++ends; });
    QCloseEvent close;
    QCoreApplication::sendEvent(b.form->windowHandle(), &close);
    Runtime::setEndHandler([] { QFAIL("the program ended"); });
    QCOMPARE(ends, 1);
}

void tst_Form1::doubleTapOnTheBoard_data()
{
    QTest::addColumn<QPoint>("second"); // where the second tap is, from the first
    QTest::addColumn<bool>("opens");
    QTest::newRow("on the same spot") << QPoint(0, 0) << true;
    QTest::newRow("a little aside") << QPoint(3, -2) << true;
    QTest::newRow("far away") << QPoint(200, 0) << false;
}

void tst_Form1::doubleTapOnTheBoard()
{
    // A finger's double tap opens the note editor there, as a double-click
    // does, and draws nothing.
    QFETCH(QPoint, second);
    QFETCH(bool, opens);
    const QImage picture = screenPicture(2);
    MainWindow b = makeBoard(picture);
    Form1 &form = *b.form;
    QVERIFY(TestSupport::showAndFreeze(form));
    const QPoint first(310, 145);
    for (const QPoint at : {first, first + second}) {
        QTest::touchEvent(&form, touchScreen()).press(0, at);
        QTest::touchEvent(&form, touchScreen()).release(0, at);
    }
    QLineEdit *editor = form.notes().Text1;
    QCOMPARE(editor->isVisible(), opens);
    if (opens)
        QCOMPARE(editor->pos(), first + second);
    QCOMPARE(topLeft(form.board().canvas().image(), screenPixels()), picture);
}

void tst_Form1::paletteComesWithTouch()
{
    MainWindow b = makeBoard(screenPicture(1));
    Form1 &form = *b.form;
    QVERIFY(TestSupport::showAndFreeze(form));
    QWidget *palette = form.findChild<QWidget *>(QStringLiteral("palette"));
    QVERIFY(palette);
    QVERIFY(!palette->isVisible());
    const QImage frozen = form.board().canvas().image().copy();

    // A finger draws, and the palette comes up where it does not cover the stroke.
    fingerDrag(&form, {100, 100}, {300, 160});
    QVERIFY(palette->isVisible());
    QVERIFY(form.board().canvas().image() != frozen);
    QVERIFY(!palette->geometry().intersects(QRect(90, 90, 220, 80)));
    const QImage drawn = form.board().canvas().image().copy();

    // What is copied is the board alone.
    form.CopyBoard();
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
             drawn.copy(QRect(QPoint(0, 0), form.size())));

    // The mouse puts it away, and so does a key; touch brings it back.
    QTest::mousePress(&form, Qt::LeftButton, Qt::NoModifier, QPoint(500, 400));
    QTest::mouseRelease(&form, Qt::LeftButton, Qt::NoModifier, QPoint(500, 400));
    QVERIFY(!palette->isVisible());
    fingerDrag(&form, {100, 300}, {200, 300});
    QVERIFY(palette->isVisible());
    QTest::keyClick(&form, Qt::Key_Shift);
    QVERIFY(!palette->isVisible());
}

void tst_Form1::paletteButtonsByTouch_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("green") << QStringLiteral("colour65280");
    QTest::newRow("width") << QStringLiteral("width");
    QTest::newRow("undo") << QStringLiteral("undo");
    QTest::newRow("undo, redo") << QStringLiteral("undo redo");
    QTest::newRow("clear") << QStringLiteral("clear");
    QTest::newRow("put away") << QStringLiteral("putAway");
}

void tst_Form1::paletteButtonsByTouch()
{
    QFETCH(QString, button);
    MainWindow b = makeBoard(screenPicture(1));
    Form1 &form = *b.form;
    QVERIFY(TestSupport::showAndFreeze(form));
    const QImage frozen = form.board().canvas().image().copy();
    fingerDrag(&form, {100, 100}, {300, 160});
    const QImage drawn = form.board().canvas().image().copy();
    const int grabs = b.capture->grabs;
    for (const QString &name : button.split(QLatin1Char(' ')))
        tap(form, name.toLatin1().constData());

    // What the tap did, and the tap itself drew nothing under the palette.
    if (button == QLatin1String("colour65280"))
        QCOMPARE(Module1::linecolor, Module1::kGreen);
    if (button == QLatin1String("width"))
        QCOMPARE(Module1::linewidth, 4);
    const QImage now = form.board().canvas().image();
    if (button == QLatin1String("undo"))
        QCOMPARE(now, frozen);
    else if (button == QLatin1String("clear"))
        QCOMPARE(b.capture->grabs, grabs + 1); // a fresh copy of the screen
    else if (button != QLatin1String("putAway"))
        QCOMPARE(now, drawn);
    QCOMPARE(form.onBoard(), button != QLatin1String("putAway"));
}

void tst_Form1::paletteButtonDoesWhatItsKeyDoes_data()
{
    // The buttons tapped in turn, and the keys that do the same.
    QTest::addColumn<QString>("buttons");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<bool>("checked"); // the last button shows checked after
    const QString yellow = QStringLiteral("colour%1").arg(Module1::kYellow);
    QTest::newRow("highlighter") << "highlighter" << "Shift+R" << true;
    QTest::newRow("highlighter, then pen") << "highlighter highlighter" << "Shift+R R" << false;
    QTest::newRow("yellow highlighter") << yellow + " highlighter" << "Y Shift+Y" << true;
    QTest::newRow("a colour keeps the highlighter") << "highlighter " + yellow << "Shift+R Shift+Y" << true;
    QTest::newRow("eraser") << "eraser" << "E" << true;
    QTest::newRow("eraser, then pen") << "eraser eraser" << "E E" << false;
    QTest::newRow("a colour after the eraser") << "eraser " + yellow << "E Y" << true;
    QTest::newRow("steps") << "steps" << "N" << true;
    QTest::newRow("white board") << "whiteBoard" << "W" << true;
    QTest::newRow("white, black board") << "whiteBoard blackBoard" << "W K" << true;
    QTest::newRow("black board and back") << "blackBoard blackBoard" << "K K" << false;
    QTest::newRow("previous page") << "previousPage" << "PgUp" << false;
    QTest::newRow("next page") << "nextPage" << "PgDown" << false;
    QTest::newRow("zoom in") << "zoomIn" << "+" << false;
    QTest::newRow("zoom in twice, out") << "zoomIn zoomIn zoomOut" << "+ + -" << false;
    QTest::newRow("zoom in, reset") << "zoomIn zoomReset" << "+ 0" << false;
}

void tst_Form1::paletteButtonDoesWhatItsKeyDoes()
{
    QFETCH(QString, buttons);
    QFETCH(QString, keys);
    QFETCH(bool, checked);
    const auto drawnBoard = [] {
        MainWindow b = makeBoard(screenPicture(1));
        if (!TestSupport::showAndFreeze(*b.form))
            return MainWindow{};
        fingerDrag(b.form.get(), {100, 100}, {300, 160});
        return b;
    };
    BoardState before{}, byButtons{}, byKeys{};
    QImage buttonImage, keyImage;
    {
        MainWindow b = drawnBoard();
        QVERIFY(b.form);
        before = stateOf(*b.form);
        const QStringList names = buttons.split(QLatin1Char(' '));
        for (const QString &name : names) {
            tap(*b.form, name.toLatin1().constData());
            if (QTest::currentTestFailed())
                return;
        }
        byButtons = stateOf(*b.form);
        buttonImage = b.form->board().canvas().image().copy();
        auto *last = b.form->findChild<QPushButton *>(names.last());
        QCOMPARE(last->isChecked(), checked);
    }
    {
        MainWindow b = drawnBoard();
        QVERIFY(b.form);
        for (const QString &key : keys.split(QLatin1Char(' '))) {
            const QKeyCombination k = QKeySequence::fromString(key)[0];
            QTest::keyClick(b.form.get(), k.key(), k.keyboardModifiers());
        }
        byKeys = stateOf(*b.form);
        keyImage = b.form->board().canvas().image().copy();
    }
    QCOMPARE(byButtons, byKeys);
    QCOMPARE(buttonImage, keyImage);
    if (buttons.count(QLatin1Char(' ')) == 0)
        QVERIFY(byButtons != before);
}

void tst_Form1::paletteFitsTheBoard_data()
{
    QTest::addColumn<QSize>("board");
    QTest::newRow("1280x800") << QSize(1280, 800);
    QTest::newRow("1024x768") << QSize(1024, 768);
    QTest::newRow("800x600") << QSize(800, 600);
}

void tst_Form1::paletteFitsTheBoard()
{
    // Every button shows whole, none over another, the palette within the board.
    QFETCH(QSize, board);
    MainWindow b = makeBoard(screenPicture(1));
    Form1 &form = *b.form;
    QVERIFY(TestSupport::showAndFreeze(form));
    fingerDrag(&form, {100, 100}, {300, 160});
    auto *palette = form.findChild<Palette *>(QStringLiteral("palette"));
    QVERIFY(palette);
    QWidget parent;
    parent.resize(board);
    palette->setParent(&parent);
    parent.show();
    palette->showOnBoard();
    QVERIFY(parent.rect().contains(palette->geometry()));
    const QStringList names{QStringLiteral("colour%1").arg(Module1::kRed), QStringLiteral("width"),
                            "highlighter", "eraser", "steps", "undo", "redo", "clear", "whiteBoard", "blackBoard",
                            "previousPage", "nextPage", "zoomIn", "zoomOut", "zoomReset", "putAway"};
    QList<QRect> placed;
    for (const QString &name : names) {
        auto *button = palette->findChild<QPushButton *>(name);
        QVERIFY2(button && button->isVisible(), qPrintable(name));
        QVERIFY2(palette->rect().contains(button->geometry()), qPrintable(name));
        QVERIFY2(button->width() > button->fontMetrics().horizontalAdvance(button->text()), qPrintable(name));
        for (const QRect &other : placed)
            QVERIFY2(!other.intersects(button->geometry()), qPrintable(name));
        placed << button->geometry();
    }
    palette->setParent(&form);
}

void tst_Form1::pinchOrTwoStrokes_data()
{
    QTest::addColumn<QList<QPoint>>("a");
    QTest::addColumn<QList<QPoint>>("b");
    QTest::addColumn<int>("later"); // ms between the two fingers' going down
    QTest::addColumn<double>("zoom"); // the level after; 1 for strokes
    QTest::addColumn<int>("strokes"); // the steps it left to take back
    QTest::newRow("apart") << path({300, 300}, {200, 300}) << path({400, 300}, {500, 300}) << 0 << 3.0 << 0;
    QTest::newRow("apart, slanted") << path({350, 250}, {300, 200}) << path({450, 350}, {500, 400}) << 0 << 2.0 << 0;
    QTest::newRow("one finger held") << path({300, 300}, {300, 300}) << path({400, 300}, {600, 300}) << 0 << 3.0
                                     << 0;
    QTest::newRow("together, at 1x") << path({200, 300}, {300, 300}) << path({500, 300}, {400, 300}) << 0 << 1.0
                                     << 0;
    QTest::newRow("beyond 32x") << path({390, 300}, {50, 300}) << path({410, 300}, {750, 300}) << 0
                                << BoardView::kMaxLevel << 0;
    QTest::newRow("side by side") << path({200, 100}, {200, 400}) << path({500, 100}, {500, 400}) << 0 << 1.0 << 2;
    QTest::newRow("far apart, crossing paths") << path({150, 150}, {450, 250}) << path({200, 500}, {600, 420}) << 0
                                               << 1.0 << 2;
    QTest::newRow("toward each other, one across") << path({100, 300}, {250, 300}) << path({250, 500}, {250, 350})
                                                   << 0 << 1.0 << 2;
    QTest::newRow("second finger later") << path({300, 300}, {200, 300}) << path({400, 300}, {500, 300}) << 250
                                         << 1.0 << 2;
}

void tst_Form1::pinchOrTwoStrokes()
{
    QFETCH(QList<QPoint>, a);
    QFETCH(QList<QPoint>, b);
    QFETCH(int, later);
    QFETCH(double, zoom);
    QFETCH(int, strokes);
    const QImage picture = screenPicture(1);
    MainWindow w = makeBoard(picture);
    Form1 &form = *w.form;
    QVERIFY(TestSupport::showAndFreeze(form));
    twoFingers(&form, a, b, later);
    QCOMPARE(form.view().level(), zoom);
    QCOMPARE(form.board().history().steps(), strokes);
    if (strokes == 0) {
        // Nothing of the pinch is on the board, and it zoomed round the
        // fingers' first midpoint.
        QCOMPARE(topLeft(form.board().canvas().image(), screenPixels()), picture);
        const QPointF mid = QPointF(a.first() + b.first()) / 2;
        QCOMPARE(form.boardPoint(mid), mid);
    }
}

void tst_Form1::fingerDrawsWhereItShowsWhileZoomed_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<bool>("byPinch"); // else by the zoom key's function
    QTest::newRow("2x") << 2.0 << false;
    QTest::newRow("4x") << 4.0 << false;
    QTest::newRow("2x by a pinch") << 2.0 << true;
}

void tst_Form1::fingerDrawsWhereItShowsWhileZoomed()
{
    QFETCH(double, zoom);
    QFETCH(bool, byPinch);
    const QImage picture = screenPicture(1);
    MainWindow w = makeBoard(picture);
    Form1 &form = *w.form;
    QVERIFY(TestSupport::showAndFreeze(form));
    // Zoomed round a point away from the middle.
    const QPoint centre(250, 200);
    if (byPinch) {
        twoFingers(&form, path(centre - QPoint(20, 0), centre - QPoint(20 * int(zoom), 0)),
                   path(centre + QPoint(20, 0), centre + QPoint(20 * int(zoom), 0)), 0);
    } else {
        QCursor::setPos(form.mapToGlobal(centre));
        form.ZoomTo(zoom);
    }
    QCOMPARE(form.view().level(), zoom);
    const QPoint from(120, 300), to(420, 330);
    const QPointF boardFrom = form.boardPoint(from), boardTo = form.boardPoint(to);
    QVERIFY(QLineF(boardFrom, QPointF(from)).length() > 20);
    fingerDrag(&form, from, to);
    const QImage &image = form.board().canvas().image();
    const QPointF inkAt = (boardFrom + boardTo) / 2;
    QCOMPARE(image.pixel(inkAt.toPoint()), qRgb(255, 0, 0));
    // Nowhere else: where the finger was on the window, the picture.
    const QPoint window = (from + to) / 2;
    QCOMPARE(image.pixel(window), picture.pixel(window));
}

void tst_Form1::fingerUsesTheToolChosen_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("byKey"); // the tool's key rather than the palette's button
    QTest::newRow("eraser") << QStringLiteral("eraser") << false;
    QTest::newRow("eraser by E") << QStringLiteral("eraser") << true;
    QTest::newRow("numbered steps") << QStringLiteral("steps") << false;
    QTest::newRow("numbered steps by N") << QStringLiteral("steps") << true;
}

void tst_Form1::fingerUsesTheToolChosen()
{
    // A tool from the palette (or its key), then a finger.
    QFETCH(QString, button);
    QFETCH(bool, byKey);
    const QImage picture = screenPicture(1);
    MainWindow w = makeBoard(picture);
    Form1 &form = *w.form;
    QVERIFY(TestSupport::showAndFreeze(form));
    fingerDrag(&form, {100, 100}, {300, 160});
    const QImage drawn = form.board().canvas().image().copy();
    if (byKey)
        QTest::keyClick(&form, button == QLatin1String("eraser") ? Qt::Key_E : Qt::Key_N);
    else
        tap(form, button.toLatin1().constData());
    const QImage &image = form.board().canvas().image();
    if (button == QLatin1String("eraser")) {
        // Across the stroke: the picture again there, the stroke elsewhere.
        fingerDrag(&form, {200, 80}, {200, 180});
        QCOMPARE(image.pixel(200, 130), picture.pixel(200, 130));
        QCOMPARE(image.pixel(120, 106), drawn.pixel(120, 106));
        QVERIFY(drawn.pixel(200, 130) != picture.pixel(200, 130));
        QCOMPARE(image.copy(400, 300, 100, 100), picture.copy(400, 300, 100, 100));
    } else {
        // A tap: the first step's marker there, and no stroke of the pen.
        const QPoint at(500, 350);
        QTest::touchEvent(&form, touchScreen()).press(0, at);
        QTest::touchEvent(&form, touchScreen()).release(0, at);
        QCOMPARE(form.board().history().markers(), 1);
        QVERIFY(image.pixel(at) != picture.pixel(at));
        fingerDrag(&form, {450, 200}, {700, 260});
        QCOMPARE(form.board().history().markers(), 2);
        QCOMPARE(image.pixel(575, 230), picture.pixel(575, 230));
    }
}

QTEST_MAIN(tst_Form1)
#include "tst_form1.moc"
