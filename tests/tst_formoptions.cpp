// The options dialog: its window and controls, the defaults its load selects,
// what each entry writes, and its life from the first O key to the close box.

#include "app/form1.h"
#include "options/formoptions.h"
#include "options/module1.h"
#include "desktop/runtime.h"
#include "testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

namespace {

// The five settings at once, to compare them in one go.
struct Settings {
    // The stored name can differ from the caption of the button that writes it: the button 楷体
    // stores 楷体_GB2312.
    QString notefont;
    // Held as int for plain comparing and printing, though Module1 keeps it, like linewidth, in 16
    // bits; apply() casts it back.
    int notesize;
    // Colours carry red in the low byte: 255 is red, 65280 (0x00FF00) green and 16711680
    // (0xFF0000) blue.
    int linecolor;
    int linewidth;
    int notecolor;

    // A copy taken at the moment of the call; later writes to Module1 do not show in it. The
    // braces fill the fields by position, so their order has to follow the declarations above.
    static Settings now()
    {
        return {Module1::notefont, Module1::notesize, Module1::linecolor, Module1::linewidth, Module1::notecolor};
    }
    // Writes straight to Module1 and past the dialog, so its lists and buttons go on showing what
    // they showed. Tests use this to tell a fresh write from an old value.
    void apply() const
    {
        Module1::notefont = notefont;
        Module1::notesize = int16_t(notesize);
        Module1::linecolor = linecolor;
        Module1::linewidth = int16_t(linewidth);
        Module1::notecolor = notecolor;
    }
    // Compares field by field; QCOMPARE needs it to check all five settings together.
    bool operator==(const Settings &) const = default;
};

// The start values.
const Settings kDefaults{QStringLiteral("宋体"), 16, 255, 2, 0};
// Values that no entry writes, to see which setting an entry touched.
const Settings kUntouched{QStringLiteral("none"), 1, 1, 1, 1};

// Turns a control's name from a data row into the widget. An unknown name gives nullptr, and so
// does an index past the end of its list, because value() returns a null pointer there. Callers
// check the result or pass a known name.
QWidget *control(formoptions *d, const QString &name)
{
    if (name == QLatin1String("Frame1")) return d->Frame1;
    if (name == QLatin1String("Frame2")) return d->Frame2;
    if (name == QLatin1String("Combo1")) return d->Combo1;
    if (name == QLatin1String("Combo2")) return d->Combo2;
    if (name == QLatin1String("Combo3")) return d->Combo3;
    if (name == QLatin1String("Commandclose")) return d->Commandclose;
    if (name == QLatin1String("Commandexit")) return d->Commandexit;
    if (name == QLatin1String("Label2")) return d->Label2;
    // Takes the index out of a name such as "Label1(2)": the six letters of the prefix and the
    // bracket are skipped, leaving "2)", and dropping the last character leaves 2. A name with
    // another prefix gives -1, which the tests below treat as no match. A name with the prefix
    // must carry its index in brackets.
    const auto indexed = [&](const char *prefix) {
        return name.startsWith(QLatin1String(prefix)) ? name.mid(int(strlen(prefix)) + 1).chopped(1).toInt() : -1;
    };
    if (int i = indexed("Label1"); i >= 0) return d->Label1.value(i);
    if (int i = indexed("Optionfontsize"); i >= 0) return d->Optionfontsize.value(i);
    if (int i = indexed("optionfontname"); i >= 0) return d->optionfontname.value(i);
    return nullptr;
}

// Push buttons and radio buttons share the first case through their base class. A list has no
// caption and ends at the empty string.
QString caption(const QWidget *w)
{
    if (auto *b = qobject_cast<const QAbstractButton *>(w)) return b->text();
    if (auto *l = qobject_cast<const QLabel *>(w)) return l->text();
    if (auto *g = qobject_cast<const QGroupBox *>(w)) return g->title();
    return QString();
}

// The entries in list order, so that a comparison also catches a wrong order.
QStringList items(const QComboBox *c)
{
    QStringList list;
    for (int i = 0; i < c->count(); ++i)
        list.append(c->itemText(i));
    return list;
}

// At 96 dots per inch a pixel is 15 twips (1440 / 96), so 3705 twips are 247 pixels.
// initTestCase() makes sure that the screen has this density.
int px(int twips)
{
    return qRound(twips / 15.0);
}

// `label` is the caption of the list `list`.
bool captionAndList(formoptions *d, const QWidget *label, const QWidget *list)
{
    // Caption and list belong together by position: Label1[0] goes with Combo1, Label1[1] with
    // Combo2 and Label1[2] with Combo3. A widget that is no label casts to null and is not found,
    // so the result is false. The order of the arguments matters, which is why controls() asks
    // both ways round.
    const QList<QComboBox *> lists{d->Combo1, d->Combo2, d->Combo3};
    const int i = int(d->Label1.indexOf(qobject_cast<QLabel *>(const_cast<QWidget *>(label))));
    return i >= 0 && i < lists.size() && lists[i] == list;
}

QPoint screenCentre()
{
    // The middle of the whole screen, with the space of a task bar included, not of the area left
    // free by it.
    return QGuiApplication::primaryScreen()->geometry().center();
}

} // namespace

// Lets a Settings travel through a test data column, which stores its values as QVariant. The
// macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Settings)

namespace QTest {
// QCOMPARE calls this to print both sides when they differ. Qt Test frees the returned string
// itself, so it must be a heap copy made with qstrdup and not a pointer into the temporary.
template <>
char *toString(const Settings &s)
{
    return qstrdup(qPrintable(QStringLiteral("{%1, %2, %3, %4, %5}")
                                  .arg(s.notefont)
                                  .arg(s.notesize)
                                  .arg(s.linecolor)
                                  .arg(s.linewidth)
                                  .arg(s.notecolor)));
}
} // namespace QTest

