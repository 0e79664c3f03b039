#include "app/form1.h"

#include "app/lesson.h"
#include "app/helpoverlay.h"
#include "app/notes.h"
#include "app/palette.h"
#include "app/pencircle.h"
#include "app/translations.h"
#include "options/formoptions.h"
#include "draw/colors.h"
#include "options/module1.h"
#include "present/boardsurface.h"
#include "desktop/runtime.h"
#include "capture/chooser.h"
#include "capture/freeze.h"
#include "desktop/placement.h"
#include "present/presenter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStyleHints>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>

static void initResources()
{
    Q_INIT_RESOURCE(vellicor);
}

namespace {

// How far round a window a desktop's shadow may reach (GNOME Shell's reach
// about 30 pixels), in logical pixels.
constexpr int kNoticeShadow = 48;

// The usage card for the screen's scale. It is drawn at 1x and 2x; at those
// scales it shows pixel for pixel. Any other scale gets the 2x drawing (the
// 1x one below 1) reduced or enlarged smoothly to the card's size in device
// pixels: stamped without smoothing, strokes of the small Chinese text drop
// out (画笔 reads like 画羊).
QImage usageCard(qreal dpr)
{
    const QImage plain(Translations::resource(QStringLiteral(":/card.png")), "PNG");
    const QImage twice(Translations::resource(QStringLiteral(":/card@2x.png")), "PNG");
    QImage card;
    if (dpr == 1 || twice.isNull()) {
        card = plain;
        dpr = 1;
    } else if (dpr == 2) {
        card = twice;
    } else {
        const QImage &source = dpr < 1 ? plain : twice;
        const QSize device(int(std::lround(plain.width() * dpr)), int(std::lround(plain.height() * dpr)));
        card = source.convertToFormat(QImage::Format_RGB32)
                   .scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    card = card.convertToFormat(QImage::Format_RGB32);
    card.setDevicePixelRatio(dpr);
    return card;
}

QCursor customPointer()
{
    QPixmap pm(QStringLiteral(":/pointer.png"), "PNG");
    if (pm.isNull())
        return QCursor(Qt::CrossCursor);
    return QCursor(pm, 7, 8);
}

// A ring as large as the eraser, `diameter` logical pixels, dark outside
// and light inside so that it shows on any picture; the hot spot at its
// centre.
QCursor eraserPointer(int diameter, qreal dpr)
{
    const int side = diameter + 2;
    QPixmap pm(int(std::ceil(side * dpr)), int(std::ceil(side * dpr)));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring(1, 1, diameter, diameter);
    p.setPen(QPen(Qt::black, 1));
    p.drawEllipse(ring);
    p.setPen(QPen(Qt::white, 1));
    p.drawEllipse(ring.adjusted(1, 1, -1, -1));
    p.end();
    return QCursor(pm, side / 2, side / 2);
}

// How long the view's image made ahead stays unused before it goes.
constexpr int kKeepViewMs = 60000;

} // namespace

int buttonSum(Qt::MouseButtons b)
{
    return (b & Qt::LeftButton ? 1 : 0) + (b & Qt::RightButton ? 2 : 0) + (b & Qt::MiddleButton ? 4 : 0);
}

int shiftSum(Qt::KeyboardModifiers m)
{
    return (m & Qt::ShiftModifier ? 1 : 0) + (m & Qt::ControlModifier ? 2 : 0) + (m & Qt::AltModifier ? 4 : 0);
}

bool isPalm(QSizeF diameters, qreal dotsPerInch)
{
    // A finger's pad is 10 to 20 mm across; the side of a hand is more.
    constexpr qreal kWidestFingerMm = 25;
    const qreal mm = std::max(diameters.width(), diameters.height()) / dotsPerInch * 25.4;
    return mm > kWidestFingerMm;
}

Form1::Form1(std::unique_ptr<ScreenSource> source)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)
    , m_board(Board::View{[this](const QRegion &r) { invalidate(r); },
                          [this](const QString &text) { Runtime::MsgBox(this, text); },
                          [this](Beneath sheet) { leavingSheet(sheet); }})
{
    initResources();
    // The screen's source, and what shows the board: the best the session
    // offers unless a source was given.
    CaptureSetup setup;
    if (source)
        setup.source = std::move(source);
    else
        setup = probeCapture(questionNotice());
    m_source = std::move(setup.source);
    m_presenter = std::move(setup.presenter);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    // Read as the PNG it is: an icon read from a file name asks every image
    // plugin whether it knows the format, loading each library first.
    setWindowIcon(QIcon(QPixmap::fromImage(QImage(QStringLiteral(":/icon.png"), "PNG"))));
    // The board paints every pixel itself from the persistent image.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setFocusPolicy(Qt::StrongFocus);
    m_pointer = customPointer();
    showPointer();

    const ScreenTwips s = screenTwips();
    Canvas &canvas = m_board.canvas();
    m_board.setScreen(s);
    canvas.setDevicePixelRatio(s.devicePixelRatio);
    // The image lives where it can be shown without a copy, or else where
    // the source copies in place.
    canvas.setAllocator([this](QSize px) {
        if (m_presenter) {
            QImage image = m_presenter->allocate(px);
            if (!image.isNull())
                return image;
        }
        return m_source->allocate(px);
    });
    canvas.setPicture(usageCard(s.devicePixelRatio));
    resize(twipsToPixels(4680, s.twipsPerPixelX), twipsToPixels(3195, s.twipsPerPixelY));

    // The editor's keys come here first (see eventFilter).
    m_notes = new Notes(this, s.twipsPerPixelX, s.twipsPerPixelY, this);
    m_board.setNotes(m_notes);
    makePalette();
    // The keyboard went to another window, ours or another program's (the
    // dialogs count the board as active still, so activation changes do not
    // tell): Alt's release will not come here.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focus) {
        if (focus != windowHandle()) {
            releaseAltGrab();
            m_board.keysLost();
        }
    });

    load();
    followScreens();
    // The program's end waits for the pages on their way to the disk.
    Runtime::setBeforeEnd([this] {
        if (m_lesson)
            m_lesson->waitForWrites();
    });
    // Where the platform allows, the image reaches the screen straight from
    // its own memory; paintEvent draws only what Qt must (see presenter.h).
    if (m_presenter)
        m_surface = BoardSurface::create(this, canvas, *m_presenter);
    // The freeze, with the tests that tell that the window has left the
    // screen on this desktop (see freeze.h).
    FreezeHost host;
    host.window = this;
    host.deviceArea = [this] { return screenTwips().deviceArea(); };
    host.devicePixelRatio = [this] { return m_board.canvas().devicePixelRatio(); };
    host.scratch = [this]() -> QImage & {
        m_board.canvas().ensureSize(screenTwips().pixels);
        return m_board.canvas().image();
    };
    host.changes = [this] { return m_board.canvas().changes(); };
    m_freeze = createFreeze(host, *m_source, setup.readsX11Screen, setup.compositorCopy);

    // The view image lives where the board's does, so that the surface can
    // show it the same way.
    m_view.setAllocator([this](QSize px) { return m_presenter ? m_presenter->allocate(px) : QImage(); });
    m_viewTimer = new QTimer(this);
    m_viewTimer->setInterval(20);
    m_viewTimer->setTimerType(Qt::PreciseTimer);
    connect(m_viewTimer, &QTimer::timeout, this, &Form1::viewTick);
    m_clock.start();
    // The notes show in the view where they show zoomed, and what changes
    // them shows there at once (a note placed, taken back, put back).
    m_view.setLayer([this](QPainter &p, const QRect &board) { paintNotes(p, board); });
    connect(m_notes, &Notes::changed, this, [this](const QRect &area) {
        if (m_viewShown)
            invalidate(area);
    });
    m_viewAhead = new QTimer(this);
    m_viewAhead->setInterval(0);
    connect(m_viewAhead, &QTimer::timeout, this, &Form1::makeViewPiece);
    m_viewRelease = new QTimer(this);
    m_viewRelease->setSingleShot(true);
    m_viewRelease->setInterval(kKeepViewMs);
    connect(m_viewRelease, &QTimer::timeout, this, &Form1::releaseView);
}

