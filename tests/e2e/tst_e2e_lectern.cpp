// At the lectern, with real keys and pointer: figures and notes taken back
// and brought again pixel for pixel, Ctrl+Z inside the note editor, the board
// kept as a PNG and put on the clipboard (read back through the X selection),
// a pictures folder that cannot be written, and the help of F1 under
// openbox, which the next key puts away and no picture kept holds.
#include "boardsession.h"
#include "../missingtool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace xh;

namespace {

// Waits until the screen equals `expected`; returns "" or what differs.
QString waitForPicture(BoardSession &s, const QImage &expected, const QString &name, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    QImage screen;
    for (;;) {
        screen = s.server.grabScreen();
        if (imagesEqual(screen, expected))
            return {};
        if (t.elapsed() > timeoutMs)
            break;
        QTest::qWait(30);
    }
    return QStringLiteral("%1 pixels differ; ").arg(countDifferences(screen, expected))
        + s.evidence(screen, expected, name);
}

// Waits until the screen has changed from `from` and then held still.
QImage waitForChange(BoardSession &s, const QImage &from, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    QImage last = s.server.grabScreen();
    while (imagesEqual(last, from) && t.elapsed() < timeoutMs) {
        QTest::qWait(30);
        last = s.server.grabScreen();
    }
    for (;;) {
        QTest::qWait(100);
        const QImage now = s.server.grabScreen();
        if (imagesEqual(now, last) || t.elapsed() > timeoutMs)
            return now;
        last = now;
    }
}

void drag(XvfbServer &server, QPoint from, QPoint to, const char *modifier)
{
    if (modifier)
        server.keyPress(XvfbServer::keysym(modifier));
    server.moveTo(from);
    server.press(1);
    for (int i = 1; i <= 12; ++i)
        server.moveTo(from + (to - from) * i / 12);
    server.release(1);
    if (modifier)
        server.keyRelease(XvfbServer::keysym(modifier));
}

void ctrl(XvfbServer &server, const char *key, bool shift = false)
{
    server.keyPress(XvfbServer::keysym("Control_L"));
    if (shift)
        server.keyPress(XvfbServer::keysym("Shift_L"));
    server.keyTap(XvfbServer::keysym(key));
    if (shift)
        server.keyRelease(XvfbServer::keysym("Shift_L"));
    server.keyRelease(XvfbServer::keysym("Control_L"));
}

} // namespace

class LecternTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void undoAndRedo();
    void keepAndShare();
    void unwritablePictures();
    void helpIsNeverKept();

private:
    bool open(BoardSession &s, QString *why);
    QTemporaryDir m_home;
};

void LecternTest::initTestCase()
{
    const QString missing = prepareRun();
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    QVERIFY(m_home.isValid());
}

bool LecternTest::open(BoardSession &s, QString *why)
{
    s.environment.insert(QStringLiteral("HOME"), m_home.path());
    s.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/.config"));
    return s.launch(QStringLiteral(VELLICOR_EXE), why) && s.openBoard(why) && s.waitForKeyboard(why);
}