// Qt Test runs the private slots in the order of their declaration, once per data row where a
// function with the suffix _data exists. init() and cleanup() run around each row, so a row starts
// with a new board and no dialog left from the row before.
class tst_FormOptions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void window();
    void controls_data();
    void controls();
    void labelsNameTheListsBelowThem();
    void tabOrder();
    void loadSelectsTheDefaults();
    void indexOutsideTheTableLeavesTheSetting_data();
    void indexOutsideTheTableLeavesTheSetting();
    void entryWritesItsSetting_data();
    void entryWritesItsSetting();
    void optionGroupsAreIndependent();
    void arrowKeysWriteEachStep();
    void commandcloseHidesAndKeeps();
    void closeBoxDestroysAndTheNextOpeningStartsAfresh();
    void centredAtTheFirstShowingAfterEachCreation();
    void commandexitEndsTheProgram();
    void buttonsArePressedOnlyWhereAimedAt_data();
    void buttonsArePressedOnlyWhereAimedAt();
    void showsThePenChosenOnTheBoard_data();
    void showsThePenChosenOnTheBoard();

private:
    // The board keeps the dialog, and the caller gets a plain pointer to it. Tests that close the
    // dialog hold it in a QPointer, which turns null when the object goes.
    formoptions *open();

    // Owns the board under test; built in init() and released in cleanup().
    std::unique_ptr<Form1> m_form;
};

void tst_FormOptions::initTestCase()
{
    // The pixel sizes computed by px() hold at this density alone, so another one stops the run
    // here instead of failing in window() with a puzzling size.
    QCOMPARE(QGuiApplication::primaryScreen()->logicalDotsPerInchX(), 96.0);
    // From here on a test fails if the program's end is asked for unexpectedly. The two tests that
    // press Commandexit put in a counting handler for their own run and then restore this one.
    Runtime::setEndHandler([] { QFAIL("the program ended"); });
}

void tst_FormOptions::init()
{
    // Module1 is shared state that outlives the board. It is cleared before the board is built, so
    // that neither settings from the last test nor values set by the new board get lost or mixed.
    Module1::zeroAll();
    // A screen that copies nothing.
    m_form = TestSupport::makeBoard().form;
    QVERIFY(TestSupport::showAndSettle(*m_form));
}

void tst_FormOptions::cleanup()
{
    // Releases the old board before init() builds the next one. Without this, the assignment there
    // would create the new board while the old one still existed.
    m_form.reset();
}

// The O key of the main window.
formoptions *tst_FormOptions::open()
{
    // 79 is the code of the letter O. The handler is called directly, without a key event, so
    // opening works whichever window has the keyboard.
    m_form->KeyDown(79);
    // Read after the key, since the key may have just created the dialog.
    return m_form->options();
}

void tst_FormOptions::window()
{
    formoptions *d = open();
    QVERIFY(d);
    QVERIFY(QTest::qWaitForWindowExposed(d));

    QCOMPARE(d->windowTitle(), QStringLiteral("选项   Tavrin制作"));
    QCOMPARE(d->windowType(), Qt::Dialog);
    // Fixed single border: a close box, no maximise box, not resizable.
    QVERIFY(d->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!d->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // 3705 x 3900 twips make 247 x 260 pixels. Equal minimum and maximum sizes are what keeps the
    // user from resizing the window.
    const QSize client(px(3705), px(3900));
    QCOMPARE(d->size(), client);
    QCOMPARE(d->minimumSize(), client);
    QCOMPARE(d->maximumSize(), client);

    // Its icon is the picture of the main window's pointer; its own pointer
    // is the platform's.
    const QPixmap pointer = m_form->cursor().pixmap();
    // Two empty pictures would compare equal, so the comparison below means something only if this
    // one holds an image.
    QVERIFY(!pointer.isNull());
    // Both are brought to one pixel format first, because images with the same look but different
    // formats can compare as different.
    QCOMPARE(d->windowIcon().pixmap(pointer.size()).toImage().convertToFormat(QImage::Format_ARGB32),
             pointer.toImage().convertToFormat(QImage::Format_ARGB32));
    // Qt sets this attribute on a widget that was given a cursor of its own.
    QVERIFY(!d->testAttribute(Qt::WA_SetCursor));

    // The notice in red.
    QVERIFY(!d->Label2->text().isEmpty());
    QCOMPARE(d->Label2->palette().color(d->Label2->foregroundRole()), QColor(255, 0, 0));

    // Frame1 is only the box around the face buttons, which lie on it.
    QVERIFY(d->Frame1->findChildren<QWidget *>().isEmpty());
    // The buttons are siblings of Frame1, not its children, so the stacking order decides which
    // gets the mouse. childAt() returns the topmost widget at the point; if the box lay above the
    // buttons, it would be returned here and would take their clicks.
    for (QRadioButton *b : d->optionfontname) {
        QVERIFY(d->Frame1->geometry().contains(b->geometry()));
        QCOMPARE(d->childAt(b->geometry().center()), b);
    }

    // The focus starts on the line colour list.
    QVERIFY(QTest::qWaitForWindowActive(d));
    QCOMPARE(QApplication::focusWidget(), d->Combo1);
}

void tst_FormOptions::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption"); // empty: not fixed
    // True where the parent is Frame2, false where it is the dialog itself.
    QTest::addColumn<bool>("inFrame2");

    // The captions are Chinese and go through fromUtf8. The name doubles as the row's title and as
    // the key that control() looks up.
    const auto row = [](const char *name, const char *caption, bool inFrame2 = false) {
        QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(caption) << inFrame2;
    };
    row("Frame1", "字体");
    row("Frame2", "字号");
    row("Combo1", "");
    row("Label1(0)", "线条颜色：");
    row("Label1(1)", "线宽：");
    row("Combo2", "");
    row("Commandclose", "关闭");
    row("Commandexit", "退出程序");
    row("Combo3", "");
    row("Label1(2)", "字体颜色：");
    row("Optionfontsize(0)", "大号", true);
    row("Optionfontsize(1)", "中号", true);
    row("Optionfontsize(2)", "小号", true);
    row("optionfontname(1)", "黑体");
    row("optionfontname(2)", "楷体");
    row("optionfontname(3)", "仿宋");
    row("optionfontname(0)", "宋体");
    row("Label2", "");
}

