// Keeping the board (Ctrl+S) and sharing it (Ctrl+C): the picture as the
// board shows it, notes and the highlighter included, the board's own notice
// and the pen's circle left out; the pictures folder; names that never
// overwrite; failures that leave nothing.
#include "app/boardexport.h"
#include "app/form1.h"
#include "options/module1.h"
#include "testsupport.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

class BoardExportTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void picturesFolder_data();
    void picturesFolder();
    void namesNeverOverwrite();
    void namesNeverFollowALink_data();
    void namesNeverFollowALink();
    void savedPictureIsTheBoard();
    void failureLeavesNothing();
    void clipboardHoldsTheBoard();
    void penCircleStaysOutOfThePicture_data();
    void penCircleStaysOutOfThePicture();
    void helpIsNeverInThePicture_data();
    void helpIsNeverInThePicture();
    void zoomedAndLitTheBoardIsKept_data();
    void zoomedAndLitTheBoardIsKept();

private:
    // The board as Qt shows it: the image with the notes over it.
    QImage shown() { return m_form->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    void drawAndNote();

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<Form1> m_form;
};

void BoardExportTest::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    // Every case from the start values, the note count included.
    Module1::zeroAll();
    QVERIFY(m_home->isValid());
    qputenv("HOME", m_home->path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (m_home->path() + QStringLiteral("/.config")).toLocal8Bit());
    qunsetenv("XDG_PICTURES_DIR");
    Module1::zeroAll();
    m_form = TestSupport::makeBoard(TestSupport::patternPicture()).form;
    QVERIFY(TestSupport::showAndFreeze(*m_form));
}

void BoardExportTest::cleanup()
{
    m_form.reset();
    m_home.reset();
    qunsetenv("XDG_PICTURES_DIR");
}

void BoardExportTest::drawAndNote()
{
    QTest::mousePress(m_form.get(), Qt::LeftButton, Qt::ControlModifier, QPoint(30, 40));
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 150), m_form->mapToGlobal(QPointF(200, 150)), Qt::NoButton,
                     Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(m_form.get(), &move);
    QTest::mouseRelease(m_form.get(), Qt::LeftButton, Qt::ControlModifier, QPoint(200, 150));
    TestSupport::placeNote(*m_form, {60, 80}, QStringLiteral("Note"));
    QCOMPARE(Module1::notecount, 1);
}

void BoardExportTest::picturesFolder_data()
{
    QTest::addColumn<QByteArray>("environment"); // XDG_PICTURES_DIR ("$HOME" the home folder), null for unset
    QTest::addColumn<QByteArray>("userDirs");    // user-dirs.dirs, "" for none
    QTest::addColumn<QString>("expected");       // under HOME
    const QByteArray unset;
    QTest::newRow("no user folders") << unset << QByteArray() << QStringLiteral("Pictures");
    QTest::newRow("named under home") << unset << QByteArray("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n")
                                      << QStringLiteral("Bilder");
    QTest::newRow("others named only") << unset << QByteArray("XDG_MUSIC_DIR=\"$HOME/Music\"\n")
                                       << QStringLiteral("Pictures");
    QTest::newRow("environment") << QByteArray("$HOME/Fotos") << QByteArray() << QStringLiteral("Fotos");
    QTest::newRow("environment before user folders")
        << QByteArray("$HOME/Fotos/") << QByteArray("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n") << QStringLiteral("Fotos");
    QTest::newRow("environment empty") << QByteArray("") << QByteArray("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n")
                                       << QStringLiteral("Bilder");
    QTest::newRow("environment relative") << QByteArray("Fotos") << QByteArray("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n")
                                          << QStringLiteral("Bilder");
    QTest::newRow("environment relative, no user folders")
        << QByteArray("Fotos") << QByteArray() << QStringLiteral("Pictures");
}

