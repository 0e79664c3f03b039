// Taking figures and notes back on the board (Ctrl+Z) and bringing them again
// (Ctrl+Y, Ctrl+Shift+Z), pixel for pixel, through the window's own pointer
// and key handlers; what starts a new history; the memory bound.
#include "app/form1.h"
#include "draw/history.h"
#include "app/notes.h"
#include "draw/canvas.h"
#include "options/module1.h"
#include "testsupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QtTest>

#include <memory>

namespace {

using TestSupport::ModalCloser;

// A figure as the user drags it: the modifiers held, from a point to a point
// through the middle.
struct Figure {
    Qt::KeyboardModifiers mods;
    QPoint from, to;
};

} // namespace

Q_DECLARE_METATYPE(Figure)

class HistoryTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void undoRedoEachPen_data();
    void undoRedoEachPen();
    void newFigureDropsWhatCouldBeRedone();
    void noteIsOneStep();
    void newHistory_data();
    void newHistory();
    void refusedArrowIsNoStep();
    void editorKeepsItsOwnUndo();
    void memoryStaysBounded();

private:
    const QImage &board() { return m_form->canvas().image(); }
    QImage snapshot() { return board().copy(); }
    void drag(const Figure &f);
    void key(int key, Qt::KeyboardModifiers mods = Qt::ControlModifier);

    std::unique_ptr<Form1> m_form;
    std::unique_ptr<ModalCloser> m_modals;
};

void HistoryTest::init()
{
    m_modals = std::make_unique<ModalCloser>();
    m_form = TestSupport::makeBoard(TestSupport::patternPicture()).form;
    QVERIFY(TestSupport::showAndFreeze(*m_form));
    Module1::linewidth = 6;
}

void HistoryTest::cleanup()
{
    QTestPrivate::qtestMouseButtons = Qt::NoButton;
    m_form.reset();
    m_modals.reset();
}

void HistoryTest::drag(const Figure &f)
{
    QTest::mousePress(m_form.get(), Qt::LeftButton, f.mods, f.from);
    for (int i = 1; i <= 4; ++i) {
        const QPointF at = f.from + (f.to - f.from) * (i / 4.0) + QPointF(0, i == 2 ? 9 : 0);
        QMouseEvent e(QEvent::MouseMove, at, m_form->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, f.mods);
        QApplication::sendEvent(m_form.get(), &e);
    }
    QTest::mouseRelease(m_form.get(), Qt::LeftButton, f.mods, f.to);
}

void HistoryTest::key(int key, Qt::KeyboardModifiers mods)
{
    QTest::keyClick(m_form.get(), Qt::Key(key), mods);
}

void HistoryTest::undoRedoEachPen_data()
{
    QTest::addColumn<Figure>("figure");
    // Each pen twice, the second crossing the first, so that taking the
    // second back must leave the first exactly as it was beneath it.
    QTest::newRow("freehand") << Figure{Qt::NoModifier, {40, 60}, {300, 200}};
    QTest::newRow("line") << Figure{Qt::ShiftModifier, {40, 60}, {300, 200}};
    QTest::newRow("rectangle") << Figure{Qt::ControlModifier, {40, 60}, {300, 200}};
    QTest::newRow("arrow") << Figure{Qt::AltModifier, {40, 60}, {300, 200}};
}

void HistoryTest::undoRedoEachPen()
{
    QFETCH(Figure, figure);
    const QImage frozen = snapshot();
    drag(figure);
    const QImage one = snapshot();
    QVERIFY(one != frozen);
    Module1::linecolor = Module1::kBlue;
    drag({figure.mods, {figure.to.x() - 20, figure.from.y() + 10}, {figure.from.x() + 30, figure.to.y() + 20}});
    const QImage two = snapshot();
    QVERIFY(two != one);
    QVERIFY(m_modals->seen.isEmpty());

    key(Qt::Key_Z);
    QCOMPARE(board(), one);
    key(Qt::Key_Z);
    QCOMPARE(board(), frozen);
    key(Qt::Key_Z); // nothing left: nothing changes
    QCOMPARE(board(), frozen);
    key(Qt::Key_Y);
    QCOMPARE(board(), one);
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(board(), two);
    key(Qt::Key_Y); // nothing left to bring again
    QCOMPARE(board(), two);
}

void HistoryTest::newFigureDropsWhatCouldBeRedone()
{
    const QImage frozen = snapshot();
    drag({Qt::NoModifier, {50, 50}, {250, 90}});
    key(Qt::Key_Z);
    drag({Qt::ControlModifier, {60, 120}, {200, 220}});
    const QImage rectOnly = snapshot();
    key(Qt::Key_Y);
    QCOMPARE(board(), rectOnly);
    key(Qt::Key_Z);
    QCOMPARE(board(), frozen);
}

