// Taking figures and notes back on the board (Ctrl+Z) and bringing them again
// (Ctrl+Y, Ctrl+Shift+Z), pixel for pixel, through the window's own pointer
// and key handlers; strokes of several fingers at once, each a step of its
// own; what starts a new history; the memory bound; the count of the
// numbered steps, which goes with the history.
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
#include <QPointingDevice>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using TestSupport::ModalCloser;

// A figure as the user drags it: the modifiers held, from a point to a point
// through the middle.
struct Figure {
    Qt::KeyboardModifiers mods;
    QPoint from, to;
};

// A canvas of its own under a history of a small bound.
struct Sheet {
    Sheet(QSize size, qsizetype bound)
        : history(canvas, {}, bound)
    {
        begin(size);
    }
    // One of the histories within `budget`.
    Sheet(QSize size, HistoryBudget &budget)
        : history(canvas, {}, budget)
    {
        begin(size);
    }
    void begin(QSize size)
    {
        canvas.ensureSize(size);
        canvas.image().fill(Qt::white);
        canvas.setBeforePaint([this](const QRegion &r, PenMode mode) { history.beforePaint(r, mode); });
    }
    Sheet(const Sheet &) = delete;

    // One gesture across the whole sheet: a rectangle near its edges and
    // both diagonals, a little further in and in another colour for each n.
    void stroke(int n)
    {
        const float w = float(canvas.image().width()) * 15, h = float(canvas.image().height()) * 15;
        const float in = float(n % 7) * 45 + 30;
        const Pen pen{(n * 7919 + 4321) & 0xffffff, 6, PenMode::Copy};
        canvas.box(in, in, w - in, h - in, pen);
        canvas.line(in, in, w - in, h - in, pen);
        canvas.line(w - in, in, in, h - in, pen);
        history.endStep();
    }
    // One gesture of lines every `step` pixels down the whole sheet.
    void hatch(int step, int32_t colour)
    {
        const float w = float(canvas.image().width()) * 15;
        for (int y = 2; y < canvas.image().height(); y += step)
            canvas.line(0, float(y) * 15, w, float(y) * 15, Pen{colour, 2, PenMode::Copy});
        history.endStep();
    }

    Canvas canvas;
    BoardHistory history;
};

// Memory the C library has handed out, in bytes; -1 where it cannot say.
qsizetype heapInUse()
{
#if defined(__GLIBC__)
    const struct mallinfo2 m = mallinfo2();
    return qsizetype(m.uordblks + m.hblkhd);
#else
    return -1;
#endif
}

// The process's resident memory in bytes; -1 where it cannot say.
qsizetype residentBytes()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kib = std::atol(line + 6);
    std::fclose(f);
    return kib < 0 ? -1 : qsizetype(kib) * 1024;
}

} // namespace

Q_DECLARE_METATYPE(Figure)
using Path = QList<QPoint>;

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
    void eraserIsOneStep_data();
    void eraserIsOneStep();
    void eraserGivesBackTheNewPicture_data();
    void eraserGivesBackTheNewPicture();
    void refusedArrowIsNoStep();
    void editorKeepsItsOwnUndo();
    void memoryStaysBounded();
    void boundCoversEverything_data();
    void boundCoversEverything();
    void boundLeavesRoomForWhatIsHeldBeside_data();
    void boundLeavesRoomForWhatIsHeldBeside();
    void gestureLargerThanBound();
    void boundSharedByHistories_data();
    void boundSharedByHistories();
    void memoryGoesBack_data();
    void memoryGoesBack();
    void stepsCountWithTheHistory_data();
    void stepsCountWithTheHistory();
    void stepsGoneFromTheHistoryStillCount();
    void strokesAtOnceWithinTheBound_data();
    void strokesAtOnceWithinTheBound();
    void severalFingers_data();
    void severalFingers();
    void tenFingersAtOnce();

private:
    const QImage &board() { return m_form->board().canvas().image(); }
    QImage snapshot() { return board().copy(); }
    void drag(const Figure &f);
    void key(int key, Qt::KeyboardModifiers mods = Qt::ControlModifier);
    // Fingers on the touch screen at once, one along each path: all go down
    // together, every event moves each one still going on to its next
    // point, and each lifts in the event after its last.
    void fingers(const QList<Path> &paths);

    std::unique_ptr<Form1> m_form;
    std::unique_ptr<ModalCloser> m_modals;
    TestSupport::FakeCapture *m_capture = nullptr;
};

