// Resident memory over long use, offscreen, in-process with the real main
// window: 10,000 snapshot-and-clear cycles (double-click the card, then the
// clear key and Esc) and 10,000 note commits with a clear after every 100.
// Prints the resident set at checkpoints; flat figures mean nothing leaks
// and one copy of the screen is held at a time.
//
// Then the history on a board of 1920 x 1080 and of 3840 x 2160, each in a
// process of its own: 2,000 freehand strokes that sweep the whole screen,
// all taken back, all brought again, a new stroke halfway back, and Esc;
// the resident set at each, beside what the history says it holds and the
// target (docked, one copy of the screen and a tenth, the history's bound).
// And at 3840 x 2160 what a white board costs: the resident set with the
// frozen screen drawn on, with a white board drawn on beside it (either
// showing); then both drawn on past the one bound of all the sheets, ink
// over every tile of the frozen screen, the screen put away whole while the
// white board and then the black board show; and after Esc.
// Beside them, what the eraser keeps of the frozen screen beneath the ink:
// after a few strokes, after the 2,000, and with ink over every tile of the
// board (a freehand line every 8 rows), then Delete.
// Never fails.

#include "app/form1.h"
#include "app/lesson.h"
#include "app/notes.h"
#include "options/module1.h"
#include "desktop/runtime.h"
#include "capture/screensource.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "benchutil.h"

namespace {

class Stripes final : public ScreenSource
{
public:
    bool grab(QImage &target, QSize size) override
    {
        ++m_n;
        const int w = qMin(size.width(), target.width()), h = qMin(size.height(), target.height());
        for (int y = 0; y < h; ++y)
            std::fill_n(reinterpret_cast<QRgb *>(target.scanLine(y)), w, qRgb(m_n % 256, y % 256, 128));
        return true;
    }
    const char *name() const override { return "stripes"; }

private:
    int m_n = 0;
};

void key(QWidget *to, int qtKey)
{
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &press);
}

void mouse(QWidget *to, QEvent::Type type, QPointF at)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, to->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(to, &e);
}

// A freehand stroke that sweeps the screen: twelve passes from edge to edge,
// down the screen, a move every 40 pixels; `n` shifts it a little.
void sweep(QWidget *to, QSize screen, int n)
{
    const int passes = 12;
    const qreal dy = qreal(screen.height() - 20) / passes;
    const qreal shift = n % 9;
    mouse(to, QEvent::MouseButtonPress, {5 + shift, 5 + shift});
    for (int p = 0; p < passes; ++p) {
        const bool right = p % 2 == 0;
        for (int x = 0; x <= screen.width() - 10; x += 40) {
            const qreal px = right ? 5 + x : screen.width() - 5 - x;
            mouse(to, QEvent::MouseMove, {px - shift, 5 + shift + dy * (p + qreal(x) / screen.width())});
        }
    }
    mouse(to, QEvent::MouseButtonRelease, {5 + shift, screen.height() - 10.0});
}

double mib(double bytes)
{
    return bytes / (1 << 20);
}

