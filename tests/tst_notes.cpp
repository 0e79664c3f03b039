// Text notes on the board: the note editor, its style, the notes Enter
// leaves, their removal, Chinese glyphs and the limits.

#include "app/form1.h"
#include "app/notes.h"
#include "options/formoptions.h"
#include "options/module1.h"
#include "desktop/runtime.h"
#include "missingtool.h"
#include "testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <cmath>

namespace {

using TestSupport::FakeCapture;
using TestSupport::placeNote;
using TestSupport::screenPixels;
using TestSupport::showAndFreeze;
using TestSupport::type;

// The texts typed below avoid the letter o: the window previews every key,
// and O opens the options dialog.

// A screen picture with no two neighbouring pixels alike, so that anything
// painted over it shows.
QImage screenPicture()
{
    return TestSupport::picture(screenPixels(), [](int x, int y) {
        return qRgb((x * 7) & 255, (y * 5 + 40) & 255, 128 + ((x ^ y) & 127));
    });
}

// The smallest rectangle round the pixels where `a` and `b` differ.
QRect differences(const QImage &a, const QImage &b)
{
    QRect r;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                r |= QRect(x, y, 1, 1);
    return r;
}

QColor textColor(const QWidget *w, QPalette::ColorRole role)
{
    return w->palette().color(role);
}

} // namespace

class tst_Notes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void editorRestylesOnEveryTextChange();
    void noteKeepsTheStyleOfTheLastTextChange();
    void enterPlacesANote_data();
    void enterPlacesANote();
    void enterOnAnEmptyEditorOnlyHidesIt();
    void editorFollowsTheLastDoubleClick();
    void removeAllNotes_data();
    void removeAllNotes();
    void chineseNoteShowsRealGlyphs_data();
    void chineseNoteShowsRealGlyphs();
    void editorHoldsAtMost32767Characters();
    void noNoteBeyond32767();
    void boardWithTheMostNotesStillPaints();
    void notesShowZoomedWithTheView_data();
    void notesShowZoomedWithTheView();

private:
    void openEditorAt(QPoint press);
    QLineEdit *editor() { return m_form->notes().Text1; }
    // A widget's place measured from the board's top-left corner.
    QPoint onBoard(const QWidget *w) const { return w->mapTo(m_form.get(), QPoint(0, 0)); }

    FakeCapture *m_capture = nullptr;
    std::unique_ptr<Form1> m_form;
};

void tst_Notes::initTestCase()
{
    QCOMPARE(QGuiApplication::primaryScreen()->logicalDotsPerInchX(), 96.0);
    Runtime::setEndHandler([] { QFAIL("the program ended"); });
}

void tst_Notes::init()
{
    Module1::zeroAll();
    TestSupport::MainWindow b = TestSupport::makeBoard(screenPicture());
    m_capture = b.capture;
    m_form = std::move(b.form);
}

void tst_Notes::cleanup()
{
    m_form.reset();
    m_capture = nullptr;
}

void tst_Notes::openEditorAt(QPoint press)
{
    QTest::mouseDClick(m_form->windowHandle(), Qt::LeftButton, {}, press);
}

void tst_Notes::editorRestylesOnEveryTextChange()
{
    QVERIFY(showAndFreeze(*m_form));
    openEditorAt(QPoint(100, 100));
    QVERIFY(editor()->isVisible());
    // Right after the start, before anything is typed.
    QCOMPARE(editor()->font().family(), QStringLiteral("宋体"));
    QCOMPARE(editor()->font().pointSizeF(), 16.0);
    QCOMPARE(textColor(editor(), QPalette::Text), QColor(Qt::black));

    // New settings show only from the next change of the text.
    Module1::notefont = QStringLiteral("黑体");
    Module1::notesize = 24;
    Module1::notecolor = Module1::kRed;
    QCOMPARE(editor()->font().family(), QStringLiteral("宋体"));
    QCOMPARE(editor()->font().pointSizeF(), 16.0);
    QCOMPARE(textColor(editor(), QPalette::Text), QColor(Qt::black));

    type(editor(), QStringLiteral("a"));
    QCOMPARE(editor()->text(), QStringLiteral("a"));
    QCOMPARE(editor()->font().family(), QStringLiteral("黑体"));
    QCOMPARE(editor()->font().pointSizeF(), 24.0);
    QCOMPARE(textColor(editor(), QPalette::Text), QColor(Qt::red));

    // Deleting is a change too.
    Module1::notefont = QStringLiteral("仿宋_GB2312");
    Module1::notesize = 20;
    Module1::notecolor = Module1::kBlue;
    QTest::keyClick(editor(), Qt::Key_Backspace);
    QCOMPARE(editor()->text(), QString());
    QCOMPARE(editor()->font().family(), QStringLiteral("仿宋_GB2312"));
    QCOMPARE(editor()->font().pointSizeF(), 20.0);
    QCOMPARE(textColor(editor(), QPalette::Text), QColor(Qt::blue));
}