void HistoryTest::init()
{
    m_modals = std::make_unique<ModalCloser>();
    TestSupport::MainWindow b = TestSupport::makeBoard(TestSupport::patternPicture());
    m_capture = b.capture;
    m_form = std::move(b.form);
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

void HistoryTest::fingers(const QList<Path> &paths)
{
    static QPointingDevice *screen = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    qsizetype longest = 0;
    for (const Path &p : paths)
        longest = std::max(longest, p.size());
    for (qsizetype i = 0; i <= longest; ++i) {
        auto event = QTest::touchEvent(m_form.get(), screen);
        for (int f = 0; f < paths.size(); ++f) {
            const Path &p = paths[f];
            if (i == 0)
                event.press(f, p[0]);
            else if (i < p.size())
                event.move(f, p[i]);
            else if (i == p.size())
                event.release(f, p.back());
        }
    }
}

namespace {

// From `a` to `b` in steps of 8 pixels, both ends included.
Path line(QPoint a, QPoint b)
{
    const int steps = std::max(1, int(QLineF(a, b).length() / 8));
    Path p;
    for (int i = 0; i <= steps; ++i)
        p.append(a + (b - a) * i / steps);
    return p;
}

} // namespace

void HistoryTest::strokesAtOnceWithinTheBound_data()
{
    // Two gestures at once, pair after pair, on a sheet whose bound holds a
    // few pairs: each paints a band of 24 lines, taking turns line by line.
    QTest::addColumn<bool>("crossing"); // the bands cross: one step a pair
    QTest::addColumn<int>("lines");     // of the second band (120: across the whole sheet)
    QTest::addColumn<int>("boundKib");
    QTest::newRow("apart") << false << 24 << 1024;
    QTest::newRow("crossing") << true << 24 << 1024;
    // The whole sheet's tiles are 900 KiB.
    QTest::newRow("crossing one past the bound") << true << 120 << 512;
}

void HistoryTest::strokesAtOnceWithinTheBound()
{
    QFETCH(bool, crossing);
    QFETCH(int, lines);
    QFETCH(int, boundKib);
    const qsizetype bound = qsizetype(boundKib) << 10;
    Sheet sheet({640, 360}, bound);
    BoardHistory &history = sheet.history;
    sheet.stroke(99);
    history.clear();
    const qsizetype base = heapInUse();
    std::vector<QImage> pictures{sheet.canvas.image().copy()};
    const auto check = [&](const char *when) {
        QVERIFY2(history.bytes() <= bound, qPrintable(QStringLiteral("%1: %2 bytes").arg(when).arg(history.bytes())));
        if (base >= 0) {
            qsizetype held = heapInUse() - base;
            for (const QImage &p : pictures)
                held -= p.sizeInBytes() + 8192;
            QVERIFY2(std::max<qsizetype>(held, 0) <= history.bytes() + (qsizetype(16) << 10),
                     qPrintable(QStringLiteral("%1: %2 bytes allocated, %3 counted").arg(when).arg(held).arg(history.bytes())));
        }
    };
    for (int pair = 0; pair < 12; ++pair) {
        const int32_t colour = (pair * 7919 + 4321) & 0xffffff;
        // Band a runs down the left (across the sheet when crossing), band b
        // across the right half, or down across the whole sheet.
        for (int i = 0; i < std::max(24, lines); ++i) {
            if (i < 24) {
                history.setStroke(1);
                const float x = float(20 + i * 3 + pair) * 15;
                if (crossing)
                    sheet.canvas.line(0, x, 640 * 15, x, Pen{colour, 2, PenMode::Copy});
                else
                    sheet.canvas.line(x, 0, x, 360 * 15, Pen{colour, 2, PenMode::Copy});
            }
            if (i < lines) {
                history.setStroke(2);
                const float x = float((lines > 24 ? 0 : 400) + i * (lines > 24 ? 5 : 3) + pair) * 15;
                sheet.canvas.line(x, 0, x, 360 * 15, Pen{~colour & 0xffffff, 2, PenMode::Copy});
            }
            check("painting");
            if (QTest::currentTestFailed())
                return;
        }
        history.endStep(1);
        check("the first ended");
        history.endStep(2);
        check("both ended");
        if (QTest::currentTestFailed())
            return;
        pictures.push_back(sheet.canvas.image().copy());
    }
    if (lines > 24) {
        // Each pair was one gesture past the bound: none could be kept, and
        // nothing goes back.
        QCOMPARE(history.steps(), 0);
        QVERIFY(history.undo().isEmpty());
        QCOMPARE(sheet.canvas.image(), pictures.back());
        return;
    }
    // The pairs kept go back pair by pair, pixel for pixel (of the oldest
    // pair kept, one of the two may have gone to make room).
    const qsizetype perPair = crossing ? 1 : 2;
    qsizetype left = history.steps();
    QVERIFY(left >= 2 * perPair);
    QVERIFY(left < 12 * perPair);
    std::size_t at = pictures.size() - 1;
    for (; left >= perPair; left -= perPair) {
        for (qsizetype i = 0; i < perPair; ++i)
            history.undo();
        QCOMPARE(sheet.canvas.image(), pictures[--at]);
        check("undo");
    }
}

void HistoryTest::severalFingers_data()
{
    QTest::addColumn<Path>("a");
    QTest::addColumn<Path>("b");
    // Which stroke the first undo leaves, "a", "b", or none of them.
    QTest::addColumn<QString>("left");
    QTest::newRow("apart, the first lifted first") << line({40, 40}, {300, 60}) << line({40, 300}, {330, 340})
                                                   << QStringLiteral("a");
    QTest::newRow("apart, the second lifted first") << line({40, 40}, {330, 60}) << line({40, 300}, {300, 340})
                                                    << QStringLiteral("b");
    // Once the first has lifted, the second paints over its ink.
    QTest::newRow("crossing the first once it lifted") << line({40, 150}, {160, 150}) << line({120, 400}, {120, 40})
                                                       << QStringLiteral("a");
    // Both paint over each other while both go on: one step.
    QTest::newRow("crossing while both go on") << line({40, 150}, {300, 150}) << line({170, 30}, {170, 300})
                                               << QString();
}

void HistoryTest::severalFingers()
{
    QFETCH(Path, a);
    QFETCH(Path, b);
    QFETCH(QString, left);
    const QImage frozen = snapshot();
    // Each stroke alone, taken back again.
    fingers({a});
    const QImage onlyA = snapshot();
    key(Qt::Key_Z);
    QCOMPARE(board(), frozen);
    fingers({b});
    const QImage onlyB = snapshot();
    key(Qt::Key_Z);
    QCOMPARE(board(), frozen);

    fingers({a, b});
    const QImage both = snapshot();
    QVERIFY(both != onlyA && both != onlyB && onlyA != frozen && onlyB != frozen);
    const QImage afterOne = left == QLatin1String("a") ? onlyA : left == QLatin1String("b") ? onlyB : frozen;
    key(Qt::Key_Z);
    QCOMPARE(board(), afterOne);
    if (!left.isEmpty()) {
        key(Qt::Key_Z);
        QCOMPARE(board(), frozen);
        key(Qt::Key_Y);
        QCOMPARE(board(), afterOne);
    }
    key(Qt::Key_Y);
    QCOMPARE(board(), both);
}

void HistoryTest::tenFingersAtOnce()
{
    // Eleven fingers down at once, a finger's breadth apart, each drawing a
    // line of its own downwards.
    const QImage frozen = snapshot();
    const auto x = [](int f) { return 48 + 64 * f; };
    QList<Path> paths;
    for (int f = 0; f < 11; ++f)
        paths.append(line({x(f), 40}, {x(f), 200}));
    fingers(paths);
    const auto inked = [&](int f) {
        for (int y = 60; y < 180; y += 10)
            if (board().pixel(x(f), y) == frozen.pixel(x(f), y))
                return false;
        return true;
    };
    for (int f = 0; f < 10; ++f)
        QVERIFY2(inked(f), qPrintable(QStringLiteral("finger %1 drew no line").arg(f)));
    const QRect eleventh(x(10) - 6, 40, 13, 161);
    QCOMPARE(board().copy(eleventh), frozen.copy(eleventh));
    // Ten steps, taken back one by one.
    for (int undo = 0; undo < 10; ++undo) {
        QVERIFY(board() != frozen);
        key(Qt::Key_Z);
    }
    QCOMPARE(board(), frozen);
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
    // Nothing kept of what lay beneath the old picture's ink.
    QCOMPARE(m_form->board().underlay().keptTiles(), qsizetype(0));
}

void HistoryTest::eraserIsOneStep_data()
{
    QTest::addColumn<bool>("all"); // Delete, else an eraser drag
    QTest::newRow("eraser drag") << false;
    QTest::newRow("erase all ink") << true;
}

void HistoryTest::eraserIsOneStep()
{
    QFETCH(bool, all);
    const QImage frozen = snapshot();
    drag({Qt::NoModifier, {40, 60}, {300, 200}});
    const QImage one = snapshot();
    Module1::linecolor = Module1::kBlue;
    drag({Qt::ControlModifier, {280, 70}, {60, 210}});
    const QImage two = snapshot();
    QVERIFY(two != one);

    const QPoint across(170, 130); // where both figures pass, and the eraser
    // Rubbing where no ink is changes nothing and leaves nothing to take back.
    if (!all) {
        key(Qt::Key_E, Qt::NoModifier);
        QCOMPARE(m_form->board().tool(), Tool::Eraser);
        drag({Qt::NoModifier, {500, 400}, {600, 300}});
        QCOMPARE(board(), two);
    }
    if (all) {
        key(Qt::Key_Delete, Qt::NoModifier);
        QCOMPARE(board(), frozen);
    } else {
        drag({Qt::NoModifier, {130, 100}, {210, 160}});
        QCOMPARE(board().pixel(across), frozen.pixel(across));
        // The rest of the figures stays.
        const QRect untouched(30, 50, 40, 30);
        QCOMPARE(board().copy(untouched), two.copy(untouched));
        QVERIFY(board().copy(untouched) != frozen.copy(untouched));
    }
    const QImage erased = snapshot();
    QVERIFY(erased != two);

    key(Qt::Key_Z);
    QCOMPARE(board(), two);
    key(Qt::Key_Z);
    QCOMPARE(board(), one);
    key(Qt::Key_Y);
    QCOMPARE(board(), two);
    key(Qt::Key_Y);
    QCOMPARE(board(), erased);
    key(Qt::Key_Y); // nothing left to bring again
    QCOMPARE(board(), erased);
    // Delete takes what is left, erased before or not, and is taken back.
    key(Qt::Key_Delete, Qt::NoModifier);
    QCOMPARE(board(), frozen);
    key(Qt::Key_Z);
    QCOMPARE(board(), erased);
}

void HistoryTest::eraserGivesBackTheNewPicture_data()
{
    QTest::addColumn<int>("step");
    QTest::newRow("clear key") << 0;
    QTest::newRow("Esc, then a new freeze") << 1;
    QTest::newRow("Esc: the usage card") << 2;
}

void HistoryTest::eraserGivesBackTheNewPicture()
{
    QFETCH(int, step);
    const Figure stroke{Qt::NoModifier, {20, 30}, {120, 150}};
    drag(stroke);
    m_capture->picture = TestSupport::screenPicture(7);
    if (step == 0) {
        m_form->KeyDown(192);
    } else {
        m_form->KeyDown(27);
        if (step == 1)
            QVERIFY(TestSupport::freezeBoard(*m_form));
    }
    const QImage fresh = snapshot();
    QCOMPARE(m_form->board().underlay().keptTiles(), qsizetype(0));
    // A stroke on it, then the eraser along the same path: the new picture
    // comes back there, not the one the last stroke lay on.
    drag(stroke);
    QVERIFY(board() != fresh);
    m_form->toggleEraser();
    drag(stroke);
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
    BoardHistory history(canvas);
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

void HistoryTest::boundCoversEverything_data()
{
    // Strokes, then steps taken back and brought again (-1: all of them),
    // then more strokes.
    QTest::addColumn<int>("strokes");
    QTest::addColumn<int>("undos");
    QTest::addColumn<int>("redos");
    QTest::addColumn<int>("more");
    QTest::newRow("strokes past the bound") << 30 << 0 << 0 << 0;
    QTest::newRow("all taken back") << 30 << -1 << 0 << 0;
    QTest::newRow("all taken back and brought again") << 30 << -1 << -1 << 0;
    QTest::newRow("some taken back, then new strokes") << 30 << 3 << 0 << 12;
    QTest::newRow("all back, one again, then new strokes") << 30 << -1 << 1 << 12;
}

void HistoryTest::boundCoversEverything()
{
    QFETCH(int, strokes);
    QFETCH(int, undos);
    QFETCH(int, redos);
    QFETCH(int, more);
    const qsizetype bound = qsizetype(3) << 20;
    Sheet sheet({640, 360}, bound);
    BoardHistory &history = sheet.history;
    QCOMPARE(history.maxBytes(), bound);
    // What the painting itself keeps (the image's paint engine) is there
    // before the history holds anything.
    sheet.stroke(99);
    history.clear();

    // pictures[i]: the sheet after the i-th stroke of the line now kept.
    std::vector<QImage> pictures;
    pictures.reserve(std::size_t(strokes + more + 1));
    const qsizetype base = heapInUse();

    // After every change: within the bound, and the memory handed out for
    // the history (beside the pictures kept here) is no more than it says
    // it holds.
    auto check = [&](const char *when) {
        QVERIFY2(history.bytes() <= bound, qPrintable(QStringLiteral("%1: %2 bytes").arg(when).arg(history.bytes())));
        if (base >= 0) {
            qsizetype held = heapInUse() - base;
            for (const QImage &p : pictures)
                held -= p.sizeInBytes() + 8192; // its header, whole pages
            held = std::max<qsizetype>(held, 0);
            QVERIFY2(held <= history.bytes() + (qsizetype(16) << 10),
                     qPrintable(QStringLiteral("%1: %2 bytes allocated, %3 counted").arg(when).arg(held).arg(history.bytes())));
        }
    };

    pictures.push_back(sheet.canvas.image().copy());
    std::size_t at = 0;
    auto draw = [&](int n) {
        sheet.stroke(n);
        pictures.resize(at + 1);
        pictures.push_back(sheet.canvas.image().copy());
        ++at;
    };
    for (int i = 0; i < strokes; ++i) {
        draw(i);
        check("stroke");
        if (QTest::currentTestFailed())
            return;
    }
    const qsizetype kept = history.steps();
    QVERIFY(kept >= 3);
    QVERIFY(kept < strokes);

    auto takeBack = [&](int n) {
        for (int i = 0; n < 0 ? history.canUndo() : i < n; ++i) {
            QVERIFY(history.canUndo());
            history.undo();
            --at;
            QCOMPARE(sheet.canvas.image(), pictures[at]);
            check("undo");
            if (QTest::currentTestFailed())
                return;
        }
    };
    auto bringAgain = [&](int n) {
        for (int i = 0; n < 0 ? history.canRedo() : i < n; ++i) {
            QVERIFY(history.canRedo());
            history.redo();
            ++at;
            QCOMPARE(sheet.canvas.image(), pictures[at]);
            check("redo");
            if (QTest::currentTestFailed())
                return;
        }
    };
    takeBack(undos);
    if (QTest::currentTestFailed())
        return;
    if (undos < 0) // every step kept goes back, none went to make room
        QCOMPARE(at, std::size_t(strokes - kept));
    bringAgain(redos);
    if (QTest::currentTestFailed())
        return;
    for (int i = 0; i < more; ++i) {
        draw(100 + i);
        QVERIFY(!history.canRedo()); // what was taken back is gone
        check("stroke after undo");
        if (QTest::currentTestFailed())
            return;
    }
    // What is kept still goes back and comes again pixel for pixel.
    takeBack(-1);
    if (QTest::currentTestFailed())
        return;
    bringAgain(-1);
    QCOMPARE(sheet.canvas.image(), pictures.back());
}

void HistoryTest::boundLeavesRoomForWhatIsHeldBeside_data()
{
    QTest::addColumn<qsizetype>("beside"); // held beside the history from the 10th stroke on
    QTest::newRow("nothing") << qsizetype(0);
    QTest::newRow("a third of the bound") << (qsizetype(1) << 20);
    QTest::newRow("most of the bound") << (qsizetype(5) << 19);
}

void HistoryTest::boundLeavesRoomForWhatIsHeldBeside()
{
    QFETCH(qsizetype, beside);
    const qsizetype bound = qsizetype(3) << 20;
    Sheet sheet({640, 360}, bound);
    BoardHistory &history = sheet.history;
    qsizetype held = 0;
    history.setHeldBeside([&held] { return held; });
    std::vector<QImage> pictures{sheet.canvas.image().copy()};
    for (int i = 0; i < 30; ++i) {
        if (i == 10)
            held = beside;
        sheet.stroke(i);
        pictures.push_back(sheet.canvas.image().copy());
        QVERIFY2(history.bytes() + held <= bound,
                 qPrintable(QStringLiteral("stroke %1: %2 bytes and %3 beside").arg(i).arg(history.bytes()).arg(held)));
    }
    // What is left to take back comes back exactly.
    QVERIFY(history.steps() >= 1);
    for (std::size_t at = pictures.size() - 1; history.canUndo(); --at) {
        history.undo();
        QCOMPARE(sheet.canvas.image(), pictures[at - 1]);
    }
}

void HistoryTest::gestureLargerThanBound()
{
    // Every tile of the sheet is 900 KiB of saved pixels; the bound is less.
    Sheet sheet({640, 360}, qsizetype(512) << 10);
    BoardHistory &history = sheet.history;
    sheet.canvas.line(300, 300, 3000, 600, Pen{255, 4, PenMode::Copy});
    history.endStep();
    QCOMPARE(history.steps(), 1);
    sheet.hatch(4, 16711680);
    // It could not be kept, and what was older went with it: taking that
    // back now would cover the hatching with what lay beneath the older.
    QVERIFY2(history.bytes() <= history.maxBytes(), qPrintable(QString::number(history.bytes())));
    QCOMPARE(history.steps(), 0);
    QVERIFY(!history.canUndo());
    const QImage hatched = sheet.canvas.image().copy();
    QVERIFY(history.undo().isEmpty());
    QCOMPARE(sheet.canvas.image(), hatched);
    // The next figure is a step again.
    sheet.canvas.line(600, 900, 6000, 1200, Pen{65280, 4, PenMode::Copy});
    history.endStep();
    QCOMPARE(history.steps(), 1);
    history.undo();
    QCOMPARE(sheet.canvas.image(), hatched);
}

void HistoryTest::boundSharedByHistories_data()
{
    // Strokes on two sheets of one budget, a letter each (a or b), and what
    // sheet a holds beside its history from the start.
    QTest::addColumn<QString>("script");
    QTest::addColumn<qsizetype>("besideA");
    const QString a = QString(20, QLatin1Char('a')), b = QString(20, QLatin1Char('b'));
    QTest::newRow("a, then b") << a + b << qsizetype(0);
    QTest::newRow("b, then a") << b + a << qsizetype(0);
    QTest::newRow("taking turns") << QStringLiteral("ab").repeated(20) << qsizetype(0);
    QTest::newRow("a few a among many b") << b + QStringLiteral("aaa") + b << qsizetype(0);
    QTest::newRow("a, then b, a third held beside a") << a + b << (qsizetype(1) << 20);
    QTest::newRow("taking turns, a third held beside a") << QStringLiteral("ab").repeated(20) << (qsizetype(1) << 20);
}

void HistoryTest::boundSharedByHistories()
{
    QFETCH(QString, script);
    QFETCH(qsizetype, besideA);
    const qsizetype bound = qsizetype(3) << 20;
    HistoryBudget budget(bound);
    Sheet a({640, 360}, budget), b({640, 360}, budget);
    a.history.setHeldBeside([besideA] { return besideA; });
    QCOMPARE(a.history.maxBytes(), bound);
    QHash<QChar, Sheet *> sheets{{QLatin1Char('a'), &a}, {QLatin1Char('b'), &b}};
    // Each sheet's picture after each of its strokes, the first before any.
    QHash<QChar, std::vector<QImage>> pictures;
    for (const QChar s : {QLatin1Char('a'), QLatin1Char('b')})
        pictures[s].push_back(sheets[s]->canvas.image().copy());
    for (int n = 0; n < script.size(); ++n) {
        Sheet &sheet = *sheets[script[n]];
        sheet.stroke(n);
        pictures[script[n]].push_back(sheet.canvas.image().copy());
        // Both histories and what is held beside them, within the one bound.
        const qsizetype all = a.history.bytes() + b.history.bytes() + besideA;
        QVERIFY2(all <= bound, qPrintable(QStringLiteral("stroke %1: %2 bytes").arg(n).arg(all)));
        QCOMPARE(budget.bytes(), all);
    }
    // The oldest steps went first, whichever sheet's: those kept are the
    // newest strokes of all.
    const qsizetype steps = a.history.steps() + b.history.steps();
    QCOMPARE(budget.steps(), steps);
    QVERIFY(steps >= 3 && steps < script.size());
    const QString newest = script.right(steps);
    for (const QChar s : {QLatin1Char('a'), QLatin1Char('b')}) {
        BoardHistory &history = sheets[s]->history;
        QCOMPARE(history.steps(), qsizetype(newest.count(s)));
        // Each goes back exactly, as far as it keeps.
        const std::vector<QImage> &its = pictures[s];
        for (std::size_t at = its.size() - 1; history.canUndo(); --at) {
            history.undo();
            QCOMPARE(sheets[s]->canvas.image(), its[at - 1]);
        }
    }
}

void HistoryTest::memoryGoesBack_data()
{
    QTest::addColumn<bool>("newPicture");
    QTest::newRow("a new picture") << true;
    QTest::newRow("what was taken back replaced") << false;
}

void HistoryTest::memoryGoesBack()
{
    QFETCH(bool, newPicture);
    if (residentBytes() < 0)
        QSKIP("the resident memory is not known here");
#if defined(__SANITIZE_ADDRESS__)
    // Its allocator, not the C library's, holds the memory, and keeps what
    // is freed in a quarantine of its own.
    QSKIP("AddressSanitizer's allocator decides what goes back to the system");
#endif
    Sheet sheet({1280, 720}, qsizetype(24) << 20);
    BoardHistory &history = sheet.history;
    // The rest of the program goes on allocating while the board is drawn
    // on, so the history's memory does not lie at the end of the heap.
    std::vector<std::unique_ptr<char[]>> meanwhile;
    for (int i = 0; i < 40; ++i) {
        sheet.hatch(6 + i % 5, (i * 7919) & 0xffffff);
        meanwhile.push_back(std::make_unique<char[]>(4096));
    }
    if (!newPicture)
        while (history.canUndo())
            history.undo();
    const qsizetype held = history.bytes();
    QVERIFY(held > (qsizetype(16) << 20));
    const qsizetype before = residentBytes();
    if (newPicture)
        history.clear();
    else
        sheet.canvas.line(0, 0, 150, 150, Pen{255, 2, PenMode::Copy});
    history.endStep();
    QVERIFY(history.bytes() < (qsizetype(64) << 10));
    // The process gives most of what the history let go back to the system.
    const qsizetype returned = before - residentBytes();
    QVERIFY2(returned > held / 2, qPrintable(QStringLiteral("%1 of %2 bytes").arg(returned).arg(held)));
}

void HistoryTest::stepsCountWithTheHistory_data()
{
    // What the user does, one letter each: c a click with the numbered
    // steps, z Ctrl+Z, y Ctrl+Y, f a freehand stroke (with the pen), k the
    // clear key, e Esc and a new freeze, w W (the white board, or back to
    // the screen), b K (the black board, or back). Then the number each
    // click must place, in order.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<int>>("numbers");
    QTest::newRow("three clicks") << "ccc" << QList<int>{1, 2, 3};
    QTest::newRow("two taken back, a click") << "ccczzc" << QList<int>{1, 2, 3, 2};
    QTest::newRow("taken back, brought again, a click") << "cczyc" << QList<int>{1, 2, 3};
    QTest::newRow("all taken back and brought again") << "cczzyyc" << QList<int>{1, 2, 3};
    QTest::newRow("a stroke between counts nothing") << "cfc" << QList<int>{1, 2};
    QTest::newRow("a stroke after Ctrl+Z drops what it took") << "cczfyc" << QList<int>{1, 2, 2};
    QTest::newRow("a stroke taken back, then a click") << "cfzc" << QList<int>{1, 2};
    QTest::newRow("the clear key starts at 1") << "cckc" << QList<int>{1, 2, 1};
    QTest::newRow("Esc and a new freeze start at 1") << "ccec" << QList<int>{1, 2, 1};
    // Each sheet counts its own.
    QTest::newRow("the white board counts its own") << "ccwcwc" << QList<int>{1, 2, 1, 3};
    QTest::newRow("white, black, white, screen") << "cwccbcwcwc" << QList<int>{1, 1, 2, 1, 3, 2};
    QTest::newRow("taken back on the white board only") << "ccwcczcwc" << QList<int>{1, 2, 1, 2, 2, 3};
    QTest::newRow("Esc on the white board starts at 1") << "cwcec" << QList<int>{1, 1, 1};
}

void HistoryTest::stepsCountWithTheHistory()
{
    QFETCH(QString, script);
    QFETCH(QList<int>, numbers);
    Module1::linewidth = 2;
    key(Qt::Key_N, Qt::NoModifier);
    QCOMPARE(m_form->board().tool(), Tool::Steps);
    int clicks = 0;
    for (const QChar step : script) {
        switch (step.unicode()) {
        case 'c': {
            // Apart from each other and from the stroke.
            const QPoint at(60 + 70 * (clicks % 8), 200 + 60 * (clicks / 8));
            const QImage before = snapshot();
            QTest::mouseClick(m_form.get(), Qt::LeftButton, {}, at);
            // Exactly the marker of that number, drawn on what was there.
            Canvas expected;
            expected.setTwipsPerPixel(m_form->board().canvas().twipsPerPixelX(),
                                      m_form->board().canvas().twipsPerPixelY());
            expected.image() = before;
            expected.marker(float(at.x()) * expected.twipsPerPixelX(), float(at.y()) * expected.twipsPerPixelY(),
                            numbers.value(clicks),
                            Pen{penColorOn(m_form->board().beneath(), Module1::linecolor), 2, PenMode::Copy});
            QVERIFY2(board() == expected.image(),
                     qPrintable(QString("click %1 did not place the number %2").arg(clicks + 1).arg(numbers.value(clicks))));
            ++clicks;
            break;
        }
        case 'z': key(Qt::Key_Z); break;
        case 'y': key(Qt::Key_Y); break;
        case 'f':
            key(Qt::Key_N, Qt::NoModifier);
            drag({Qt::NoModifier, {40, 60}, {500, 120}});
            key(Qt::Key_N, Qt::NoModifier);
            break;
        case 'k': m_form->KeyDown(192); break;
        case 'w': key(Qt::Key_W, Qt::NoModifier); break;
        case 'b': key(Qt::Key_K, Qt::NoModifier); break;
        case 'e':
            m_form->KeyDown(27);
            QVERIFY(TestSupport::freezeBoard(*m_form));
            break;
        }
    }
    QCOMPARE(clicks, numbers.size());
}

void HistoryTest::stepsGoneFromTheHistoryStillCount()
{
    // Pushed out of a small history by large strokes, a marker stays on the
    // board for good: it still counts, and taking everything back leaves it.
    Sheet sheet(QSize(512, 256), qsizetype(1) << 20);
    const Pen pen{255, 2, PenMode::Copy};
    for (int i = 0; i < 2; ++i) {
        sheet.canvas.marker(float(40 + 60 * i) * 15, 40 * 15, i + 1, pen);
        sheet.history.markerPainted();
        sheet.history.endStep();
    }
    QCOMPARE(sheet.history.markers(), 2);
    constexpr int kStrokes = 30;
    for (int n = 0; n < kStrokes; ++n)
        sheet.stroke(n);
    // The oldest steps went first: both markers' among them.
    QVERIFY2(sheet.history.steps() <= kStrokes, qPrintable(QString("%1 steps kept").arg(sheet.history.steps())));
    QCOMPARE(sheet.history.markers(), 2);
    while (sheet.history.canUndo())
        sheet.history.undo();
    QCOMPARE(sheet.history.markers(), 2);
}

QTEST_MAIN(HistoryTest)
#include "tst_history.moc"