QuestionNotice Form1::questionNotice()
{
    return [this](const QString &text) { return showQuestionNotice(text); };
}

Form1::~Form1()
{
    // The pages handed over reach the disk before the window goes.
    Runtime::setBeforeEnd({});
    delete m_lesson;
    m_lesson = nullptr;
    // It draws from the canvas, which goes before the children do.
    delete m_surface;
    delete m_options;
}

void Form1::load()
{
    Module1::notefont = QStringLiteral("宋体");
    Module1::notesize = 16;
    Module1::linewidth = 2;
    Module1::linecolor = Module1::kRed;
    Module1::highlight = false;
    Module1::highlightwidth = Module1::kHighlightWidth;
    m_notes->start();
    DockWindow();
    m_board.canvas().ensureSize(size());
    m_board.canvas().cls();
}

Notes &Form1::notes()
{
    m_notes->prepare();
    return *m_notes;
}

ScreenTwips Form1::screenTwips() const
{
    return m_boardScreen ? ScreenTwips::of(m_boardScreen) : ScreenTwips::primary();
}

void Form1::followScreens()
{
    // Qt reports a change of resolution or of monitors screen by screen;
    // all of them are in by the time a queued call runs.
    if (!qGuiApp)
        return;
    const auto later = [this] { QMetaObject::invokeMethod(this, &Form1::screensChanged, Qt::QueuedConnection); };
    const auto watch = [this, later](QScreen *screen) {
        connect(screen, &QScreen::geometryChanged, this, later);
        connect(screen, &QScreen::virtualGeometryChanged, this, later);
    };
    for (QScreen *screen : QGuiApplication::screens())
        watch(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [watch, later](QScreen *screen) {
        watch(screen);
        later();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, later);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, later);
}

void Form1::screensChanged()
{
    // The card moves to the new corner. The board stays as it is: once it no
    // longer matches the screen, the next double-click takes a new snapshot.
    if (isVisible() && !(windowState() & Qt::WindowFullScreen))
        DockWindow();
}

float Form1::leftTwips() const { return toTwipsX(x()); }
float Form1::topTwips() const { return toTwipsY(y()); }
float Form1::widthTwips() const { return toTwipsX(width()); }
float Form1::heightTwips() const { return toTwipsY(height()); }

bool Form1::onBoard() const
{
    const ScreenTwips s = screenTwips();
    const float w = widthTwips();
    const float h = heightTwips();
    const bool sameWidth = w == s.width;
    const bool sameHeight = h == s.height;
    return sameWidth && sameHeight;
}

void Form1::DblClick()
{
    if (onBoard())
        OpenNoteEditor();
    else
        EnterFullScreen();
}

void Form1::DockWindow()
{
    m_boardScreen = nullptr;
    m_palette->hide();
    if (windowHandle() && QGuiApplication::primaryScreen())
        windowHandle()->setScreen(QGuiApplication::primaryScreen());
    const ScreenTwips s = screenTwips();
    m_board.setScreen(s);
    const QRect docked =
        twipsToPixels(dockedGeometry(s.width, s.height), s.twipsPerPixelX, s.twipsPerPixelY).translated(s.origin);
    if (windowState() & Qt::WindowFullScreen)
        Placement::leaveFullScreen(this, docked);
    else
        setGeometry(docked);
    Placement::dock(this, docked);
    m_board.canvas().setBackColor(Module1::kBlack);
}

void Form1::EnterFullScreen(QScreen *monitor, Beneath sheet)
{
    // The card's own monitor.
    if (!monitor)
        monitor = screen();
    freezeScreen([&] { placeBoard(monitor); });
    // Before the window comes back, so the frozen screen never flashes up.
    if (sheet != Beneath::Screen)
        m_board.showSheet(sheet);
    showBoard();
}

void Form1::toggleSheet(Beneath sheet)
{
    if (!onBoard()) {
        EnterFullScreen(nullptr, sheet);
        return;
    }
    m_board.showSheet(m_board.beneath() == sheet ? Beneath::Screen : sheet);
}

void Form1::whiteBoard()
{
    toggleSheet(Beneath::White);
}

void Form1::blackBoard()
{
    toggleSheet(Beneath::Black);
}

void Form1::leavingSheet(Beneath)
{
    // Nothing drawn is lost: a sheet drawn on goes to the lesson as it is
    // left, as the board does before Esc; the sheets that do not show end
    // with the next picture.
    keepBoard();
}

