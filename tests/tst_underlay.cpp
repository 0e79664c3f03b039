// What lies beneath the ink: the tiles of the picture kept the first time
// ink is about to cover them, given back span by span or all at once; a
// board of one colour that keeps nothing; a new picture that starts anew;
// memory that grows with what the ink covers, not with the board.

#include "draw/underlay.h"

#include <QtTest>

#include <set>

namespace {

QRgb pattern(int x, int y)
{
    return qRgb((x * 7) & 0xff, (y * 5) & 0xff, (x + y * 3) & 0xff);
}

QImage patterned(QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, pattern(x, y));
    return img;
}

// The pattern on the left, one colour from x = 50 on: tiles of one colour
// beside others.
QImage halfPlain(QSize size)
{
    QImage img = patterned(size);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 50; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(9, 99, 199));
    return img;
}

// Ink everywhere: what the eraser must not leave.
void scribble(QImage &img, QRgb colour)
{
    img.fill(colour);
}

using Tile = std::pair<int, int>;

// The tiles that hold some pixel of `region` within an image of `size`.
std::set<Tile> tilesOf(const QRegion &region, QSize size)
{
    std::set<Tile> tiles;
    for (const QRect &r : region & QRect(QPoint(0, 0), size))
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                tiles.insert({x / Underlay::kTileWidth, y / Underlay::kTileHeight});
    return tiles;
}

bool inTiles(const std::set<Tile> &tiles, int x, int y)
{
    return tiles.count({x / Underlay::kTileWidth, y / Underlay::kTileHeight}) > 0;
}

} // namespace

class UnderlayTest : public QObject
{
    Q_OBJECT
private slots:
    void keepsEachTileAsItWasFirst_data();
    void keepsEachTileAsItWasFirst();
    void spanGivesBackOnlyWhatIsKept_data();
    void spanGivesBackOnlyWhatIsKept();
    void plainColourKeepsNothing();
    void newPictureStartsAnew_data();
    void newPictureStartsAnew();
    void costsWhatTheInkCovers_data();
    void costsWhatTheInkCovers();
};

void UnderlayTest::keepsEachTileAsItWasFirst_data()
{
    QTest::addColumn<QRegion>("first");
    QTest::addColumn<QRegion>("second");

    // 100 x 37 pixels: the last column and row of tiles are partly outside.
    QTest::newRow("within one tile") << QRegion(40, 10, 5, 4) << QRegion();
    QTest::newRow("across tile edges") << QRegion(30, 6, 40, 12) << QRegion();
    QTest::newRow("the same twice") << QRegion(30, 6, 40, 12) << QRegion(30, 6, 40, 12);
    QTest::newRow("overlapping") << QRegion(30, 6, 40, 12) << QRegion(50, 12, 30, 20);
    QTest::newRow("over the edges") << QRegion(-20, -5, 45, 12) << QRegion(90, 30, 40, 40);
    QTest::newRow("a band of pieces") << (QRegion(0, 0, 8, 8) + QRegion(8, 8, 8, 8) + QRegion(64, 32, 3, 5))
                                      << QRegion(97, 0, 3, 37);
    QTest::newRow("nothing") << QRegion() << QRegion();
}

void UnderlayTest::keepsEachTileAsItWasFirst()
{
    QFETCH(QRegion, first);
    QFETCH(QRegion, second);

    const QSize size(100, 37);
    QImage img = halfPlain(size);
    const QImage picture = img.copy();
    Underlay under;
    under.reset();
    under.keep(img, first);
    scribble(img, qRgb(0, 0, 255));
    // Kept already where it overlaps the first: the ink there is not what
    // lies beneath.
    under.keep(img, second);
    scribble(img, qRgb(255, 0, 0));
    const QImage inked = img.copy();

    const std::set<Tile> tiles = tilesOf(first, size);
    std::set<Tile> all = tiles;
    for (const Tile &t : tilesOf(second, size))
        all.insert(t);
    QCOMPARE(under.keptTiles(), qsizetype(all.size()));

    QRegion expectedCover;
    for (const Tile &t : all)
        expectedCover += QRect(t.first * Underlay::kTileWidth, t.second * Underlay::kTileHeight, Underlay::kTileWidth,
                               Underlay::kTileHeight) & QRect(QPoint(0, 0), size);
    QVERIFY((under.covered(size) ^ expectedCover).isEmpty());

    under.restoreAll(img);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            QCOMPARE(under.isKept({x, y}), inTiles(all, x, y));
            if (under.holdsAny(img, QRegion(x, y, 1, 1)) != inTiles(all, x, y))
                QFAIL(qPrintable(QStringLiteral("holdsAny is wrong at %1,%2").arg(x).arg(y)));
            const QRgb want = inTiles(tiles, x, y) ? picture.pixel(x, y)
                              : inTiles(all, x, y) ? qRgb(0, 0, 255)
                                                   : inked.pixel(x, y);
            if (img.pixel(x, y) != want)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is not what lay beneath").arg(x).arg(y)));
        }
}