void tst_Notes::noteKeepsTheStyleOfTheLastTextChange()
{
    QVERIFY(showAndFreeze(*m_form));
    // With the options dialog open, type a word, pick another note colour,
    // go back to the editor and press Enter: the note keeps the old colour.
    openEditorAt(QPoint(50, 60));
    type(editor(), QStringLiteral("ab"));
    m_form->KeyDown(79);
    formoptions *options = m_form->options();
    QVERIFY(options);
    options->Combo3->setCurrentIndex(0); // red
    QCOMPARE(Module1::notecolor, Module1::kRed);
    editor()->setFocus();
    QTest::keyClick(editor(), Qt::Key_Return);

    QCOMPARE(Module1::notecount, 1);
    QCOMPARE(m_form->notes().label1[1]->text(), QStringLiteral("ab"));
    QCOMPARE(textColor(m_form->notes().label1[1], QPalette::WindowText), QColor(Qt::black));
    // Emptying the editor at Enter restyled it with the settings in force.
    QCOMPARE(textColor(editor(), QPalette::Text), QColor(Qt::red));

    // One more character after the choice gives the new colour.
    openEditorAt(QPoint(50, 160));
    type(editor(), QStringLiteral("c"));
    options->Combo3->setCurrentIndex(2); // blue
    type(editor(), QStringLiteral("d"));
    QTest::keyClick(editor(), Qt::Key_Return);

    QCOMPARE(Module1::notecount, 2);
    QCOMPARE(m_form->notes().label1[2]->text(), QStringLiteral("cd"));
    QCOMPARE(textColor(m_form->notes().label1[2], QPalette::WindowText), QColor(Qt::blue));
    // The first note keeps its look.
    QCOMPARE(textColor(m_form->notes().label1[1], QPalette::WindowText), QColor(Qt::black));
}

void tst_Notes::enterPlacesANote_data()
{
    QTest::addColumn<QString>("font");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("color");
    QTest::addColumn<QColor>("rgb");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QPoint>("press");

    QTest::newRow("start style, latin") << "宋体" << 16 << 0 << QColor(Qt::black) << "Hi 1" << QPoint(120, 90);
    QTest::newRow("黑体 24 red, chinese") << "黑体" << 24 << 255 << QColor(Qt::red) << "你好" << QPoint(400, 300);
    QTest::newRow("楷体 20 blue, digits") << "楷体_GB2312" << 20 << 16711680 << QColor(Qt::blue) << "2024"
                                         << QPoint(7, 11);
    QTest::newRow("仿宋 16 green, mixed") << "仿宋_GB2312" << 16 << 65280 << QColor(0, 255, 0) << "第3题 Yes"
                                         << QPoint(250, 500);
    // Any non-empty text, blanks alone too.
    QTest::newRow("blanks") << "宋体" << 24 << 0 << QColor(Qt::black) << "   " << QPoint(300, 40);
}

