// The main window on a desktop of two monitors whose primary one is on the
// right: the card docks in that monitor's corner, the board covers it, the
// copy comes from that monitor's own place on the desktop, and the options
// dialog is centred on it.

#include "app/form1.h"
#include "options/formoptions.h"
#include "options/module1.h"
#include "testsupport.h"

#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The offscreen platform's desktop (see main).
const QRect kPrimary(1600, 0, 1600, 1080);
const QRect kOther(0, 0, 1600, 1080);

} // namespace

class tst_Screens : public QObject
{
    Q_OBJECT
private slots:
    void init() { Module1::zeroAll(); }

    void desktopIsAsConfigured()
    {
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), kPrimary);
        QCOMPARE(QGuiApplication::screens().at(1)->geometry(), kOther);
    }

    void screenIsThePrimaryMonitor()
    {
        TestSupport::MainWindow b = TestSupport::makeBoard();
        const ScreenTwips s = b.form->screenTwips();
        QCOMPARE(s.origin, kPrimary.topLeft());
        QCOMPARE(s.pixels, kPrimary.size());
        QCOMPARE(s.width, float(1600 * 15));
        QCOMPARE(s.deviceArea(), kPrimary);
    }

    void cardDocksOnThePrimaryMonitor()
    {
        TestSupport::MainWindow b = TestSupport::makeBoard();
        QVERIFY(TestSupport::showAndSettle(*b.form));
        // 2500 twips from the monitor's right edge, 4500 from its bottom.
        QCOMPARE(b.form->geometry(), QRect(1600 + 1433, 780, 159, 233));
        b.form->DockWindow();
        QCOMPARE(b.form->geometry(), QRect(1600 + 1433, 780, 159, 233));
    }

    void boardCopiesThePrimaryMonitor()
    {
        // The whole desktop, each pixel its own colour: the copy must be the
        // primary monitor's part of it.
        const QImage desktop = TestSupport::picture(QSize(3200, 1080), [](int x, int y) {
            return qRgb(x & 0xff, y & 0xff, ((x >> 8) << 4) | (y >> 8));
        });
        TestSupport::MainWindow b = TestSupport::makeBoard(desktop);
        QVERIFY(TestSupport::showAndFreeze(*b.form));
        QCOMPARE(b.form->geometry(), kPrimary);
        QVERIFY(b.form->onBoard());
        const QImage copy = b.form->board().canvas().image().copy(QRect(QPoint(0, 0), kPrimary.size()));
        QCOMPARE(copy, desktop.copy(kPrimary).convertToFormat(QImage::Format_RGB32));
    }

    void boardOnTheOtherMonitor()
    {
        // Frozen there, the board covers that monitor and shows its pixels;
        // the clear key copies it again, and Esc docks on the primary one.
        const QImage desktop = TestSupport::picture(QSize(3200, 1080), [](int x, int y) {
            return qRgb(x & 0xff, y & 0xff, ((x >> 8) << 4) | (y >> 8));
        });
        TestSupport::MainWindow b = TestSupport::makeBoard(desktop);
        QVERIFY(TestSupport::showAndSettle(*b.form));
        const QRect docked = b.form->geometry();
        QScreen *other = QGuiApplication::screens().at(1);
        b.form->EnterFullScreen(other);
        QCOMPARE(b.form->geometry(), kOther);
        QVERIFY(b.form->onBoard());
        const auto shown = [&] {
            return b.form->board().canvas().image().copy(QRect(QPoint(0, 0), kOther.size()));
        };
        QCOMPARE(shown(), desktop.copy(kOther).convertToFormat(QImage::Format_RGB32));

        b.capture->picture = desktop.mirrored(true, false);
        b.form->KeyDown(192);
        QCOMPARE(b.form->geometry(), kOther);
        QCOMPARE(shown(), b.capture->picture.copy(kOther).convertToFormat(QImage::Format_RGB32));

        b.form->KeyDown(27);
        QCOMPARE(b.form->geometry(), docked);
        QVERIFY(!b.form->onBoard());
        // A double-click on the card freezes the card's own monitor.
        QVERIFY(TestSupport::freezeBoard(*b.form));
        QCOMPARE(b.form->geometry(), kPrimary);
    }

    void optionsDialogIsCentredOnThePrimaryMonitor()
    {
        formoptions dialog;
        dialog.Show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QPoint off = dialog.frameGeometry().center() - kPrimary.center();
        QVERIFY2(qAbs(off.x()) <= 1 && qAbs(off.y()) <= 1,
                 qPrintable(QStringLiteral("centred %1 pixels across and %2 down from the primary monitor's centre")
                                .arg(off.x())
                                .arg(off.y())));
    }
};

int main(int argc, char **argv)
{
    // Two monitors side by side for the offscreen platform, which adds them
    // in the order of their names and takes the first as the primary one.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly))
        qFatal("cannot write the platform's configuration");
    file.write(R"({"screens": [
        {"name": "1-primary", "x": 1600, "y": 0, "width": 1600, "height": 1080, "logicalDpi": 96, "dpr": 1.0},
        {"name": "2-other", "x": 0, "y": 0, "width": 1600, "height": 1080, "logicalDpi": 96, "dpr": 1.0}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(config));
    QApplication app(argc, argv);
    tst_Screens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screens.moc"
