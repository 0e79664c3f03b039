// The board's sheets: W and K put a white or a black board beneath the ink,
// each with its own ink, notes and history, and the same key gives back the
// frozen screen exactly as it was left. Esc and the clear key end them; the
// pen that would vanish into a board draws in the other colour; requests
// from outside open the board on a sheet.

#include "app/form1.h"
#include "app/notes.h"
#include "draw/colors.h"
#include "draw/sheetstore.h"
#include "options/module1.h"
#include "desktop/runtime.h"
#include "testsupport.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPointingDevice>
#include <QTest>

namespace {

using TestSupport::freezeBoard;
using TestSupport::placeNote;
using TestSupport::screenPicture;
using TestSupport::screenPixels;
using TestSupport::showAndSettle;
using TestSupport::topLeft;

// The picture's part of the board's image, to compare.
QImage shown(Form1 &form)
{
    return topLeft(form.board().canvas().image(), screenPixels());
}

QImage plain(QColor colour)
{
    return TestSupport::plainPicture(colour);
}

// Where the board has the colour `bgr`, and how many such pixels.
int pixelsOf(const QImage &image, QRgb colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
    return n;
}

} // namespace

class tst_Sheets : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sheetKeepsItsInkAndNotes_data();
    void sheetKeepsItsInkAndNotes();
    void undoActsOnTheSheetThatShows();
    void fingerKeepsItsSheet();
    void escAndClearEndTheSheets_data();
    void escAndClearEndTheSheets();
    void penFollowsTheBoard_data();
    void penFollowsTheBoard();
    void requestsOpenASheet_data();
    void requestsOpenASheet();
    void sheetsKeepOnlyWhatTheyNeed();
    void storeGivesBackEveryPixel_data();
    void storeGivesBackEveryPixel();
    void eraserGivesBackEachSheetsOwn_data();
    void eraserGivesBackEachSheetsOwn();
    void oneBoundForEverySheet_data();
    void oneBoundForEverySheet();
    void notesOfASheetPutAwayMakeRoom();

private:
    void stroke(QPoint from, QPoint to)
    {
        QTest::mousePress(m_form->windowHandle(), Qt::LeftButton, {}, from);
        QTest::mouseMove(m_form->windowHandle(), (from + to) / 2);
        QTest::mouseMove(m_form->windowHandle(), to);
        QTest::mouseRelease(m_form->windowHandle(), Qt::LeftButton, {}, to);
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(m_form.get(), k, modifiers);
    }
    // A freehand stroke over the whole sheet that shows: a line every 4
    // rows from edge to edge, a little lower and in another colour for each n.
    void cover(int n)
    {
        Board &board = m_form->board();
        const QSize size = screenPixels();
        const float tx = board.canvas().twipsPerPixelX(), ty = board.canvas().twipsPerPixelY();
        Module1::linecolor = (n * 7919 + 4321) & 0xffffff;
        const int from = 1 + n % 4;
        board.press(Mouse::kLeft, 0, 0, float(from) * ty, true);
        for (int y = from; y < size.height(); y += 4) {
            board.move(Mouse::kLeft, 0, float(size.width() - 1) * tx, float(y) * ty, true);
            board.move(Mouse::kLeft, 0, 0, float(y + 2) * ty, true);
        }
        board.release(Mouse::kLeft, 0, 0, float(size.height() - 1) * ty, false);
    }

    TestSupport::FakeCapture *m_capture = nullptr;
    std::unique_ptr<Form1> m_form;
};

void tst_Sheets::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    Runtime::setEndHandler([] { QFAIL("the program ended"); });
}

void tst_Sheets::init()
{
    Module1::zeroAll();
    TestSupport::MainWindow b = TestSupport::makeBoard(screenPicture(1));
    m_capture = b.capture;
    m_form = std::move(b.form);
    QVERIFY(showAndSettle(*m_form));
}

void tst_Sheets::cleanup()
{
    m_form.reset();
    m_capture = nullptr;
}