void tst_FormOptions::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(bool, inFrame2);

    formoptions *d = open();
    // Visibility and final geometry can be relied on once the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(d));
    QWidget *w = control(d, name);
    QVERIFY(w);
    // The casts give both branches one type; the two pointer types do not convert to each other.
    QWidget *parent = inFrame2 ? static_cast<QWidget *>(d->Frame2) : static_cast<QWidget *>(d);
    QCOMPARE(w->parentWidget(), parent);
    QVERIFY(w->isVisible());
    if (!caption.isEmpty())
        QCOMPARE(::caption(w), caption);

    // Whole, inside the client area (or its frame), and clear of every
    // other control there: nothing covers a part of it. The face buttons lie
    // on Frame1, the box drawn around them, and only there.
    QVERIFY(!w->geometry().isEmpty());
    QVERIFY2(parent->rect().contains(w->geometry()), qPrintable(name));
    // Marks the controls that take part in the permitted overlap: the four face buttons and the
    // box itself.
    const bool onFrame1 = d->optionfontname.contains(w) || w == d->Frame1;
    // Siblings share one coordinate system, so their rectangles can be compared directly. Widgets
    // that are windows of their own are passed over, since their position is relative to the
    // screen.
    for (QWidget *other : parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (other == w || !other->isVisible() || other->isWindow())
            continue;
        // Skips the pair when exactly one of the two is Frame1. Two face buttons are still
        // compared with each other. When w is Frame1 its siblings are all skipped here; that the
        // other controls keep clear of the box is checked in their own rows, where onFrame1 is
        // false.
        if (onFrame1 && (other == d->Frame1 || w == d->Frame1) && (other == d->Frame1) != (w == d->Frame1))
            continue;
        // A list may touch its caption's box, not its text (see
        // labelsNameTheListsBelowThem).
        if (captionAndList(d, w, other) || captionAndList(d, other, w))
            continue;
        QVERIFY2(!w->geometry().intersects(other->geometry()),
                 qPrintable(QStringLiteral("%1 overlaps %2").arg(name, other->objectName())));
    }
    // A button in a frame lies below the frame's title.
    if (inFrame2) {
        // The title takes up the top edge of the frame, so a button must start at least half a
        // text line down.
        QVERIFY(w->y() >= d->Frame2->fontMetrics().height() / 2);
        QVERIFY(d->Frame2->contentsRect().contains(w->geometry()));
    }
}

void tst_FormOptions::labelsNameTheListsBelowThem()
{
    formoptions *d = open();
    // Each caption stands right above its list, with no other list between;
    // its text lies clear of the list.
    const QList<QComboBox *> lists{d->Combo1, d->Combo2, d->Combo3};
    for (int i = 0; i < 3; ++i) {
        const QLabel *l = d->Label1[i];
        const QRect label = l->geometry(), list = lists[i]->geometry();
        // Works out where the text is drawn inside the label and moves it into the dialog's
        // coordinates, in which the list's rectangle is given. The label's box may reach into the
        // list; the text may not.
        const QRect text = QStyle::alignedRect(Qt::LeftToRight, l->alignment(),
                                               l->fontMetrics().size(0, l->text()), l->contentsRect())
                               .translated(l->pos());
        QVERIFY(label.top() < list.top());
        QVERIFY2(text.bottom() < list.top(), qPrintable(l->text()));
        QCOMPARE(label.left(), list.left());
        // Another list has to end above the caption or begin below this list; anything between
        // would make the caption ambiguous.
        for (QComboBox *other : lists)
            if (other != lists[i])
                QVERIFY(other->geometry().bottom() < label.top() || other->geometry().top() > list.bottom());
    }
    // The buttons stand side by side below the lists.
    QCOMPARE(d->Commandclose->y(), d->Commandexit->y());
    QVERIFY(d->Commandclose->geometry().right() < d->Commandexit->x());
    QVERIFY(d->Combo3->geometry().bottom() < d->Commandclose->y());
}

void tst_FormOptions::tabOrder()
{
    formoptions *d = open();
    // Frames and labels take no focus.
    for (QWidget *w : {static_cast<QWidget *>(d->Frame1), static_cast<QWidget *>(d->Frame2),
                       static_cast<QWidget *>(d->Label1[0]), static_cast<QWidget *>(d->Label1[1]),
                       static_cast<QWidget *>(d->Label1[2]), static_cast<QWidget *>(d->Label2)})
        QVERIFY2(!(w->focusPolicy() & Qt::TabFocus), qPrintable(w->objectName()));

    // The order follows neither the layout nor the indexes: Combo3 comes after the two push
    // buttons, and the face with index 0 comes last.
    const QList<QWidget *> expected{d->Combo1,
                                    d->Combo2,
                                    d->Commandclose,
                                    d->Commandexit,
                                    d->Combo3,
                                    d->Optionfontsize[0],
                                    d->Optionfontsize[1],
                                    d->Optionfontsize[2],
                                    d->optionfontname[1],
                                    d->optionfontname[2],
                                    d->optionfontname[3],
                                    d->optionfontname[0]};
    QList<QWidget *> chain;
    QWidget *w = d->Combo1;
    // The focus chain is a ring that also runs through widgets Tab does not stop at, so these are
    // filtered out; the dialog is no ancestor of itself and drops out too. The walk ends back at
    // Combo1, or at the thirteenth stop, where one stop too many already makes the comparison
    // fail.
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && d->isAncestorOf(w))
            chain.append(w);
        w = w->nextInFocusChain();
    } while (w != d->Combo1 && chain.size() <= expected.size());
    QCOMPARE(chain, expected);
}

