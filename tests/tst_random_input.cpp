// Long random input sequences against the real main window and options
// dialog: presses, moves, releases and double-clicks with any buttons and
// modifiers, inside and outside the window; the command keys and others,
// with modifiers, to the window and to the note editor; typed text and
// Enter; every control of the options dialog, its close box included.
// After every step the program-wide settings and the notes must still be
// what they can be.
//
// VELLICOR_RANDOM_STEPS and VELLICOR_RANDOM_SEED set a longer run or replay
// one; the seed in use is printed.

#include "app/form1.h"
#include "app/notes.h"
#include "options/formoptions.h"
#include "shared/module1.h"
#include "shared/runtime.h"
#include "shared/screencapture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <random>

namespace {

// A screen whose picture changes with every copy, failing now and then.
class ChangingScreen final : public ScreenCapture
{
public:
    explicit ChangingScreen(std::mt19937 *rng) : m_rng(rng) {}
    bool grab(QImage &target, QSize size) override
    {
        if ((*m_rng)() % 50 == 0)
            return false;
        const QRgb colour = qRgb(int((*m_rng)() % 256), int((*m_rng)() % 256), int((*m_rng)() % 256));
        const int w = qMin(size.width(), target.width()), h = qMin(size.height(), target.height());
        for (int y = 0; y < h; ++y)
            std::fill_n(reinterpret_cast<QRgb *>(target.scanLine(y)), w, colour);
        return true;
    }
    const char *name() const override { return "changing"; }

private:
    std::mt19937 *m_rng;
};

class Driver
{
public:
    Driver(Form1 &form, std::mt19937 &rng) : form(form), rng(rng) {}

    int pick(int n) { return int(rng() % unsigned(n)); }
    bool chance(int percent) { return pick(100) < percent; }

    Qt::KeyboardModifiers modifiers()
    {
        // Mostly none or one, sometimes several.
        Qt::KeyboardModifiers m;
        const int r = pick(10);
        if (r < 4)
            return m;
        if (r < 6)
            return Qt::ShiftModifier;
        if (r < 7)
            return Qt::ControlModifier;
        if (r < 8)
            return Qt::AltModifier;
        if (chance(50)) m |= Qt::ShiftModifier;
        if (chance(50)) m |= Qt::ControlModifier;
        if (chance(50)) m |= Qt::AltModifier;
        return m;
    }
    Qt::MouseButton button()
    {
        static const Qt::MouseButton all[] = {Qt::LeftButton, Qt::LeftButton, Qt::LeftButton, Qt::RightButton,
                                              Qt::MiddleButton};
        return all[pick(5)];
    }
    QPointF point()
    {
        // Inside the window mostly, sometimes beyond its edges.
        const int w = qMax(1, form.width()), h = qMax(1, form.height());
        return QPointF(pick(w + 200) - 100, pick(h + 200) - 100);
    }

    void mouse(QEvent::Type type, Qt::MouseButton b, Qt::MouseButtons held)
    {
        const QPointF p = point();
        QMouseEvent e(type, p, form.mapToGlobal(p), b, held, modifiers());
        QCoreApplication::sendEvent(&form, &e);
    }

    void key(QWidget *to)
    {
        static const struct {
            int key;
            const char *text;
        } keys[] = {{Qt::Key_O, "o"},      {Qt::Key_QuoteLeft, "`"}, {Qt::Key_Escape, ""}, {Qt::Key_Return, "\r"},
                    {Qt::Key_Enter, "\r"}, {Qt::Key_A, "a"},         {Qt::Key_1, "1"},     {Qt::Key_Space, " "},
                    {Qt::Key_F5, ""},      {Qt::Key_Backspace, ""},  {Qt::Key_Left, ""},   {0x4e2d, "中"}};
        const auto &k = keys[pick(int(std::size(keys)))];
        QKeyEvent e(QEvent::KeyPress, k.key, modifiers(), QString::fromUtf8(k.text));
        QCoreApplication::sendEvent(to, &e);
        QKeyEvent r(QEvent::KeyRelease, k.key, Qt::NoModifier, QString::fromUtf8(k.text));
        QCoreApplication::sendEvent(to, &r);
        if (k.key == Qt::Key_Return || k.key == Qt::Key_Enter)
            enterPressed = to == form.notes().Text1;
    }

    void dialog()
    {
        formoptions *d = form.options();
        if (!d)
            return;
        switch (pick(9)) {
        case 0: d->Combo1->setCurrentIndex(pick(5) - 1); break;
        case 1: d->Combo2->setCurrentIndex(pick(5) - 1); break;
        case 2: d->Combo3->setCurrentIndex(pick(6) - 1); break;
        case 3: d->optionfontname[pick(4)]->click(); break;
        case 4: d->Optionfontsize[pick(3)]->click(); break;
        case 5: d->Commandclose->click(); break;
        case 6: d->close(); break; // the title bar's close box
        case 7: d->optionfontname_Click(pick(8) - 2); break;
        default: d->Optionfontsize_Click(pick(8) - 2); break;
        }
    }