void Form1::placeBoard(QScreen *monitor)
{
    m_boardScreen = monitor;
    const ScreenTwips s = screenTwips();
    m_board.setScreen(s);
    // Full screen is full screen on the window's own monitor.
    if (windowHandle() && monitor)
        windowHandle()->setScreen(monitor);
    Placement::board(this);
    // A window manager keeps ordinary windows off its panels; asked for the
    // full-screen state it gives the board the whole screen, as sized here.
    setWindowState(windowState() | Qt::WindowFullScreen);
    setGeometry(twipsToPixels(TwipsRect{0, 0, s.width, s.height}, s.twipsPerPixelX, s.twipsPerPixelY)
                    .translated(s.origin));
}

void Form1::showBoard()
{
    const bool stayed = isVisible();
    if (!stayed) {
        // Mapped again, the window comes up over the desktop by itself; it
        // is never made topmost.
        show();
        activateWindow();
    }
    // The options dialog stayed up, or was opened, while the window was away:
    // tied to the window anew and kept above it.
    if (m_options && m_options->isVisible())
        Placement::tieDialog(m_options, this);
    // Where the platform kept its focus on the window while it was hidden,
    // no activation comes back to tell the widgets; say it ourselves so the
    // note editor can take the keyboard.
    if (QGuiApplication::focusWindow() == windowHandle() && QApplication::activeWindow() != this)
        QApplication::setActiveWindow(this);
    showPointer();
    if (stayed) {
        // The window stayed on the screen through the copy, out of the
        // picture: it shows the new copy before it comes back into it, right
        // behind it (in boardShown()), with nothing sent between. A
        // compositing manager then hears of both at once and repaints the
        // screen once, rather than once for new pixels it does not show and
        // again for the return: a whole screen's repaint in software, which
        // the clear key would wait for twice.
        if (presenting())
            m_surface->flush();
        else
            repaint();
    }
    // What came in meanwhile reaches the board once it is on the screen.
    m_freeze->boardShown();
    if (presenting())
        m_presenter->keepPagesWarm(m_board.canvas().image());
    makeViewAhead();
}

QRect Form1::showQuestionNotice(const QString &text)
{
    // While the board waits for the desktop's permission, it says what to
    // do; the box goes before the screen is copied again.
    if (text.isEmpty()) {
        if (!m_questionBox || !m_questionBox->isVisible())
            return {};
        // Its frame and a desktop's shadow round it.
        const QRect was = m_questionBox->frameGeometry().adjusted(-kNoticeShadow, -kNoticeShadow, kNoticeShadow,
                                                                  kNoticeShadow);
        m_questionBox->hide();
        Placement::waitUntilGone(m_questionBox, 250);
        return was;
    }
    if (!m_questionBox) {
        m_questionBox = new QMessageBox(QMessageBox::Information, Runtime::kAppTitle, text, QMessageBox::NoButton, this);
        m_questionBox->setWindowModality(Qt::NonModal);
    }
    m_questionBox->setText(text);
    m_questionBox->show();
    m_questionBox->raise();
    Runtime::DoEvents();
    return {};
}

bool Form1::TakeSnapshot()
{
    // The window keeps its place: under a compositing manager it need not
    // even be hidden (see Freeze::freezeInPlace).
    releaseAltGrab();
    m_board.setKeptAs(-1);
    const bool copied = m_freeze->freezeInPlace(beginNewPicture(), m_board.canvas().image());
    return snapshotTaken(copied);
}

bool Form1::freezeScreen(const std::function<void()> &whileHidden)
{
    // Alt's hold of the pointer ends with the window's going.
    releaseAltGrab();
    m_board.setKeptAs(-1);
    const bool copied = m_freeze->freeze(
        [&] {
            if (whileHidden)
                whileHidden();
            return beginNewPicture();
        },
        m_board.canvas().image());
    return snapshotTaken(copied);
}

bool Form1::snapshotTaken(bool copied)
{
    if (!copied) {
        Runtime::MsgBox(this, tr("无法截取屏幕画面，画板上显示的不是当前屏幕。\n"
                                  "The screen could not be captured."));
        return false;
    }
    m_board.showScreenCopy();
    return true;
}

QRect Form1::beginNewPicture()
{
    const ScreenTwips s = screenTwips();
    return QRect(s.origin, m_board.beginNewPicture(s, size()));
}

void Form1::showPointer()
{
    const int diameter =
        m_board.tool() == Tool::Eraser ? Canvas::eraserDiameter(Module1::linewidth) : 0;
    if (diameter == 0)
        setCursor(m_pointer);
    else if (diameter != m_eraserPointerSize)
        setCursor(eraserPointer(diameter, m_board.canvas().devicePixelRatio()));
    m_eraserPointerSize = diameter;
}

void Form1::Cls()
{
    m_board.cls();
}

void Form1::OpenNoteEditor()
{
    m_board.openNoteEditor();
}

void Form1::RemoveAllNotes()
{
    m_board.removeAllNotes();
}

bool Form1::presenting() const
{
    return m_surface && m_surface->isPresenting();
}

void Form1::invalidate(const QRegion &r)
{
    if (r.isEmpty())
        return;
    if (m_viewShown) {
        // What shows those board pixels now, zoomed.
        const qreal dpr = m_board.canvas().devicePixelRatio();
        QRegion device;
        for (const QRect &rect : r)
            device += m_view.screenOf(QRectF(rect.x() * dpr, rect.y() * dpr, rect.width() * dpr, rect.height() * dpr)
                                          .toAlignedRect());
        showView(device);
        return;
    }
    if (!presenting()) {
        update(r);
        return;
    }
    // The surface shows the image; Qt repaints only where notes or the
    // editor lie over the touched pixels.
    m_surface->update(r);
    const QRegion under = r & m_surface->holes();
    if (!under.isEmpty())
        update(under);
}