void tst_Sheets::fingerKeepsItsSheet()
{
    // W while a finger draws changes nothing (its stroke is no step yet);
    // lifted, its stroke is the frozen screen's own, and W shows the white
    // board.
    static QPointingDevice *screen = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    QVERIFY(freezeBoard(*m_form));
    const QImage frozen = shown(*m_form);
    QTest::touchEvent(m_form.get(), screen).press(0, QPoint(40, 60));
    QTest::touchEvent(m_form.get(), screen).move(0, QPoint(160, 90));
    key(Qt::Key_W);
    QCOMPARE(m_form->board().beneath(), Beneath::Screen);
    QTest::touchEvent(m_form.get(), screen).move(0, QPoint(260, 70));
    QTest::touchEvent(m_form.get(), screen).release(0, QPoint(260, 70));
    const QImage drawn = shown(*m_form);
    QVERIFY(drawn != frozen);
    key(Qt::Key_W);
    QCOMPARE(m_form->board().beneath(), Beneath::White);
    key(Qt::Key_W);
    QCOMPARE(shown(*m_form), drawn);
    key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shown(*m_form), frozen);
}

void tst_Sheets::sheetKeepsItsInkAndNotes_data()
{
    QTest::addColumn<int>("first");  // the key that leaves the frozen screen
    QTest::addColumn<int>("second"); // the key pressed on that sheet
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("backToScreen"); // `second` goes back to the frozen screen

    QTest::newRow("W, W") << int(Qt::Key_W) << int(Qt::Key_W) << QColor(Qt::white) << true;
    QTest::newRow("K, K") << int(Qt::Key_K) << int(Qt::Key_K) << QColor(Qt::black) << true;
    QTest::newRow("W, K: on to the black board") << int(Qt::Key_W) << int(Qt::Key_K) << QColor(Qt::white) << false;
    QTest::newRow("K, W: on to the white board") << int(Qt::Key_K) << int(Qt::Key_W) << QColor(Qt::black) << false;
}

void tst_Sheets::sheetKeepsItsInkAndNotes()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(QColor, colour);
    QFETCH(bool, backToScreen);

    QVERIFY(freezeBoard(*m_form));
    Module1::linecolor = Module1::kBlue;
    Module1::linewidth = 4;
    stroke(QPoint(30, 40), QPoint(200, 60));
    placeNote(*m_form, QPoint(300, 100), QStringLiteral("screen"));
    const QImage screen = shown(*m_form);
    QVERIFY(screen != screenPicture(1));
    const QPointer<QLabel> screenNote = m_form->notes().label1[1];

    key(Qt::Key(first));
    // The bare board, nothing of the screen's ink or notes.
    QCOMPARE(shown(*m_form), plain(colour));
    QVERIFY(screenNote && !screenNote->isVisible());
    QCOMPARE(Module1::notecount, 0);

    stroke(QPoint(50, 300), QPoint(400, 350));
    placeNote(*m_form, QPoint(100, 200), QStringLiteral("sheet"));
    const QImage board = shown(*m_form);
    QVERIFY(board != plain(colour));
    QCOMPARE(Module1::notecount, 1);
    const QPointer<QLabel> boardNote = m_form->notes().label1[1];
    QVERIFY(boardNote && boardNote->isVisible() && boardNote != screenNote);

    key(Qt::Key(second));
    if (backToScreen) {
        // The frozen screen with its own stroke and note, pixel for pixel.
        QCOMPARE(m_form->board().beneath(), Beneath::Screen);
        QCOMPARE(shown(*m_form), screen);
        QVERIFY(screenNote && screenNote->isVisible());
        QCOMPARE(screenNote->text(), QStringLiteral("screen"));
        QCOMPARE(Module1::notecount, 1);
        QCOMPARE(m_form->notes().label1[1], screenNote.data());
    } else {
        // The other board, bare; the same key again gives the screen back.
        QCOMPARE(shown(*m_form), plain(colour == Qt::white ? Qt::black : Qt::white));
        QCOMPARE(Module1::notecount, 0);
        key(Qt::Key(second));
        QCOMPARE(shown(*m_form), screen);
        QVERIFY(screenNote && screenNote->isVisible());
    }
    QVERIFY(boardNote && !boardNote->isVisible());

    // And the board once more, with its own stroke and note.
    key(Qt::Key(first));
    QCOMPARE(shown(*m_form), board);
    QVERIFY(boardNote && boardNote->isVisible());
    QVERIFY(screenNote && !screenNote->isVisible());
    QCOMPARE(Module1::notecount, 1);
    // The pen's chosen colour and width are the user's, whatever the board.
    QCOMPARE(Module1::linecolor, Module1::kBlue);
}

