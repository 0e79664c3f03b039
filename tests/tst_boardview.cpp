// The view over the board: where a board pixel shows at a zoom level and
// back, the source pixel each screen pixel shows, the view's edges, and the
// spotlight and the laser leaving the board's image as it was.

#include "draw/boardview.h"

#include <QPainter>
#include <QTest>

#include <cmath>

namespace {

// A picture whose every pixel has a colour of its own.
QImage uniquePicture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x & 0xff, y & 0xff, ((x >> 8) << 4) | (y >> 8)));
    return image;
}

const QSize kScreen(1920, 1080);

} // namespace

class tst_BoardView : public QObject
{
    Q_OBJECT
private slots:
    void pointStaysUnderPointer_data();
    void pointStaysUnderPointer();
    void wholeLevelsShowBlocks_data();
    void wholeLevelsShowBlocks();
    void screenRectShowsExactlyTheBoardRect_data();
    void screenRectShowsExactlyTheBoardRect();
    void renderShowsSourcePixels_data();
    void renderShowsSourcePixels();
    void animationDoublesInAboutSevenTicks();
    void overlaysLeaveTheBoardAsItWas_data();
    void overlaysLeaveTheBoardAsItWas();
    void layerShowsWhereItsBoardPixelsShow_data();
    void layerShowsWhereItsBoardPixelsShow();
    void keptImageIsRenderedWhole_data();
    void keptImageIsRenderedWhole();
};

void tst_BoardView::pointStaysUnderPointer_data()
{
    QTest::addColumn<double>("level");
    QTest::addColumn<QPointF>("pointer");
    QTest::newRow("2x, middle") << 2.0 << QPointF(960, 540);
    QTest::newRow("2x, near the top-left") << 2.0 << QPointF(3, 5);
    QTest::newRow("8x, off centre") << 8.0 << QPointF(1234.5, 321.25);
    QTest::newRow("8x, bottom-right corner") << 8.0 << QPointF(1919, 1079);
    QTest::newRow("32x, left edge") << 32.0 << QPointF(0, 700);
    QTest::newRow("32x, right edge") << 32.0 << QPointF(1919.9, 10);
    QTest::newRow("1.5x, animating") << 1.5 << QPointF(500, 900);
}

void tst_BoardView::pointStaysUnderPointer()
{
    QFETCH(double, level);
    QFETCH(QPointF, pointer);
    // The view follows the pointer: the board point under it is the one it
    // was over unzoomed, within half a screen pixel.
    BoardView view;
    view.setBoard(kScreen, 1);
    view.pointerAt(pointer);
    view.setLevel(level);
    const ViewTransform &t = view.transform();
    QCOMPARE(t.level, level);
    const QPointF under = t.toBoard(pointer);
    QVERIFY2(std::abs(under.x() - pointer.x()) <= 0.5 / level + 1e-9 && std::abs(under.y() - pointer.y()) <= 0.5 / level + 1e-9,
             qPrintable(QStringLiteral("under the pointer: %1,%2").arg(under.x()).arg(under.y())));
    // Back and forth agree.
    QCOMPARE(t.toScreen(under), pointer);
    // Nothing beyond the board's edges shows.
    const QPointF first = t.toBoard(QPointF(0, 0)), end = t.toBoard(QPointF(kScreen.width(), kScreen.height()));
    QVERIFY(first.x() >= 0 && first.y() >= 0);
    QVERIFY(end.x() <= kScreen.width() + 1e-9 && end.y() <= kScreen.height() + 1e-9);
    // The shown area is the screen's divided by the level.
    QCOMPARE(end.x() - first.x(), kScreen.width() / level);
}

void tst_BoardView::wholeLevelsShowBlocks_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QPointF>("pointer");
    QTest::newRow("2x") << 2 << QPointF(701, 333);
    QTest::newRow("4x at the corner") << 4 << QPointF(0, 0);
    QTest::newRow("8x") << 8 << QPointF(1000.7, 77.3);
    QTest::newRow("32x at the far corner") << 32 << QPointF(1919, 1079);
}

void tst_BoardView::wholeLevelsShowBlocks()
{
    QFETCH(int, level);
    QFETCH(QPointF, pointer);
    const ViewTransform t = ViewTransform::around(kScreen, level, pointer, pointer);
    // Along a row and a column, each board pixel shows on `level`
    // neighbouring screen pixels, and the next one follows: blocks of
    // level x level, aligned on the screen's pixels, whole ones apart from
    // those cut by the screen's edges.
    const auto runs = [&](auto source, int length) {
        QList<int> lengths;
        int run = 1;
        for (int s = 1; s < length; ++s) {
            const int a = source(s - 1), b = source(s);
            if (b == a) {
                ++run;
                continue;
            }
            if (b != a + 1)
                return QList<int>{-1};
            lengths.append(run);
            run = 1;
        }
        lengths.append(run);
        return lengths;
    };
    const QList<int> columns = runs([&](int s) { return t.sourceX(s); }, kScreen.width());
    const QList<int> rows = runs([&](int s) { return t.sourceY(s); }, kScreen.height());
    for (const QList<int> &lengths : {columns, rows}) {
        QVERIFY(lengths.size() >= 2);
        for (int i = 1; i + 1 < lengths.size(); ++i)
            QCOMPARE(lengths[i], level);
        QVERIFY(lengths.first() >= 1 && lengths.first() <= level);
        QVERIFY(lengths.last() >= 1 && lengths.last() <= level);
    }
}

