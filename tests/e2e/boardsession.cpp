/*
 * Drives the program under test on a private X display and judges the pixels it leaves there.
 * launch() must come first: it sets the background picture and the main window that the later
 * steps compare with and wait on. Shape functions such as strokeBand() and arrowShape() return
 * classifiers that say what each pixel may look like; checkPixels() holds a screen against a base
 * picture through such a classifier and a paint function. Steps poll until the screen is right or
 * time runs out, and a failed step puts its reason in `why`, mostly with the program's state.
 */
#include "boardsession.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace xh {

// Works in twips and rounds to whole pixels last. On 1024 x 768 the left edge is (15360 - 2500) /
// 15 = 857.33, so 857, the top is (11520 - 4500) / 15 = 468, and the size is 159 x 233.
QRect dockedGeometry(QSize screen)
{
    constexpr double twipsPerPixel = 15;
    const auto px = [](double twips) { return int(std::lround(twips / twipsPerPixel)); };
    return QRect(px(screen.width() * twipsPerPixel - 2500.0), px(screen.height() * twipsPerPixel - 4500.0), px(2390),
                 px(3500));
}

// The order matters: the root picture is painted before the program starts, so whatever the
// program copies from the screen is that picture, and `beforeProgram` runs between the two. A
// `beforeProgram` that fails has to fill in `why` itself, as nothing is added here.
bool BoardSession::launch(const QString &executable, QString *why)
{
    if (!server.start(why))
        return false;
    background = testPattern(server.size(), 0);
    server.paintRoot(background);
    if (beforeProgram && !beforeProgram(why))
        return false;
    if (!program.start(server, executable, {}, environment)) {
        *why = QStringLiteral("cannot start ") + executable;
        return false;
    }
    const QRect dock = dockedPlace();
    window = server.waitForWindowAt(boardTitle, dock, 10000);
    if (!window) {
        *why = QStringLiteral("the docked window did not appear at %1,%2 %3x%4; ")
                   .arg(dock.x())
                   .arg(dock.y())
                   .arg(dock.width())
                   .arg(dock.height())
            + state();
        return false;
    }
    // Let the program draw its card before anything is sent to it.
    const QImage behind = background.copy(dock);
    // One pixel that differs from the root picture in the docked area is enough to count as drawn.
    if (!waitUntil([&] { return !imagesEqual(server.grabRect(dock), behind); })) {
        *why = QStringLiteral("the docked window shows nothing; ") + state();
        return false;
    }
    return true;
}

QRect BoardSession::dockedPlace() const
{
    return docked.isNull() ? dockedGeometry(server.size()) : docked;
}

// Success means the whole screen equals `background` again, so the docked card must be gone from
// view as well as the board being up.
bool BoardSession::openBoard(QString *why)
{
    server.doubleClick(dockedPlace().center());
    if (!server.waitForWindowAt(boardTitle, server.screenRect(), 10000)) {
        *why = QStringLiteral("a double-click on the docked window did not open the board; ") + state();
        return false;
    }
    QImage screen;
    // The lambda stores each grab in `screen`, so the failure message counts and saves the very
    // picture that was last compared.
    if (!waitUntil([&] { return imagesEqual(screen = server.grabScreen(), background); })) {
        *why = QStringLiteral("the board does not show the screen as it was: %1 pixels differ\n")
                   .arg(countDifferences(screen, background))
            + evidence(screen, background, QStringLiteral("open-board"));
        return false;
    }
    return true;
}

bool BoardSession::waitForKeyboard(QString *why)
{
    if (server.waitForFocus(window))
        return true;
    *why = QStringLiteral("the main window does not have the keyboard focus; ") + state();
    return false;
}

// Expects the main window to have the keyboard already, since the O goes to whichever window holds
// the focus; waitForKeyboard() makes sure of that.
XWindow BoardSession::openOptions(QString *why, bool keyboard)
{
    server.keyTap(XvfbServer::keysym("o"));
    const XWindow dialog = server.waitForWindow(optionsTitle);
    if (!dialog) {
        *why = QStringLiteral("O opened no window titled \"%1\"; ").arg(optionsTitle) + state();
        return 0;
    }
    QRect last;
    int unchangedPolls = 0;
    waitUntil(
        [&] {
            // Joins the dialog's rectangle with its top-level window's, so that a frame put around
            // it counts as a change just as a move does.
            const QRect now = server.windowGeometry(dialog) | server.windowGeometry(server.topLevel(dialog));
            // The count starts again at every change; six looks in a row must match the one before
            // them for the dialog to count as settled.
            unchangedPolls = now == last ? unchangedPolls + 1 : 0;
            last = now;
            return unchangedPolls >= 6;
        },
        10000, 50);
    if (keyboard && !server.waitForFocus(dialog)) {
        *why = QStringLiteral("the options dialog did not get the keyboard focus; ") + state();
        return 0;
    }
    return dialog;
}