void tst_FormOptions::loadSelectsTheDefaults()
{
    // Whatever the settings were, the load of a new dialog puts the start
    // values back.
    const Settings chosen{QStringLiteral("黑体"), 24, 16711680, 6, 65280};
    // All five values differ from the start values, so a setting that the load left alone would
    // show. They are written past the board here; a pen chosen with the board's keys is expected
    // to survive the opening, see showsThePenChosenOnTheBoard.
    chosen.apply();

    formoptions *d = open();

    QCOMPARE(items(d->Combo1), (QStringList{"红色", "绿色", "蓝色"}));
    QCOMPARE(items(d->Combo2), (QStringList{"2磅", "4磅", "6磅"}));
    // Combo3 has a fourth entry for black because the start colour of the notes is 0; the line
    // colour starts as red, which is in both lists.
    QCOMPARE(items(d->Combo3), (QStringList{"红色", "绿色", "蓝色", "黑色"}));
    // Lists to pick from, not to type in.
    QVERIFY(!d->Combo1->isEditable());
    QVERIFY(!d->Combo2->isEditable());
    QVERIFY(!d->Combo3->isEditable());

    QCOMPARE(d->Combo1->currentText(), QStringLiteral("红色"));
    QCOMPARE(d->Combo2->currentText(), QStringLiteral("2磅"));
    QCOMPARE(d->Combo3->currentText(), QStringLiteral("黑色"));
    // Listed by index: face 0 is 宋体 and size 2 is 小号, that is 16.
    const QList<bool> faces{true, false, false, false};
    const QList<bool> sizes{false, false, true};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(d->optionfontname[i]->isChecked(), faces[i]);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(d->Optionfontsize[i]->isChecked(), sizes[i]);

    // The load must bring the settings into line with the controls, not merely select the entries.
    QCOMPARE(Settings::now(), kDefaults);
    QCOMPARE(Module1::notecount, 0);
}

void tst_FormOptions::indexOutsideTheTableLeavesTheSetting_data()
{
    // A list's name, whose selection is changed, or the name of a button group, whose click
    // handler is called.
    QTest::addColumn<QString>("handler");
    QTest::addColumn<int>("index");

    // An index of -1 is what a list reports when its selection is cleared. The load has selected
    // an entry, so going to -1 is a change and reaches the handler.
    QTest::newRow("Combo1 no selection") << "Combo1" << -1;
    QTest::newRow("Combo2 no selection") << "Combo2" << -1;
    QTest::newRow("Combo3 no selection") << "Combo3" << -1;
    // The faces run from 0 to 3 and the sizes from 0 to 2; the rows take the value just outside
    // each end.
    QTest::newRow("optionfontname -1") << "optionfontname" << -1;
    QTest::newRow("optionfontname 4") << "optionfontname" << 4;
    QTest::newRow("Optionfontsize -1") << "Optionfontsize" << -1;
    QTest::newRow("Optionfontsize 3") << "Optionfontsize" << 3;
}

void tst_FormOptions::indexOutsideTheTableLeavesTheSetting()
{
    QFETCH(QString, handler);
    QFETCH(int, index);

    formoptions *d = open();
    // Applied after the opening, because the load would put the start values back. None of the
    // five equals its start value, so a fallback to the defaults would be noticed as well.
    const Settings chosen{QStringLiteral("楷体_GB2312"), 20, 65280, 4, 16711680};
    chosen.apply();

    // No button has such an index, so a click cannot produce it and the handlers are called
    // directly. The lists take -1 through their normal interface.
    if (handler == QLatin1String("optionfontname"))
        d->optionfontname_Click(index);
    else if (handler == QLatin1String("Optionfontsize"))
        d->Optionfontsize_Click(index);
    else
        qobject_cast<QComboBox *>(control(d, handler))->setCurrentIndex(index);

    QCOMPARE(Settings::now(), chosen);
}

void tst_FormOptions::entryWritesItsSetting_data()
{
    QTest::addColumn<QString>("name"); // list, or option button
    QTest::addColumn<int>("index");
    QTest::addColumn<Settings>("expected");

    // Builds the expected result from kUntouched with one field replaced:
    // with(&Settings::linewidth, 4) gives {none, 1, 1, 4, 1}. An entry that wrote a second setting
    // would then fail the comparison.
    const auto with = [](auto Settings::*field, auto value) {
        Settings s = kUntouched;
        s.*field = value;
        return s;
    };
    QTest::newRow("Combo1 红色") << "Combo1" << 0 << with(&Settings::linecolor, 255);
    QTest::newRow("Combo1 绿色") << "Combo1" << 1 << with(&Settings::linecolor, 65280);
    QTest::newRow("Combo1 蓝色") << "Combo1" << 2 << with(&Settings::linecolor, 16711680);
    QTest::newRow("Combo2 2磅") << "Combo2" << 0 << with(&Settings::linewidth, 2);
    QTest::newRow("Combo2 4磅") << "Combo2" << 1 << with(&Settings::linewidth, 4);
    QTest::newRow("Combo2 6磅") << "Combo2" << 2 << with(&Settings::linewidth, 6);
    QTest::newRow("Combo3 红色") << "Combo3" << 0 << with(&Settings::notecolor, 255);
    QTest::newRow("Combo3 绿色") << "Combo3" << 1 << with(&Settings::notecolor, 65280);
    QTest::newRow("Combo3 蓝色") << "Combo3" << 2 << with(&Settings::notecolor, 16711680);
    QTest::newRow("Combo3 黑色") << "Combo3" << 3 << with(&Settings::notecolor, 0);
    QTest::newRow("宋体") << "optionfontname" << 0 << with(&Settings::notefont, QStringLiteral("宋体"));
    QTest::newRow("黑体") << "optionfontname" << 1 << with(&Settings::notefont, QStringLiteral("黑体"));
    // Here and in the next row the stored name is longer than the caption.
    QTest::newRow("楷体") << "optionfontname" << 2 << with(&Settings::notefont, QStringLiteral("楷体_GB2312"));
    QTest::newRow("仿宋") << "optionfontname" << 3 << with(&Settings::notefont, QStringLiteral("仿宋_GB2312"));
    // The sizes go down as the index goes up: 24, 20, 16.
    QTest::newRow("大号") << "Optionfontsize" << 0 << with(&Settings::notesize, 24);
    QTest::newRow("中号") << "Optionfontsize" << 1 << with(&Settings::notesize, 20);
    QTest::newRow("小号") << "Optionfontsize" << 2 << with(&Settings::notesize, 16);
}