void Form1::prepareBoard()
{
    // Make the image as large as the screen while the user reads the card,
    // so that the first double-click copies into memory already in place.
    if (m_boardPrepared)
        return;
    // The card first: on a large screen the warm-up keeps the program busy
    // for a while, so it waits (briefly) until the card is on the screen.
    if (presenting() && !m_surface->hasPresented() && m_prepareWaits < 20) {
        ++m_prepareWaits;
        QTimer::singleShot(10, this, &Form1::prepareBoard);
        return;
    }
    m_boardPrepared = true;
    // The notes' fonts, put off until the card is up: ready long before the
    // user could open the note editor.
    m_notes->prepare();
    const ScreenTwips s = screenTwips();
    Canvas &canvas = m_board.canvas();
    if (!canvas.ensureSize(s.pixels))
        return;
    // What the warm-up leaves in the image is cleared again at once, before
    // anything could show it.
    const QSize device(int(std::lround(s.pixels.width() * canvas.devicePixelRatio())),
                       int(std::lround(s.pixels.height() * canvas.devicePixelRatio())));
    m_source->warmUp(canvas.image(), device);
    canvas.cls();
    // The X server keeps the pages warm; while the card shows, this process
    // has no need of its own mapping of them.
    if (presenting())
        m_presenter->releasePages(canvas.image());
}

void Form1::paintEvent(QPaintEvent *event)
{
    QRegion region = event->region();
    if (presenting()) {
        // The surface shows the rest; here only what lies under the child
        // widgets, which show through its holes.
        region &= m_surface->holes();
        if (region.isEmpty())
            return;
    }
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    const Canvas &canvas = m_board.canvas();
    const QImage &img = m_viewShown && !m_view.image().isNull() ? m_view.image() : canvas.image();
    const qreal dpr = canvas.devicePixelRatio();
    for (const QRect &r : region) {
        // Whole device pixels of the image onto the same device pixels of
        // the window, also at a fractional scale: the target is the source
        // divided by the scale, so nothing is resampled.
        const int x0 = int(std::floor(r.x() * dpr)), y0 = int(std::floor(r.y() * dpr));
        const int x1 = int(std::ceil((r.x() + r.width()) * dpr)), y1 = int(std::ceil((r.y() + r.height()) * dpr));
        const QRect src(x0, y0, x1 - x0, y1 - y0);
        p.drawImage(QRectF(x0 / dpr, y0 / dpr, src.width() / dpr, src.height() / dpr), img, src);
    }
    // Whatever the image does not cover (it always should) shows the background.
    const QRegion outside = region - QRect(QPoint(0, 0), canvas.logicalSize());
    for (const QRect &r : outside)
        p.fillRect(r, colorFromBgr(canvas.backColor()));
}

void Form1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_board.canvas().ensureSize(size());
    if (helpShown())
        m_help->showOverBoard();
    if (m_viewShown)
        prepareView();
}

void Form1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // No taskbar button: said again at every showing, before the mapping.
    Placement::beforeShow(this);
    if (!m_boardPrepared)
        QTimer::singleShot(0, this, &Form1::prepareBoard);
}

void Form1::mousePressEvent(QMouseEvent *e)
{
    if (m_penCircle)
        m_penCircle->hide();
    // A mouse draws with the pen's own width (a stylus's events come to
    // tabletEvent).
    m_board.setPressure(-1);
    mouseUsed(*e);
    // The help goes with the next click, which draws nothing.
    m_helpDouble = false;
    if (e->buttons() == e->button())
        m_helpClick = false; // a click of its own
    if (helpShown()) {
        m_help->hide();
        m_helpClick = m_helpDouble = true;
        return;
    }
    if (m_helpClick)
        return;
    // A press without Alt while the pointer is held for Alt: the release of
    // Alt went elsewhere. Let go; a press outside the window was meant for
    // another window and starts nothing here.
    if (m_altGrab && !(e->modifiers() & Qt::AltModifier)) {
        releaseAltGrab();
        if (!rect().contains(e->position().toPoint()))
            return;
    }
    viewPointer(e->position());
    if (m_view.laser()) {
        // The laser's ink goes on the view alone, never into the board.
        if (e->button() == Qt::LeftButton) {
            // Held still while drawn, as the pen's figures are.
            m_view.setHeld(true);
            m_view.laserPress(e->position() * m_board.canvas().devicePixelRatio(), m_clock.elapsed());
        }
        updateView();
        return;
    }
    // While a button is down the zoomed view stays where it is.
    m_view.setHeld(true);
    const QPointF at = boardPoint(e->position());
    m_board.press(buttonSum(e->button()), shiftSum(e->modifiers()), toTwipsX(at.x()), toTwipsY(at.y()),
                  e->buttons() != Qt::NoButton);
}

void Form1::mouseUsed(const QMouseEvent &e)
{
    // Not the mouse events Qt makes of a touch.
    if (e.pointingDevice() && e.pointingDevice()->type() == QInputDevice::DeviceType::Mouse)
        m_palette->hide();
}

void Form1::mouseMoveEvent(QMouseEvent *e)
{
    // A move Qt makes up itself when a child of the board shows or goes
    // (the pen's circle, a notice), to say what is under the pointer now, is
    // no move of the pointer: between a press and the first real move it
    // would make the stroke start from the pen's last position.
    if (e->source() == Qt::MouseEventSynthesizedByQt && e->buttons() == Qt::NoButton)
        return;
    if (e->buttons() != Qt::NoButton)
        mouseUsed(*e);
    if (m_helpClick)
        return;
    // The pen's width may have changed since (the options dialog): the
    // eraser's ring follows it.
    if (m_board.tool() == Tool::Eraser)
        showPointer();
    viewPointer(e->position());
    if (m_view.laser())
        return;
    const QPointF at = boardPoint(e->position());
    m_board.move(buttonSum(e->buttons()), shiftSum(e->modifiers()), toTwipsX(at.x()), toTwipsY(at.y()),
                 e->buttons() != Qt::NoButton);
}

void Form1::mouseReleaseEvent(QMouseEvent *e)
{
    if (m_helpClick) {
        m_helpClick = e->buttons() != Qt::NoButton;
        return;
    }
    if (m_view.laser()) {
        if (e->button() == Qt::LeftButton)
            m_view.laserRelease(e->position() * m_board.canvas().devicePixelRatio(), m_clock.elapsed());
        if (e->buttons() == Qt::NoButton)
            m_view.setHeld(false);
        updateView();
        return;
    }
    const QPointF at = boardPoint(e->position());
    m_board.release(buttonSum(e->button()), shiftSum(e->modifiers()), toTwipsX(at.x()), toTwipsY(at.y()),
                    e->buttons() != Qt::NoButton);
    if (e->buttons() == Qt::NoButton) {
        m_view.setHeld(false);
        updateView();
    }
    // Alt was let go during the drag: the pointer is free again.
    if (!m_altGrab && e->buttons() == Qt::NoButton && mouseGrabber() == this)
        releaseMouse();
}