void tst_Sheets::undoActsOnTheSheetThatShows()
{
    QVERIFY(freezeBoard(*m_form));
    Module1::linecolor = Module1::kRed;
    Module1::linewidth = 6;
    stroke(QPoint(20, 20), QPoint(300, 40));
    const QImage screen = shown(*m_form);

    key(Qt::Key_W);
    stroke(QPoint(40, 400), QPoint(500, 420));
    const QImage white = shown(*m_form);
    key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shown(*m_form), plain(Qt::white));
    // Nothing more to take back here: the screen's stroke is the screen's.
    key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shown(*m_form), plain(Qt::white));
    key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(shown(*m_form), white);

    key(Qt::Key_W);
    QCOMPARE(shown(*m_form), screen);
    key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shown(*m_form), screenPicture(1));
    key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(shown(*m_form), screen);

    // Ctrl+C copies the board that shows, with its notes only.
    placeNote(*m_form, QPoint(100, 100), QStringLiteral("screen"));
    key(Qt::Key_W);
    QCOMPARE(shown(*m_form), white);
    placeNote(*m_form, QPoint(100, 300), QStringLiteral("white"));
    const QImage board = m_form->grab().toImage().convertToFormat(QImage::Format_RGB32);
    key(Qt::Key_C, Qt::ControlModifier);
    const QImage copied = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(copied, board);
    // The white board with its own note: no trace of the screen's.
    QCOMPARE(copied.pixel(150, 10), qRgb(255, 255, 255));
    QCOMPARE(pixelsOf(copied.copy(90, 90, 200, 60), qRgb(255, 255, 255)), 200 * 60);
    QVERIFY(pixelsOf(copied.copy(90, 290, 200, 60), qRgb(255, 255, 255)) < 200 * 60);
}

void tst_Sheets::escAndClearEndTheSheets_data()
{
    QTest::addColumn<bool>("esc"); // else the clear key
    QTest::addColumn<bool>("fromWhite"); // pressed on the white board, else on the screen
    QTest::newRow("Esc on the screen") << true << false;
    QTest::newRow("Esc on the white board") << true << true;
    QTest::newRow("the clear key on the screen") << false << false;
    QTest::newRow("the clear key on the white board") << false << true;
}