void tst_FormOptions::entryWritesItsSetting()
{
    QFETCH(QString, name);
    QFETCH(int, index);
    QFETCH(Settings, expected);

    formoptions *d = open();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    if (name.startsWith(QLatin1String("Combo"))) {
        auto *combo = qobject_cast<QComboBox *>(control(d, name));
        // Start from another entry, so that choosing this one is a change.
        combo->setCurrentIndex(index == 0 ? 1 : 0);
        // The preparing step above has written a setting of its own. This wipes it, so that
        // whatever differs from kUntouched afterwards comes from the entry under test.
        kUntouched.apply();
        combo->setCurrentIndex(index);
        QCOMPARE(combo->currentIndex(), index);
    } else {
        const QList<QRadioButton *> &group = name == QLatin1String("optionfontname") ? d->optionfontname
                                                                                     : d->Optionfontsize;
        // The load has already checked 宋体 and 小号, so in their rows another button has to be chosen
        // first for the real click to change anything.
        QTest::mouseClick(group[index == 0 ? 1 : 0], Qt::LeftButton);
        kUntouched.apply();
        QTest::mouseClick(group[index], Qt::LeftButton);
        // One choice in the group.
        for (int i = 0; i < group.size(); ++i)
            QCOMPARE(group[i]->isChecked(), i == index);
    }
    // Its own setting, and no other.
    QCOMPARE(Settings::now(), expected);
}

void tst_FormOptions::optionGroupsAreIndependent()
{
    // Returns the indexes of all checked buttons, so a group with none or two checked fails the
    // comparison as well as one with the wrong choice.
    const auto checked = [](const QList<QRadioButton *> &group) {
        QList<int> on;
        for (int i = 0; i < group.size(); ++i)
            if (group[i]->isChecked())
                on.append(i);
        return on;
    };
    formoptions *d = open();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    // The face buttons are children of the dialog and the size buttons of Frame2. Qt by default
    // makes radio buttons exclude each other among those with the same parent.
    QCOMPARE(checked(d->optionfontname), QList<int>{0});
    QCOMPARE(checked(d->Optionfontsize), QList<int>{2});

    // A face does not touch the size, and the other way round.
    QTest::mouseClick(d->optionfontname[1], Qt::LeftButton);
    QCOMPARE(checked(d->optionfontname), QList<int>{1});
    QCOMPARE(checked(d->Optionfontsize), QList<int>{2});
    QTest::mouseClick(d->Optionfontsize[0], Qt::LeftButton);
    QCOMPARE(checked(d->optionfontname), QList<int>{1});
    QCOMPARE(checked(d->Optionfontsize), QList<int>{0});

    // Back to the first face with one click.
    QTest::mouseClick(d->optionfontname[0], Qt::LeftButton);
    QCOMPARE(checked(d->optionfontname), QList<int>{0});
    QCOMPARE(checked(d->Optionfontsize), QList<int>{0});
    QCOMPARE(Module1::notefont, QStringLiteral("宋体"));
    // Still the value of 大号: going back to the first face has not reset the size.
    QCOMPARE(Module1::notesize, 24);
}

void tst_FormOptions::arrowKeysWriteEachStep()
{
    formoptions *d = open();
    // The dialog is transient for the board, so Qt counts it as active while
    // the board still has the focus: wait for the focus itself.
    QTRY_COMPARE(QGuiApplication::focusWindow(), d->windowHandle());
    QCOMPARE(QApplication::focusWidget(), d->Combo1);

    // The list stays closed and starts at entry 0, so two steps down and one up pass entries 1, 2
    // and 1. The setting has to follow at once, without Enter or a loss of focus.
    QTest::keyClick(d->Combo1, Qt::Key_Down);
    QCOMPARE(Module1::linecolor, 65280);
    QTest::keyClick(d->Combo1, Qt::Key_Down);
    QCOMPARE(Module1::linecolor, 16711680);
    QTest::keyClick(d->Combo1, Qt::Key_Up);
    QCOMPARE(Module1::linecolor, 65280);
    QCOMPARE(d->Combo1->currentText(), QStringLiteral("绿色"));

    d->Combo3->setFocus();
    // Starts from 黑色, the last entry, so one step up lands on 蓝色.
    QTest::keyClick(d->Combo3, Qt::Key_Up);
    QCOMPARE(Module1::notecolor, 16711680);
    d->Combo2->setFocus();
    // Starts from 2磅 and passes 4磅 on the way to 6磅.
    QTest::keyClick(d->Combo2, Qt::Key_Down);
    QCOMPARE(Module1::linewidth, 4);
    QTest::keyClick(d->Combo2, Qt::Key_Down);
    QCOMPARE(Module1::linewidth, 6);
    // The untouched settings keep the start values.
    QCOMPARE(Module1::notefont, QStringLiteral("宋体"));
    QCOMPARE(Module1::notesize, 16);
}