// Tells an open editor by its colour alone: a patch of 100 x 24 pixels, 20 to the right of and 8
// below `at`, must be pure white. It therefore needs a place where the picture is not white
// already.
bool BoardSession::openNoteEditor(QPoint at, QString *why)
{
    server.doubleClick(at);
    // The inside of the box, away from its frame and the text cursor.
    const QRect inside(at + QPoint(20, 8), QSize(100, 24));
    const bool open = waitUntil([&] {
        const QImage shown = server.grabRect(inside);
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if ((shown.pixel(x, y) & 0xffffff) != 0xffffff)
                    return false;
        return true;
    });
    if (!open) {
        *why = QStringLiteral("no white editor at %1,%2 after a double-click; ").arg(at.x()).arg(at.y())
            + evidence(server.grabScreen(), background, QStringLiteral("note-editor"));
        return false;
    }
    // The editor is waited for through the main window's focus, not through a window of its own.
    return waitForKeyboard(why);
}

bool BoardSession::placeNote(QPoint at, const QString &text, QString *why)
{
    if (!openNoteEditor(at, why))
        return false;
    // The newline stands for the Enter key that closes the editor.
    if (!server.typeText(text + QLatin1Char('\n'))) {
        *why = QStringLiteral("cannot type \"%1\" on this keyboard").arg(text);
        return false;
    }
    // Covers x from 60 to 139 right of `at`, across the right edge of the 133-pixel box. The text
    // must stay left of it, and no earlier drawing may lie in it, because it is compared with the
    // untouched background.
    const QRect editorEnd(at + QPoint(60, 0), QSize(80, 40));
    const QImage picture = background.copy(editorEnd);
    if (!waitUntil([&] { return imagesEqual(server.grabRect(editorEnd), picture); })) {
        *why = QStringLiteral("the editor at %1,%2 did not close on Enter; ").arg(at.x()).arg(at.y())
            + evidence(server.grabScreen(), background, QStringLiteral("note-placed"));
        return false;
    }
    return true;
}

// The exit status and code are asked for only once the program has ended, since they mean nothing
// while it runs.
QString BoardSession::state()
{
    QString status = QStringLiteral("running");
    if (!program.isRunning())
        status = program.exitStatus() == QProcess::CrashExit
            ? QStringLiteral("crashed")
            : QStringLiteral("exited with code %1").arg(program.exitCode());
    return QStringLiteral("program %1, output:\n%2\nwindows:\n%3\nkeyboard focus: 0x%4")
        .arg(status, program.output(), server.describeWindows())
        .arg(qulonglong(server.inputFocus()), 0, 16);
}

// Sorts each bad pixel into one of three counts by what the classifier allowed there. Base must
// match the picture, Paint must match the paint, Either may match one or the other, and Any is
// skipped before a comparison. With a picture pixel 102030 and an XOR pen ffffff, Paint accepts
// only efdfcf, while Either accepts 102030 too.
QString checkPixels(const QImage &screen, const QImage &base, const std::function<Expect(QPointF)> &classify,
                    const std::function<QRgb(QRgb)> &paint, QRect area)
{
    if (screen.size() != base.size())
        return QStringLiteral("screen is %1x%2, picture %3x%4")
            .arg(screen.width())
            .arg(screen.height())
            .arg(base.width())
            .arg(base.height());
    if (area.isNull())
        area = screen.rect();
    area &= screen.rect();
    // Both images are brought to 32 bits per pixel so that their scan lines can be read as QRgb
    // arrays below.
    const QImage s = screen.convertToFormat(QImage::Format_RGB32);
    const QImage b = base.convertToFormat(QImage::Format_RGB32);
    int unpainted = 0, changed = 0, wrong = 0;
    QStringList examples;
    const auto note = [&](int x, int y, QRgb seen, const char *what, QRgb want) {
        // Only the first six bad pixels are spelled out; the counts go on for the rest.
        if (examples.size() < 6)
            examples << QStringLiteral("%1,%2 %3 #%4 (expected #%5)")
                            .arg(x)
                            .arg(y)
                            .arg(QLatin1String(what))
                            .arg(seen & 0xffffff, 6, 16, QLatin1Char('0'))
                            .arg(want & 0xffffff, 6, 16, QLatin1Char('0'));
    };
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto *ls = reinterpret_cast<const QRgb *>(s.constScanLine(y));
        const auto *lb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            // The top byte carries no colour in this format, so it is masked off on both sides
            // before comparing.
            const QRgb seen = ls[x] & 0xffffff;
            const QRgb was = lb[x] & 0xffffff;
            const Expect e = classify(QPointF(x + 0.5, y + 0.5));
            if (e == Expect::Any)
                continue;
            if (e == Expect::Base) {
                if (seen != was) {
                    ++changed;
                    note(x, y, seen, "changed", was);
                }
                continue;
            }
            // The paint is worked out from the picture's pixel, not the screen's, which is what
            // lets an XOR pen be checked.
            const QRgb painted = paint(was) & 0xffffff;
            if (seen == painted)
                continue;
            // A pixel that had to be painted counts here whether it kept the picture's colour or
            // took some third one.
            if (e == Expect::Paint) {
                ++unpainted;
                note(x, y, seen, "not painted", painted);
            } else if (seen != was) {
                ++wrong;
                note(x, y, seen, "neither picture nor paint", painted);
            }
        }
    }
    if (unpainted + changed + wrong == 0)
        return {};
    return QStringLiteral("%1 pixels not painted, %2 changed that should not be, %3 of a wrong colour; %4")
        .arg(unpainted)
        .arg(changed)
        .arg(wrong)
        .arg(examples.join(QStringLiteral("; ")));
}