void Form1::hideEvent(QHideEvent *event)
{
    m_helpClick = m_helpDouble = false;
    releaseAltGrab();
    m_fingers.clear();
    m_pinch.on = false;
    m_board.inputLost();
    QWidget::hideEvent(event);
}

void Form1::closeEvent(QCloseEvent *event)
{
    // Closed through the window manager (its close box, Alt+F4): the program
    // has no other window to come back through, so it ends as "退出程序" does.
    event->accept();
    Runtime::End();
}

bool Form1::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        if (touched(static_cast<QTouchEvent *>(e)))
            return true;
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

bool Form1::touched(QTouchEvent *e)
{
    if (e->type() == QEvent::TouchCancel) {
        fingersLost();
        e->accept();
        return true;
    }
    // On the card a touch goes on as the mouse events Qt makes of it (of
    // the first point), which draw and freeze with a double tap there as
    // a double-click does. Taken once, the whole sequence comes here.
    if (e->type() == QEvent::TouchBegin && !onBoard())
        return false;
    // A touch that begins on the palette is its own (as it was before this
    // event: where it shows up now, the touch was meant for the board).
    const bool paletteShown = m_palette->isVisible();
    const auto onPalette = [&](const QEventPoint &point) {
        return paletteShown && m_palette->geometry().contains(point.position().toPoint());
    };
    if (e->type() == QEvent::TouchBegin && !e->points().isEmpty() && onPalette(e->points().first()))
        return false;
    m_palette->showOnBoard();
    const qreal tapReach = QGuiApplication::styleHints()->touchDoubleTapDistance();
    const QInputDevice *device = e->device();
    const bool hasArea = device && device->capabilities().testFlag(QInputDevice::Capability::Area);
    const qreal dpi = screen() ? screen()->logicalDotsPerInch() : 96;
    const quint64 now = e->timestamp();
    for (const QEventPoint &point : e->points()) {
        const QPointF at = point.position();
        const auto finger = std::find_if(m_fingers.begin(), m_fingers.end(),
                                         [&](const Finger &f) { return f.id == point.id(); });
        switch (point.state()) {
        case QEventPoint::Pressed:
            if (hasArea && isPalm(point.ellipseDiameters(), dpi))
                break;
            // A finger alone may be a tap; a second one makes neither a tap.
            if (m_fingers.empty() && e->points().size() == 1)
                m_tapping = {point.id(), at, now};
            else
                m_tapping.point = -1;
            if (!onPalette(point))
                fingerDown(point.id(), at, now);
            break;
        case QEventPoint::Updated:
            if (point.id() == m_tapping.point && QLineF(at, m_tapping.at).length() > tapReach)
                m_tapping.point = -1;
            if (finger != m_fingers.end())
                fingerMoved(*finger, at, now);
            break;
        case QEventPoint::Released:
            if (finger != m_fingers.end()) {
                fingerMoved(*finger, at, now);
                fingerUp(point.id());
            }
            if (point.id() == m_tapping.point && QLineF(at, m_tapping.at).length() <= tapReach) {
                m_tapping.point = -1;
                tapped(at, now);
            }
            break;
        default:
            break;
        }
    }
    e->accept();
    return true;
}

void Form1::fingerDown(int id, QPointF at, quint64 time)
{
    if (m_fingers.empty() && m_viewShown) {
        // The zoomed view stays where it is while fingers are down, so that
        // each draws where it shows.
        m_view.setHeld(true);
    }
    m_fingers.push_back({id, at, at, time, {at}, false, m_pinch.on});
    if (m_pinch.on)
        return; // the pinch goes on until every finger is up
    // A first finger waits a moment, a second within it makes the two of
    // them a pinch yet to be told from two strokes; with any other, the
    // fingers draw.
    const bool pair = m_fingers.size() == 2 && !m_fingers.front().drawing &&
                      time - m_fingers.front().down <= quint64(kPinchStartMs);
    if (m_fingers.size() > 1 && !pair)
        for (Finger &f : m_fingers)
            fingerDraws(f);
}

void Form1::fingerMoved(Finger &finger, QPointF at, quint64 time)
{
    finger.at = at;
    if (m_pinch.on) {
        pinchMoved();
        return;
    }
    if (finger.ignored)
        return;
    if (finger.drawing) {
        const QPointF b = boardPoint(at);
        m_board.touchMove(finger.id, toTwipsX(b.x()), toTwipsY(b.y()));
        return;
    }
    finger.held.push_back(at);
    const auto travel = [](const Finger &f) { return QLineF(f.start, f.at).length(); };
    if (m_fingers.size() == 2) {
        const Finger &a = m_fingers.front(), &b = m_fingers.back();
        // Fingers that go toward or away from each other, each along the
        // line between them (or one held still): a pinch. One that went
        // far otherwise: two strokes.
        const qreal apart = QLineF(a.at, b.at).length() - QLineF(a.start, b.start).length();
        const QLineF axis = QLineF(a.start, b.start).unitVector();
        const QPointF u = axis.p2() - axis.p1();
        const auto along = [&](const Finger &f, qreal outward) {
            const QPointF v = f.at - f.start;
            const qreal length = QLineF(f.start, f.at).length();
            const qreal radial = outward * (v.x() * u.x() + v.y() * u.y());
            return length <= kStillReach || (radial * apart > 0 && std::abs(radial) >= kPinchAlong * length);
        };
        if (std::abs(apart) > kPinchApart && along(a, -1) && along(b, 1)) {
            startPinch();
            return;
        }
        if (std::max(travel(a), travel(b)) > kDrawingReach)
            for (Finger &f : m_fingers)
                fingerDraws(f);
        return;
    }
    // A finger alone draws once no second can make it a pinch.
    if (travel(finger) > kDrawingReach || time - finger.down > quint64(kPinchStartMs))
        fingerDraws(finger);
}

void Form1::fingerDraws(Finger &finger)
{
    if (finger.drawing || finger.ignored)
        return;
    finger.drawing = true;
    // What it drew while held back, at once.
    for (std::size_t i = 0; i < finger.held.size(); ++i) {
        const QPointF b = boardPoint(finger.held[i]);
        const float x = toTwipsX(b.x()), y = toTwipsY(b.y());
        if (i == 0)
            m_board.touchBegin(finger.id, x, y);
        else
            m_board.touchMove(finger.id, x, y);
    }
    finger.held.clear();
}

