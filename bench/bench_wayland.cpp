// Screen copy on a wlroots compositor (headless sway): our screencopy
// straight into the board's memory, beside grim as a user would call it,
// at 1920 x 1080 and 3840 x 2160; and the program's resident memory with
// the card docked and with the board up. Prints medians; never fails.
//
// With --gnome or --kde, the board instead on headless GNOME Shell (the
// screenshot portal) or KWin (ScreenShot2), the program installed as
// `cmake --install` lays it out: from the double-click on the card to the
// first picture of the screen, read back through the compositor, that shows
// the board, for the first board after the program's start (a new session
// each run: nothing of the desktop's services runs yet) and for later ones.
//   bench_wayland --gnome|--kde [runs] [--scale S] [other build folder...]
// (--scale: KWin's output at that scale, 1920 x 1080 physical pixels.)
// Other builds are measured beside this one, run for run.

#include "capture/wlrscreencopy.h"
#include "gnomesession.h"
#include "kwinsession.h"
#include "programfacts.h"
#include "swaysession.h"
#include "wlpeer_picture.h"
#include "xharness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "benchutil.h"

namespace {

// Walks sway's tree reply depth first: a node named Form1 answers with its own rect, otherwise its
// tiled children are searched before its floating ones. A null QRect means no match, which is also
// what an empty or unparsable reply gives.
QRect cardRect(const QJsonObject &node)
{
    if (node.value(QStringLiteral("name")).toString() == QLatin1String("Form1")) {
        const QJsonObject r = node.value(QStringLiteral("rect")).toObject();
        return QRect(r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
                     r.value(QStringLiteral("width")).toInt(), r.value(QStringLiteral("height")).toInt());
    }
    for (const char *kids : {"nodes", "floating_nodes"})
        for (const QJsonValue &k : node.value(QLatin1String(kids)).toArray()) {
            // A match whose rect is missing or 0 x 0 is null as well, so the search carries on
            // past it.
            const QRect r = cardRect(k.toObject());
            if (!r.isNull())
                return r;
        }
    return {};
}

// With VELLICOR_BENCH_MAPS set, the process's mappings of more than 1 MiB
// resident, to see what holds the memory.
void printLargeMappings(qint64 pid, const char *when)
{
    if (!qEnvironmentVariableIsSet("VELLICOR_BENCH_MAPS"))
        return;
    QFile f(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return;
    // The header line of the mapping whose fields are being read, kept so that its address range
    // and file can be printed once its Rss is known.
    QByteArray head;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // Field lines start with a word ending in a colon ("Rss:"), header lines with an address
        // range, and that alone tells them apart.
        const QByteArray first = line.left(line.indexOf(' '));
        if (first.endsWith(':')) {
            // "Rss:    2048 kB" gives 2048 and is printed as 2.0 MiB. Other fields give 0 and
            // print nothing.
            const long kib = first == "Rss:" ? line.mid(4).trimmed().split(' ').value(0).toLong() : 0;
            if (kib > 1024)
                std::printf("  %s: %.1f MiB %s\n", when, double(kib) / 1024.0, head.simplified().constData());
        } else {
            head = line;
        }
    }
}

// Times the same screen by three routes and compares their medians, so that one disturbed run does
// not shift a figure. The ratios take our own copy as the unit.
void timeCopies(SwaySession &s, ScreenSource &capture, QSize size)
{
    QString why;
    QImage board = capture.allocate(size);
    QElapsedTimer t;
    t.start();
    // Warming up is timed apart from the loop below, so what it costs once does not enter the
    // median of the repeated copies.
    capture.warmUp(board, size);
    const double first = double(t.nsecsElapsed()) / 1e6;
    std::vector<double> ours, grim;
    for (int i = 0; i < 15; ++i) {
        t.restart();
        capture.grab(board, size);
        ours.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    for (int i = 0; i < 7; ++i) {
        // The clock covers starting the process, its copy and the PPM coming back through the
        // pipe, since a user of the command waits for all of it.
        t.restart();
        QProcess p;
        s.startAsUser(p, QStringLiteral("grim"), {QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-")});
        // Waiting also reads the pipe into QProcess's buffer. The picture, about 6.2 MB at 1920 x
        // 1080, is far larger than a pipe holds, and grim could not finish if nobody read it.
        p.waitForFinished(20000);
        p.readAllStandardOutput();
        grim.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const double o = median(ours), g = median(grim);
    // With medians of 20 ms for ours and 100 ms for grim the ratio is 5.0x; a median of 0 prints 0
    // instead of dividing by it.
    std::printf("wayland %dx%d copy: wlr-screencopy %.1f ms (first, warming %.1f ms), grim %.1f ms, ratio %.1fx\n",
                size.width(), size.height(), o, first, g, o > 0 ? g / o : 0);

    // The screenshot portal as the program calls it, timed inside the tool.
    const QString tool = s.runnable(QStringLiteral(CAPTURETOOL_EXE));
    if (s.startPortal(tool, &why)) {
        std::vector<double> portal;
        for (int i = 0; i < 5; ++i) {
            QProcess p;
            s.startAsUser(p, tool, {QStringLiteral("portal"), QString::number(size.width()), QString::number(size.height()),
                                    s.tempPath() + QStringLiteral("/bench.png")},
                          s.busEnvironment());
            p.waitForFinished(30000);
            // An answer such as "portal ok 85.2" adds 85.2 ms. Anything without "ok" as its second
            // word is left out, and with no good run at all the median is 0.
            const QList<QByteArray> words = p.readAllStandardOutput().split(' ');
            if (words.size() >= 3 && words[1] == "ok")
                portal.push_back(words[2].toDouble());
        }
        const double pm = median(portal);
        std::printf("wayland %dx%d copy: portal %.1f ms, %.1fx wlr-screencopy\n", size.width(), size.height(), pm,
                    o > 0 ? pm / o : 0);
    } else {
        std::printf("wayland %dx%d copy: portal not measured (%s)\n", size.width(), size.height(), qPrintable(why));
    }
}

// Takes the program through docked, board up, drawn on and docked again by input alone, as a user
// would, and reads its resident memory at each stage. The pause before each reading lets the
// memory of the last step come to rest.
void memory(SwaySession &s, QSize size)
{
    QString why;
    if (!s.launchProgram(QStringLiteral(VELLICOR_EXE), {}, &why)) {
        std::printf("wayland %dx%d memory: program did not start (%s)\n", size.width(), size.height(), qPrintable(why));
        return;
    }
    const qint64 pid = s.program()->processId();
    xh::settle(500);
    const long docked = rssKiB(pid);
    printLargeMappings(pid, "docked");
    const QRect card = cardRect(QJsonDocument::fromJson(s.swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")})).object());
    s.doubleClick(card.center().x(), card.center().y());
    // The board counts as up once Form1 has the size of the whole screen, so sway is asked for a
    // fresh tree on each check.
    xh::waitUntil(
        [&] {
            return cardRect(QJsonDocument::fromJson(s.swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")})).object())
                       .size() == size;
        },
        10000);
    xh::settle(500);
    const long up = rssKiB(pid);
    // A 500-move drag over the board: the figure is drawn and shown.
    const QPoint from(size.width() / 8, size.height() / 8);
    // At 1920 x 1080 the drag runs from (240, 135) to (1680, 945), so the figure covers most of
    // the board.
    s.drag(from, QPoint(size.width() * 7 / 8, size.height() * 7 / 8), 500);
    xh::settle(500);
    const long drawn = rssKiB(pid);
    printLargeMappings(pid, "drawn on");
    // Read before the card docks again, so that the two parts belong to the same stage as the
    // drawn-on figure.
    const long shmem = statusKiB(pid, "RssShmem:"), anon = statusKiB(pid, "RssAnon:");
    // Esc docks the card again.
    s.key(1, true);
    // The release has to follow the press, or the key would stay held down in the session.
    s.key(1, false);
    xh::waitUntil(
        [&] {
            return cardRect(QJsonDocument::fromJson(s.swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")})).object())
                       .size() != size;
        },
        10000);
    xh::settle(500);
    const long redocked = rssKiB(pid);
    printLargeMappings(pid, "docked again");
    // Four bytes a pixel: 7.91 MiB at 1920 x 1080 and 31.64 MiB at 3840 x 2160. A growth of 15.82
    // MiB at the smaller size is therefore reported as 2.00 copies.
    const double screen = size.width() * size.height() * 4 / 1048576.0;
    std::printf("wayland %dx%d memory: docked %.1f MiB, board up %.1f MiB, after a 500-move drag %.1f MiB "
                "(anonymous %.1f, shared %.1f), docked again %.1f MiB; one screen copy is %.1f MiB, "
                "drawn on = docked + %.2f copies\n",
                size.width(), size.height(), double(docked) / 1024.0, double(up) / 1024.0, double(drawn) / 1024.0,
                double(anon) / 1024.0, double(shmem) / 1024.0, double(redocked) / 1024.0, screen,
                double(drawn - docked) / 1024.0 / screen);
}

// Measures one screen size in a session of its own. A session or capture that cannot be had is
// printed and ends this size alone, so main still goes on to the next.
void run(QSize size, bool copies)
{
    SwaySession s;
    QString why;
    if (!s.start(size, 1, &why)) {
        std::printf("wayland %dx%d: no session (%s)\n", size.width(), size.height(), qPrintable(why));
        return;
    }
    // Our own process talks to the compositor directly.
    qputenv("WAYLAND_DISPLAY", s.clientEnvironment().value(QStringLiteral("WAYLAND_DISPLAY")).toLocal8Bit());
    // A relative socket name in WAYLAND_DISPLAY is looked up in this directory, so both variables
    // must be set before the capture below connects. The second size overwrites those of the
    // first.
    qputenv("XDG_RUNTIME_DIR", s.runtimeDir().toLocal8Bit());
    auto capture = createWlrScreencopyCapture(QRect(QPoint(0, 0), size));
    if (!capture) {
        std::printf("wayland %dx%d: no screencopy\n", size.width(), size.height());
        return;
    }
    if (copies)
        timeCopies(s, *capture, size);
    // Our own capture is let go before the program is started and measured in the same session.
    capture.reset();
    memory(s, size);
}

// The boards of one program start: milliseconds from the double-click's
// second press (where Qt reports the double-click) until the window covered
// the screen (Xwayland's view), and until a picture of the screen first
// showed the board; -1 where it did not come.
struct Boards {
    std::vector<double> mapped;
    std::vector<double> shown;
    std::vector<double> readBack; // one picture of the screen, before each double-click
    bool portalBefore = false;    // the portal ran before the first double-click
    QString why;
};

// What both desktops' sessions offer the benchmark.
template<typename Session>
bool doubleClickFrom(Session &s, QPoint at, QElapsedTimer &clock)
{
    // At a hand's pace, as the tests click.
    const auto pause = [](int msecs) {
        xh::settle(msecs);
        return true;
    };
    if (!(s.move(at.x(), at.y()) && pause(100) && s.press() && pause(50) && s.release() && pause(120)))
        return false;
    clock.start();
    return s.press() && pause(50) && s.release();
}

// `boards` boards on GNOME, the first after the program's start. The screen
// is the pattern in a full-screen window; once the board covers the screen
// the pattern goes, and a picture that still shows the pattern is the
// board's copy.
Boards gnomeBoards(const QString &build, QSize size, int boards)
{
    Boards r;
    GnomeSession s;
    const QImage pattern = wlpeerPicture(size);
    const QRect whole(QPoint(0, 0), size);
    QString why;
    if (!s.start(build, size, &why) || !s.setPermission("yes")) {
        r.why = QStringLiteral("no session: ") + why;
        return r;
    }
    // The card over the pattern: the program started behind the pattern's
    // full-screen window comes up when run again.
    const auto cardUp = [&](GnomeSession::Window &card) {
        QImage shot;
        if (!s.showPattern()
            || !xh::waitUntil([&] { shot = s.screen(); return xh::imagesEqual(shot, pattern); }, 30000, 200)
            || !s.runProgram({}, &why))
            return false;
        return xh::waitUntil(
            [&] {
                card = s.mainWindow();
                shot = s.screen();
                return card.mapped && card.rect.width() > 1 && card.rect != whole && !shot.isNull()
                    && xh::countDifferences(shot.copy(card.rect), pattern.copy(card.rect))
                    > card.rect.width() * card.rect.height() / 2;
            },
            20000, 100);
    };
    GnomeSession::Window card;
    if (!s.runProgram({}, &why)
        || !xh::waitUntil([&] { card = s.mainWindow(); return card.mapped && card.rect.width() > 1; }, 20000, 100)) {
        r.why = QStringLiteral("the program did not start: ") + why + s.programOutput();
        return r;
    }
    for (int i = 0; i < boards; ++i) {
        if (!cardUp(card)) {
            r.why = QStringLiteral("the card does not show: ") + why;
            return r;
        }
        // The user reads the card for a moment.
        xh::settle(1500);
        if (i == 0)
            r.portalBefore = s.hasOwner("org.freedesktop.portal.Desktop");
        QElapsedTimer clock;
        clock.start();
        s.screen();
        r.readBack.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!doubleClickFrom(s, card.rect.center(), clock)) {
            r.why = QStringLiteral("no input");
            return r;
        }
        double mapped = -1, shown = -1;
        if (xh::waitUntil(
                [&] {
                    for (const GnomeSession::Window &w : s.programWindows(false))
                        if (w.name == xh::boardTitle && w.rect == whole)
                            return true;
                    return false;
                },
                20000, 5)) {
            mapped = double(clock.nsecsElapsed()) / 1e6;
            s.hidePattern();
            if (xh::waitUntil([&] { return xh::imagesEqual(s.screen(), pattern); }, 20000, 0))
                shown = double(clock.nsecsElapsed()) / 1e6;
        }
        r.mapped.push_back(mapped);
        r.shown.push_back(shown);
        if (shown < 0) {
            r.why = QStringLiteral("no board: ") + s.programOutput();
            return r;
        }
        // Escape docks the card again.
        s.key(1);
        xh::waitUntil([&] { const GnomeSession::Window m = s.mainWindow(); return m.mapped && m.rect != whole; }, 15000, 50);
    }
    return r;
}

// The smallest rectangle of `shot` that differs from `desktop`: what the
// program shows over it.
QRect shownOver(const QImage &shot, const QImage &desktop)
{
    QRect r;
    if (shot.size() != desktop.size())
        return r;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if ((shot.pixel(x, y) ^ desktop.pixel(x, y)) & 0xffffff)
                r |= QRect(x, y, 1, 1);
    return r;
}

// The same on KDE Plasma. The pattern is the desktop's background; once the
// board covers the screen the background becomes one colour, and a picture
// that still shows what was there is the board's copy. Later boards copy one
// colour, and the background changes to another. At an output scale above 1
// (`size` is then in logical pixels) the pattern differs at every pixel,
// and the program, a Wayland client there, has no X window to watch: the
// board counts as over the screen once the card has gone from it.
Boards kdeBoards(const QString &build, QSize size, int boards, double scale)
{
    Boards r;
    KWinSession s;
    const bool scaled = scale != 1;
    QString why;
    if (!s.start(build, size, &why, scale, scaled) || !s.runProgram({}, &why)) {
        r.why = QStringLiteral("no session: ") + why;
        return r;
    }
    const QSize pixels = s.pixels();
    QImage before(pixels, QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            before.setPixel(x, y, scaled ? wlpeerFinePattern(x, y) : wlpeerPattern(x, y));
    const QRect whole(QPoint(0, 0), size);
    // The card in logical pixels, and whether it shows.
    const auto card = [&](bool *mapped) {
        if (!scaled)
            return s.window(mapped);
        const QRect shown = shownOver(s.screen(), before);
        *mapped = !shown.isEmpty();
        return QRect((QPointF(shown.topLeft()) / scale).toPoint(), (QSizeF(shown.size()) / scale).toSize());
    };
    for (int i = 0; i < boards; ++i) {
        QRect at, last;
        const bool up = xh::waitUntil(
            [&] {
                bool mapped = false;
                last = at;
                at = card(&mapped);
                if (scaled)
                    return mapped && at.width() > 50 && at == last;
                const QImage shot = s.screen();
                return mapped && at.width() > 0 && at != whole && at == last && !shot.isNull()
                    && xh::countDifferences(shot.copy(at), before.copy(at)) > at.width() * at.height() / 2;
            },
            20000, 100);
        if (!up) {
            r.why = QStringLiteral("the card does not show: ") + s.programOutput();
            return r;
        }
        xh::settle(1500);
        QElapsedTimer clock;
        clock.start();
        s.screen();
        r.readBack.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!doubleClickFrom(s, at.center(), clock)) {
            r.why = QStringLiteral("no input");
            return r;
        }
        double mapped = -1, shown = -1;
        bool isMapped = false;
        const bool over = scaled ? xh::waitUntil([&] { return xh::imagesEqual(s.screen(), before); }, 20000, 0)
                                 : xh::waitUntil([&] { return s.window(&isMapped) == whole && isMapped; }, 20000, 5);
        if (over) {
            mapped = double(clock.nsecsElapsed()) / 1e6;
            const QRgb next = i % 2 ? qRgb(0x33, 0x66, 0x99) : qRgb(0x99, 0x33, 0x66);
            s.setBackground(next);
            if (xh::waitUntil([&] { return xh::imagesEqual(s.screen(), before); }, scaled ? 5000 : 20000, 0))
                shown = double(clock.nsecsElapsed()) / 1e6;
            before.fill(next);
        }
        r.mapped.push_back(mapped);
        r.shown.push_back(shown);
        if (shown < 0) {
            r.why = QStringLiteral("no board: ") + s.programOutput();
            return r;
        }
        s.key(1, true);
        s.key(1, false);
        xh::waitUntil([&] { bool m = false; const QRect c = card(&m); return c != whole && m; }, 15000, 50);
    }
    return r;
}

QString list(const std::vector<double> &v)
{
    QStringList out;
    for (double x : v)
        out << QString::number(x, 'f', 0);
    return out.join(QLatin1Char(' '));
}

// Each build in turn, `runs` times: a new desktop session, the program
// started, and four boards; on KDE Plasma with its output at `scale`, of
// 1920 x 1080 physical pixels all the same.
void desktopBoards(bool gnome, int runs, const QStringList &builds, double scale)
{
    const QSize size(1920, 1080);
    const QSize logical = (QSizeF(size) / scale).toSize();
    constexpr int boards = 4;
    struct Figures {
        std::vector<double> firstMapped, firstShown, laterMapped, laterShown, readBack;
        int portalBefore = 0;
    };
    std::vector<Figures> figures(builds.size());
    for (int run = 0; run < runs; ++run) {
        for (qsizetype b = 0; b < builds.size(); ++b) {
            const Boards r = gnome ? gnomeBoards(builds[b], size, boards) : kdeBoards(builds[b], logical, boards, scale);
            std::printf("%s run %d, %s: board shown %s ms (window over the screen %s ms)%s%s\n", gnome ? "gnome" : "kde",
                        run + 1, qPrintable(builds[b]), qPrintable(list(r.shown)), qPrintable(list(r.mapped)),
                        gnome ? (r.portalBefore ? "; portal running before the double-click" : "; portal not running before the double-click") : "",
                        r.why.isEmpty() ? "" : qPrintable(QStringLiteral("; stopped: ") + r.why.left(300)));
            std::fflush(stdout);
            Figures &f = figures[b];
            f.portalBefore += r.portalBefore;
            f.readBack.insert(f.readBack.end(), r.readBack.begin(), r.readBack.end());
            for (size_t i = 0; i < r.shown.size(); ++i) {
                if (r.shown[i] < 0)
                    continue;
                (i == 0 ? f.firstShown : f.laterShown).push_back(r.shown[i]);
                (i == 0 ? f.firstMapped : f.laterMapped).push_back(r.mapped[i]);
            }
        }
    }
    for (qsizetype b = 0; b < builds.size(); ++b) {
        const Figures &f = figures[b];
        std::printf("%s %dx%d%s double-click -> board shown, %s: first board after start median %.0f ms (%zu runs; "
                    "window over the screen %.0f ms), later boards median %.0f ms (%zu; window %.0f ms); one "
                    "read-back of the screen %.0f ms%s\n",
                    gnome ? "gnome" : "kde", size.width(), size.height(),
                    scale != 1 ? qPrintable(QStringLiteral(" at scale %1").arg(scale)) : "", qPrintable(builds[b]),
                    median(f.firstShown),
                    f.firstShown.size(), median(f.firstMapped), median(f.laterShown), f.laterShown.size(),
                    median(f.laterMapped), median(f.readBack),
                    gnome ? qPrintable(QStringLiteral("; portal running before the first double-click in %1 of %2 runs")
                                           .arg(f.portalBefore).arg(runs))
                          : "");
    }
}

} // namespace

int main(int argc, char **argv)
{
    const bool gnome = argc > 1 && !std::strcmp(argv[1], "--gnome");
    const bool kde = argc > 1 && !std::strcmp(argv[1], "--kde");
    // GNOME's session lives in a namespace of this process's own, entered
    // before any thread starts.
    QString why;
    if (gnome && !GnomeSession::enterPrivateNamespace({QStringLiteral(BUILD_DIR), QStringLiteral(SOURCE_DIR)}, &why)) {
        std::printf("gnome: no private namespace (needs root): %s\n", qPrintable(why));
        return 0;
    }
    QCoreApplication app(argc, argv);
    if (gnome || kde) {
        QStringList rest = app.arguments().mid(2);
        double scale = 1;
        const qsizetype scaleAt = rest.indexOf(QStringLiteral("--scale"));
        if (kde && scaleAt >= 0 && scaleAt + 1 < rest.size()) {
            scale = std::max(1.0, rest.at(scaleAt + 1).toDouble());
            rest.remove(scaleAt, 2);
        }
        bool number = false;
        const int runs = rest.value(0).toInt(&number);
        if (number)
            rest.removeFirst();
        desktopBoards(gnome, number ? runs : 5, QStringList{QStringLiteral(BUILD_DIR)} + rest, scale);
        if (gnome)
            GnomeSession::endLeftovers();
        return 0;
    }
    // --memory: the memory figures alone.
    const bool copies = !app.arguments().contains(QStringLiteral("--memory"));
    run(QSize(1920, 1080), copies);
    run(QSize(3840, 2160), copies);
    return 0;
}