// Grabs and checks anew at each poll, so a drawing still under way is no failure. `screen` and
// `problem` keep the last look, and the expected picture is built only once that look has failed.
QString BoardSession::waitForScreen(const QImage &base, const std::function<Expect(QPointF)> &classify,
                                    const std::function<QRgb(QRgb)> &paint, const QString &name, int timeoutMs)
{
    QImage screen;
    QString problem;
    if (waitUntil(
            [&] {
                screen = server.grabScreen();
                problem = checkPixels(screen, base, classify, paint);
                return problem.isEmpty();
            },
            timeoutMs))
        return {};
    return problem + QLatin1Char('\n') + evidence(screen, expectedPicture(base, classify, paint), name);
}

// Either and Any pixels keep the base colour, so the saved picture shows the least that must be
// painted; a correct screen can differ from it along a pen's edge.
QImage expectedPicture(const QImage &base, const std::function<Expect(QPointF)> &classify,
                       const std::function<QRgb(QRgb)> &paint)
{
    QImage out = base.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if (classify(QPointF(x + 0.5, y + 0.5)) == Expect::Paint)
                line[x] = 0xff000000u | paint(line[x] & 0xffffff);
    }
    return out;
}

std::function<Expect(QPointF)> outside(const QRegion &skip, std::function<Expect(QPointF)> classify)
{
    // Both arguments are copied into the returned function, which outlives this call. Flooring
    // turns a centre back into its pixel: 10.5 becomes 10.
    return [skip, classify](QPointF p) {
        // `p` is a pixel's centre.
        return skip.contains(QPoint(int(std::floor(p.x())), int(std::floor(p.y())))) ? Expect::Any : classify(p);
    };
}

std::function<QRgb(QRgb)> solid(QRgb colour)
{
    return [colour](QRgb) { return colour; };
}

std::function<QRgb(QRgb)> xorWith(QRgb colour)
{
    return [colour](QRgb base) { return (base ^ colour) & 0xffffff; };
}

// Projects the point onto each segment and clamps the foot to its ends. For the segment 0,0 to
// 10,0 and the point 13,4, t is 1.3, clamped to 1, so the foot is 10,0 and the distance 5. An
// empty list gives infinity, which strokeBand() would class as Base.
double distanceTo(const QList<QLineF> &segments, QPointF p)
{
    double best = std::numeric_limits<double>::infinity();
    for (const QLineF &s : segments) {
        const QPointF d = s.p2() - s.p1();
        const double len2 = QPointF::dotProduct(d, d);
        // A segment of length 0 has no direction to project on; t = 0 measures to its one point
        // and avoids dividing by zero.
        double t = len2 > 0 ? QPointF::dotProduct(p - s.p1(), d) / len2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        const QPointF q = s.p1() + t * d;
        best = std::min(best, std::hypot(p.x() - q.x(), p.y() - q.y()));
    }
    return best;
}