void tst_Sheets::escAndClearEndTheSheets()
{
    QFETCH(bool, esc);
    QFETCH(bool, fromWhite);

    QVERIFY(freezeBoard(*m_form));
    Module1::linecolor = Module1::kGreen;
    Module1::linewidth = 4;
    stroke(QPoint(20, 20), QPoint(300, 40));
    key(Qt::Key_W);
    stroke(QPoint(40, 400), QPoint(500, 420));
    placeNote(*m_form, QPoint(100, 200), QStringLiteral("white"));
    const QPointer<QLabel> whiteNote = m_form->notes().label1[1];
    if (!fromWhite)
        key(Qt::Key_W);

    m_capture->picture = screenPicture(4);
    if (esc) {
        key(Qt::Key_Escape);
        QVERIFY(!m_form->onBoard());
        QCOMPARE(m_form->board().beneath(), Beneath::Card);
        QVERIFY(freezeBoard(*m_form));
    } else {
        m_form->KeyDown(192);
        QVERIFY(m_form->onBoard());
    }
    // A fresh snapshot, with nothing from before to take back.
    QCOMPARE(m_form->board().beneath(), Beneath::Screen);
    QCOMPARE(shown(*m_form), screenPicture(4));
    QCOMPARE(m_form->board().sheetBytes(), 0);
    // The white board's note: gone unless Esc left it showing, as the
    // program's rules leave the notes at Esc.
    QCOMPARE(bool(whiteNote), esc && fromWhite);

    // A clean white board, and W gives back the new snapshot.
    key(Qt::Key_W);
    QCOMPARE(shown(*m_form), plain(Qt::white));
    QCOMPARE(Module1::notecount, 0);
    key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shown(*m_form), plain(Qt::white));
    key(Qt::Key_W);
    QCOMPARE(shown(*m_form), screenPicture(4));
}

void tst_Sheets::penFollowsTheBoard_data()
{
    QTest::addColumn<int>("sheetKey"); // 0: the frozen screen
    QTest::addColumn<int>("chosen");
    QTest::addColumn<int>("drawn");

    const int white = 0xFFFFFF, black = Module1::kBlack, red = Module1::kRed;
    QTest::newRow("black pen on the black board: white") << int(Qt::Key_K) << black << white;
    QTest::newRow("white pen on the white board: black") << int(Qt::Key_W) << white << black;
    QTest::newRow("black pen on the white board") << int(Qt::Key_W) << black << black;
    QTest::newRow("white pen on the black board") << int(Qt::Key_K) << white << white;
    QTest::newRow("red pen on the black board") << int(Qt::Key_K) << red << red;
    QTest::newRow("black pen on the screen") << 0 << black << black;
    QTest::newRow("white pen on the screen") << 0 << white << white;
}

void tst_Sheets::penFollowsTheBoard()
{
    QFETCH(int, sheetKey);
    QFETCH(int, chosen);
    QFETCH(int, drawn);

    m_capture->picture = plain(QColor(0x80, 0x80, 0x80));
    QVERIFY(freezeBoard(*m_form));
    if (sheetKey)
        key(Qt::Key(sheetKey));
    Module1::linecolor = chosen;
    Module1::linewidth = 6;
    stroke(QPoint(100, 100), QPoint(300, 100));
    const QRgb expected = colorFromBgr(drawn).rgb();
    QCOMPARE(m_form->board().canvas().image().pixel(200, 100) & 0xffffff, expected & 0xffffff);
    QVERIFY(pixelsOf(shown(*m_form), expected) >= 200 * 6);
    QCOMPARE(Module1::linecolor, chosen);
}

void tst_Sheets::requestsOpenASheet_data()
{
    QTest::addColumn<bool>("docked");
    QTest::addColumn<int>("action");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("--whiteboard, docked") << true << int(CommandLine::Action::Whiteboard) << QColor(Qt::white);
    QTest::newRow("--blackboard, docked") << true << int(CommandLine::Action::Blackboard) << QColor(Qt::black);
    QTest::newRow("--whiteboard on the board") << false << int(CommandLine::Action::Whiteboard) << QColor(Qt::white);
    QTest::newRow("--blackboard on the board") << false << int(CommandLine::Action::Blackboard) << QColor(Qt::black);
}

void tst_Sheets::requestsOpenASheet()
{
    QFETCH(bool, docked);
    QFETCH(int, action);
    QFETCH(QColor, colour);

    if (!docked)
        QVERIFY(freezeBoard(*m_form));
    const int grabs = m_capture->grabs;
    m_form->request({CommandLine::Action(action), {}});
    QCoreApplication::processEvents();
    QVERIFY(m_form->onBoard());
    QCOMPARE(shown(*m_form), plain(colour));
    // The screen was frozen beneath it when docked, and not again on the board.
    QCOMPARE(m_capture->grabs, grabs + (docked ? 1 : 0));
    // Asked again, it stays; the key goes back to the frozen screen.
    m_form->request({CommandLine::Action(action), {}});
    QCoreApplication::processEvents();
    QCOMPARE(shown(*m_form), plain(colour));
    key(colour == Qt::white ? Qt::Key_W : Qt::Key_K);
    QCOMPARE(m_form->board().beneath(), Beneath::Screen);
    QCOMPARE(shown(*m_form), screenPicture(1));
}

