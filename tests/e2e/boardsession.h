// A display with the program running on it and opened to the full-screen
// board, and checks of what a drawing left on the screen.
//
// The board shows a copy of the root picture, so after a drawing every pixel
// of the screen is either the picture's or the pen's; which one is decided
// by the pixel's distance from the figure's ideal outline. Line smoothing is
// off in the program, so pen pixels have the pen colour exactly.
#pragma once

#include "programfacts.h"
#include "xharness.h"

#include <QFileInfo>
#include <QImage>
#include <QLineF>
#include <QList>
#include <QRegion>
#include <QStringList>
#include <QPointF>
#include <QRgb>

#include <functional>

// Like QVERIFY2, but the message (a QString, which may save screenshots) is
// built only when the check fails.
#define E2E_VERIFY(condition, message)                                                                                 \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            QFAIL(qPrintable(message));                                                                                \
    } while (false)

namespace xh {

#if defined(VELLICOR_EXE) && defined(VELLICOR_CARD_PNG) && defined(E2E_ARTIFACT_DIR)
// What every test program of the program checks first: failures leave their
// screenshots in the build's artifact folder; the program under test is
// there; and, given `card`, the usage card is loaded into it as the screen
// shows it. Returns "" or what is missing.
inline QString prepareRun(QImage *card = nullptr)
{
    setArtifactDirectory(QStringLiteral(E2E_ARTIFACT_DIR));
    if (!QFileInfo(QStringLiteral(VELLICOR_EXE)).isExecutable())
        return QStringLiteral("program under test not found: " VELLICOR_EXE);
    if (card && !card->load(QStringLiteral(VELLICOR_CARD_PNG)))
        return QStringLiteral("cannot load " VELLICOR_CARD_PNG);
    if (card)
        *card = card->convertToFormat(QImage::Format_RGB32);
    return {};
}
#endif

// Where the program docks its window: 2500 twips from the right edge and
// 4500 from the bottom, 2390 x 3500 twips large, at 15 twips per pixel.
QRect dockedGeometry(QSize screen);

// How a pixel should look after a drawing.
enum class Expect {
    Base, // unchanged: the picture's own pixel
    Paint, // the paint colour
    Either, // one of the two (the pen's edge, where rasterization may differ)
    Any, // not checked (text smoothing blends with whatever lies beneath)
};

// One display with the program running on it; the program ends before the
// server does.
struct BoardSession
{
    explicit BoardSession(QSize size = QSize(1024, 768))
        : server(size)
    { }
    ~BoardSession() { program.stop(); }

    // Starts Xvfb, paints testPattern(size, 0) on the root, runs `executable`
    // and waits until its docked window shows something.
    bool launch(const QString &executable, QString *why);
    // Double-clicks the docked window and waits until the board covers the
    // screen showing the root picture.
    bool openBoard(QString *why);
    // Waits until the program's main window has the keyboard focus, so that
    // keys typed now reach it.
    bool waitForKeyboard(QString *why);
    // Taps O and waits until the options dialog is up and stays where it is
    // (the program centres it once the window manager, if any, has framed
    // it), then, with `keyboard`, until it has the keyboard focus. Returns
    // the dialog's window, or 0 with `why` set.
    XWindow openOptions(QString *why, bool keyboard = true);
    // Double-clicks the board at `at` and waits for the note editor there
    // and for the keyboard focus:
    // a white box 2000 x 600 twips (133 x 40 pixels) large.
    bool openNoteEditor(QPoint at, QString *why);
    // Opens the note editor at `at`, types `text` (short, without O, which
    // would open the options dialog) and Enter, and waits until the editor's
    // box has gone beyond the first 60 pixels, where the note lies.
    bool placeNote(QPoint at, const QString &text, QString *why);
    // Waits (up to `timeoutMs`) until the whole screen passes checkPixels.
    // Returns an empty string, or what was wrong at the end with the screen
    // and the expected picture (paint where it must be) saved as `name`.
    QString waitForScreen(const QImage &base, const std::function<Expect(QPointF)> &classify,
                          const std::function<QRgb(QRgb)> &paint, const QString &name, int timeoutMs = 10000);
    // Program state and windows, for failure messages.
    QString state();
    // Saves the screen and the expected picture as `name`-screen.png and
    // `name`-picture.png and adds the program state: the tail of a failure
    // message.
    QString evidence(const QImage &screen, const QImage &expected, const QString &name);