void LecternTest::undoAndRedo()
{
    BoardSession s;
    QString why;
    E2E_VERIFY(open(s, &why), why);

    // Each pen in turn, crossing what is there; then a note.
    struct Pen {
        const char *modifier;
        QPoint from, to;
    };
    const QList<Pen> pens{{nullptr, {100, 100}, {600, 300}},
                          {"Shift_L", {120, 320}, {640, 90}},
                          {"Control_L", {200, 60}, {500, 420}},
                          {"Alt_L", {700, 200}, {250, 220}}};
    QList<QImage> after{s.background};
    for (const Pen &pen : pens) {
        drag(s.server, pen.from, pen.to, pen.modifier);
        after.append(waitForChange(s, after.last()));
        E2E_VERIFY(!imagesEqual(after.last(), after[after.size() - 2]), s.state());
    }
    E2E_VERIFY(s.placeNote({300, 500}, QStringLiteral("text"), &why), why);
    after.append(waitForChange(s, after.last()));

    // Back to the frozen screen, one step at a time, and forward again.
    for (qsizetype i = after.size() - 2; i >= 0; --i) {
        ctrl(s.server, "z");
        const QString problem = waitForPicture(s, after[i], QStringLiteral("undo-%1").arg(i));
        E2E_VERIFY(problem.isEmpty(), QStringLiteral("after undo to step %1: ").arg(i) + problem);
    }
    for (qsizetype i = 1; i < after.size(); ++i) {
        ctrl(s.server, i % 2 ? "y" : "z", i % 2 == 0);
        const QString problem = waitForPicture(s, after[i], QStringLiteral("redo-%1").arg(i));
        E2E_VERIFY(problem.isEmpty(), QStringLiteral("after redo to step %1: ").arg(i) + problem);
    }

    // In the note editor Ctrl+Z is the text's own: the board keeps its note.
    const QImage withNote = after.last();
    E2E_VERIFY(s.openNoteEditor({300, 620}, &why), why);
    s.server.typeText(QStringLiteral("ab"));
    ctrl(s.server, "z");
    s.server.keyTap(XvfbServer::keysym("Return"));
    const QString kept = waitForPicture(s, withNote, QStringLiteral("editor-undo"));
    E2E_VERIFY(kept.isEmpty(), QStringLiteral("after Ctrl+Z in the editor and Enter: ") + kept);
    E2E_VERIFY(s.program.isRunning(), s.state());
}

void LecternTest::keepAndShare()
{
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (xclip.isEmpty())
        SKIP_OR_FAIL_IN_CI(QStringLiteral("xclip is not installed"));
    BoardSession s;
    QString why;
    E2E_VERIFY(open(s, &why), why);
    drag(s.server, {100, 100}, {600, 300}, "Control_L");
    E2E_VERIFY(s.placeNote({300, 500}, QStringLiteral("text"), &why), why);
    const QImage board = waitForChange(s, s.background);

    ctrl(s.server, "s");
    const QDir pictures(m_home.filePath(QStringLiteral("Pictures")));
    QElapsedTimer t;
    t.start();
    QStringList files;
    while ((files = pictures.entryList({QStringLiteral("Vellicor *.png")}, QDir::Files)).isEmpty()
           && t.elapsed() < 10000)
        QTest::qWait(50);
    E2E_VERIFY(files.size() == 1, QStringLiteral("pictures: %1; ").arg(files.join(u',')) + s.state());
    const QImage saved(pictures.filePath(files[0]), "PNG");
    E2E_VERIFY(imagesEqual(saved, board),
               QStringLiteral("the saved picture is not the board; ") + s.evidence(saved, board, QStringLiteral("saved")));
    // The board says where the picture went, in its corner; the file has none of it.
    const QImage noticed = waitForChange(s, board);
    E2E_VERIFY(!imagesEqual(noticed, board), s.state());

    ctrl(s.server, "c");
    s.server.keyTap(XvfbServer::keysym("Escape")); // the picture outlives the board
    QImage copied;
    for (t.restart(); copied.isNull() && t.elapsed() < 10000; QTest::qWait(100)) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), s.server.displayName());
        p.setProcessEnvironment(env);
        p.start(xclip, {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                        QStringLiteral("image/png"), QStringLiteral("-o")});
        if (p.waitForFinished(5000) && p.exitCode() == 0)
            copied.loadFromData(p.readAllStandardOutput(), "PNG");
    }
    E2E_VERIFY(imagesEqual(copied, board),
               QStringLiteral("the clipboard's image/png is not the board; ")
                   + s.evidence(copied.isNull() ? QImage(board.size(), QImage::Format_RGB32) : copied, board,
                                QStringLiteral("clipboard")));
}