void tst_Sheets::sheetsKeepOnlyWhatTheyNeed()
{
    QVERIFY(freezeBoard(*m_form));
    const qsizetype screenBytes = qsizetype(screenPixels().width()) * screenPixels().height() * 4;
    QCOMPARE(m_form->board().sheetBytes(), 0);
    // On the white board the frozen screen is kept whole: nobody else has it.
    key(Qt::Key_W);
    QVERIFY(m_form->board().sheetBytes() >= screenBytes);
    Module1::linewidth = 2;
    Module1::linecolor = Module1::kRed;
    stroke(QPoint(10, 10), QPoint(60, 10));
    // Back on the screen, the white board keeps only the tiles its ink covers.
    key(Qt::Key_W);
    QVERIFY(m_form->board().sheetBytes() > 0);
    QVERIFY2(m_form->board().sheetBytes() <= 2 * SheetStore::kTile * SheetStore::kTile * 4 + 1024,
             qPrintable(QString::number(m_form->board().sheetBytes())));
    // A black board never drawn on keeps nothing at all.
    key(Qt::Key_K);
    key(Qt::Key_K);
    QVERIFY(m_form->board().sheetBytes() <= 2 * SheetStore::kTile * SheetStore::kTile * 4 + 1024);
}

void tst_Sheets::storeGivesBackEveryPixel_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("touched");
    QTest::addColumn<bool>("overPicture");
    QTest::newRow("a plain sheet, inside") << QSize(300, 200) << QRect(70, 70, 30, 10) << false;
    // Tiles cut by the image's edge.
    QTest::newRow("a plain sheet, at the corner") << QSize(130, 100) << QRect(100, 60, 40, 50) << false;
    QTest::newRow("a plain sheet, all of it") << QSize(130, 100) << QRect(0, 0, 130, 100) << false;
    QTest::newRow("a picture's sheet") << QSize(130, 100) << QRect(0, 0, 1, 1) << true;
}

void tst_Sheets::storeGivesBackEveryPixel()
{
    QFETCH(QSize, size);
    QFETCH(QRect, touched);
    QFETCH(bool, overPicture);

    const QRgb colour = qRgb(255, 255, 255);
    SheetStore store(overPicture ? std::nullopt : std::optional<QRgb>(colour));
    QImage image(size, QImage::Format_RGB32);
    if (overPicture) {
        image = TestSupport::picture(size, TestSupport::pattern);
    } else {
        store.unstow(image);
        QCOMPARE(image, [&] {
            QImage w(size, QImage::Format_RGB32);
            w.fill(colour);
            return w;
        }());
    }
    // Ink where the store was told of it.
    store.touched(touched);
    for (int y = touched.top(); y <= touched.bottom() && y < size.height(); ++y)
        for (int x = touched.left(); x <= touched.right() && x < size.width(); ++x)
            image.setPixel(x, y, TestSupport::pattern(x, y));
    const QImage drawn = image.copy();

    store.stow(image);
    // Another sheet shows meanwhile.
    image.fill(Qt::darkMagenta);
    store.unstow(image);
    QCOMPARE(image, drawn);
    QCOMPARE(store.bytes(), 0);
}