void Form1::fingerUp(int id)
{
    const auto it = std::find_if(m_fingers.begin(), m_fingers.end(), [&](const Finger &f) { return f.id == id; });
    if (it == m_fingers.end())
        return;
    // A finger lifted before anything told what it was drew a stroke (or a
    // tap, which draws nothing); the other one of a pair draws on.
    if (!m_pinch.on)
        for (Finger &f : m_fingers)
            fingerDraws(f);
    if (it->drawing) {
        m_board.touchEnd(id);
        // The numbered steps: the next one where the finger went down, as
        // a click (or a drag) of the mouse places it.
        if (m_board.tool() == Tool::Steps) {
            const QPointF b = boardPoint(it->start);
            m_board.press(Mouse::kLeft, 0, toTwipsX(b.x()), toTwipsY(b.y()), true);
            m_board.release(Mouse::kLeft, 0, toTwipsX(b.x()), toTwipsY(b.y()), false);
        }
    }
    m_fingers.erase(it);
    if (m_fingers.empty())
        fingersLifted();
}

void Form1::fingersLost()
{
    m_board.touchesLost();
    m_fingers.clear();
    fingersLifted();
}

void Form1::fingersLifted()
{
    m_pinch.on = false;
    if (m_viewShown) {
        m_view.setHeld(false);
        updateView();
    }
}

void Form1::startPinch()
{
    // Nothing of the two was drawn: they were held back until now.
    const Finger &a = m_fingers.front(), &b = m_fingers.back();
    m_pinch.on = true;
    m_pinch.distance = std::max(1.0, QLineF(a.start, b.start).length());
    m_pinch.level = m_view.level();
    for (Finger &f : m_fingers) {
        f.ignored = true;
        f.held.clear();
    }
    // Round the midpoint of where the fingers went down: the board's point
    // there stays there.
    prepareView();
    const QPointF mid = (a.start + b.start) / 2 * m_board.canvas().devicePixelRatio();
    m_view.setHeld(true);
    m_view.pointerAt(mid);
    m_view.setHeld(false);
    m_view.setHeld(true);
    pinchMoved();
}

void Form1::pinchMoved()
{
    if (m_fingers.size() < 2)
        return; // one finger left of the pinch holds the level
    const Finger &a = m_fingers[0], &b = m_fingers[1];
    m_view.setLevel(std::clamp(m_pinch.level * QLineF(a.at, b.at).length() / m_pinch.distance, 1.0,
                               BoardView::kMaxLevel));
    updateView();
}

void Form1::makePalette()
{
    const auto call = [this](void (Form1::*action)()) { return [this, action] { (this->*action)(); }; };
    // The captions are the palette's own words.
    QList<Palette::Command> commands;
    // A colour gives the ink in use (the pen or the highlighter) in that colour.
    for (const int32_t colour : {Module1::kRed, Module1::kGreen, Module1::kBlue, Module1::kYellow, Module1::kBlack})
        commands.append({QStringLiteral("colour%1").arg(colour), QString(),
                         [this, colour] { chooseInk(colour, Module1::highlight); },
                         [colour] { return Module1::linecolor == colour; }, colour});
    const auto tool = [this](Tool t) { return [this, t] { return m_board.tool() == t; }; };
    const auto sheet = [this](Beneath b) { return [this, b] { return onBoard() && m_board.beneath() == b; }; };
    commands += {
        // The highlighter in the colour in use, or the pen again.
        {QStringLiteral("highlighter"), QCoreApplication::translate("Palette", "荧光笔"),
         [this] { chooseInk(Module1::linecolor, !Module1::highlight); }, [] { return Module1::highlight; }},
        {QStringLiteral("eraser"), QCoreApplication::translate("Palette", "橡皮"), call(&Form1::toggleEraser), tool(Tool::Eraser)},
        {QStringLiteral("steps"), QCoreApplication::translate("Palette", "编号"), call(&Form1::ToggleSteps), tool(Tool::Steps)},
        {QStringLiteral("undo"), QCoreApplication::translate("Palette", "撤销"), call(&Form1::Undo), {}},
        {QStringLiteral("redo"), QCoreApplication::translate("Palette", "重做"), call(&Form1::Redo), {}},
        {QStringLiteral("clear"), QCoreApplication::translate("Palette", "清除"), call(&Form1::clearBoard), {}},
        {QStringLiteral("whiteBoard"), QCoreApplication::translate("Palette", "白板"), call(&Form1::whiteBoard), sheet(Beneath::White)},
        {QStringLiteral("blackBoard"), QCoreApplication::translate("Palette", "黑板"), call(&Form1::blackBoard), sheet(Beneath::Black)},
        {QStringLiteral("previousPage"), QCoreApplication::translate("Palette", "上一页"), call(&Form1::PreviousPage), {}},
        {QStringLiteral("nextPage"), QCoreApplication::translate("Palette", "下一页"), call(&Form1::NextPage), {}},
        {QStringLiteral("zoomIn"), QCoreApplication::translate("Palette", "放大"), call(&Form1::ZoomIn), {}},
        {QStringLiteral("zoomOut"), QCoreApplication::translate("Palette", "缩小"), call(&Form1::ZoomOut), {}},
        {QStringLiteral("zoomReset"), QCoreApplication::translate("Palette", "原大"), call(&Form1::ZoomReset), {}},
        {QStringLiteral("putAway"), QCoreApplication::translate("Palette", "收起"), call(&Form1::dock), {}},
    };
    m_palette = new Palette(this, commands);
}

void Form1::tapped(QPointF at, quint64 time)
{
    // A double tap opens the note editor at the second tap, as a
    // double-click does (at its second press).
    const QStyleHints *hints = QGuiApplication::styleHints();
    if (m_lastTap.point >= 0 && time - m_lastTap.time <= quint64(hints->mouseDoubleClickInterval())
        && QLineF(at, m_lastTap.at).length() <= hints->touchDoubleTapDistance()) {
        m_lastTap.point = -1;
        const QPointF b = boardPoint(at);
        m_board.openNoteEditorAt(toTwipsX(b.x()), toTwipsY(b.y()));
        return;
    }
    m_lastTap = {0, at, time};
}

