#include "app/form1.h"

#include "app/notes.h"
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
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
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

} // namespace

int buttonSum(Qt::MouseButtons b)
{
    return (b & Qt::LeftButton ? 1 : 0) + (b & Qt::RightButton ? 2 : 0) + (b & Qt::MiddleButton ? 4 : 0);
}

int shiftSum(Qt::KeyboardModifiers m)
{
    return (m & Qt::ShiftModifier ? 1 : 0) + (m & Qt::ControlModifier ? 2 : 0) + (m & Qt::AltModifier ? 4 : 0);
}

Form1::Form1(std::unique_ptr<ScreenSource> source)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)
    , m_board(Board::View{[this](const QRegion &r) { invalidate(r); },
                          [this](const QString &text) { Runtime::MsgBox(this, text); }})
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
    setFocusPolicy(Qt::StrongFocus);
    m_pointer = customPointer();
    setCursor(m_pointer);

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
}

QuestionNotice Form1::questionNotice()
{
    return [this](const QString &text) { return showQuestionNotice(text); };
}

Form1::~Form1()
{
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

void Form1::EnterFullScreen(QScreen *monitor)
{
    // The card's own monitor.
    if (!monitor)
        monitor = screen();
    freezeScreen([&] { placeBoard(monitor); });
    showBoard();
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
    setCursor(m_pointer);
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
    const bool copied = m_freeze->freezeInPlace(beginNewPicture(), m_board.canvas().image());
    return snapshotTaken(copied);
}

bool Form1::freezeScreen(const std::function<void()> &whileHidden)
{
    // Alt's hold of the pointer ends with the window's going.
    releaseAltGrab();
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
    const QImage &img = canvas.image();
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
    // A press without Alt while the pointer is held for Alt: the release of
    // Alt went elsewhere. Let go; a press outside the window was meant for
    // another window and starts nothing here.
    if (m_altGrab && !(e->modifiers() & Qt::AltModifier)) {
        releaseAltGrab();
        if (!rect().contains(e->position().toPoint()))
            return;
    }
    m_board.press(buttonSum(e->button()), shiftSum(e->modifiers()), toTwipsX(e->position().x()),
                  toTwipsY(e->position().y()), e->buttons() != Qt::NoButton);
}

void Form1::mouseMoveEvent(QMouseEvent *e)
{
    // A move Qt makes up itself when a child of the board shows or goes
    // (the pen's circle, a notice), to say what is under the pointer now, is
    // no move of the pointer: between a press and the first real move it
    // would make the stroke start from the pen's last position.
    if (e->source() == Qt::MouseEventSynthesizedByQt && e->buttons() == Qt::NoButton)
        return;
    m_board.move(buttonSum(e->buttons()), shiftSum(e->modifiers()), toTwipsX(e->position().x()),
                 toTwipsY(e->position().y()), e->buttons() != Qt::NoButton);
}

void Form1::mouseReleaseEvent(QMouseEvent *e)
{
    m_board.release(buttonSum(e->button()), shiftSum(e->modifiers()), toTwipsX(e->position().x()),
                    toTwipsY(e->position().y()), e->buttons() != Qt::NoButton);
    // Alt was let go during the drag: the pointer is free again.
    if (!m_altGrab && e->buttons() == Qt::NoButton && mouseGrabber() == this)
        releaseMouse();
}

void Form1::hideEvent(QHideEvent *event)
{
    releaseAltGrab();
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

void Form1::mouseDoubleClickEvent(QMouseEvent *)
{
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
        case CommandLine::Action::Dock:
            dock();
            break;
        // The program's own, never queued here (program.cpp).
        case CommandLine::Action::Quit:
        case CommandLine::Action::BindKey:
        case CommandLine::Action::Autostart:
            break;
        }
    }
}