void LecternTest::unwritablePictures()
{
    // Where the pictures folder should be there is a file: nothing can be
    // written, and the board says so.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QFile blocker(home.filePath(QStringLiteral("Pictures")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    BoardSession s;
    s.environment.insert(QStringLiteral("HOME"), home.path());
    s.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why) && s.openBoard(&why) && s.waitForKeyboard(&why), why);
    const QStringList before = QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    ctrl(s.server, "s");
    const QImage noticed = waitForChange(s, s.background);
    E2E_VERIFY(!imagesEqual(noticed, s.background), QStringLiteral("no notice; ") + s.state());
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    // The notice goes by itself and the board is as it was.
    const QString gone = waitForPicture(s, s.background, QStringLiteral("notice-gone"), 6000);
    E2E_VERIFY(gone.isEmpty(), QStringLiteral("the notice stays: ") + gone);
    E2E_VERIFY(s.program.isRunning(), s.state());
}

void LecternTest::helpIsNeverKept()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    DesktopSession s({QStringLiteral("openbox"), QStringLiteral("--config-file"),
                      QStringLiteral("/etc/xdg/openbox/rc.xml")});
    s.environment.insert(QStringLiteral("HOME"), home.path());
    s.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    QString why;
    E2E_VERIFY(s.launch(QStringLiteral(VELLICOR_EXE), &why), why);
    E2E_VERIFY(s.openBoardAmong([&] { return s.panels(); }, QStringLiteral("help-board"), &why), why);
    drag(s.server, {100, 100}, {600, 300}, "Control_L");
    const QImage board = waitForChange(s, s.background);

    // F1: the help in the middle of the board, most of its height.
    s.server.keyTap(XvfbServer::keysym("F1"));
    const QImage shown = waitForChange(s, board);
    QRect changed;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if ((shown.pixel(x, y) & 0xffffff) != (board.pixel(x, y) & 0xffffff))
                changed |= QRect(x, y, 1, 1);
    const QRect screen(QPoint(0, 0), shown.size());
    E2E_VERIFY(screen.contains(changed) && (changed.center() - screen.center()).manhattanLength() <= 4
                   && changed.height() > screen.height() / 2 && changed.width() > screen.width() / 3,
               QStringLiteral("the help is at %1,%2 %3x%4; ").arg(changed.x()).arg(changed.y()).arg(changed.width())
                   .arg(changed.height()) + s.evidence(shown, board, QStringLiteral("help-shown")));

    // The next key puts it away and keeps nothing; the one after keeps the
    // board as it is beneath.
    ctrl(s.server, "s");
    const QString away = waitForPicture(s, board, QStringLiteral("help-away"));
    E2E_VERIFY(away.isEmpty(), QStringLiteral("after Ctrl+S: ") + away);
    s.server.keyTap(XvfbServer::keysym("F1"));
    waitForChange(s, board);
    s.server.keyTap(XvfbServer::keysym("Escape"));
    const QString awayAgain = waitForPicture(s, board, QStringLiteral("help-away-again"));
    E2E_VERIFY(awayAgain.isEmpty(), QStringLiteral("after Esc: ") + awayAgain);
    ctrl(s.server, "s");
    const QDir pictures(home.filePath(QStringLiteral("Pictures")));
    QElapsedTimer t;
    t.start();
    QStringList files;
    while ((files = pictures.entryList({QStringLiteral("Vellicor *.png")}, QDir::Files)).isEmpty()
           && t.elapsed() < 10000)
        QTest::qWait(50);
    E2E_VERIFY(files.size() == 1, QStringLiteral("pictures: %1; ").arg(files.join(u',')) + s.state());
    const QImage saved(pictures.filePath(files[0]), "PNG");
    E2E_VERIFY(imagesEqual(saved, board),
               QStringLiteral("the saved picture is not the board; ") + s.evidence(saved, board, QStringLiteral("help-saved")));
}

QTEST_GUILESS_MAIN(LecternTest)
#include "tst_e2e_lectern.moc"