void UnderlayTest::spanGivesBackOnlyWhatIsKept_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("width");

    QTest::newRow("inside one kept tile") << 10 << 35 << 20;
    QTest::newRow("from a kept tile into one not kept") << 10 << 40 << 50;
    QTest::newRow("across the gap between kept tiles") << 20 << 0 << 100;
    QTest::newRow("from left of the image") << 20 << -30 << 60;
    QTest::newRow("past the right edge") << 12 << 60 << 200;
    QTest::newRow("the last row") << 36 << 0 << 100;
    QTest::newRow("above the image") << -1 << 0 << 100;
    QTest::newRow("below the image") << 37 << 0 << 100;
    QTest::newRow("no width") << 10 << 40 << 0;
}

void UnderlayTest::spanGivesBackOnlyWhatIsKept()
{
    QFETCH(int, y);
    QFETCH(int, x);
    QFETCH(int, width);

    const QSize size(100, 37);
    QImage img = halfPlain(size);
    const QImage picture = img.copy();
    Underlay under;
    const QRegion kept = QRegion(32, 8, 32, 16) + QRegion(0, 16, 10, 21) + QRegion(96, 0, 4, 37);
    under.keep(img, kept);
    scribble(img, qRgb(10, 200, 30));
    const QImage inked = img.copy();

    under.restoreSpan(img, y, x, width);
    const std::set<Tile> tiles = tilesOf(kept, size);
    for (int py = 0; py < size.height(); ++py)
        for (int px = 0; px < size.width(); ++px) {
            const bool given = py == y && px >= x && px < x + width && inTiles(tiles, px, py);
            if (img.pixel(px, py) != (given ? picture.pixel(px, py) : inked.pixel(px, py)))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(px).arg(py)));
        }
}

void UnderlayTest::plainColourKeepsNothing()
{
    const QSize size(100, 37);
    QImage img = patterned(size);
    Underlay under;
    under.keep(img, QRegion(0, 0, 50, 20));
    QVERIFY(under.keptTiles() > 0);

    const QRgb white = qRgb(255, 255, 255);
    under.resetToColour(white);
    under.keep(img, QRegion(0, 0, 100, 37));
    QCOMPARE(under.keptTiles(), qsizetype(0));
    QCOMPARE(under.bytes(), qsizetype(0));
    QVERIFY(!under.isKept({5, 5}));
    QVERIFY(under.holdsAny(img, QRegion(5, 5, 1, 1)));
    // The colour lies beneath everywhere.
    QVERIFY((under.covered(size) ^ QRegion(0, 0, 100, 37)).isEmpty());
    scribble(img, qRgb(1, 2, 3));
    under.restoreSpan(img, 4, 90, 30);
    for (int x = 0; x < size.width(); ++x)
        QCOMPARE(img.pixel(x, 4), x >= 90 ? white : qRgb(1, 2, 3));
    QCOMPARE(img.pixel(95, 5), qRgb(1, 2, 3));
    under.restoreAll(img);
    QImage all(size, QImage::Format_RGB32);
    all.fill(white);
    QCOMPARE(img, all);
}

void UnderlayTest::newPictureStartsAnew_data()
{
    QTest::addColumn<bool>("resized"); // else reset()
    QTest::newRow("reset") << false;
    QTest::newRow("an image of another size") << true;
}

void UnderlayTest::newPictureStartsAnew()
{
    QFETCH(bool, resized);

    QImage img = patterned({100, 37});
    Underlay under;
    under.keep(img, QRegion(0, 0, 100, 37));
    QCOMPARE(under.keptTiles(), qsizetype(4 * 5));
    // The new picture, and ink over part of it.
    if (resized)
        img = QImage(120, 40, QImage::Format_RGB32);
    else
        under.reset();
    img.fill(qRgb(0, 128, 0));
    const QImage picture = img.copy();
    if (!resized) {
        QCOMPARE(under.keptTiles(), qsizetype(0));
        QCOMPARE(under.bytes(), qsizetype(0));
    }
    // Nothing of the old picture comes back, there or anywhere.
    scribble(img, qRgb(200, 0, 0));
    const QImage inked = img.copy();
    QVERIFY(!under.holdsAny(img, QRegion(0, 0, img.width(), img.height())));
    under.restoreAll(img);
    QCOMPARE(img, inked);
    under.restoreSpan(img, 3, 0, img.width());
    QCOMPARE(img, inked);
    // What the new picture had is kept from now on.
    img = picture.copy();
    under.keep(img, QRegion(70, 32, 10, 5));
    QCOMPARE(under.keptTiles(), qsizetype(1));
    scribble(img, qRgb(200, 0, 0));
    under.restoreAll(img);
    const QRect tile(64, 32, 32, img.height() - 32);
    QCOMPARE(img.copy(tile), picture.copy(tile));
    QCOMPARE(img.pixel(63, 32), qRgb(200, 0, 0));
    QCOMPARE(img.pixel(96, 32), qRgb(200, 0, 0));
}