int strokes(QSize screen)
{
    Form1 form(std::make_unique<Stripes>());
    form.show();
    QCoreApplication::processEvents();
    const double docked = mib(double(rssKiB()) * 1024);
    const double copy = mib(double(screen.width()) * screen.height() * 4);
    const double bound = mib(double(form.board().history().maxBytes()));
    const double target = docked + 1.1 * copy + bound;
    std::printf("board %dx%d: a copy of the screen %.1f MiB, the history's bound %.1f MiB;\n"
                "  target: docked + 1.1 copies + bound = %.1f MiB\n",
                screen.width(), screen.height(), copy, bound, target);
    auto report = [&](const char *what) {
        QCoreApplication::processEvents();
        const double rss = mib(double(rssKiB()) * 1024);
        std::printf("  %-26s RSS %6.1f MiB (%+6.1f docked, %+6.1f target), history %5.1f MiB in %4lld steps, "
                    "beneath the ink %5.1f MiB (%.2f copies)\n",
                    what, rss, rss - docked, rss - target, mib(double(form.board().history().bytes())),
                    (long long)form.board().history().steps(), mib(double(form.board().underlay().bytes())),
                    mib(double(form.board().underlay().bytes())) / copy);
    };
    report("docked:");
    form.DblClick();
    report("board frozen:");
    Module1::linewidth = 6;
    // A few strokes, as a lesson's first minutes leave.
    for (int i = 0; i < 5; ++i) {
        const qreal y = screen.height() * (i + 1) / 7.0;
        mouse(&form, QEvent::MouseButtonPress, {screen.width() * 0.2, y});
        for (int x = 1; x <= 20; ++x)
            mouse(&form, QEvent::MouseMove, {screen.width() * (0.2 + 0.02 * x), y + 40 * std::sin(x / 3.0)});
        mouse(&form, QEvent::MouseButtonRelease, {screen.width() * 0.6, y});
    }
    report("5 strokes:");
    for (int i = 1; i <= 2000; ++i) {
        Module1::linecolor = (i % 3 == 0) ? Module1::kBlue : (i % 3 == 1) ? Module1::kRed : 65280;
        sweep(&form, screen, i);
        QCoreApplication::processEvents(); // the board shows each stroke
        if (i == 100 || i == 2000)
            report(i == 100 ? "100 strokes:" : "2,000 strokes:");
    }
    while (form.board().history().canUndo())
        form.Undo();
    report("all taken back:");
    while (form.board().history().canRedo())
        form.Redo();
    report("all brought again:");
    for (qsizetype i = form.board().history().steps() / 2; i > 0; --i)
        form.Undo();
    sweep(&form, screen, 1);
    report("half back, a new stroke:");
    // Ink over every tile of the board: what lies beneath is kept for all of it.
    for (int y = 4; y < screen.height(); y += 8) {
        mouse(&form, QEvent::MouseButtonPress, {2, qreal(y)});
        mouse(&form, QEvent::MouseMove, {screen.width() - 2.0, qreal(y)});
        mouse(&form, QEvent::MouseButtonRelease, {screen.width() - 2.0, qreal(y)});
    }
    report("ink over the whole board:");
    key(&form, Qt::Key_Delete);
    report("Delete:");
    key(&form, Qt::Key_Escape);
    report("Esc, docked:");
    return 0;
}