void tst_Notes::enterPlacesANote()
{
    QFETCH(QString, font);
    QFETCH(int, size);
    QFETCH(int, color);
    QFETCH(QColor, rgb);
    QFETCH(QString, text);
    QFETCH(QPoint, press);

    QVERIFY(showAndFreeze(*m_form));
    Module1::notefont = font;
    Module1::notesize = int16_t(size);
    Module1::notecolor = color;
    const qsizetype labelsBefore = m_form->findChildren<QLabel *>().size();

    openEditorAt(press);
    QVERIFY(editor()->isVisible());
    QCOMPARE(onBoard(editor()), press);
    QCOMPARE(QApplication::focusWidget(), editor());
    type(editor(), text);
    QTest::keyClick(editor(), Qt::Key_Return);

    QCOMPARE(Module1::notecount, 1);
    QCOMPARE(m_form->notes().label1.size(), 2);
    QCOMPARE(m_form->findChildren<QLabel *>().size(), labelsBefore + 1);
    QLabel *note = m_form->notes().label1[1];
    QVERIFY(note);
    QVERIFY(note != m_form->notes().label1[0]);
    QVERIFY(m_form->isAncestorOf(note));
    QCOMPARE(note->text(), text);
    QVERIFY(note->isVisible());
    // At the editor's top-left corner, in the editor's font, size and colour.
    QCOMPARE(onBoard(note), press);
    QCOMPARE(note->font().family(), font);
    QCOMPARE(note->font().pointSizeF(), qreal(size));
    QCOMPARE(textColor(note, QPalette::WindowText), rgb);
    // Sized to its text, on one line.
    const QFontMetrics fm(note->font());
    QVERIFY2(note->width() >= fm.horizontalAdvance(text),
             qPrintable(QStringLiteral("%1 < %2").arg(note->width()).arg(fm.horizontalAdvance(text))));
    QVERIFY(note->height() >= fm.height());
    QVERIFY(note->height() < 2 * fm.lineSpacing());

    // Transparent: only the letters cover the board.
    QVERIFY(!note->autoFillBackground());
    const QRect area(onBoard(note), note->size());
    const QImage shown = m_form->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage beneath = m_capture->picture.copy(area);
    int same = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            same += shown.pixel(x, y) == beneath.pixel(x, y);
    QVERIFY2(same * 2 > shown.width() * shown.height(),
             qPrintable(QStringLiteral("%1 of %2 pixels show the board")
                            .arg(same)
                            .arg(shown.width() * shown.height())));

    // The editor is emptied and hidden; the window has the focus again.
    QCOMPARE(editor()->text(), QString());
    QVERIFY(editor()->isHidden());
    QCOMPARE(QApplication::focusWidget(), m_form.get());
}

void tst_Notes::enterOnAnEmptyEditorOnlyHidesIt()
{
    QVERIFY(showAndFreeze(*m_form));
    const qsizetype labelsBefore = m_form->findChildren<QLabel *>().size();
    openEditorAt(QPoint(200, 200));
    QCOMPARE(QApplication::focusWidget(), editor());

    QTest::keyClick(editor(), Qt::Key_Return);

    QVERIFY(editor()->isHidden());
    QCOMPARE(editor()->text(), QString());
    QCOMPARE(Module1::notecount, 0);
    QCOMPARE(m_form->notes().label1.size(), 1);
    QCOMPARE(m_form->findChildren<QLabel *>().size(), labelsBefore);
    QCOMPARE(QApplication::focusWidget(), m_form.get());
}

void tst_Notes::editorFollowsTheLastDoubleClick()
{
    QVERIFY(showAndFreeze(*m_form));
    const QSize editorSize(qRound(2000 / 15.0), qRound(600 / 15.0));

    openEditorAt(QPoint(60, 70));
    QCOMPARE(editor()->geometry(), QRect(QPoint(60, 70), editorSize));
    openEditorAt(QPoint(500, 420));
    QCOMPARE(editor()->geometry(), QRect(QPoint(500, 420), editorSize));
    QVERIFY(editor()->isVisible());

    // Text typed and not placed moves along, and the note lands at the
    // last place.
    type(editor(), QStringLiteral("left"));
    openEditorAt(QPoint(300, 100));
    QCOMPARE(editor()->geometry(), QRect(QPoint(300, 100), editorSize));
    QCOMPARE(editor()->text(), QStringLiteral("left"));
    QCOMPARE(QApplication::focusWidget(), editor());
    QTest::keyClick(editor(), Qt::Key_Return);
    QCOMPARE(Module1::notecount, 1);
    QCOMPARE(onBoard(m_form->notes().label1[1]), QPoint(300, 100));
    QCOMPARE(m_form->notes().label1[1]->text(), QStringLiteral("left"));
}

void tst_Notes::removeAllNotes_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("none") << 0;
    QTest::newRow("three") << 3;
}