    void step()
    {
        enterPressed = false;
        switch (pick(20)) {
        case 0: case 1: case 2:
            mouse(QEvent::MouseButtonPress, button(), Qt::LeftButton);
            break;
        case 3: case 4: case 5: case 6: case 7: {
            const int r = pick(6);
            const Qt::MouseButtons held = r < 4 ? Qt::MouseButtons(Qt::LeftButton)
                                                : r == 4 ? Qt::LeftButton | Qt::RightButton : Qt::MouseButtons();
            mouse(QEvent::MouseMove, Qt::NoButton, held);
            break;
        }
        case 8: case 9:
            mouse(QEvent::MouseButtonRelease, button(), Qt::NoButton);
            break;
        case 10:
            mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton);
            break;
        case 11: case 12:
            key(&form);
            break;
        case 13: case 14: case 15:
            key(form.notes().Text1);
            break;
        case 16:
            form.notes().Text1->insert(chance(50) ? QStringLiteral("板书") : QStringLiteral("note "));
            break;
        case 17: case 18:
            dialog();
            break;
        default:
            QCoreApplication::processEvents();
            break;
        }
    }

    Form1 &form;
    std::mt19937 &rng;
    bool enterPressed = false;
};

QString checkInvariants(Form1 &form, bool enterPressed)
{
    using namespace Module1;
    static const QStringList faces{QStringLiteral("宋体"), QStringLiteral("黑体"), QStringLiteral("楷体_GB2312"),
                                   QStringLiteral("仿宋_GB2312")};
    if (!faces.contains(notefont))
        return QStringLiteral("notefont %1").arg(notefont);
    if (notesize != 24 && notesize != 20 && notesize != 16)
        return QStringLiteral("notesize %1").arg(notesize);
    if (linecolor != kRed && linecolor != kGreen && linecolor != kBlue)
        return QStringLiteral("linecolor %1").arg(linecolor);
    if (linewidth != 2 && linewidth != 4 && linewidth != 6)
        return QStringLiteral("linewidth %1").arg(linewidth);
    if (notecolor != kRed && notecolor != kGreen && notecolor != kBlue && notecolor != kBlack)
        return QStringLiteral("notecolor %1").arg(notecolor);
    const Notes &notes = form.notes();
    if (notecount < 0 || notecount > Notes::kMaxNotes || notes.label1.size() != notecount + 1)
        return QStringLiteral("notecount %1 with %2 labels").arg(notecount).arg(notes.label1.size());
    if (!notes.label1[0] || notes.label1[0]->isVisibleTo(&form))
        return QStringLiteral("the note template is shown or gone");
    for (int i = 1; i <= notecount; ++i)
        if (!notes.label1[i] || !notes.label1[i]->isVisibleTo(&form) || notes.label1[i]->text().isEmpty())
            return QStringLiteral("note %1 missing, hidden or empty").arg(i);
    const QList<QLabel *> labels = form.findChildren<QLabel *>();
    if (labels.size() != notecount + 1)
        return QStringLiteral("%1 label widgets for %2 notes").arg(labels.size()).arg(notecount);
    if (enterPressed && notes.Text1->isVisibleTo(&form))
        return QStringLiteral("the note editor is shown after Enter");
    if (notes.Text1->text().size() > Notes::kMaxChars)
        return QStringLiteral("editor holds %1 characters").arg(notes.Text1->text().size());
    return {};
}

} // namespace

QtMessageHandler previousHandler = nullptr;

// The offscreen platform says on every mapping that it cannot raise a
// window; a hundred thousand steps make that noise drown the report.
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("does not support raise()")))
        return;
    previousHandler(type, context, message);
}

class RandomInput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { previousHandler = qInstallMessageHandler(quietHandler); }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    void init()
    {
        Module1::zeroAll();
        Runtime::setMsgBoxHandler([this](QWidget *, const QString &) { ++m_messages; });
        Runtime::setEndHandler([] { QFAIL("the program was ended"); });
    }
    void cleanup()
    {
        Runtime::setMsgBoxHandler(nullptr);
        Runtime::setEndHandler(nullptr);
    }

    void holdsItsInvariants()
    {
        const qint64 steps = qEnvironmentVariableIsSet("VELLICOR_RANDOM_STEPS")
                                 ? qEnvironmentVariable("VELLICOR_RANDOM_STEPS").toLongLong()
                                 : 100000;
        const quint32 seed = qEnvironmentVariableIsSet("VELLICOR_RANDOM_SEED")
                                 ? qEnvironmentVariable("VELLICOR_RANDOM_SEED").toUInt()
                                 : 20261213u;
        qInfo("random input: %lld steps from seed %u (VELLICOR_RANDOM_SEED replays it)", steps, seed);

        std::mt19937 rng(seed);
        Form1 form(std::make_unique<ChangingScreen>(&rng));
        form.show();
        Driver driver(form, rng);
        for (qint64 i = 0; i < steps; ++i) {
            driver.step();
            const QString broken = checkInvariants(form, driver.enterPressed);
            if (!broken.isEmpty())
                QFAIL(qPrintable(QStringLiteral("step %1 (seed %2): %3").arg(i).arg(seed).arg(broken)));
        }
        // The run exercised what it is meant to: notes were placed and
        // removed, arrows refused, the board entered and left.
        QVERIFY(m_messages > 0);
    }

private:
    int m_messages = 0;
};

QTEST_MAIN(RandomInput)
#include "tst_random_input.moc"