void UnderlayTest::costsWhatTheInkCovers_data()
{
    QTest::addColumn<QList<QLine>>("strokes"); // 6-pixel bands along each
    QTest::addColumn<bool>("plain");           // a picture of one colour, else one that differs from pixel to pixel
    const QList<QLine> none;
    QList<QLine> rows;
    for (int y = 0; y < 2160; y += 6)
        rows.append(QLine(0, y, 3839, y));
    for (bool plain : {false, true}) {
        const char *picture = plain ? "one colour" : "a pattern";
        QTest::addRow("no ink on %s", picture) << none << plain;
        QTest::addRow("a stroke across %s", picture) << QList<QLine>{{0, 1000, 3839, 1000}} << plain;
        QTest::addRow("a diagonal on %s", picture) << QList<QLine>{{0, 0, 3839, 2159}} << plain;
        QTest::addRow("ink over all of %s", picture) << rows << plain;
    }
}

void UnderlayTest::costsWhatTheInkCovers()
{
    QFETCH(QList<QLine>, strokes);
    QFETCH(bool, plain);

    const QSize size(3840, 2160);
    QImage img(size, QImage::Format_RGB32);
    if (plain) {
        img.fill(Qt::darkCyan);
    } else {
        for (int y = 0; y < size.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(img.scanLine(y));
            for (int x = 0; x < size.width(); ++x)
                row[x] = pattern(x, y);
        }
    }
    Underlay under;
    QRegion ink;
    for (const QLine &l : strokes) {
        // The band of rows a stroke covers, as a pen's region would be.
        QRegion band;
        const int steps = qMax(1, qAbs(l.dy()) / 8);
        for (int i = 0; i < steps; ++i) {
            const int x0 = l.x1() + l.dx() * i / steps, x1 = l.x1() + l.dx() * (i + 1) / steps;
            const int y0 = l.y1() + l.dy() * i / steps, y1 = l.y1() + l.dy() * (i + 1) / steps;
            band += QRect(QPoint(qMin(x0, x1), qMin(y0, y1)) - QPoint(3, 3), QPoint(qMax(x0, x1), qMax(y0, y1)) + QPoint(3, 3));
        }
        under.keep(img, band);
        ink += band;
    }
    const qsizetype tiles = qsizetype(tilesOf(ink, size).size());
    QCOMPARE(under.keptTiles(), tiles);
    const qsizetype tileBytes = Underlay::kTileWidth * Underlay::kTileHeight * 4;
    const qsizetype blockBytes = Underlay::kBlockTiles * tileBytes;
    const qsizetype grid = qsizetype(size.width() / Underlay::kTileWidth) * (size.height() / Underlay::kTileHeight);
    const qsizetype map = grid * qsizetype(sizeof(int32_t));
    QCOMPARE(under.plainTiles(), plain ? tiles : 0);
    if (plain) {
        // A colour for each tile, and the map.
        QVERIFY2(under.bytes() <= map + 2 * tiles * qsizetype(sizeof(QRgb)),
                 qPrintable(QStringLiteral("%1 bytes for %2 tiles of one colour").arg(under.bytes()).arg(tiles)));
        return;
    }
    // The kept tiles, in whole blocks, and the map of which are kept.
    const qsizetype bound = (tiles + Underlay::kBlockTiles - 1) / Underlay::kBlockTiles * blockBytes + map +
                            (grid / Underlay::kBlockTiles + 1) * 64;
    QVERIFY2(under.bytes() >= tiles * tileBytes, "holds less than the tiles it keeps");
    QVERIFY2(under.bytes() <= bound, qPrintable(QStringLiteral("%1 bytes for %2 tiles").arg(under.bytes()).arg(tiles)));
    // However much ink, never more than one copy of the board and its map.
    QVERIFY(under.bytes() <= qsizetype(size.width()) * size.height() * 4 + grid * qsizetype(sizeof(int32_t)) * 2);
}

QTEST_MAIN(UnderlayTest)
#include "tst_underlay.moc"