void BoardExportTest::picturesFolder()
{
    QFETCH(QByteArray, environment);
    QFETCH(QByteArray, userDirs);
    QFETCH(QString, expected);
    if (!environment.isNull())
        qputenv("XDG_PICTURES_DIR", environment.replace("$HOME", QFile::encodeName(m_home->path())));
    if (!userDirs.isEmpty()) {
        QVERIFY(QDir().mkpath(m_home->path() + QStringLiteral("/.config")));
        QFile f(m_home->path() + QStringLiteral("/.config/user-dirs.dirs"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(userDirs);
    }
    QCOMPARE(BoardExport::picturesFolder(), QDir(m_home->path()).filePath(expected));
}

void BoardExportTest::namesNeverOverwrite()
{
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    const QString folder = m_home->path();
    QCOMPARE(BoardExport::fileName(when), QStringLiteral("Vellicor 2026-03-04 05-06-07.png"));
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::green);
    for (const QString &name : {QStringLiteral("Vellicor 2026-03-04 05-06-07.png"),
                                QStringLiteral("Vellicor 2026-03-04 05-06-07 (2).png"),
                                QStringLiteral("Vellicor 2026-03-04 05-06-07 (3).png")}) {
        const BoardExport::Saved saved = BoardExport::save(picture, folder, when);
        QVERIFY2(saved.ok, qPrintable(saved.error));
        QCOMPARE(saved.path, QDir(folder).filePath(name));
    }
}

// An entry at a would-be name is taken, whatever it is: a link there (to
// nothing yet, or to a file) is neither written through nor replaced.
void BoardExportTest::namesNeverFollowALink_data()
{
    QTest::addColumn<bool>("dangling");
    QTest::newRow("link to nothing") << true;
    QTest::newRow("link to a file") << false;
}

void BoardExportTest::namesNeverFollowALink()
{
    QFETCH(bool, dangling);
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    const QString folder = m_home->path() + QStringLiteral("/Pictures");
    const QString elsewhere = m_home->path() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(elsewhere));
    const QString target = elsewhere + QStringLiteral("/target.png");
    if (!dangling) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("the user's own");
    }
    const QString link = folder + QStringLiteral("/Vellicor 2026-03-04 05-06-07.png");
    QVERIFY(QFile::link(target, link));

    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::green);
    const BoardExport::Saved saved = BoardExport::save(picture, folder, when);
    QVERIFY2(saved.ok, qPrintable(saved.error));
    QCOMPARE(saved.path, folder + QStringLiteral("/Vellicor 2026-03-04 05-06-07 (2).png"));
    QVERIFY(!QFileInfo(saved.path).isSymLink());
    QCOMPARE(QImage(saved.path, "PNG").convertToFormat(QImage::Format_RGB32), picture);
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    if (dangling) {
        QVERIFY(!QFileInfo::exists(target));
    } else {
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("the user's own"));
    }
    // Links to nothing are listed too (QDir::System); no temporary file is left.
    const auto filter = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(elsewhere).entryList(filter), dangling ? QStringList() : QStringList{QStringLiteral("target.png")});
    QCOMPARE(QDir(folder).entryList(filter),
             (QStringList{QStringLiteral("Vellicor 2026-03-04 05-06-07 (2).png"),
                          QStringLiteral("Vellicor 2026-03-04 05-06-07.png")}));
}

void BoardExportTest::savedPictureIsTheBoard()
{
    drawAndNote();
    const QImage board = shown();
    QTest::keyClick(m_form.get(), Qt::Key_S, Qt::ControlModifier);
    // The folder is made where it was missing, and holds just the picture.
    const QDir pictures(QDir(m_home->path()).filePath(QStringLiteral("Pictures")));
    const QStringList files = pictures.entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files.size(), 1);
    QVERIFY(files[0].startsWith(QStringLiteral("Vellicor ")));
    const QImage saved(pictures.filePath(files[0]), "PNG");
    QCOMPARE(saved.size(), TestSupport::screenPixels());
    QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), board);
    // The board says where it went, over its own pixels, not in the file.
    QVERIFY(m_form->noticeText().contains(pictures.filePath(files[0])));
    QVERIFY(shown() != board);
    // A note still counts as one step to take back after the save.
    QTest::keyClick(m_form.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(Module1::notecount, 0);
}