void tst_Sheets::eraserGivesBackEachSheetsOwn_data()
{
    QTest::addColumn<int>("sheetKey");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("eraseAll"); // Delete, else the eraser dragged over the ink
    QTest::newRow("white board, the eraser") << int(Qt::Key_W) << QColor(Qt::white) << false;
    QTest::newRow("white board, Delete") << int(Qt::Key_W) << QColor(Qt::white) << true;
    QTest::newRow("black board, the eraser") << int(Qt::Key_K) << QColor(Qt::black) << false;
    QTest::newRow("black board, Delete") << int(Qt::Key_K) << QColor(Qt::black) << true;
}

void tst_Sheets::eraserGivesBackEachSheetsOwn()
{
    // Ink at the same place on the frozen screen and on a board, erased on
    // each in turn, the eraser staying chosen across the switches: each
    // sheet gets back what lies beneath its own ink, never another's.
    QFETCH(int, sheetKey);
    QFETCH(QColor, colour);
    QFETCH(bool, eraseAll);

    QVERIFY(freezeBoard(*m_form));
    Module1::linecolor = Module1::kRed;
    Module1::linewidth = 6;
    const QPoint from(40, 120), to(420, 160);
    stroke(from, to);
    const QImage screen = shown(*m_form);
    QVERIFY(screen != screenPicture(1));

    key(Qt::Key(sheetKey));
    stroke(from, to);
    const QImage board = shown(*m_form);
    QVERIFY(board != plain(colour));

    const auto erase = [&] {
        if (eraseAll)
            key(Qt::Key_Delete);
        else
            stroke(from, to);
    };
    if (!eraseAll)
        key(Qt::Key_E);
    erase();
    QCOMPARE(shown(*m_form), plain(colour));

    key(Qt::Key(sheetKey));
    QCOMPARE(m_form->board().beneath(), Beneath::Screen);
    QCOMPARE(shown(*m_form), screen);
    erase();
    QCOMPARE(shown(*m_form), screenPicture(1));

    // The board as it was left: erased; its erasing is its own step.
    key(Qt::Key(sheetKey));
    QCOMPARE(shown(*m_form), plain(colour));
    key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shown(*m_form), board);
    key(Qt::Key(sheetKey));
    key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shown(*m_form), screen);
}

void tst_Sheets::oneBoundForEverySheet_data()
{
    // The sheets drawn on in turn, each letter a stroke over the whole
    // sheet: s the frozen screen, w the white board, b the black board.
    QTest::addColumn<QString>("script");
    const QString s = QString(40, QLatin1Char('s')), w = QString(40, QLatin1Char('w')),
                  b = QString(40, QLatin1Char('b'));
    QTest::newRow("the screen, the white board, the black board") << s + w + b;
    QTest::newRow("the white board first, the screen kept whole meanwhile") << w + s;
    QTest::newRow("to and fro") << QStringLiteral("sswwssbbsswwbb").repeated(6);
}