void HistoryTest::noteIsOneStep()
{
    drag({Qt::NoModifier, {50, 50}, {250, 90}});
    const QImage stroke = snapshot();
    TestSupport::placeNote(*m_form, {120, 160}, QStringLiteral("abc"));
    QCOMPARE(Module1::notecount, 1);
    const QPointer<QLabel> note = m_form->notes().label1[1];
    QVERIFY(note && note->isVisible());

    key(Qt::Key_Z); // the note goes, the stroke stays
    QCOMPARE(Module1::notecount, 0);
    QVERIFY(note && !note->isVisible());
    QCOMPARE(board(), stroke);
    key(Qt::Key_Y);
    QCOMPARE(Module1::notecount, 1);
    QVERIFY(note && note->isVisible());
    QCOMPARE(m_form->notes().label1[1], note.data());

    // Taken back and then replaced by a new note: it is gone for good, and
    // the new note takes its place in the count.
    key(Qt::Key_Z);
    TestSupport::placeNote(*m_form, {120, 260}, QStringLiteral("de"));
    QVERIFY(!note);
    QCOMPARE(Module1::notecount, 1);
    QCOMPARE(m_form->notes().label1[1]->text(), QStringLiteral("de"));
    key(Qt::Key_Z);
    key(Qt::Key_Z);
    QCOMPARE(Module1::notecount, 0);
    QVERIFY(board() != stroke); // the stroke went too
}

void HistoryTest::newHistory_data()
{
    QTest::addColumn<int>("step");
    QTest::newRow("clear key") << 0;
    QTest::newRow("Esc, then a new freeze") << 1;
}

void HistoryTest::newHistory()
{
    QFETCH(int, step);
    drag({Qt::NoModifier, {50, 50}, {250, 90}});
    if (step == 0) {
        m_form->KeyDown(192);
    } else {
        m_form->KeyDown(27);
        QVERIFY(TestSupport::freezeBoard(*m_form));
    }
    const QImage fresh = snapshot();
    key(Qt::Key_Z);
    QCOMPARE(board(), fresh);
    key(Qt::Key_Y);
    QCOMPARE(board(), fresh);
}

void HistoryTest::refusedArrowIsNoStep()
{
    const QImage frozen = snapshot();
    drag({Qt::NoModifier, {50, 50}, {250, 90}});
    // Shorter than the head: refused with a message, its preview stays.
    drag({Qt::AltModifier, {400, 300}, {404, 302}});
    QCOMPARE(m_modals->seen.size(), 1);
    const QImage withPreview = snapshot();
    key(Qt::Key_Z);
    // The stroke is gone; the preview, away from it, is still there.
    const QRect stroke(30, 30, 240, 90), preview(380, 280, 40, 40);
    QCOMPARE(board().copy(stroke), frozen.copy(stroke));
    QCOMPARE(board().copy(preview), withPreview.copy(preview));
}

void HistoryTest::editorKeepsItsOwnUndo()
{
    drag({Qt::NoModifier, {50, 50}, {250, 90}});
    const QImage stroke = snapshot();
    QTest::mouseDClick(m_form->windowHandle(), Qt::LeftButton, {}, QPoint(120, 160));
    QLineEdit *editor = m_form->notes().Text1;
    QVERIFY(editor->isVisible());
    TestSupport::type(editor, QStringLiteral("xy"));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(editor->text() != QStringLiteral("xy"));
    QCOMPARE(board(), stroke);
    QTest::keyClick(editor, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(editor->text(), QStringLiteral("xy"));
    QCOMPARE(board(), stroke);
}

void HistoryTest::memoryStaysBounded()
{
    // A 4K board drawn on 1,000 times with rectangles round the whole screen.
    Canvas canvas;
    canvas.ensureSize({3840, 2160});
    canvas.image().fill(Qt::white);
    BoardHistory history(canvas, {[] { return nullptr; }, [](QLabel *) {}});
    canvas.setBeforePaint([&](const QRegion &r, PenMode mode) { history.beforePaint(r, mode); });
    QImage beforeLast;
    for (int i = 0; i < 1000; ++i) {
        if (i == 999)
            beforeLast = canvas.image().copy();
        const float inset = float(i % 50) * 15;
        canvas.box(inset + 30, inset + 30, 3800 * 15 - inset, 2100 * 15 - inset,
                   Pen{(i * 7919) & 0xffffff, 6, PenMode::Copy});
        history.endStep();
    }
    QVERIFY2(history.bytes() <= BoardHistory::kMaxBytes, qPrintable(QString::number(history.bytes())));
    QVERIFY(history.steps() < 1000);
    QVERIFY(history.steps() > 10);
    // The newest steps are still there, pixel for pixel.
    const QImage last = canvas.image().copy();
    history.undo();
    QCOMPARE(canvas.image(), beforeLast);
    // Everything kept taken back and brought again gives the last picture.
    history.redo();
    while (history.canUndo())
        history.undo();
    QVERIFY(canvas.image() != last);
    while (history.canRedo())
        history.redo();
    QCOMPARE(canvas.image(), last);
}

QTEST_MAIN(HistoryTest)
#include "tst_history.moc"