// With `inner` 1 and `outer` 2, a centre 0.8 away must be painted, one 1.5 away may be either, and
// one exactly 2 away must be unchanged.
std::function<Expect(QPointF)> strokeBand(const QList<QLineF> &segments, double inner, double outer)
{
    QRectF bounds;
    // normalized() is needed for segments running left or up, whose size is negative. The small
    // margin keeps a single point from being a null rectangle, which QRectF's union leaves out.
    for (const QLineF &s : segments)
        bounds |= QRectF(s.p1(), s.p2()).normalized().adjusted(-0.01, -0.01, 0.01, 0.01);
    bounds.adjust(-outer, -outer, outer, outer);
    // A point outside the bounds is at least `outer` from every segment, so the costly distance is
    // skipped for most of the screen when the figure is small.
    return [segments, inner, outer, bounds](QPointF p) {
        if (!bounds.contains(p))
            return Expect::Base;
        const double d = distanceTo(segments, p);
        return d <= inner ? Expect::Paint : d < outer ? Expect::Either : Expect::Base;
    };
}

// A single point becomes a segment of length 0, so that a click without a drag still has an
// outline; no points give an empty list.
QList<QLineF> polyline(const QList<QPoint> &points)
{
    QList<QLineF> segments;
    for (int i = 1; i < points.size(); ++i)
        segments << QLineF(points[i - 1], points[i]);
    if (points.size() == 1)
        segments << QLineF(points[0], points[0]);
    return segments;
}

// Runs round the corners as a, c, b, d and back to a; a and b may be either pair of opposite
// corners, in any order.
QList<QLineF> rectangleOutline(QPoint a, QPoint b)
{
    const QPoint c(b.x(), a.y()), d(a.x(), b.y());
    return {QLineF(a, c), QLineF(c, b), QLineF(b, d), QLineF(d, a)};
}

// Relies on black blending only ever lowering a channel. Over 808080, a smoothed edge of 404040
// passes, while 409040 fails because its green has risen.
QString checkBlackText(const QImage &screen, const QImage &picture, const QRect &room, int *blackPixels)
{
    *blackPixels = 0;
    QPoint diff;
    if (!imagesEqualExcept(screen, picture, room, &diff))
        return QStringLiteral("the screen changed outside the text's place, first at %1,%2: %3, picture %4")
            .arg(diff.x())
            .arg(diff.y())
            .arg(pixelText(screen, diff), pixelText(picture, diff));
    const QRect r = room & screen.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb seen = screen.pixel(x, y) & 0xffffff, under = picture.pixel(x, y) & 0xffffff;
            // Pixels that kept their colour are skipped first, so black that was already in the
            // picture is not counted as text.
            if (seen == under)
                continue;
            if (qRed(seen) > qRed(under) || qGreen(seen) > qGreen(under) || qBlue(seen) > qBlue(under))
                return QStringLiteral("%1,%2 is %3 over %4: not black text")
                    .arg(x)
                    .arg(y)
                    .arg(pixelText(screen, QPoint(x, y)), pixelText(picture, QPoint(x, y)));
            *blackPixels += seen == 0 ? 1 : 0;
        }
    return {};
}

// Saves both images at each call, so call it only once a step has failed.
QString BoardSession::evidence(const QImage &screen, const QImage &expected, const QString &name)
{
    return QStringLiteral("screen saved to %1, picture to %2\n%3")
        .arg(saveArtifact(screen, name + QStringLiteral("-screen")),
             saveArtifact(expected, name + QStringLiteral("-picture")), state());
}

namespace {
// Distance from `p` to the circular sector with its apex at `apex`, centred
// on the unit direction `dir`, of radius `radius` and `halfAngle` either
// side. 0 inside.
double distanceToSector(QPointF apex, QPointF dir, double radius, double halfAngle, QPointF p)
{
    const QPointF v = p - apex;
    const double rho = std::hypot(v.x(), v.y());
    // The signed angle between `dir` and the point, from their cross and dot products. At the apex
    // itself it is 0, and so is the distance.
    const double phi = std::atan2(dir.x() * v.y() - dir.y() * v.x(), dir.x() * v.x() + dir.y() * v.y());
    // Within the opening, the arc is the only border to be beyond: with radius 10, a point 13
    // along `dir` is 3 away.
    if (std::abs(phi) <= halfAngle)
        return std::max(0.0, rho - radius);
    // Outside the opening, the nearest point of the sector lies on one of its two straight sides,
    // found by turning `dir` by the half angle each way.
    const auto edge = [&](double angle) {
        const QPointF d(dir.x() * std::cos(angle) - dir.y() * std::sin(angle),
                        dir.x() * std::sin(angle) + dir.y() * std::cos(angle));
        return QLineF(apex, apex + radius * d);
    };
    return distanceTo({edge(halfAngle), edge(-halfAngle)}, p);
}
} // namespace