void BoardExportTest::failureLeavesNothing()
{
    // The pictures folder cannot be made: where it should be is a file.
    QFile blocker(m_home->path() + QStringLiteral("/Pictures"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QStringList before = QDir(m_home->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QTest::keyClick(m_form.get(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY2(m_form->noticeText().contains(QStringLiteral("Not saved")), qPrintable(m_form->noticeText()));
    QCOMPARE(QDir(m_home->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);

    // A folder that takes no file: the temporary file is removed again.
    const QString folder = m_home->path() + QStringLiteral("/full");
    QVERIFY(QDir().mkpath(folder));
    QImage none; // a picture that cannot be written
    const BoardExport::Saved saved = BoardExport::save(none, folder, QDateTime::currentDateTime());
    QVERIFY(!saved.ok);
    QVERIFY(!saved.error.isEmpty());
    QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

void BoardExportTest::clipboardHoldsTheBoard()
{
    drawAndNote();
    const QImage board = shown();
    QTest::keyClick(m_form.get(), Qt::Key_C, Qt::ControlModifier);
    const QImage copied = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(copied, board);
    // Esc puts the board away; the picture stays on the clipboard.
    m_form->KeyDown(27);
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), board);
}

void BoardExportTest::helpIsNeverInThePicture_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Ctrl+S") << int(Qt::Key_S);
    QTest::newRow("Ctrl+C") << int(Qt::Key_C);
}

void BoardExportTest::helpIsNeverInThePicture()
{
    QFETCH(int, key);
    Module1::notecount = 0; // the count of the windows of earlier tests
    drawAndNote();
    const QImage board = shown();
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(m_form.get(), Qt::Key_F1);
    QVERIFY(m_form->helpShown());
    QVERIFY2(shown() != board, "the help does not show over the board");
    // The key after F1 only puts the help away; the next one keeps or copies
    // the board as it is beneath.
    const QDir pictures(QDir(m_home->path()).filePath(QStringLiteral("Pictures")));
    QTest::keyClick(m_form.get(), Qt::Key(key), Qt::ControlModifier);
    QVERIFY(!m_form->helpShown());
    QVERIFY(pictures.entryList(QDir::Files).isEmpty());
    QVERIFY(QGuiApplication::clipboard()->image().isNull());
    QTest::keyClick(m_form.get(), Qt::Key_F1);
    QVERIFY(m_form->helpShown());
    QTest::keyClick(m_form.get(), Qt::Key_Escape);
    QTest::keyClick(m_form.get(), Qt::Key(key), Qt::ControlModifier);
    const QImage kept = key == Qt::Key_S ? QImage(pictures.filePath(pictures.entryList(QDir::Files).value(0)), "PNG")
                                         : QGuiApplication::clipboard()->image();
    QCOMPARE(kept.convertToFormat(QImage::Format_RGB32), board);
}

void BoardExportTest::zoomedAndLitTheBoardIsKept_data()
{
    // Typed on the board before Ctrl+C and Ctrl+S.
    QTest::addColumn<QList<QKeyCombination>>("keys");
    const QKeyCombination equal(Qt::Key_Equal);
    QTest::newRow("zoomed 2x") << QList<QKeyCombination>{equal};
    QTest::newRow("zoomed 8x, spotlight") << QList<QKeyCombination>{equal, equal, equal, QKeyCombination(Qt::Key_S)};
    QTest::newRow("laser") << QList<QKeyCombination>{QKeyCombination(Qt::ControlModifier, Qt::Key_L)};
}

void BoardExportTest::zoomedAndLitTheBoardIsKept()
{
    QFETCH(QList<QKeyCombination>, keys);
    drawAndNote();
    const QImage board = shown();
    QTest::mouseMove(m_form.get(), QPoint(100, 90));
    for (const QKeyCombination k : keys)
        QTest::keyClick(m_form.get(), k.key(), k.keyboardModifiers());
    // Let the zoom's animation end.
    QTRY_VERIFY(!m_form->view().animating(1 << 30));
    // The screen shows the view ...
    QVERIFY(shown() != board);
    // ... and what is kept and copied is the board.
    QTest::keyClick(m_form.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), board);
    QTest::keyClick(m_form.get(), Qt::Key_S, Qt::ControlModifier);
    const QString folder = m_home->path() + QStringLiteral("/Pictures");
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    QCOMPARE(QImage(folder + QLatin1Char('/') + files.first()).convertToFormat(QImage::Format_RGB32), board);
}

void BoardExportTest::penCircleStaysOutOfThePicture_data()
{
    QTest::addColumn<bool>("save"); // Ctrl+S, else Ctrl+C
    QTest::newRow("saved") << true;
    QTest::newRow("copied") << false;
}

void BoardExportTest::penCircleStaysOutOfThePicture()
{
    QFETCH(bool, save);
    drawAndNote();
    // A highlighter stroke, then the width changed with the pointer on it.
    QTest::keyClick(m_form.get(), Qt::Key_B, Qt::ShiftModifier);
    QTest::mousePress(m_form.get(), Qt::LeftButton, {}, QPoint(100, 300));
    QMouseEvent move(QEvent::MouseMove, QPointF(400, 320), m_form->mapToGlobal(QPointF(400, 320)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(m_form.get(), &move);
    QTest::mouseRelease(m_form.get(), Qt::LeftButton, {}, QPoint(400, 320));
    const QImage board = shown();
    const QPoint pointer(250, 310);
    QWheelEvent wheel(pointer, m_form->mapToGlobal(pointer), QPoint(), QPoint(0, 360), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_form.get(), &wheel);
    // The circle shows on the board, over the stroke.
    const QImage withCircle = shown();
    QVERIFY(withCircle != board);
    QVERIFY(withCircle.pixel(pointer) != board.pixel(pointer));

    QImage picture;
    if (save) {
        QTest::keyClick(m_form.get(), Qt::Key_S, Qt::ControlModifier);
        const QDir pictures(QDir(m_home->path()).filePath(QStringLiteral("Pictures")));
        const QStringList files = pictures.entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        picture = QImage(pictures.filePath(files[0]), "PNG");
    } else {
        QTest::keyClick(m_form.get(), Qt::Key_C, Qt::ControlModifier);
        picture = QGuiApplication::clipboard()->image();
    }
    QCOMPARE(picture.convertToFormat(QImage::Format_RGB32), board);
}

QTEST_MAIN(BoardExportTest)
#include "tst_boardexport.moc"