void tst_BoardView::screenRectShowsExactlyTheBoardRect_data()
{
    QTest::addColumn<double>("level");
    QTest::addColumn<QPointF>("pointer");
    QTest::addColumn<QRect>("board");
    QTest::newRow("1x") << 1.0 << QPointF(100, 100) << QRect(10, 20, 30, 40);
    QTest::newRow("2x") << 2.0 << QPointF(960, 540) << QRect(900, 500, 17, 9);
    QTest::newRow("8x, one pixel") << 8.0 << QPointF(400, 300) << QRect(400, 300, 1, 1);
    QTest::newRow("1.7x") << 1.7 << QPointF(300, 800) << QRect(250, 760, 100, 50);
    QTest::newRow("32x, partly off the screen") << 32.0 << QPointF(1000, 500) << QRect(990, 495, 40, 20);
    QTest::newRow("8x, off the screen") << 8.0 << QPointF(100, 100) << QRect(1500, 900, 10, 10);
}

void tst_BoardView::screenRectShowsExactlyTheBoardRect()
{
    QFETCH(double, level);
    QFETCH(QPointF, pointer);
    QFETCH(QRect, board);
    const ViewTransform t = ViewTransform::around(kScreen, level, pointer, pointer);
    const QRect screen = t.screenRect(board);
    // Every screen pixel shows a pixel of `board` exactly when it lies in
    // the rectangle: checked on a frame round it.
    const QRect frame = (screen.isEmpty() ? QRect(t.toScreen(board.topLeft()).toPoint(), QSize(1, 1)) : screen)
                            .adjusted(-3, -3, 3, 3) &
                        QRect(QPoint(0, 0), kScreen);
    for (int y = frame.top(); y <= frame.bottom(); ++y)
        for (int x = frame.left(); x <= frame.right(); ++x) {
            const bool shows = board.contains(t.sourcePixel(QPoint(x, y)));
            if (shows != screen.contains(QPoint(x, y)))
                QFAIL(qPrintable(QStringLiteral("screen pixel %1,%2 shows %3,%4").arg(x).arg(y)
                                     .arg(t.sourceX(x)).arg(t.sourceY(y))));
        }
}

void tst_BoardView::renderShowsSourcePixels_data()
{
    QTest::addColumn<double>("level");
    QTest::addColumn<QPointF>("pointer");
    QTest::newRow("1x") << 1.0 << QPointF(50, 60);
    QTest::newRow("2x") << 2.0 << QPointF(321, 123);
    QTest::newRow("8x") << 8.0 << QPointF(600, 400);
    QTest::newRow("32x at the corner") << 32.0 << QPointF(639, 479);
}

void tst_BoardView::renderShowsSourcePixels()
{
    QFETCH(double, level);
    QFETCH(QPointF, pointer);
    const QSize size(640, 480);
    const QImage board = uniquePicture(size);
    const QImage before = board.copy();
    BoardView view;
    view.setBoard(size, 1);
    view.pointerAt(pointer);
    view.setLevel(level);
    view.render(board, view.everything(), 0);
    const QImage &shown = view.image();
    QCOMPARE(shown.size(), size);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const QPoint src = view.transform().sourcePixel(QPoint(x, y));
            if (shown.pixel(x, y) != board.pixel(src))
                QFAIL(qPrintable(QStringLiteral("%1,%2 does not show %3,%4").arg(x).arg(y).arg(src.x()).arg(src.y())));
        }
    // A part drawn again after the board changed shows the change there.
    QImage changed = board.copy();
    changed.setPixel(pointer.toPoint(), qRgb(1, 2, 3));
    view.render(changed, view.screenOf(QRect(pointer.toPoint(), QSize(1, 1))), 0);
    const QRect there = view.transform().screenRect(QRect(pointer.toPoint(), QSize(1, 1)));
    QVERIFY(!there.isEmpty());
    QCOMPARE(QColor(view.image().pixel(there.topLeft())), QColor(qRgb(1, 2, 3)));
    QCOMPARE(QColor(view.image().pixel(there.bottomRight())), QColor(qRgb(1, 2, 3)));
    QCOMPARE(board, before);
}