void tst_FormOptions::commandcloseHidesAndKeeps()
{
    // A QPointer, so that the check after the click can tell a hidden dialog from a destroyed one.
    QPointer<formoptions> d = open();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    d->Combo1->setCurrentIndex(2);
    d->Combo2->setCurrentIndex(2);
    d->Combo3->setCurrentIndex(1);
    QTest::mouseClick(d->optionfontname[1], Qt::LeftButton);
    QTest::mouseClick(d->Optionfontsize[0], Qt::LeftButton);
    // What the choices above stand for: line colour entry 2, width entry 2, note colour entry 1,
    // face 1 and size 0.
    const Settings chosen{QStringLiteral("黑体"), 24, 16711680, 6, 65280};
    QCOMPARE(Settings::now(), chosen);

    QTest::mouseClick(d->Commandclose, Qt::LeftButton);
    QCoreApplication::processEvents();

    QVERIFY(d);
    QVERIFY(!d->isVisible());
    QCOMPARE(Settings::now(), chosen);

    // Showing it again writes nothing and shows the same choices.
    kUntouched.apply();
    // The same object comes back, so the load with its defaults has not run again. kUntouched
    // holds values that no entry writes, which means that even rewriting the current choice would
    // show.
    QCOMPARE(open(), d.data());
    QVERIFY(d->isVisible());
    QCOMPARE(Settings::now(), kUntouched);
    QCOMPARE(d->Combo1->currentIndex(), 2);
    QCOMPARE(d->Combo2->currentIndex(), 2);
    QCOMPARE(d->Combo3->currentIndex(), 1);
    QVERIFY(d->optionfontname[1]->isChecked());
    QVERIFY(d->Optionfontsize[0]->isChecked());
    // So does an O while it is shown.
    QCOMPARE(open(), d.data());
    // Pressing O with the dialog already on screen must not write either.
    QCOMPARE(Settings::now(), kUntouched);
}

void tst_FormOptions::closeBoxDestroysAndTheNextOpeningStartsAfresh()
{
    QPointer<formoptions> d = open();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    d->Combo1->setCurrentIndex(1);
    d->Combo2->setCurrentIndex(1);
    d->Combo3->setCurrentIndex(2);
    QTest::mouseClick(d->optionfontname[3], Qt::LeftButton);
    QTest::mouseClick(d->Optionfontsize[1], Qt::LeftButton);
    // From line colour entry 1, width entry 1, note colour entry 2, face 3 and size 1.
    const Settings chosen{QStringLiteral("仿宋_GB2312"), 20, 65280, 4, 16711680};
    QCOMPARE(Settings::now(), chosen);

    // Takes the same close event path as the close box; true means that the dialog accepted it.
    QVERIFY(d->close());
    // The object may go a little later than the window, when the event loop gets to it, so this
    // waits instead of checking once.
    QTRY_VERIFY(d.isNull());
    // The board must have let go of the pointer too, or the next O would work with a dialog that
    // no longer exists.
    QVERIFY(!m_form->options());
    // Closing writes nothing.
    QCOMPARE(Settings::now(), chosen);

    QPointer<formoptions> again = open();
    QVERIFY(again);
    QVERIFY(again->isVisible());
    QCOMPARE(again->Combo1->currentText(), QStringLiteral("红色"));
    QCOMPARE(again->Combo2->currentText(), QStringLiteral("2磅"));
    QCOMPARE(again->Combo3->currentText(), QStringLiteral("黑色"));
    QVERIFY(again->optionfontname[0]->isChecked());
    QVERIFY(again->Optionfontsize[2]->isChecked());
    // The choices outlive the closing but not the next load.
    QCOMPARE(Settings::now(), kDefaults);
}

void tst_FormOptions::centredAtTheFirstShowingAfterEachCreation()
{
    // Measures the frame, title bar included, and adds the horizontal and vertical distances. One
    // pixel is allowed for the rounding of centres: an offset of (1, 0) passes, (1, 1) does not.
    const auto offCentre = [](const QWidget *w) {
        return (w->frameGeometry().center() - screenCentre()).manhattanLength();
    };
    QPointer<formoptions> d = open();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    QVERIFY2(offCentre(d) <= 1, qPrintable(QStringLiteral("%1 px").arg(offCentre(d))));

    // Hidden and shown again, it stays where the user put it.
    d->move(10, 20);
    QTest::mouseClick(d->Commandclose, Qt::LeftButton);
    QVERIFY(!d->isVisible());
    QCOMPARE(open(), d.data());
    QVERIFY(QTest::qWaitForWindowExposed(d));
    // Centring belongs to the first showing; doing it on every opening would move the dialog away
    // from (10, 20).
    QCOMPARE(d->pos(), QPoint(10, 20));

    // A new dialog is centred again.
    d->close();
    // Without this wait the next opening might still meet the old dialog.
    QTRY_VERIFY(d.isNull());
    formoptions *again = open();
    QVERIFY(QTest::qWaitForWindowExposed(again));
    QVERIFY2(offCentre(again) <= 1, qPrintable(QStringLiteral("%1 px").arg(offCentre(again))));
}

void tst_FormOptions::commandexitEndsTheProgram()
{
    int ended = 0;
    // Counts instead of ending, so the test can go on and check the result.
    Runtime::setEndHandler([&ended] { ++ended; });
    formoptions *d = open();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    m_form->DblClick(); // also from the full-screen board

    QTest::mouseClick(d->Commandexit, Qt::LeftButton);

    // Put back before the comparison, because a failing QCOMPARE leaves the function at once and
    // the counting handler refers to a local variable.
    Runtime::setEndHandler([] { QFAIL("the program ended"); });
    QCOMPARE(ended, 1);
}