    // Where the docked window is expected, in screen pixels: `docked`, or
    // dockedGeometry() of the screen's size when that is null.
    QRect dockedPlace() const;

    XvfbServer server;
    Program program;
    QImage background;
    XWindow window = 0;
    // Set before launch(): more environment for the program, where the docked
    // window shows when it is not at dockedGeometry() (on scaled screens), and
    // a step run once the root is painted, before the program starts (to
    // bring up a window manager, say).
    QProcessEnvironment environment;
    QRect docked;
    std::function<bool(QString *why)> beforeProgram;
};

// A server with a window manager that took the screen before the program
// started. The window manager ends before the program and the server.
struct DesktopSession : BoardSession
{
    explicit DesktopSession(const QStringList &command)
    {
        beforeProgram = [this, command](QString *why) { return startWindowManager(command, why); };
    }
    ~DesktopSession() { wm.stop(); }

    bool startWindowManager(const QStringList &command, QString *why);

    // The area of the other windows on the screen, such as the window
    // manager's panels and taskbars: stacked above the board they hide it;
    // below it, the board shows them as they were at the snapshot (a clock
    // in a taskbar may have moved on since).
    QRegion panels();

    // Double-clicks the docked window and waits until the board is up at the
    // top-left corner across the screen's width, shows the root picture
    // outside `others()` (the other windows' area, asked anew at each look)
    // and has the keyboard. A failure saves the screen as `shotName`.
    bool openBoardAmong(const std::function<QRegion()> &others, const QString &shotName, QString *why);

    QString describe(XWindow w);

    Program wm;
};

// Compares `screen` with `base` pixel by pixel inside `area` (the whole
// image when null). `classify` gets the pixel's centre (x + 0.5, y + 0.5);
// `paint` gives the colour a painted pixel must have, from its base colour.
// Returns an empty string when every pixel is as expected, else a summary.
QString checkPixels(const QImage &screen, const QImage &base, const std::function<Expect(QPointF)> &classify,
                    const std::function<QRgb(QRgb base)> &paint, QRect area = QRect());

// `base` with the pixels that must be painted painted.
QImage expectedPicture(const QImage &base, const std::function<Expect(QPointF)> &classify,
                       const std::function<QRgb(QRgb)> &paint);

// `classify`, except that nothing inside `skip` is checked.
std::function<Expect(QPointF)> outside(const QRegion &skip, std::function<Expect(QPointF)> classify);
// Every pixel is the picture's.
inline Expect unchanged(QPointF) { return Expect::Base; }

// Paint in one colour.
std::function<QRgb(QRgb)> solid(QRgb colour);
// The XOR pen: the base colour with the pen colour's bits flipped.
std::function<QRgb(QRgb)> xorWith(QRgb colour);

// Distance from `p` to the nearest of `segments` (points count as segments
// of length 0).
double distanceTo(const QList<QLineF> &segments, QPointF p);

// A figure drawn with a pen of width w covers the points within w / 2 of its
// ideal outline. Pixels whose centre lies within `inner` must be painted,
// beyond `outer` they must be unchanged, between them either.
std::function<Expect(QPointF)> strokeBand(const QList<QLineF> &segments, double inner, double outer);

// An arrow drawn with the 2-pixel pen from a drag that ended where it last
// moved: the segment from `press` to `release` and the solid head at the
// press point aimed along it, `headRadius` pixels long and `headHalfAngle`
// radians either side. Classified like strokeBand with `inner` and `outer`.
std::function<Expect(QPointF)> arrowShape(QPoint press, QPoint release, double headRadius = kHeadRadius,
                                          double headHalfAngle = kHeadHalfAngle, double inner = kInner,
                                          double outer = kOuter);

// The polyline through `points` as segments.
QList<QLineF> polyline(const QList<QPoint> &points);
// The outline of the rectangle with corners a and b.
QList<QLineF> rectangleOutline(QPoint a, QPoint b);

// `screen` equals `picture` everywhere but inside `room`, and inside it only
// black letters (smoothed at their edges) were added: every changed pixel is
// darker than the picture's (or equal) in each channel. Returns a problem or
// "", and the number of pure black pixels added.
QString checkBlackText(const QImage &screen, const QImage &picture, const QRect &room, int *blackPixels);

} // namespace xh