// `press` and `release` must differ, because the direction is their difference divided by its
// length. The result is the union of shaft and head: a pixel that either of them demands is Paint,
// and the doubtful edge of one never overrides the solid part of the other.
std::function<Expect(QPointF)> arrowShape(QPoint press, QPoint release, double headRadius, double headHalfAngle,
                                          double inner, double outer)
{
    const QLineF line(press, release);
    const QPointF dir = (line.p2() - line.p1()) / line.length();
    const auto band = strokeBand({line}, inner, outer);
    // Captures by value, since the returned function is used after these locals are gone.
    return [=](QPointF p) {
        const Expect onLine = band(p);
        if (onLine == Expect::Paint)
            return Expect::Paint;
        const double d = distanceToSector(line.p1(), dir, headRadius, headHalfAngle, p);
        // The head has its own limits, apart from `inner` and `outer`: up to 0.4 pixel outside the
        // sector must be painted, and from there to just under 1.6 may be either.
        if (d <= 0.4)
            return Expect::Paint;
        if (d < 1.6 || onLine == Expect::Either)
            return Expect::Either;
        return Expect::Base;
    };
}

// Needs a running server, a painted background and a non-empty command. launch() sees to the first
// two by calling it through `beforeProgram`, before the program starts.
bool DesktopSession::startWindowManager(const QStringList &command, QString *why)
{
    if (!wm.start(server, command.first(), command.mid(1))) {
        *why = QStringLiteral("cannot run ") + command.join(QLatin1Char(' '));
        return false;
    }
    // A window manager announces itself with a window that names itself
    // in _NET_SUPPORTING_WM_CHECK, named in the same property of the root.
    const bool up = waitUntil([&] {
        const QList<unsigned long> check = server.cardinals(server.rootWindow(), "_NET_SUPPORTING_WM_CHECK");
        // The first test guards first() against an empty list while the manager has not announced
        // itself yet.
        return !check.isEmpty() && server.cardinals(check.first(), "_NET_SUPPORTING_WM_CHECK") == check;
    });
    if (!up) {
        *why = QStringLiteral("%1 did not take the screen; it said:\n%2")
                   .arg(command.join(QLatin1Char(' ')), wm.output());
        return false;
    }
    // Whatever it did to the root's background, put the picture back.
    server.paintRoot(background);
    return true;
}

// The board is left out by its top-level window, which may be a frame and not `window` itself.
// Both are looked up at each call, as the stacking and the frame can change.
QRegion DesktopSession::panels()
{
    const XWindow board = server.topLevel(window);
    QRegion area;
    for (XWindow w : server.stackingOrder())
        if (w != board && server.isViewable(w))
            area += server.windowGeometry(w) & server.screenRect();
    return area;
}

bool DesktopSession::openBoardAmong(const std::function<QRegion()> &others, const QString &shotName, QString *why)
{
    server.doubleClick(dockedPlace().center());
    const bool up = waitUntil([&] {
        const QRect g = server.windowGeometry(window);
        // Only the top-left corner and the width are compared; the height is left open.
        return server.isViewable(window) && g.topLeft() == QPoint(0, 0) && g.width() == server.size().width();
    });
    if (!up) {
        *why = QStringLiteral("a double-click on the docked window did not open the board; ") + describe(window)
            + QLatin1Char('\n') + state();
        return false;
    }
    QString problem;
    QImage screen;
    const bool shown = waitUntil([&] {
        screen = server.grabScreen();
        // outside() and unchanged() yield only Any or Base here, so the paint colour is never
        // asked for; solid(0) just fills the parameter.
        problem = checkPixels(screen, background, outside(others(), unchanged), solid(0));
        return problem.isEmpty();
    });
    if (!shown) {
        *why = QStringLiteral("the board does not show the screen as it was: ") + problem + QLatin1Char('\n')
            + evidence(screen, background, shotName);
        return false;
    }
    return waitForKeyboard(why);
}

// Gives the window's rectangle and its top-level window's side by side, so a misplaced frame can
// be told from a misplaced window.
QString DesktopSession::describe(XWindow w)
{
    const QRect g = server.windowGeometry(w);
    const QRect f = server.windowGeometry(server.topLevel(w));
    return QStringLiteral("window 0x%1 at %2,%3 %4x%5 in frame at %6,%7 %8x%9, state [%10], type [%11]")
        .arg(qulonglong(w), 0, 16)
        .arg(g.x())
        .arg(g.y())
        .arg(g.width())
        .arg(g.height())
        .arg(f.x())
        .arg(f.y())
        .arg(f.width())
        .arg(f.height())
        .arg(server.atomNames(w, "_NET_WM_STATE").join(QLatin1Char(' ')),
             server.atomNames(w, "_NET_WM_WINDOW_TYPE").join(QLatin1Char(' ')));
}

} // namespace xh
