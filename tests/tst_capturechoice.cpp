// Which Qt platform a start asks for, which screen copy each kind of session
// gets, and the chain that runs them: fallbacks, the busy pointer for slow
// copies, the wait for a hidden window to leave the copy, black copies from
// an empty Xwayland root, and the exact mapping of a compositor's physical
// pixels onto the board.

#include "capture/compositorcopy.h"
#include "capture/portal.h"
#include "capture/chooser.h"
#include "capture/freeze.h"
#include "desktop/qtplatform.h"
#include "missingtool.h"
#include "privatebus.h"

#include <QElapsedTimer>
#include <QWidget>
#include <QtTest>

#include <cstring>
#include <functional>

// QTest::addColumn and QFETCH below carry a CaptureSession from a row to its test through Qt's
// meta-type system, which has to know the type. The macro must stand outside any namespace and
// before the first use.
Q_DECLARE_METATYPE(CaptureSession)

namespace {

using Kinds = QList<CaptureKind>;

// A capture that runs a given function for every copy.
class FakeCapture : public ScreenSource
{
public:
    // The function gets the image to fill and the number of the copy; what it returns becomes the
    // result of grab(). With slow set, isSlow() reports a slow source, which the chain answers
    // with the busy pointer.
    FakeCapture(std::function<bool(QImage &, int)> f, bool slow = false)
        : m_f(std::move(f)), m_slow(slow)
    {
    }
    // The count goes up before the call, so the first copy sees 1, not 0. The size asked for is
    // dropped: a test function has only the target's own size to go by.
    bool grab(QImage &target, QSize) override { return m_f(target, ++calls); }
    bool isSlow() const override { return m_slow; }
    const char *name() const override { return "fake"; }
    int calls = 0;

private:
    std::function<bool(QImage &, int)> m_f;
    bool m_slow;
};

// Takes the sources over in the order given, which is the order they are tried in. No screen is
// passed on, so tests that map the area of one output call createCaptureChain themselves.
std::unique_ptr<ScreenSource> chainOf(std::vector<std::unique_ptr<ScreenSource>> v, bool blackIsFailure = false)
{
    return createCaptureChain(std::move(v), blackIsFailure);
}

// A window seen as the freeze sees it, on a monitor of scale 1.
FreezeHost hostOf(QWidget &window)
{
    // Only the address of the window is kept, so the widget must outlive the host and whatever is
    // made from it. With a ratio of 1, the widget's coordinates are also pixel positions in the
    // copy.
    FreezeHost host;
    host.window = &window;
    host.devicePixelRatio = [] { return qreal(1); };
    return host;
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data runs before its
// namesake and fills the rows that QFETCH reads there, so column names and types must agree
// between the two.
class TestCaptureChoice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choice_data()
    {
        QTest::addColumn<CaptureSession>("session");
        QTest::addColumn<Kinds>("expected");
        // Seven flags of one type in a row: a swapped pair still compiles and only describes
        // another session. The order is that of the heading above the rows.
        auto s = [](bool x11, bool xwayland, bool wayland, bool shm, bool wlr, bool kwin, bool portal) {
            CaptureSession c;
            c.x11 = x11;
            c.xwayland = xwayland;
            c.wayland = wayland;
            c.xcbShm = shm;
            c.wlrScreencopy = wlr;
            c.kwin = kwin;
            c.portal = portal;
            return c;
        };
        using K = CaptureKind;
        //                                     x11    xway   wayl   shm    wlr    kwin   portal
        QTest::newRow("X11 with MIT-SHM") << s(true, false, false, true, false, false, true) << Kinds{K::XcbShm};
        // The portal flag is set in the row above and clear here, yet neither row expects the
        // portal: on a plain X11 server only xcbShm decides, between the shared memory copy and
        // Qt's own.
        QTest::newRow("X11 without MIT-SHM") << s(true, false, false, false, false, false, false) << Kinds{K::QtGrab};
        // The order of the list counts, since QCOMPARE compares lists item by item: the
        // compositor's own copy comes first, the portal is the fallback.
        QTest::newRow("sway via Xwayland") << s(true, true, true, false, true, false, true)
                                           << Kinds{K::WlrScreencopy, K::Portal};
        QTest::newRow("KDE via Xwayland") << s(true, true, true, false, false, true, true) << Kinds{K::KWin, K::Portal};
        QTest::newRow("GNOME via Xwayland") << s(true, true, true, false, false, false, true) << Kinds{K::Portal};
        // Shared memory is offered here, yet nothing may be chosen: under Xwayland the root can be
        // empty, so an X11 copy would give black instead of the desktop. An empty list is the
        // right answer, not an error of the choice.
        QTest::newRow("Xwayland with MIT-SHM, no portal") << s(true, true, true, true, false, false, false) << Kinds{};
        // The xwayland flag alone rules the X11 copies out, even where no Wayland variable tells
        // of the session.
        QTest::newRow("Xwayland, no Wayland variable") << s(true, true, false, true, false, false, true)
                                                       << Kinds{K::Portal};
        QTest::newRow("Qt on Wayland, GNOME") << s(false, false, true, false, false, false, true) << Kinds{K::Portal};
        QTest::newRow("Qt on Wayland, sway") << s(false, false, true, false, true, false, false)
                                             << Kinds{K::WlrScreencopy};
        QTest::newRow("Qt on Wayland, nothing") << s(false, false, true, false, false, false, false) << Kinds{};
        // With neither X11 nor Wayland, Qt's own grab is what remains, whereas a Wayland session
        // without any way to copy gets an empty list.
        QTest::newRow("no windowing system") << s(false, false, false, false, false, false, false) << Kinds{K::QtGrab};
    }
    void choice()
    {
        QFETCH(CaptureSession, session);
        QFETCH(Kinds, expected);
        QCOMPARE(chooseCaptures(session), expected);
    }

    // The Qt platform a start asks for: Xwayland on a Wayland desktop, a
    // Wayland client where only that shows a scaled output's own pixels and
    // the compositor can place the card, and the user's choice always.
    void platformChoice_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("kwin");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QByteArray>("expected");
        const QString wayland = QStringLiteral("WAYLAND_DISPLAY=wayland-0");
        const QString x11 = QStringLiteral("DISPLAY=:0");
        const QString sway = QStringLiteral("SWAYSOCK=/run/user/1000/sway-ipc.sock");
        const QString userWayland = QStringLiteral("QT_QPA_PLATFORM=wayland");
        const QString userXcb = QStringLiteral("QT_QPA_PLATFORM=xcb");
        const QStringList none;
        const QStringList platformArgument{QStringLiteral("-platform"), QStringLiteral("xcb")};
        // An empty result means that no platform is asked for. It is expected on a plain X11
        // session and wherever the user has already chosen by variable or by argument.
        QTest::newRow("X11 session") << QStringList{x11} << none << false << 1.0 << QByteArray();
        // KWin and a scale of 2 do not matter without WAYLAND_DISPLAY: there is no Wayland desktop
        // to be a client of.
        QTest::newRow("X11 session, KWin at 2") << QStringList{x11} << none << true << 2.0 << QByteArray();
        QTest::newRow("KDE at 1") << QStringList{x11, wayland} << none << true << 1.0 << QByteArray("xcb");
        // Qt tries the names of such a list from left to right, so xcb still starts the program if
        // the Wayland platform cannot be loaded.
        QTest::newRow("KDE at 2") << QStringList{x11, wayland} << none << true << 2.0 << QByteArray("wayland;xcb");
        QTest::newRow("KDE at 3") << QStringList{x11, wayland} << none << true << 3.0 << QByteArray("wayland;xcb");
        // Only whole scales above 1 lead to the Wayland client under KWin: 2 and 3 do, 1.5 and
        // 1.25 stay with Xwayland just as 1 does.
        QTest::newRow("KDE at 1.5") << QStringList{x11, wayland} << none << true << 1.5 << QByteArray("xcb");
        QTest::newRow("KDE at 1.25") << QStringList{x11, wayland} << none << true << 1.25 << QByteArray("xcb");
        // Apart from the user's variable this is the row "KDE at 2", which expects "wayland;xcb".
        // The variable alone turns the answer into an empty one.
        QTest::newRow("KDE at 2, user's xcb") << QStringList{x11, wayland, userXcb} << none << true << 2.0 << QByteArray();
        QTest::newRow("KDE at 2, -platform xcb") << QStringList{x11, wayland} << QStringList{platformArgument} << true
                                                  << 2.0 << QByteArray();
        QTest::newRow("KDE at 1, user's wayland") << QStringList{x11, wayland, userWayland} << none << true << 1.0
                                                   << QByteArray();
        // The same environment and scale as "KDE at 2", only without KWin: a whole scale is not
        // enough where the compositor cannot place the card.
        QTest::newRow("GNOME at 2") << QStringList{x11, wayland} << none << false << 2.0 << QByteArray("xcb");
        // Under sway the Wayland client is asked for at scale 1 already; unlike with KWin, the
        // scale need not be above 1.
        QTest::newRow("sway at 1") << QStringList{x11, wayland, sway} << none << false << 1.0 << QByteArray("wayland;xcb");
        QTest::newRow("sway, user's xcb") << QStringList{x11, wayland, sway, userXcb} << none << false << 1.0
                                          << QByteArray();
        QTest::newRow("sway, --platform xcb") << QStringList{x11, wayland, sway}
                                              << QStringList{QStringLiteral("--platform"), QStringLiteral("xcb")} << false
                                              << 1.0 << QByteArray();
        // An argument that names no platform is no choice of the user's, so the result is that of
        // "KDE at 2".
        QTest::newRow("KDE at 2, --board") << QStringList{x11, wayland} << QStringList{QStringLiteral("--board")}
                                                              << true << 2.0 << QByteArray("wayland;xcb");
    }
    void platformChoice()
    {
        QFETCH(QStringList, environment);
        QFETCH(QStringList, arguments);
        QFETCH(bool, kwin);
        QFETCH(double, scale);
        QFETCH(QByteArray, expected);
        QProcessEnvironment env;
        // Splits at the first '=' only: section 0 is the name, and everything from section 1 on is
        // the value, so a value with another '=' in it stays whole.
        for (const QString &v : environment)
            env.insert(v.section(QLatin1Char('='), 0, 0), v.section(QLatin1Char('='), 1));
        // The program's name goes first, as in a real argument list. KWin and the scale are set
        // after the call, so that the row's values replace whatever fromEnvironment() left in
        // these fields.
        QtPlatform::Session session = QtPlatform::fromEnvironment(env, QStringList{QStringLiteral("vellicor")} + arguments);
        session.kwin = kwin;
        session.scale = scale;
        QCOMPARE(QtPlatform::choose(session), expected);
    }