void tst_FormOptions::buttonsArePressedOnlyWhereAimedAt_data()
{
    // How the button came to hold the focus (or not), and the key that then
    // reaches it: pressed and let go, or only let go.
    QTest::addColumn<QString>("button");
    // The wording matters: the test picks its steps by the beginning of this text, and by the
    // ending "the window again".
    QTest::addColumn<QString>("focusBy");
    QTest::addColumn<int>("key");
    // Stands for a key that went down elsewhere and comes up over the button; that must not press
    // it.
    QTest::addColumn<bool>("releaseOnly");
    QTest::addColumn<bool>("pressed");

    for (const char *button : {"Commandexit", "Commandclose"}) {
        // keyName serves the row's title alone; the key that is sent is the number.
        const auto row = [button](const char *focusBy, const char *keyName, int key, bool releaseOnly, bool pressed) {
            QTest::addRow("%s, %s, %s%s", button, focusBy, keyName, releaseOnly ? " let go" : "")
                << QString::fromLatin1(button) << QString::fromLatin1(focusBy) << key << releaseOnly << pressed;
        };
        // Focus brought by Tab or Shift+Tab counts as aiming at the button, and then Space, Return
        // and Enter all press it.
        row("Tab", "Space", Qt::Key_Space, false, true);
        row("Tab", "Return", Qt::Key_Return, false, true);
        row("Tab", "Enter", Qt::Key_Enter, false, true);
        row("Shift+Tab", "Space", Qt::Key_Space, false, true);
        row("Tab", "Space", Qt::Key_Space, true, false);
        row("Tab", "Return", Qt::Key_Return, true, false);
        // Mouse actions that are no left click must leave the button without the focus, and a key
        // that reaches it afterwards has no effect.
        row("right click", "Space", Qt::Key_Space, false, false);
        row("middle click", "Space", Qt::Key_Space, false, false);
        row("right click", "Return", Qt::Key_Return, false, false);
        row("left press let go off it", "Space", Qt::Key_Space, false, false);
        // Here the button does hold the focus, but got it back with the window and not by a Tab of
        // its own, so the key must not press it.
        row("Tab, then the window again", "Space", Qt::Key_Space, false, false);
        row("Tab, then the window again", "Return", Qt::Key_Return, false, false);
    }
}

void tst_FormOptions::buttonsArePressedOnlyWhereAimedAt()
{
    QFETCH(QString, button);
    QFETCH(QString, focusBy);
    QFETCH(int, key);
    QFETCH(bool, releaseOnly);
    QFETCH(bool, pressed);

    int ended = 0;
    Runtime::setEndHandler([&ended] { ++ended; });
    formoptions *d = open();
    QTRY_COMPARE(QGuiApplication::focusWindow(), d->windowHandle());
    auto *b = qobject_cast<QPushButton *>(control(d, button));
    QVERIFY(b);
    // Records presses at the button itself, apart from what its handler does with them.
    QSignalSpy clicks(b, &QAbstractButton::clicked);

    // Sends the key to whichever widget has the focus until the button has it. Twelve steps are
    // one full round of the tab order; after that it gives up and returns false. From Combo1,
    // Commandclose is two steps away and Commandexit three.
    const auto tabTo = [&](Qt::Key tab) {
        for (int i = 0; i < 12 && QApplication::focusWidget() != b; ++i)
            QTest::keyClick(QApplication::focusWidget(), tab);
        return QApplication::focusWidget() == b;
    };
    if (focusBy.startsWith(QLatin1String("Tab"))) {
        QVERIFY(tabTo(Qt::Key_Tab));
    } else if (focusBy == QLatin1String("Shift+Tab")) {
        // Combo3 follows the two buttons in the tab order, so going backwards reaches Commandexit
        // first and Commandclose second.
        d->Combo3->setFocus(Qt::OtherFocusReason);
        QVERIFY(tabTo(Qt::Key_Backtab));
    } else if (focusBy == QLatin1String("left press let go off it")) {
        // Pressed on the button and let go 20 pixels below its lower edge, which Qt does not count
        // as a click.
        QTest::mousePress(b, Qt::LeftButton);
        QTest::mouseMove(b, QPoint(b->width() / 2, b->height() + 20));
        QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(b->width() / 2, b->height() + 20));
        QVERIFY2(!b->hasFocus(), "a press gave the button the focus");
    } else {
        QTest::mouseClick(b, focusBy.startsWith(QLatin1String("right")) ? Qt::RightButton : Qt::MiddleButton);
        QVERIFY2(!b->hasFocus(), "a click gave the button the focus");
        // The focus is still where the opening put it.
        QCOMPARE(QApplication::focusWidget(), d->Combo1);
    }
    // Getting here must not have pressed the button, so a later count of 1 belongs to the key.
    QCOMPARE(clicks.count(), 0);
    if (focusBy.endsWith(QLatin1String("the window again"))) {
        // The keyboard goes to the board and comes back to the dialog, and
        // with it the focus to the button.
        m_form->activateWindow();
        QTRY_COMPARE(QGuiApplication::focusWindow(), m_form->windowHandle());
        d->activateWindow();
        QTRY_COMPARE(QGuiApplication::focusWindow(), d->windowHandle());
        // Makes sure that the case is the intended one: the focus has really returned to the
        // button.
        QCOMPARE(QApplication::focusWidget(), b);
    }

    // The key reaches the button, whether it holds the focus or not.
    if (releaseOnly)
        QTest::keyRelease(b, Qt::Key(key));
    else
        QTest::keyClick(b, Qt::Key(key));

    Runtime::setEndHandler([] { QFAIL("the program ended"); });
    QCOMPARE(clicks.count(), pressed ? 1 : 0);
    // A pressed Commandexit asks for the end once and leaves the dialog visible, since the handler
    // here merely counts; a pressed Commandclose hides it and ends nothing.
    QCOMPARE(ended, pressed && b == d->Commandexit ? 1 : 0);
    QCOMPARE(d->isVisible(), !(pressed && b == d->Commandclose));
}