void tst_Notes::removeAllNotes()
{
    QFETCH(int, count);
    QVERIFY(showAndFreeze(*m_form));
    QLabel *tmpl = m_form->notes().label1[0];

    QList<QPointer<QLabel>> notes;
    QList<int> removed;
    for (int i = 1; i <= count; ++i) {
        placeNote(*m_form, QPoint(40 * i, 30 * i), QStringLiteral("note %1").arg(i));
        QLabel *note = m_form->notes().label1[i];
        notes.append(note);
        connect(note, &QObject::destroyed, this, [&removed, i] { removed.append(i); });
    }
    QCOMPARE(Module1::notecount, count);
    // An open editor with text stays as it is.
    openEditorAt(QPoint(600, 600));
    type(editor(), QStringLiteral("kept"));

    m_form->RemoveAllNotes();

    QList<int> ascending;
    for (int i = 1; i <= count; ++i)
        ascending.append(i);
    QCOMPARE(removed, ascending);
    for (const QPointer<QLabel> &note : notes)
        QVERIFY(note.isNull());
    QCOMPARE(Module1::notecount, 0);
    QCOMPARE(m_form->notes().label1.size(), 1);
    QCOMPARE(m_form->notes().label1[0], tmpl);
    QVERIFY(tmpl->isHidden());
    QVERIFY(editor()->isVisible());
    QCOMPARE(editor()->text(), QStringLiteral("kept"));
    QCOMPARE(onBoard(editor()), QPoint(600, 600));

    // The next note is element 1 again.
    QTest::keyClick(editor(), Qt::Key_Return);
    QCOMPARE(Module1::notecount, 1);
    QCOMPARE(m_form->notes().label1.size(), 2);
    QCOMPARE(m_form->notes().label1[1]->text(), QStringLiteral("kept"));
    QCOMPARE(onBoard(m_form->notes().label1[1]), QPoint(600, 600));
}

void tst_Notes::chineseNoteShowsRealGlyphs_data()
{
    QTest::addColumn<QString>("face");
    QTest::addColumn<QString>("style"); // families of the matching style

    QTest::newRow("宋体") << "宋体" << "Ming|Song|Sung|Serif";
    QTest::newRow("黑体") << "黑体" << "Hei|Sans";
    QTest::newRow("楷体_GB2312") << "楷体_GB2312" << "Kai";
    QTest::newRow("仿宋_GB2312") << "仿宋_GB2312" << "Fang|Ming|Song|Sung|Serif";
}