    void xwaylandServer_data()
    {
        QTest::addColumn<bool>("extension");
        QTest::addColumn<QStringList>("outputs");
        QTest::addColumn<bool>("expected");
        // Either sign is enough: this row has only the XWAYLAND output names, the next only the
        // extension, with an output named like a real connector. Xorg and Xvfb show neither.
        QTest::newRow("old Xwayland") << false << QStringList{QStringLiteral("XWAYLAND0"), QStringLiteral("XWAYLAND1")} << true;
        QTest::newRow("new Xwayland") << true << QStringList{QStringLiteral("DP-1")} << true;
        QTest::newRow("Xorg") << false << QStringList{QStringLiteral("HDMI-1"), QStringLiteral("eDP-1")} << false;
        QTest::newRow("Xvfb") << false << QStringList{QStringLiteral("screen")} << false;
    }
    void xwaylandServer()
    {
        QFETCH(bool, extension);
        QFETCH(QStringList, outputs);
        QFETCH(bool, expected);
        QCOMPARE(isXwaylandServer(extension, outputs), expected);
    }

    // A physical picture of 2 x 2 blocks lands on the board block for pixel.
    void fitMapsExactly_data()
    {
        // The source rectangle is in physical pixels. In the last row two screens of 128 pixels
        // lie side by side in a picture 256 wide, and the second one starts at x = 128.
        QTest::addColumn<QSize>("physical");
        QTest::addColumn<QSize>("board");
        QTest::addColumn<QRect>("source");
        QTest::newRow("same size") << QSize(64, 48) << QSize(64, 48) << QRect(0, 0, 64, 48);
        QTest::newRow("scale 2") << QSize(128, 96) << QSize(64, 48) << QRect(0, 0, 128, 96);
        QTest::newRow("scale 2, second screen") << QSize(256, 96) << QSize(64, 48) << QRect(128, 0, 128, 96);
    }
    void fitMapsExactly()
    {
        QFETCH(QSize, physical);
        QFETCH(QSize, board);
        QFETCH(QRect, source);
        // Physical pixels per board pixel, by integer division: 64 / 64 = 1 and 128 / 64 = 2. The
        // test fits whole ratios only; fitFractional() covers the others.
        const int f = source.width() / board.width();
        QImage pic(physical, QImage::Format_RGB32);
        // Each block of f x f pixels gets one colour, and neighbouring blocks differ by 3 in red
        // or 5 in green, so a shift by a single block shows. Blue is 200 beyond the first screen's
        // width and 7 within it, which tells the two screens apart.
        for (int y = 0; y < pic.height(); ++y)
            for (int x = 0; x < pic.width(); ++x)
                pic.setPixel(x, y, qRgb((x / f) * 3 & 0xff, (y / f) * 5 & 0xff, x / f >= board.width() ? 200 : 7));
        // The image is 8 pixels larger than the board each way and white at first, so that drawing
        // past the board can be noticed.
        QImage target(board + QSize(8, 8), QImage::Format_RGB32);
        target.fill(Qt::white);
        CompositorCopy::fit(target, board, pic, source);
        // Each board pixel must equal the top left pixel of its block. On the second screen board
        // pixel (5, 0) is picture pixel (138, 0), block 69: red 69 * 3 = 207 and blue 200.
        for (int y = 0; y < board.height(); ++y)
            for (int x = 0; x < board.width(); ++x)
                QCOMPARE(QColor(target.pixel(x, y)), QColor(pic.pixel(source.x() + x * f, source.y() + y * f)));
        // Outside the board's pixels the image is left alone.
        QCOMPARE(QColor(target.pixel(board.width(), 0)), QColor(Qt::white));
    }