void tst_Sheets::oneBoundForEverySheet()
{
    // Everything the board keeps beside its image stays within one bound:
    // the histories of all the sheets, what lies beneath their ink, and what
    // the sheets that do not show keep of the image. The oldest steps go
    // first, whichever sheet's, and every sheet shows again as it was left.
    QFETCH(QString, script);
    QVERIFY(freezeBoard(*m_form));
    Board &board = m_form->board();
    const qsizetype bound = board.budget().maxBytes();
    const QSize size = screenPixels();
    // Enough strokes over the whole sheet to fill the bound more than once.
    QVERIFY(qsizetype(script.size()) * size.width() * size.height() * 4 > 2 * bound);
    Module1::linewidth = 2;

    const auto keyOf = [](QChar sheet) { return sheet == QLatin1Char('w') ? Qt::Key_W : Qt::Key_K; };
    const auto hash = [&] {
        const QImage &image = board.canvas().image();
        return QCryptographicHash::hash(QByteArrayView(image.constBits(), image.sizeInBytes()),
                                        QCryptographicHash::Sha1);
    };
    // Each sheet's picture after each of its strokes, the first before any.
    QHash<QChar, QList<QByteArray>> pictures;
    for (const QChar sheet : {QLatin1Char('s'), QLatin1Char('w'), QLatin1Char('b')}) {
        if (sheet != QLatin1Char('s'))
            key(keyOf(sheet));
        pictures[sheet].append(hash());
        if (sheet != QLatin1Char('s'))
            key(keyOf(sheet));
    }
    QChar showing = QLatin1Char('s');
    const auto show = [&](QChar sheet) {
        if (sheet == showing)
            return;
        if (showing != QLatin1Char('s'))
            key(keyOf(showing)); // back to the screen
        if (sheet != QLatin1Char('s'))
            key(keyOf(sheet));
        showing = sheet;
    };
    for (int n = 0; n < script.size(); ++n) {
        show(script[n]);
        cover(n);
        pictures[showing].append(hash());
        const qsizetype kept = board.budget().bytes();
        QVERIFY2(kept <= bound, qPrintable(QStringLiteral("stroke %1: %2 of %3 bytes").arg(n).arg(kept).arg(bound)));
        // Counted in it: what the sheet that shows and those put away keep.
        QVERIFY(kept >= board.history().bytes() + board.underlay().bytes() + board.sheetBytes());
    }

    // The steps kept are the newest of all, whichever sheet's.
    const qsizetype steps = board.budget().steps();
    QVERIFY(steps > 0 && steps < script.size());
    const QString newest = script.right(steps);
    QCOMPARE(board.history().steps(), qsizetype(newest.count(showing)));
    // Each sheet shows as it was left, and what it keeps goes back exactly
    // (putting a sheet away may make room for what it keeps of the image).
    const QString order = QString(showing) + QStringLiteral("swb").remove(showing);
    for (const QChar sheet : order) {
        show(sheet);
        const QList<QByteArray> &its = pictures[sheet];
        QCOMPARE(hash(), its.last());
        const qsizetype kept = board.history().steps();
        QVERIFY(kept <= newest.count(sheet));
        for (qsizetype i = 1; i <= kept; ++i) {
            QVERIFY(board.history().canUndo());
            board.undo();
            QVERIFY2(hash() == its[its.size() - 1 - i], qPrintable(QStringLiteral("%1, undo %2").arg(sheet).arg(i)));
        }
        QVERIFY(!board.history().canUndo());
    }
}

void tst_Sheets::notesOfASheetPutAwayMakeRoom()
{
    // Two notes on the white board, the second taken back; then the frozen
    // screen drawn on until the white board's steps have gone to make
    // room. The note on the board stays with the white board; the one
    // taken back, which nothing can put back now, goes for good.
    QVERIFY(freezeBoard(*m_form));
    key(Qt::Key_W);
    placeNote(*m_form, QPoint(100, 100), QStringLiteral("kept"));
    placeNote(*m_form, QPoint(100, 200), QStringLiteral("back"));
    const QPointer<QLabel> kept = m_form->notes().label1[1], back = m_form->notes().label1[2];
    QVERIFY(kept && back);
    key(Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(back && back->isHidden());
    QCOMPARE(Module1::notecount, 1);
    const QImage white = shown(*m_form);
    key(Qt::Key_W);

    Module1::linewidth = 2;
    const qsizetype bound = m_form->board().budget().maxBytes();
    const qsizetype perStroke = qsizetype(screenPixels().width()) * screenPixels().height() * 4;
    for (int n = 0; n < 2 * bound / perStroke; ++n)
        cover(n);
    QVERIFY(!back);
    QVERIFY(kept);

    key(Qt::Key_W);
    QCOMPARE(shown(*m_form), white);
    QCOMPARE(Module1::notecount, 1);
    QVERIFY(kept->isVisible());
    QCOMPARE(kept->text(), QStringLiteral("kept"));
    // Nothing left to take back or bring again on it.
    key(Qt::Key_Y, Qt::ControlModifier);
    key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(Module1::notecount, 1);
    QVERIFY(kept->isVisible());
}

QTEST_MAIN(tst_Sheets)
#include "tst_sheets.moc"