// The board's keys choose a colour and a width; whenever the dialog is
// opened it shows them, and opening it changes neither.
void tst_FormOptions::showsThePenChosenOnTheBoard_data()
{
    QTest::addColumn<QString>("keys"); // letters, '+' Ctrl+Up, '-' Ctrl+Down
    QTest::addColumn<bool>("openedBefore"); // the dialog was opened and hidden with 关闭 before the keys
    QTest::addColumn<int>("linecolor");
    QTest::addColumn<int>("linewidth");
    // Includes the extra entry that is expected when the board's colour is not among the three
    // fixed ones.
    QTest::addColumn<QStringList>("colours"); // Combo1's entries
    QTest::addColumn<QString>("colour");      // the one shown
    QTest::addColumn<QStringList>("widths");
    QTest::addColumn<QString>("width");

    const QStringList colours{"红色", "绿色", "蓝色"};
    const QStringList widths{"2磅", "4磅", "6磅"};
    // The same keys must give the same display whether the dialog is created after them or already
    // existed, hidden.
    for (bool before : {false, true}) {
        const char *when = before ? "shown again" : "first opening";
        // Yellow is red plus green, 0x00FFFF, and the width goes from 2 to 5. Neither has a fixed
        // entry, so both lists gain a fourth one at the end.
        QTest::addRow("%s: yellow, three steps wider", when)
            << "y+++" << before << 0x00FFFF << 5 << (colours + QStringList{"黄色"}) << "黄色"
            << (widths + QStringList{"5磅"}) << "5磅";
        // Blue and 4 have entries of their own, so both lists stay at three.
        QTest::addRow("%s: blue, two steps wider", when)
            << "b++" << before << 16711680 << 4 << colours << "蓝色" << widths << "4磅";
        // Purple has no fixed entry, but green replaces it before the dialog is opened; no trace
        // of purple may remain in the list.
        QTest::addRow("%s: purple, then green", when)
            << "pg" << before << 65280 << 2 << colours << "绿色" << widths << "2磅";
        QTest::addRow("%s: white, narrower", when)
            << "l-" << before << 0xFFFFFF << 1 << (colours + QStringList{"白色"}) << "白色"
            << (widths + QStringList{"1磅"}) << "1磅";
        // Seven steps up from 2 reach 9 and three down end at 6, which has an entry. Black is in
        // Combo3's fixed list but not in Combo1's, so here it is an extra one.
        QTest::addRow("%s: black, six wider, then back to 6", when)
            << "d+++++++---" << before << 0 << 6 << (colours + QStringList{"黑色"}) << "黑色" << widths << "6磅";
    }
}

void tst_FormOptions::showsThePenChosenOnTheBoard()
{
    QFETCH(QString, keys);
    QFETCH(bool, openedBefore);
    QFETCH(int, linecolor);
    QFETCH(int, linewidth);
    QFETCH(QStringList, colours);
    QFETCH(QString, colour);
    QFETCH(QStringList, widths);
    QFETCH(QString, width);

    if (openedBefore) {
        formoptions *d = open();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        d->Commandclose_Click();
        QVERIFY(!d->isVisible());
    }
    // The keys go to the board, not to the dialog. A letter is turned into its key code by its
    // distance from a: y is 24 places on, and Qt::Key_A + 24 is Qt::Key_Y.
    for (const QChar k : keys) {
        if (k == u'+' || k == u'-')
            QTest::keyClick(m_form.get(), k == u'+' ? Qt::Key_Up : Qt::Key_Down, Qt::ControlModifier);
        else
            QTest::keyClick(m_form.get(), Qt::Key(Qt::Key_A + (k.unicode() - u'a')));
    }
    // Checked before the opening, so that a wrong value here points to the board's keys and not to
    // the dialog.
    QCOMPARE(Module1::linecolor, linecolor);
    QCOMPARE(int(Module1::linewidth), linewidth);

    formoptions *d = open();
    QVERIFY(d && d->isVisible());
    // Opening wrote nothing.
    QCOMPARE(Module1::linecolor, linecolor);
    QCOMPARE(int(Module1::linewidth), linewidth);
    QCOMPARE(items(d->Combo1), colours);
    QCOMPARE(d->Combo1->currentText(), colour);
    QCOMPARE(items(d->Combo2), widths);
    QCOMPARE(d->Combo2->currentText(), width);
    // Choosing in the dialog writes as ever; the extra entry goes once an
    // entry shows the value.
    d->Combo1->setCurrentIndex(1);
    // In the row that already shows 绿色 the selection does not change, and the value is still the
    // green from the keys.
    QCOMPARE(Module1::linecolor, Module1::kGreen);
    // Sent while the dialog is on screen: its list has to follow the board at once, without
    // another opening, and to be back at its three fixed entries.
    QTest::keyClick(m_form.get(), Qt::Key_R);
    QCOMPARE(items(d->Combo1), (QStringList{"红色", "绿色", "蓝色"}));
    QCOMPARE(d->Combo1->currentText(), QStringLiteral("红色"));
}

// Provides main() with a QApplication, which widgets need. The include after it brings in the code
// that moc generates for a Q_OBJECT class declared in a source file.
QTEST_MAIN(tst_FormOptions)
#include "tst_formoptions.moc"