void Form1::tabletEvent(QTabletEvent *e)
{
    // On the card a stylus goes on as the mouse events Qt makes of it.
    if (!onBoard()) {
        e->ignore();
        return;
    }
    e->accept();
    if (e->type() == QEvent::TabletPress)
        m_palette->showOnBoard();
    const bool held = e->buttons() != Qt::NoButton;
    // The zoomed view follows the stylus as it does the mouse, and stays
    // where it is while the stylus is pressed.
    if (e->type() == QEvent::TabletPress || (e->type() == QEvent::TabletMove && !held))
        viewPointer(e->position());
    if (e->type() == QEvent::TabletPress)
        m_view.setHeld(true);
    // Where the stylus is on the board, also while zoomed.
    const QPointF at = boardPoint(e->position());
    const float x = toTwipsX(at.x()), y = toTwipsY(at.y());
    if (e->type() == QEvent::TabletRelease && !held) {
        m_view.setHeld(false);
        updateView();
    }
    if (e->pointerType() == QPointingDevice::PointerType::Eraser) {
        if (e->type() == QEvent::TabletPress)
            m_board.eraserPress(x, y);
        else if (e->type() == QEvent::TabletMove && held)
            m_board.eraserMove(x, y);
        else if (e->type() == QEvent::TabletRelease)
            m_board.eraserRelease(x, y);
        return;
    }
    m_board.setPressure(e->pressure());
    const int shift = shiftSum(e->modifiers());
    switch (e->type()) {
    case QEvent::TabletPress:
        m_board.press(buttonSum(e->button()), shift, x, y, held);
        break;
    case QEvent::TabletMove:
        m_board.move(buttonSum(e->buttons()), shift, x, y, held);
        break;
    case QEvent::TabletRelease:
        m_board.release(buttonSum(e->button()), shift, x, y, held);
        break;
    default:
        break;
    }
}

void Form1::mouseDoubleClickEvent(QMouseEvent *)
{
    // The second press of the click that put the help away.
    if (m_helpDouble) {
        m_helpDouble = false;
        m_helpClick = true;
        return;
    }
    // The second press of a double-click arrives only as this event.
    DblClick();
}

// Requests from outside the window ----------------------------------------

bool Form1::busyForRequests() const
{
    // Hidden means inside a snapshot, where events are handled while the
    // screen is copied; a modal box waits for the user.
    return !isVisible() || QApplication::activeModalWidget();
}

void Form1::request(const CommandLine::Request &request)
{
    m_requests.push_back(request);
    runRequests();
}

QScreen *Form1::monitorNamed(const QString &name)
{
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen;
    return nullptr;
}

QStringList Form1::monitorNames()
{
    QStringList names;
    for (const QScreen *screen : QGuiApplication::screens())
        names << screen->name();
    return names;
}

void Form1::runRequests()
{
    // In the order they came, each once the window is free for it; one that
    // arrives inside a snapshot never starts another in the middle of it.
    while (!m_requests.empty()) {
        if (busyForRequests()) {
            if (!m_requestTimer) {
                m_requestTimer = new QTimer(this);
                m_requestTimer->setSingleShot(true);
                connect(m_requestTimer, &QTimer::timeout, this, &Form1::runRequests);
            }
            m_requestTimer->start(20);
            return;
        }
        const auto [action, monitor] = m_requests.front();
        m_requests.pop_front();
        switch (action) {
        case CommandLine::Action::Show:
            raise();
            activateWindow();
            Placement::bringUp(this);
            break;
        case CommandLine::Action::Board: {
            QScreen *on = monitor.isEmpty() ? nullptr : monitorNamed(monitor);
            if (!onBoard()) {
                // A monitor that went meanwhile: the one under the pointer.
                if (!on)
                    on = QGuiApplication::screenAt(QCursor::pos());
                EnterFullScreen(on);
            } else if (on && on != m_boardScreen) {
                // Up on another monitor than the one asked for: the board
                // moves there, as Esc and the request after it would.
                dock();
                EnterFullScreen(on);
            }
            break;
        }
        case CommandLine::Action::Whiteboard:
        case CommandLine::Action::Blackboard: {
            const Beneath sheet = action == CommandLine::Action::Whiteboard ? Beneath::White : Beneath::Black;
            if (onBoard())
                m_board.showSheet(sheet);
            else
                EnterFullScreen(QGuiApplication::screenAt(QCursor::pos()), sheet);
            break;
        }
        case CommandLine::Action::Dock:
            dock();
            break;
        case CommandLine::Action::Zoom:
            // Frozen first, unless the board is up; then zoomed at once.
            if (!onBoard())
                EnterFullScreen(QGuiApplication::screenAt(QCursor::pos()));
            if (onBoard())
                ZoomTo(monitor.toDouble());
            break;
        // The program's own, never queued here (program.cpp).
        case CommandLine::Action::Quit:
        case CommandLine::Action::BindKey:
        case CommandLine::Action::Autostart:
        case CommandLine::Action::Lesson:
        case CommandLine::Action::ExportLesson:
            break;
        }
    }
}

// The view: zoom, spotlight, laser ----------------------------------------

QPointF Form1::boardPoint(QPointF logical) const
{
    if (!m_viewShown)
        return logical;
    const qreal dpr = m_board.canvas().devicePixelRatio();
    return m_view.transform().toBoard(logical * dpr) / dpr;
}

void Form1::prepareView()
{
    const qreal dpr = m_board.canvas().devicePixelRatio();
    m_view.setBoard(QSize(int(std::lround(width() * dpr)), int(std::lround(height() * dpr))), dpr);
}

void Form1::viewPointer(QPointF logical)
{
    if (!m_viewShown && !m_view.active())
        return;
    const QPointF device = logical * m_board.canvas().devicePixelRatio();
    if (m_view.laser())
        m_view.laserMove(device, m_clock.elapsed());
    else
        m_view.pointerAt(device);
    updateView();
}

void Form1::updateView()
{
    if (!m_view.active()) {
        if (!m_viewShown)
            return;
        // Nothing is on: the board's own image shows again, and the view's
        // memory goes.
        m_viewShown = false;
        m_viewTimer->stop();
        if (m_surface)
            m_surface->setShown(nullptr);
        // On a large screen the image stays for the next zoom a while.
        const QSize device = m_view.size();
        const bool keep = onBoard() && qint64(device.width()) * device.height() > BoardView::kMadeAheadPixels;
        m_view.drop(keep);
        if (keep)
            keepViewAWhile();
        invalidate(rect());
        viewNotes();
        return;
    }
    showView(m_view.takeChanged());
    if (m_view.animating(m_clock.elapsed()) && !m_viewTimer->isActive())
        m_viewTimer->start();
}