    // A compositor copies one output, the board's screen, wherever that lies
    // on the desktop: the chain maps areas of the desktop onto that copy,
    // never onto a picture as wide as the desktop up to the screen's far edge.
    void areaOfOneOutput_data()
    {
        QTest::addColumn<QRect>("screen");  // the board's screen (device pixels of the desktop)
        QTest::addColumn<int>("scale");     // physical pixels of the output per device pixel
        QTest::addColumn<QRect>("source");  // what is asked for
        QTest::newRow("second output") << QRect(64, 0, 64, 48) << 1 << QRect(64, 0, 64, 48);
        QTest::newRow("second output, scale 2") << QRect(64, 0, 64, 48) << 2 << QRect(64, 0, 64, 48);
        QTest::newRow("output below another") << QRect(0, 48, 64, 48) << 1 << QRect(0, 48, 64, 48);
        QTest::newRow("part of the second output") << QRect(64, 0, 64, 48) << 1 << QRect(80, 8, 16, 24);
        // The hardest row: an offset, a part and a scale at once. The area starts (6, 20) into the
        // screen, so the board's first pixel must be the output's pixel (12, 40).
        QTest::newRow("part of it, scale 2") << QRect(64, 0, 64, 48) << 2 << QRect(70, 20, 30, 20);
        QTest::newRow("first output") << QRect(0, 0, 64, 48) << 1 << QRect(0, 0, 64, 48);
    }
    void areaOfOneOutput()
    {
        QFETCH(QRect, screen);
        QFETCH(int, scale);
        QFETCH(QRect, source);
        // The output's physical pixels, each block of scale x scale one colour.
        QImage output(screen.size() * scale, QImage::Format_RGB32);
        // The colours count from the output's own corner, not from the desktop's. A chain that
        // forgot to take the screen's position off would therefore bring other colours, or none.
        for (int y = 0; y < output.height(); ++y)
            for (int x = 0; x < output.width(); ++x)
                output.setPixel(x, y, qRgb((x / scale) * 3 & 0xff, (y / scale) * 5 & 0xff, 100));
        std::vector<std::unique_ptr<ScreenSource>> v;
        // The lambda holds the output by reference, so the image has to live as long as the chain.
        // It always fits the whole output to the target it is handed; cutting out the wanted part
        // is left to the chain.
        v.push_back(std::make_unique<FakeCapture>([&](QImage &target, int) {
            // What a compositor's capture does: the output fitted to the
            // size asked for.
            CompositorCopy::fit(target, target.size(), output, output.rect());
            return true;
        }));
        // The screen passed here tells the chain where the copied output lies on the desktop.
        // Without it the chain would count areas from the desktop's corner, as areaOfTheDesktop()
        // shows.
        auto chain = createCaptureChain(std::move(v), false, screen);
        QImage target(source.size(), QImage::Format_RGB32);
        target.fill(Qt::white);
        QVERIFY(chain->grabArea(target, source));
        // From desktop to output coordinates: for the area at (80, 8) on the screen at (64, 0)
        // this is (16, 8), to be multiplied by the scale below.
        const QPoint at = source.topLeft() - screen.topLeft();
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x)
                if (target.pixel(x, y) != output.pixel((at.x() + x) * scale, (at.y() + y) * scale))
                    QFAIL(qPrintable(QStringLiteral("board pixel %1,%2 is %3, the output's %4,%5 is %6")
                                         .arg(x).arg(y).arg(target.pixel(x, y), 0, 16)
                                         .arg((at.x() + x) * scale).arg((at.y() + y) * scale)
                                         .arg(output.pixel((at.x() + x) * scale, (at.y() + y) * scale), 0, 16)));
        // Nothing left of the output is asked for.
        QVERIFY(!chain->grabArea(target, QRect(screen.topLeft() - QPoint(1, 1), QSize(4, 4))));
    }

    // A copy of the whole desktop (X11's root) still starts at its corner.
    void areaOfTheDesktop()
    {
        QImage desktop(96, 48, QImage::Format_RGB32);
        // Both coordinates stay below 256, so red and green name the place of each pixel exactly
        // and a shifted copy cannot pass.
        for (int y = 0; y < desktop.height(); ++y)
            for (int x = 0; x < desktop.width(); ++x)
                desktop.setPixel(x, y, qRgb(x, y, 7));
        QSize asked;
        std::vector<std::unique_ptr<ScreenSource>> v;
        v.push_back(std::make_unique<FakeCapture>([&](QImage &target, int) {
            asked = target.size();
            // Clipped to both images, so that the copying below neither reads past the desktop nor
            // writes past the target. RGB32 has 4 bytes per pixel, hence the factor.
            const QRect r = target.rect() & desktop.rect();
            for (int y = 0; y < r.height(); ++y)
                std::memcpy(target.scanLine(y), desktop.constScanLine(y), size_t(r.width()) * 4);
            return true;
        }));
        auto chain = createCaptureChain(std::move(v), false);
        QImage target(32, 16, QImage::Format_RGB32);
        QVERIFY(chain->grabArea(target, QRect(48, 8, 32, 16)));
        // The chain asks for a picture from the desktop's corner to the far corner of the area: 48
        // + 32 = 80 wide and 8 + 16 = 24 high. It then cuts the area out of that.
        QCOMPARE(asked, QSize(80, 24));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x)
                QCOMPARE(target.pixel(x, y), desktop.pixel(48 + x, 8 + y));
    }

    // A fractional ratio still fills the board and keeps large areas' colours.
    void fitFractional()
    {
        // 150 pixels onto 100 is a ratio of 1.5, where no board pixel has a block of its own. One
        // plain colour must survive any mixing, and the corners (0, 0) and (99, 99) show that the
        // black target is filled to its edges.
        QImage pic(150, 150, QImage::Format_RGB32);
        pic.fill(qRgb(10, 200, 30));
        QImage target(100, 100, QImage::Format_RGB32);
        target.fill(Qt::black);
        CompositorCopy::fit(target, QSize(100, 100), pic, pic.rect());
        QCOMPARE(QColor(target.pixel(0, 0)), QColor(qRgb(10, 200, 30)));
        QCOMPARE(QColor(target.pixel(99, 99)), QColor(qRgb(10, 200, 30)));
    }

    void chainFallsBackAndNeverShowsAStalePicture()
    {
        QImage target(40, 30, QImage::Format_RGB32);
        target.fill(qRgb(1, 2, 3)); // an earlier board
        std::vector<std::unique_ptr<ScreenSource>> v;
        // This source paints and then reports failure. Its half-done picture must not stay on the
        // board any more than the earlier one may, so black is expected after both sources have
        // failed.
        v.push_back(std::make_unique<FakeCapture>([](QImage &t, int) { t.fill(qRgb(9, 9, 9)); return false; }));
        v.push_back(std::make_unique<FakeCapture>([](QImage &, int) { return false; }));
        auto chain = chainOf(std::move(v));
        QVERIFY(!chain->grab(target, target.size()));
        QCOMPARE(QColor(target.pixel(5, 5)), QColor(Qt::black));
        QCOMPARE(QColor(target.pixel(39, 29)), QColor(Qt::black));

        // Now the first source fails and the second succeeds. The target is still black from the
        // chain before, so the green can only come from the second source.
        std::vector<std::unique_ptr<ScreenSource>> w;
        w.push_back(std::make_unique<FakeCapture>([](QImage &, int) { return false; }));
        w.push_back(std::make_unique<FakeCapture>([](QImage &t, int) { t.fill(qRgb(0, 128, 0)); return true; }));
        auto second = chainOf(std::move(w));
        QVERIFY(second->grab(target, target.size()));
        QCOMPARE(QColor(target.pixel(5, 5)), QColor(qRgb(0, 128, 0)));

        // No capture at all (a Wayland desktop without any way): a failure.
        auto none = chainOf({});
        QVERIFY(!none->grab(target, target.size()));
    }

    void blackCopyIsAFailureWhereTheRootMayBeEmpty_data()
    {
        QTest::addColumn<bool>("blackIsFailure");
        QTest::addColumn<QRgb>("colour");
        QTest::addColumn<bool>("expected");
        QTest::newRow("empty root") << true << qRgb(0, 0, 0) << false;
        // The smallest difference there is, one level of blue, already makes it a real picture.
        QTest::newRow("real picture") << true << qRgb(0, 0, 1) << true;
        QTest::newRow("black desktop on X11") << false << qRgb(0, 0, 0) << true;
    }
    void blackCopyIsAFailureWhereTheRootMayBeEmpty()
    {
        QFETCH(bool, blackIsFailure);
        QFETCH(QRgb, colour);
        QFETCH(bool, expected);
        std::vector<std::unique_ptr<ScreenSource>> v;
        v.push_back(std::make_unique<FakeCapture>([colour](QImage &t, int) {
            // Only the last pixel of the last row gets the row's colour, so a check that looks at
            // samples or stops early would take the real picture for an empty root.
            t.fill(qRgb(0, 0, 0));
            t.setPixel(t.width() - 1, t.height() - 1, colour);
            return true;
        }));
        auto chain = chainOf(std::move(v), blackIsFailure);
        QImage target(64, 48, QImage::Format_RGB32);
        QCOMPARE(chain->grab(target, target.size()), expected);
    }

    // The compositor still shows the hidden card for a frame or two: the
    // copy is taken again until the card's place shows the desktop.
    void waitsUntilTheWindowHasLeft_data()
    {
        QTest::addColumn<int>("framesWithCard");
        QTest::addColumn<int>("expectedCalls");
        // The fake shows the card on its first framesWithCard copies, so one more copy is needed
        // to see it gone: 0 gives 1 call, 2 gives 3.
        QTest::newRow("gone at once") << 0 << 1;
        QTest::newRow("two late frames") << 2 << 3;
    }
    void waitsUntilTheWindowHasLeft()
    {
        QFETCH(int, framesWithCard);
        QFETCH(int, expectedCalls);
        QWidget card;
        // With its background filled from the palette the card has one known colour, the same that
        // the fake paints at the card's place below. That is how the card seems to be still on the
        // screen.
        card.setAutoFillBackground(true);
        QPalette pal;
        pal.setColor(QPalette::Window, QColor(250, 240, 10));
        card.setPalette(pal);
        const QRect place(50, 40, 30, 20);
        card.setGeometry(place);
        // The chain takes ownership, but the plain pointer is kept to read the number of calls. It
        // is valid only as long as the chain lives.
        auto *fake = new FakeCapture([&](QImage &t, int call) {
            t.fill(qRgb(20, 40, 60));
            if (call <= framesWithCard) {
                // QRect's bottom and right are the last row and column inside, hence <=: rows 40
                // to 59 and columns 50 to 79.
                for (int y = place.top(); y <= place.bottom(); ++y)
                    for (int x = place.left(); x <= place.right(); ++x)
                        t.setPixel(x, y, qRgb(250, 240, 10));
            }
            return true;
        });
        std::vector<std::unique_ptr<ScreenSource>> v;
        v.emplace_back(fake);
        auto chain = chainOf(std::move(v));
        QImage target(160, 120, QImage::Format_RGB32);
        const auto look = lookGoneTest(hostOf(card));
        // Has to come before copyWhenGone(), which is handed this look to tell whether the card is
        // still there; it gets a plain pointer, so the look must outlive the call.
        look->beforeHide(false);
        QVERIFY(copyWhenGone(*chain, target, target.rect(), {look.get()}));
        QCOMPARE(fake->calls, expectedCalls);
        QCOMPARE(QColor(target.pixel(place.center())), QColor(qRgb(20, 40, 60)));
        // Only the copy after the hiding waits.
        QVERIFY(copyWhenGone(*chain, target, target.rect(), {look.get()}));
        QCOMPARE(fake->calls, expectedCalls + 1);
    }

    // A window that never leaves (or a desktop that looks just like it)
    // holds the copy only for a bounded time.
    void waitForTheWindowIsBounded()
    {
        QWidget card;
        card.setAutoFillBackground(true);
        QPalette pal;
        pal.setColor(QPalette::Window, QColor(250, 240, 10));
        card.setPalette(pal);
        card.setGeometry(QRect(0, 0, 30, 20));
        std::vector<std::unique_ptr<ScreenSource>> v;
        // The whole picture has the card's colour on each copy, so the card's place never changes.
        // The copy must still end as a success: a desktop of that colour is a valid picture.
        v.push_back(std::make_unique<FakeCapture>([](QImage &t, int) { t.fill(qRgb(250, 240, 10)); return true; }));
        auto chain = chainOf(std::move(v));
        QImage target(160, 120, QImage::Format_RGB32);
        const auto look = lookGoneTest(hostOf(card));
        look->beforeHide(false);
        QElapsedTimer t;
        t.start();
        QVERIFY(copyWhenGone(*chain, target, target.rect(), {look.get()}));
        // The five seconds are a generous ceiling for slow machines. A wait without a limit would
        // hang in the call above and never get here.
        QVERIFY2(t.elapsed() < 5000, "the wait for the window is not bounded");
    }

    void slowCopyShowsTheBusyPointer_data()
    {
        QTest::addColumn<bool>("slow");
        QTest::newRow("slow") << true;
        QTest::newRow("fast") << false;
    }
    void slowCopyShowsTheBusyPointer()
    {
        QFETCH(bool, slow);
        bool busyDuring = false;
        std::vector<std::unique_ptr<ScreenSource>> v;
        v.push_back(std::make_unique<FakeCapture>(
            [&](QImage &t, int) {
                // The pointer has to be looked at while the copy runs, since it is gone again when
                // grab() returns. overrideCursor() is null when none is set, so it is tested
                // before its shape is read.
                busyDuring = QGuiApplication::overrideCursor()
                    && QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor;
                t.fill(Qt::gray);
                return true;
            },
            slow));
        auto chain = chainOf(std::move(v));
        QImage target(16, 16, QImage::Format_RGB32);
        QVERIFY(chain->grab(target, target.size()));
        QCOMPARE(busyDuring, slow);
        // The override cursor is a stack in Qt: one left behind would keep the busy pointer over
        // the whole program and spoil the next row.
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // A session bus without any portal: the portal's copy fails at once
    // instead of waiting for an answer that never comes.
    void noPortalFailsWithoutHanging()
    {
        if (!PrivateBus::installed())
            SKIP_OR_FAIL_IN_CI(QStringLiteral("dbus-daemon is not installed (scripts/deps.sh installs it)"));
        // A bus with no portal on it (the machine's own, and its backends,
        // which may outlive the bus, stay out); the one the program would use.
        PrivateBus bus;
        // The bus is declared before the chain and so is destroyed after it: the portal's copy
        // never outlives the bus it was made on.
        QVERIFY(bus.start());
        auto portal = createPortalCapture(QRect(0, 0, 64, 48), QRect(0, 0, 64, 48), 20000);
        std::vector<std::unique_ptr<ScreenSource>> v;
        v.push_back(std::move(portal));
        auto chain = chainOf(std::move(v));
        QImage target(64, 48, QImage::Format_RGB32);
        target.fill(Qt::red);
        QElapsedTimer t;
        // Started after the bus and the chain are set up, so only the copy itself is timed. The
        // red target must then be black, as after any failed chain.
        t.start();
        QVERIFY(!chain->grab(target, target.size()));
        QVERIFY2(t.elapsed() < 10000, "the missing portal was waited for");
        QCOMPARE(QColor(target.pixel(3, 3)), QColor(Qt::black));
    }
};

// The tests create widgets and use override cursors, so a full application object is needed, not
// just a core one.
QTEST_MAIN(TestCaptureChoice)
#include "tst_capturechoice.moc"