void tst_Notes::chineseNoteShowsRealGlyphs()
{
    QFETCH(QString, face);
    QFETCH(QString, style);
    const QRegularExpression styleFamily(style, QRegularExpression::CaseInsensitiveOption);

    // Only a Chinese font of the matching style can stand in for the face.
    bool available = false;
    for (const QString &family : QFontDatabase::families(QFontDatabase::SimplifiedChinese))
        available = available || family.contains(styleFamily);
    if (!available)
        SKIP_OR_FAIL_IN_CI(QStringLiteral("no Chinese font of this style is installed"));

    QVERIFY(showAndFreeze(*m_form));
    Module1::notefont = face;
    placeNote(*m_form, QPoint(100, 100), QStringLiteral("你好"));
    QCOMPARE(Module1::notecount, 1);
    QLabel *note = m_form->notes().label1[1];
    QCOMPARE(note->font().family(), face); // the setting's name stays the face
    QCOMPARE(note->text(), QStringLiteral("你好"));

    // The font the note is drawn in has the glyphs and the face's style.
    const QFontInfo info(note->font());
    QVERIFY2(info.family().contains(styleFamily), qPrintable(info.family()));
    const QFontMetrics fm(note->font());
    QVERIFY(fm.inFontUcs4(U'你'));
    QVERIFY(fm.inFontUcs4(U'好'));

    // Drawn, the two characters are not two "missing glyph" boxes.
    const auto render = [&](const QString &text) {
        QImage img(fm.horizontalAdvance(text) + 8, fm.height() + 8, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setFont(note->font());
        p.setPen(Qt::black);
        p.drawText(4, 4 + fm.ascent(), text);
        return img;
    };
    const QString unassigned = QString::fromUcs4(U"\u0378\u0379");
    QVERIFY(render(note->text()) != render(unassigned));
    QVERIFY(render(QStringLiteral("你")) != render(QStringLiteral("好")));
}

void tst_Notes::editorHoldsAtMost32767Characters()
{
    QVERIFY(showAndFreeze(*m_form));
    openEditorAt(QPoint(10, 10));
    QCOMPARE(editor()->maxLength(), 32767);

    const QString full(32766, QLatin1Char('x'));
    editor()->setText(full);
    type(editor(), QStringLiteral("abc"));

    // The last free place takes one character; the rest is refused and
    // nothing already typed is lost.
    QCOMPARE(editor()->text().size(), 32767);
    QCOMPARE(editor()->text(), full + QLatin1Char('a'));
    QVERIFY(editor()->isVisible());
}

void tst_Notes::noNoteBeyond32767()
{
    QVERIFY(showAndFreeze(*m_form));
    // Two places left below the limit.
    Module1::notecount = 32765;
    placeNote(*m_form, QPoint(100, 100), QStringLiteral("32766"));
    placeNote(*m_form, QPoint(100, 200), QStringLiteral("32767"));
    QCOMPARE(Module1::notecount, 32767);
    const QPointer<QLabel> last = m_form->notes().label1.value(32767);
    QVERIFY(last);
    QCOMPARE(last->text(), QStringLiteral("32767"));
    const qsizetype labelsBefore = m_form->findChildren<QLabel *>().size();

    openEditorAt(QPoint(300, 300));
    type(editor(), QStringLiteral("one more"));
    QTest::keyClick(editor(), Qt::Key_Return);

    // Refused: nothing placed, nothing lost, the text still in the editor.
    QCOMPARE(Module1::notecount, 32767);
    QCOMPARE(m_form->notes().label1.size(), 32768);
    QCOMPARE(m_form->findChildren<QLabel *>().size(), labelsBefore);
    QVERIFY(last);
    QVERIFY(last->isVisible());
    QCOMPARE(last->text(), QStringLiteral("32767"));
    QCOMPARE(editor()->text(), QStringLiteral("one more"));

    // Clearing frees every index again.
    m_form->RemoveAllNotes();
    QVERIFY(!last);
    QCOMPARE(Module1::notecount, 0);
    QTest::keyClick(editor(), Qt::Key_Return);
    QCOMPARE(Module1::notecount, 1);
    QCOMPARE(m_form->notes().label1[1]->text(), QStringLiteral("one more"));
}

void tst_Notes::boardWithTheMostNotesStillPaints()
{
    QVERIFY(showAndFreeze(*m_form));
    const qsizetype labelsAtStart = m_form->findChildren<QLabel *>().size();
    openEditorAt(QPoint(10, 10));
    // All 32767 notes at one place, so that a repaint there meets every one.
    Notes &notes = m_form->notes();
    for (int i = 1; i <= 32767; ++i) {
        notes.Text1->setText(QStringLiteral("n"));
        notes.keyPress(13);
        if (i % 256 == 0)
            QCoreApplication::processEvents(); // the board repaints as it goes
    }
    QCOMPARE(Module1::notecount, 32767);
    QCOMPARE(notes.label1.size(), 32768);

    // A repaint of the whole board, through the event loop as after a
    // double-click, and what it shows.
    m_form->update();
    QCoreApplication::processEvents();
    const QImage shown = m_form->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), screenPixels());
    // Far from the notes the board shows the screen; where they lie the
    // letters cover it.
    QCOMPARE(shown.pixel(600, 600), m_capture->picture.pixel(600, 600));
    const QRect where(onBoard(notes.label1[32767]), notes.label1[32767]->size());
    QVERIFY(shown.copy(where) != m_capture->picture.copy(where));

    m_form->RemoveAllNotes();
    QCOMPARE(Module1::notecount, 0);
    QCOMPARE(m_form->findChildren<QLabel *>().size(), labelsAtStart);
}

void tst_Notes::notesShowZoomedWithTheView_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QPoint>("pointer");   // where the view is zoomed round
    QTest::addColumn<QPoint>("press");     // the editor's double-click, on the screen
    QTest::addColumn<bool>("typedZoomed"); // typed while zoomed, else placed before the zoom
    QTest::addColumn<bool>("undo");        // then taken back, still zoomed

    QTest::newRow("placed, then 2x") << 2 << QPoint(300, 200) << QPoint(330, 230) << false << false;
    QTest::newRow("placed, then 4x") << 4 << QPoint(400, 300) << QPoint(410, 305) << false << false;
    QTest::newRow("placed, then 8x near the corner") << 8 << QPoint(20, 15) << QPoint(24, 18) << false << false;
    QTest::newRow("typed at 2x") << 2 << QPoint(300, 200) << QPoint(350, 260) << true << false;
    QTest::newRow("typed at 4x") << 4 << QPoint(200, 150) << QPoint(120, 100) << true << false;
    QTest::newRow("placed, 4x, taken back") << 4 << QPoint(400, 300) << QPoint(410, 305) << false << true;
    QTest::newRow("typed at 2x, taken back") << 2 << QPoint(300, 200) << QPoint(350, 260) << true << true;
}