int sheets(QSize screen)
{
    Form1 form(std::make_unique<Stripes>());
    form.show();
    QCoreApplication::processEvents();
    const double docked = mib(double(rssKiB()) * 1024);
    const double copy = mib(double(screen.width()) * screen.height() * 4);
    const double bound = mib(double(form.board().budget().maxBytes()));
    const double target = docked + 1.1 * copy + bound;
    std::printf("white board on %dx%d: a copy of the screen %.1f MiB, the one bound of all sheets %.1f MiB;\n"
                "  target: docked + 1.1 copies + bound = %.1f MiB\n",
                screen.width(), screen.height(), copy, bound, target);
    auto report = [&](const char *what) {
        // A sheet left is kept as a page of the lesson: its copy is on disk
        // by now, and let go of, as it is a moment after the switch.
        form.lesson().waitForWrites();
        form.lesson().waitForWrites();
        QCoreApplication::processEvents();
        const double rss = mib(double(rssKiB()) * 1024);
        const HistoryBudget &budget = form.board().budget();
        std::printf("  %-46s RSS %6.1f MiB (%+6.1f docked, %+6.1f target), within the bound %5.1f MiB "
                    "(sheets put away keep %5.1f, beneath the ink %5.1f), %4lld steps of all sheets\n",
                    what, rss, rss - docked, rss - target, mib(double(budget.bytes())),
                    mib(double(form.board().sheetBytes())), mib(double(form.board().underlay().bytes())),
                    (long long)budget.steps());
    };
    // A sheet key, timed: the switch with the page kept of the sheet left.
    auto sheetKey = [&](int qtKey) {
        QElapsedTimer timer;
        timer.start();
        key(&form, qtKey);
        std::printf("  (%s: %.1f ms)\n", qtKey == Qt::Key_W ? "W" : "K", double(timer.nsecsElapsed()) / 1e6);
    };
    report("docked:");
    form.DblClick();
    Module1::linewidth = 6;
    for (int i = 1; i <= 5; ++i)
        sweep(&form, screen, i);
    report("frozen screen, 5 strokes, no white board:");
    sheetKey(Qt::Key_W);
    report("white board shows, nothing on it:");
    for (int i = 1; i <= 5; ++i)
        sweep(&form, screen, i);
    report("white board shows, 5 strokes on it:");
    sheetKey(Qt::Key_W);
    report("frozen screen again, the white board kept:");
    sheetKey(Qt::Key_W);
    report("white board again:");
    // Past the bound on both sheets, with ink over every tile of the frozen
    // screen (all of it kept beneath the ink) and the screen put away whole.
    for (int i = 6; i <= 400; ++i)
        sweep(&form, screen, i);
    report("white board, 400 strokes:");
    sheetKey(Qt::Key_W);
    report("frozen screen, the white board's kept:");
    for (int y = 4; y < screen.height(); y += 8) {
        mouse(&form, QEvent::MouseButtonPress, {2, qreal(y)});
        mouse(&form, QEvent::MouseMove, {screen.width() - 2.0, qreal(y)});
        mouse(&form, QEvent::MouseButtonRelease, {screen.width() - 2.0, qreal(y)});
    }
    for (int i = 1; i <= 400; ++i)
        sweep(&form, screen, i);
    report("frozen screen, ink everywhere, 400 strokes:");
    sheetKey(Qt::Key_W);
    report("white board, the screen put away whole:");
    for (int i = 1; i <= 100; ++i)
        sweep(&form, screen, i);
    report("white board, 100 strokes more:");
    sheetKey(Qt::Key_K);
    for (int i = 1; i <= 100; ++i)
        sweep(&form, screen, i);
    report("black board, 100 strokes:");
    key(&form, Qt::Key_Escape);
    report("Esc, docked:");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The history's figures at one board size: bench_memory --strokes W H.
    QSize screen;
    const bool sheetsOnly = argc == 4 && std::string(argv[1]) == "--sheets";
    if (argc == 4 && (std::string(argv[1]) == "--strokes" || sheetsOnly))
        screen = QSize(std::atoi(argv[2]), std::atoi(argv[3]));
    QTemporaryDir dir;
    // The boards drawn on go to a lesson of the run's own.
    qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
    if (screen.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        // The offscreen platform's one screen at that size.
        const QString config = dir.filePath(QStringLiteral("screen.json"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(QStringLiteral("{\"screens\": [{\"name\": \"board\", \"x\": 0, \"y\": 0, \"width\": %1, \"height\": "
                               "%2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                    .arg(screen.width())
                    .arg(screen.height())
                    .toUtf8());
        f.close();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
    }
    // The offscreen platform complains at every showing that it cannot
    // raise a window; keep the figures readable.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QApplication app(argc, argv);
    Runtime::setMsgBoxHandler([](QWidget *, const QString &) {});
    if (!screen.isEmpty())
        return sheetsOnly ? sheets(screen) : strokes(screen);

    {
        Form1 form(std::make_unique<Stripes>());
        form.show();
        QCoreApplication::processEvents();
        std::printf("screen %dx%d\n", form.screenTwips().pixels.width(), form.screenTwips().pixels.height());
        std::printf("start: %ld KiB\n", rssKiB());

        for (int i = 1; i <= 10000; ++i) {
            form.DblClick();               // docked -> board, a snapshot
            key(&form, Qt::Key_QuoteLeft); // the clear key: a fresh snapshot
            key(&form, Qt::Key_Escape);    // docked again
            if (i % 100 == 0)
                QCoreApplication::processEvents();
            if (i % 2500 == 0)
                std::printf("snapshot cycles %5d: %ld KiB\n", i, rssKiB());
        }

        form.DblClick();
        QLineEdit *editor = form.notes().Text1;
        for (int i = 1; i <= 10000; ++i) {
            form.board().gestures().clickx = float((i % 40) * 300);
            form.board().gestures().clicky = float((i % 30) * 300);
            form.OpenNoteEditor();
            editor->setText(QStringLiteral("笔记 %1").arg(i));
            key(editor, Qt::Key_Return);
            if (i % 100 == 0) {
                form.RemoveAllNotes();
                QCoreApplication::processEvents();
            }
            if (i % 2500 == 0)
                std::printf("note commits    %5d: %ld KiB (notes now %d)\n", i, rssKiB(), int(Module1::notecount));
        }
    }

    std::fflush(stdout);
    for (const QSize board : {QSize(1920, 1080), QSize(3840, 2160)})
        QProcess::execute(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--strokes"), QString::number(board.width()), QString::number(board.height())});
    QProcess::execute(QCoreApplication::applicationFilePath(), {QStringLiteral("--sheets"), QStringLiteral("3840"),
                                                                 QStringLiteral("2160")});
    return 0;
}