void tst_BoardView::animationDoublesInAboutSevenTicks()
{
    // 1.1x a tick: 1x to 2x in 8 ticks (1.1^7 < 2 <= 1.1^8), then it stays;
    // and back down alike.
    BoardView view;
    view.setBoard(kScreen, 1);
    view.zoomIn();
    QCOMPARE(view.target(), 2.0);
    int ticks = 0;
    double last = view.level();
    while (view.level() != view.target() && ticks < 100) {
        view.tick(ticks * 20);
        QVERIFY(view.level() > last);
        QVERIFY(view.level() <= 2.0);
        last = view.level();
        ++ticks;
    }
    QCOMPARE(ticks, int(std::ceil(std::log(2.0) / std::log(BoardView::kStep))));
    for (int i = 0; i < 6; ++i)
        view.zoomIn();
    QCOMPARE(view.target(), BoardView::kMaxLevel);
    view.setLevel(4);
    view.zoomOut();
    QCOMPARE(view.target(), 2.0);
    while (view.level() != view.target() && ticks < 200)
        view.tick(++ticks * 20);
    QCOMPARE(view.level(), 2.0);
}

void tst_BoardView::overlaysLeaveTheBoardAsItWas_data()
{
    QTest::addColumn<bool>("spotlight");
    QTest::addColumn<double>("level");
    QTest::newRow("spotlight") << true << 1.0;
    QTest::newRow("laser") << false << 1.0;
    QTest::newRow("laser at 4x") << false << 4.0;
}

void tst_BoardView::overlaysLeaveTheBoardAsItWas()
{
    QFETCH(bool, spotlight);
    QFETCH(double, level);
    const QSize size(640, 480);
    const QImage board = uniquePicture(size);
    const QImage before = board.copy();
    BoardView view;
    view.setBoard(size, 1);
    view.pointerAt(QPointF(300, 200));
    view.setLevel(level);
    qint64 now = 1000;
    if (spotlight) {
        view.setSpotlight(true);
        view.render(board, view.everything(), now);
        // Lit inside the circle, dimmed outside it.
        const QPoint inside(300, 200 + BoardView::kSpotDefault / 2), outside(300 + BoardView::kSpotDefault + 10, 200);
        QCOMPARE(view.image().pixel(inside), board.pixel(inside));
        QVERIFY(qRed(view.image().pixel(outside)) < qRed(board.pixel(outside))
                || qGreen(view.image().pixel(outside)) < qGreen(board.pixel(outside)));
        view.setSpotlight(false);
    } else {
        view.setLaser(true);
        view.laserPress(QPointF(100, 100), now);
        for (int i = 1; i <= 20; ++i)
            view.laserMove(QPointF(100 + 10 * i, 100 + 5 * i), now += 16);
        view.laserRelease(QPointF(300, 200), now += 16);
        view.render(board, view.takeChanged(), now);
        // The ink shows on the view.
        int inked = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                inked += view.image().pixel(x, y) != board.pixel(view.transform().sourcePixel(QPoint(x, y)));
        QVERIFY(inked > 20 * 10 * BoardView::kInkWidth);
        view.setLaser(false);
        // It fades out in about 1.5 s.
        QVERIFY(view.animating(now));
        for (int i = 0; i < 100 && view.animating(now); ++i) {
            now += 20;
            view.tick(now);
            view.render(board, view.takeChanged(), now);
        }
        QVERIFY(!view.animating(now));
        QVERIFY(now - 1000 <= BoardView::kFadeMs + 400);
    }
    view.render(board, view.takeChanged(), now);
    // What shows is the board again, zoomed as it was; the board never changed.
    QCOMPARE(board, before);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            if (view.image().pixel(x, y) != board.pixel(view.transform().sourcePixel(QPoint(x, y))))
                QFAIL(qPrintable(QStringLiteral("left on the view at %1,%2").arg(x).arg(y)));
    view.setLevel(1);
    QVERIFY(!view.active());
}

void tst_BoardView::layerShowsWhereItsBoardPixelsShow_data()
{
    QTest::addColumn<double>("level");
    QTest::addColumn<QPointF>("pointer");
    QTest::addColumn<QRect>("note");         // what the layer covers, board pixels
    QTest::addColumn<bool>("smoothed");      // between whole levels: the board's pixels blend
    QTest::addColumn<bool>("spotlight");
    QTest::newRow("1x, lit") << 1.0 << QPointF(300, 200) << QRect(260, 180, 40, 12) << false << true;
    QTest::newRow("2x") << 2.0 << QPointF(300, 200) << QRect(310, 205, 30, 9) << false << false;
    QTest::newRow("2x, the note away from the pointer") << 2.0 << QPointF(100, 100) << QRect(150, 120, 30, 9)
                                                        << false << false;
    QTest::newRow("8x") << 8.0 << QPointF(500, 300) << QRect(498, 296, 9, 5) << false << false;
    QTest::newRow("8x, cut by the screen's edge") << 8.0 << QPointF(630, 470) << QRect(625, 465, 20, 20) << false
                                                  << false;
    QTest::newRow("1.5x, animating") << 1.5 << QPointF(320, 240) << QRect(300, 230, 50, 14) << true << false;
    QTest::newRow("4x, lit") << 4.0 << QPointF(320, 240) << QRect(318, 236, 12, 6) << false << true;
}