void tst_Notes::notesShowZoomedWithTheView()
{
    QFETCH(int, level);
    QFETCH(QPoint, pointer);
    QFETCH(QPoint, press);
    QFETCH(bool, typedZoomed);
    QFETCH(bool, undo);
    QVERIFY(showAndFreeze(*m_form));
    const QString text = QStringLiteral("Hi");
    const auto zoom = [&] {
        QTest::mouseMove(m_form.get(), pointer);
        m_form->ZoomTo(level);
        QVERIFY(m_form->view().active());
    };
    if (typedZoomed) {
        zoom();
        openEditorAt(press);
        // The editor opens where the click shows, its text as large as the
        // view shows the board.
        QVERIFY(editor()->isVisible());
        QCOMPARE(onBoard(editor()), press);
        QCOMPARE(editor()->font().pointSizeF(), qreal(16 * level));
        type(editor(), text);
        QTest::keyClick(editor(), Qt::Key_Return);
        QCOMPARE(Module1::notecount, 1);
    } else {
        placeNote(*m_form, press, text);
        QCOMPARE(Module1::notecount, 1);
        zoom();
    }
    const ViewTransform t = m_form->view().transform();
    QCOMPARE(t.level, double(level));
    // The note itself lies on the board where the click showed, in the
    // board's own size.
    QLabel *note = m_form->notes().label1[1];
    const QPointF clicked = typedZoomed ? t.toBoard(QPointF(press)) : QPointF(press);
    QVERIFY2((QPointF(onBoard(note)) - clicked).manhattanLength() <= 1,
             qPrintable(QStringLiteral("the note at %1,%2").arg(onBoard(note).x()).arg(onBoard(note).y())));
    QCOMPARE(note->font().pointSizeF(), 16.0);

    // The board as the view shows it without any note: each screen pixel
    // its board pixel.
    const QImage &canvas = m_form->board().canvas().image();
    QImage bare(canvas.size(), QImage::Format_RGB32);
    for (int y = 0; y < bare.height(); ++y)
        for (int x = 0; x < bare.width(); ++x)
            bare.setPixel(x, y, canvas.pixel(t.sourcePixel(QPoint(x, y))));
    const auto shown = [&] { return m_form->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const QRect zoomedNote = differences(shown(), bare);

    if (undo) {
        QTest::keyClick(m_form.get(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(Module1::notecount, 0);
        const QRect left = differences(shown(), bare);
        QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("after Ctrl+Z pixels differ at %1,%2 %3x%4")
                                                .arg(left.x()).arg(left.y()).arg(left.width()).arg(left.height())));
        QTest::keyClick(m_form.get(), Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(Module1::notecount, 1);
        QCOMPARE(differences(shown(), bare), zoomedNote);
    }

    // Unzoomed, the letters show where the note is.
    m_form->ZoomReset();
    QVERIFY(!m_form->view().active());
    const QRect letters = differences(shown(), canvas.convertToFormat(QImage::Format_RGB32));
    QVERIFY(!letters.isEmpty());
    QVERIFY(QRect(onBoard(note), note->size()).contains(letters));

    // Zoomed, they showed where the view shows those board pixels, and
    // `level` times as large (letters drawn at that size, not enlarged
    // pixels: their edges may fall a little differently).
    const QRectF expected(t.toScreen(QPointF(letters.topLeft())),
                          t.toScreen(QPointF(letters.bottomRight() + QPoint(1, 1))));
    const auto why = [&] {
        return QStringLiteral("the note's letters showed at %1,%2 %3x%4, expected about %5,%6 %7x%8")
            .arg(zoomedNote.x()).arg(zoomedNote.y()).arg(zoomedNote.width()).arg(zoomedNote.height())
            .arg(expected.x()).arg(expected.y()).arg(expected.width()).arg(expected.height());
    };
    const double slack = 2.0 * level;
    QVERIFY2(!zoomedNote.isEmpty(), qPrintable(why()));
    QVERIFY2(std::abs(zoomedNote.x() - expected.x()) <= slack && std::abs(zoomedNote.y() - expected.y()) <= slack,
             qPrintable(why()));
    QVERIFY2(std::abs(zoomedNote.width() - expected.width()) <= slack + expected.width() / 5, qPrintable(why()));
    QVERIFY2(std::abs(zoomedNote.height() - expected.height()) <= slack + expected.height() / 5, qPrintable(why()));
}

QTEST_MAIN(tst_Notes)
#include "tst_notes.moc"
