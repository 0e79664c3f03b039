// Text notes on the full-screen board, typed with real key events: the note
// shows at the press point in black over the board, the editor goes away,
// and strokes drawn later pass beneath the note.
#include "boardsession.h"

#include <QTest>

using namespace xh;

class NotesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void typedNoteLiesAboveStrokes();
    void enterOnEmptyEditorPlacesNothing();

private:
    bool openBoard(BoardSession &s, QString *why);
};

void NotesTest::initTestCase()
{
    const QString missing = prepareRun();
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

bool NotesTest::openBoard(BoardSession &s, QString *why)
{
    return s.launch(QStringLiteral(VELLICOR_EXE), why) && s.openBoard(why);
}

void NotesTest::typedNoteLiesAboveStrokes()
{
    BoardSession s;
    QString why;
    E2E_VERIFY(openBoard(s, &why), why);

    // Away from the picture's black grid lines, so black means the note.
    const QPoint at(330, 205);
    E2E_VERIFY(s.openNoteEditor(at, &why), why);
    QVERIFY(s.server.typeText(QStringLiteral("Hi")));
    s.server.keyTap(XvfbServer::keysym("Return"));

    const QRect room(at, noteRoom);
    QImage noted;
    int blackPixels = 0;
    QString problem;
    const bool placed = waitUntil([&] {
        noted = s.server.grabScreen();
        problem = checkBlackText(noted, s.background, room, &blackPixels);
        return problem.isEmpty() && blackPixels >= 8;
    });
    E2E_VERIFY(placed,
               QStringLiteral("no note of black letters at %1,%2 (%3 black pixels): %4\n")
                       .arg(at.x())
                       .arg(at.y())
                       .arg(blackPixels)
                       .arg(problem)
                   + s.evidence(noted, s.background, QStringLiteral("note")));

    // Draw across the two rows of the note with the most black pixels: the
    // 2-pixel pen along y covers rows y - 1 and y.
    const auto blackInRow = [&](int y) {
        int n = 0;
        for (int x = room.left(); x <= room.right(); ++x)
            n += (noted.pixel(x, y) & 0xffffff) == black && (s.background.pixel(x, y) & 0xffffff) != black;
        return n;
    };
    int row = room.top(), best = -1;
    for (int y = room.top(); y < room.bottom(); ++y) {
        const int n = blackInRow(y) + blackInRow(y + 1);
        if (n > best) {
            best = n;
            row = y;
        }
    }
    const QPoint from(at.x() - 40, row + 1), to(at.x() + noteRoom.width() + 40, row + 1);
    s.server.drag(from, to, 20);

    // Where the stroke runs over a letter, the letter stays on top; the
    // letters' smoothed edges blend with whatever lies beneath and are not
    // checked; everywhere else the stroke is red as usual.
    const auto band = strokeBand({QLineF(from, to)}, 0.6, 1.5);
    const auto classify = [&](QPointF c) {
        const int x = int(c.x()), y = int(c.y());
        const QRgb note = noted.pixel(x, y) & 0xffffff;
        const bool letter = note != (s.background.pixel(x, y) & 0xffffff);
        const Expect e = band(c);
        if (!letter)
            return e;
        if (note != black)
            return Expect::Any;
        return Expect::Base; // still black
    };
    int covered = 0;
    for (int y = room.top(); y <= room.bottom(); ++y)
        for (int x = room.left(); x <= room.right(); ++x)
            covered += band(QPointF(x + 0.5, y + 0.5)) == Expect::Paint && (noted.pixel(x, y) & 0xffffff) == black
                && (s.background.pixel(x, y) & 0xffffff) != black;
    const QString after = s.waitForScreen(noted, classify, solid(red), QStringLiteral("note-stroke"));
    E2E_VERIFY(after.isEmpty(), QStringLiteral("the stroke across the note: ") + after);
    E2E_VERIFY(covered >= 2, QStringLiteral("the stroke crossed only %1 black pixels of the note").arg(covered));
    E2E_VERIFY(s.program.isRunning(), s.state());
}

void NotesTest::enterOnEmptyEditorPlacesNothing()
{
    BoardSession s;
    QString why;
    E2E_VERIFY(openBoard(s, &why), why);

    const QPoint at(520, 330);
    E2E_VERIFY(s.openNoteEditor(at, &why), why);
    s.server.keyTap(XvfbServer::keysym("Return"));

    // The editor goes and nothing is left in its place.
    QImage screen;
    if (!waitUntil([&] { return imagesEqual(screen = s.server.grabScreen(), s.background); }))
        QFAIL(qPrintable(QStringLiteral("after Enter on the empty editor %1 pixels differ from the board; ")
                             .arg(countDifferences(screen, s.background))
                         + s.evidence(screen, s.background, QStringLiteral("note-empty"))));
    E2E_VERIFY(s.program.isRunning(), s.state());
}

QTEST_GUILESS_MAIN(NotesTest)
#include "tst_e2e_notes.moc"