void tst_BoardView::layerShowsWhereItsBoardPixelsShow()
{
    QFETCH(double, level);
    QFETCH(QPointF, pointer);
    QFETCH(QRect, note);
    QFETCH(bool, smoothed);
    QFETCH(bool, spotlight);
    const QSize size(640, 480);
    const QImage board = uniquePicture(size);
    const QImage before = board.copy();
    const QRgb ink = qRgb(0, 0, 0);
    BoardView view;
    view.setLayer([&](QPainter &p, const QRect &) { p.fillRect(note, QColor(ink)); });
    view.setBoard(size, 1);
    view.pointerAt(pointer);
    view.setLevel(level);
    view.setSpotlight(spotlight);
    view.render(board, view.everything(), 0);
    const ViewTransform &t = view.transform();
    // A screen pixel whose centre shows a board point well inside the note
    // is the note's; one well outside it shows the board (dimmed where the
    // spotlight does not reach); the note's edges may go either way.
    const double margin = 1.0 / level;
    const QRectF inside = QRectF(note).adjusted(margin, margin, -margin, -margin);
    const QRectF beside = QRectF(note).adjusted(-1 - margin, -1 - margin, 1 + margin, 1 + margin);
    const double radius = BoardView::kSpotDefault;
    int noted = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const QPointF at = t.toBoard(QPointF(x + 0.5, y + 0.5));
            const QRgb shown = view.image().pixel(x, y);
            const bool lit = !spotlight || QLineF(QPointF(x + 0.5, y + 0.5), pointer).length() < radius - 1;
            if (inside.contains(at) && lit) {
                if (shown != ink)
                    QFAIL(qPrintable(QStringLiteral("%1,%2 does not show the note").arg(x).arg(y)));
                ++noted;
            } else if (!beside.contains(at) && !smoothed && lit && shown != board.pixel(t.sourcePixel(QPoint(x, y)))) {
                QFAIL(qPrintable(QStringLiteral("%1,%2 does not show the board").arg(x).arg(y)));
            }
        }
    QVERIFY(noted > 0);
    // Only what the view shows: the board's image never has the note.
    QCOMPARE(board, before);
}

void tst_BoardView::keptImageIsRenderedWhole_data()
{
    QTest::addColumn<bool>("madeAhead"); // made before its first use, else kept after a zoom
    QTest::newRow("made ahead") << true;
    QTest::newRow("kept after a zoom") << false;
}

void tst_BoardView::keptImageIsRenderedWhole()
{
    QFETCH(bool, madeAhead);
    const QSize size(640, 480);
    int allocations = 0;
    BoardView view;
    view.setAllocator([&](QSize px) {
        ++allocations;
        return QImage(px, QImage::Format_RGB32);
    });
    view.setBoard(size, 1);
    view.pointerAt(QPointF(200, 100));
    if (madeAhead) {
        view.prepareImage();
        int pieces = 0;
        while (view.touchImage(4096 * 10) && pieces < 10000)
            ++pieces;
        QVERIFY(pieces > 0 && pieces < 10000);
    } else {
        view.setLevel(2);
        view.render(uniquePicture(size), view.everything(), 0);
        view.setLevel(1);
        view.drop(true);
    }
    QVERIFY(view.hasImage());
    QCOMPARE(allocations, 1);
    // The next zoom shows the board as it is then, all of it, though only
    // a corner was asked for, and in the memory already made.
    QImage board = uniquePicture(size);
    board.fill(qRgb(9, 99, 199));
    view.setLevel(4);
    view.takeChanged();
    view.render(board, QRegion(0, 0, 8, 8), 0);
    QCOMPARE(allocations, 1);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            if (view.image().pixel(x, y) != qRgb(9, 99, 199))
                QFAIL(qPrintable(QStringLiteral("%1,%2 shows what the image held before").arg(x).arg(y)));
    // Let go, the next use makes it anew.
    view.drop();
    QVERIFY(!view.hasImage());
    view.render(board, view.everything(), 0);
    QCOMPARE(allocations, 2);
}

QTEST_MAIN(tst_BoardView)
#include "tst_boardview.moc"
