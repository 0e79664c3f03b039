// Screen copy on a wlroots compositor (headless sway): our screencopy
// straight into the board's memory, beside grim as a user would call it,
// at 1920 x 1080 and 3840 x 2160; and the program's resident memory with
// the card docked and with the board up. Prints medians; never fails.

#include "capture/wlrscreencopy.h"
#include "swaysession.h"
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // --memory: the memory figures alone.
    const bool copies = !app.arguments().contains(QStringLiteral("--memory"));
    run(QSize(1920, 1080), copies);
    run(QSize(3840, 2160), copies);
    return 0;
}