void Form1::showView(const QRegion &device)
{
    const QRegion wrote = m_view.render(m_board.canvas().image(), device, m_clock.elapsed());
    if (!m_viewShown) {
        m_viewShown = true;
        m_viewAhead->stop();
        if (m_surface)
            m_surface->setShown(&m_view.image());
    }
    viewNotes();
    if (wrote.isEmpty())
        return;
    // Whole logical pixels round the device pixels written.
    const qreal dpr = m_board.canvas().devicePixelRatio();
    QRegion logical;
    for (const QRect &r : wrote)
        logical += QRectF(r.x() / dpr, r.y() / dpr, r.width() / dpr, r.height() / dpr).toAlignedRect();
    if (!presenting()) {
        update(logical);
        return;
    }
    m_surface->update(logical);
    const QRegion under = logical & m_surface->holes();
    if (!under.isEmpty())
        update(under);
}

void Form1::viewNotes()
{
    m_notes->setPagesShown(!m_viewShown);
    const ViewTransform &t = m_view.transform();
    if (m_viewShown)
        m_notes->setView(t.level, QPointF(t.shift) / m_board.canvas().devicePixelRatio());
    else
        m_notes->setView(1, QPointF());
}

void Form1::paintNotes(QPainter &p, const QRect &board)
{
    // Each note as Qt paints it on the board, through the view's transform:
    // its letters drawn at the zoomed size, not its pixels enlarged.
    const qreal dpr = m_board.canvas().devicePixelRatio();
    const QRectF area(board.x() / dpr, board.y() / dpr, board.width() / dpr, board.height() / dpr);
    p.scale(dpr, dpr);
    const QList<QLabel *> &notes = m_notes->label1;
    for (qsizetype i = 1; i < notes.size(); ++i) {
        QLabel *note = notes[i];
        if (!note || note->isHidden())
            continue;
        const QRect at(note->parentWidget()->pos() + note->pos(), note->size());
        if (!area.intersects(at))
            continue;
        p.save();
        p.translate(at.topLeft());
        note->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        p.restore();
    }
}

void Form1::makeViewAhead()
{
    const qreal dpr = m_board.canvas().devicePixelRatio();
    const QSize device(int(std::lround(width() * dpr)), int(std::lround(height() * dpr)));
    if (m_viewShown || !onBoard() || qint64(device.width()) * device.height() <= BoardView::kMadeAheadPixels)
        return;
    prepareView();
    m_viewAhead->start();
    keepViewAWhile();
}

void Form1::makeViewPiece()
{
    if (m_viewShown || !onBoard()) {
        m_viewAhead->stop();
        return;
    }
    // A MiB of fresh pages took about 0.6 ms here: input between two pieces
    // waits no longer than that.
    constexpr qsizetype kPiece = 1 << 20;
    m_view.prepareImage();
    if (!m_view.touchImage(kPiece))
        m_viewAhead->stop();
}

void Form1::keepViewAWhile()
{
    m_viewRelease->start();
}

void Form1::releaseView()
{
    if (m_viewShown)
        return;
    m_viewAhead->stop();
    m_viewRelease->stop();
    m_view.drop();
}

void Form1::viewTick()
{
    const qint64 now = m_clock.elapsed();
    m_view.tick(now);
    if (!m_view.animating(now))
        m_viewTimer->stop();
    updateView();
}

void Form1::resetView()
{
    m_view.setSpotlight(false);
    m_view.setLaser(false);
    m_view.clearInk();
    m_view.setLevel(1);
    m_view.setHeld(false);
    m_view.pointerAt(m_view.pointer());
    updateView();
}

void Form1::ZoomIn()
{
    prepareView();
    m_view.pointerAt(QPointF(mapFromGlobal(QCursor::pos())) * m_board.canvas().devicePixelRatio());
    m_view.zoomIn();
    updateView();
}

void Form1::ZoomOut()
{
    prepareView();
    m_view.zoomOut();
    updateView();
}

void Form1::ZoomReset()
{
    // Back at once: the board as it is, where the user left the pointer.
    m_view.setLevel(1);
    updateView();
}

void Form1::ZoomTo(double level)
{
    prepareView();
    m_view.pointerAt(QPointF(mapFromGlobal(QCursor::pos())) * m_board.canvas().devicePixelRatio());
    m_view.setLevel(level);
    updateView();
}

void Form1::ToggleLaser()
{
    prepareView();
    m_view.pointerAt(QPointF(mapFromGlobal(QCursor::pos())) * m_board.canvas().devicePixelRatio());
    m_view.setLaser(!m_view.laser());
    updateView();
}

void Form1::ToggleSpotlight()
{
    prepareView();
    m_view.pointerAt(QPointF(mapFromGlobal(QCursor::pos())) * m_board.canvas().devicePixelRatio());
    m_view.setSpotlight(!m_view.spotlight());
    updateView();
}

void Form1::wheelEvent(QWheelEvent *event)
{
    // Qt turns the wheel with Alt held into a sideways one.
    const QPoint delta = event->angleDelta();
    const int steps = (delta.y() != 0 ? delta.y() : delta.x()) / 120;
    const int shift = shiftSum(event->modifiers());
    if (steps != 0 && onBoard() && shift == (Mouse::kCtrl | Mouse::kAlt)) {
        // Ctrl+Alt and the wheel: each notch doubles or halves the level.
        prepareView();
        m_view.pointerAt(event->position() * m_board.canvas().devicePixelRatio());
        for (int i = 0; i < std::abs(steps); ++i)
            steps > 0 ? m_view.zoomIn() : m_view.zoomOut();
        updateView();
        event->accept();
        return;
    }
    if (steps != 0 && shift == 0 && m_view.spotlight()) {
        // The wheel alone while the spotlight is on: its size.
        m_view.resizeSpot(steps);
        updateView();
        event->accept();
        return;
    }
    // Ctrl and the wheel: the pen's width.
    if (penWheel(event))
        return;
    QWidget::wheelEvent(event);
}
