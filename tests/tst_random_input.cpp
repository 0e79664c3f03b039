// Long random input sequences against the real main window and options
// dialog: presses, moves, releases and double-clicks with any buttons and
// modifiers, inside and outside the window; the command keys and others,
// with modifiers, to the window and to the note editor; typed text and
// Enter; every control of the options dialog, its close box included, and
// presses of any button on its controls and keys to it as the window system
// brings them (never a left click on "退出程序", nor Tab).
// After every step the program-wide settings and the notes must still be
// what they can be.
//
// VELLICOR_RANDOM_STEPS and VELLICOR_RANDOM_SEED set a longer run or replay
// one; the starting value in use is printed.

#include "randominput.h"
#include "desktop/runtime.h"

#include <QtTest>

#include <random>

using namespace RandomInput;


QtMessageHandler previousHandler = nullptr;

// The offscreen platform says on every mapping that it cannot raise a
// window; a hundred thousand steps make that noise drown the report.
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("does not support raise()")))
        return;
    previousHandler(type, context, message);
}

class tst_RandomInput : public QObject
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
        const quint32 start = qEnvironmentVariableIsSet("VELLICOR_RANDOM_SEED")
                                 ? qEnvironmentVariable("VELLICOR_RANDOM_SEED").toUInt()
                                 : 20261213u;
        qInfo("random input: %lld steps from starting value %u (VELLICOR_RANDOM_SEED replays it)", steps, start);

        std::mt19937 rng(start);
        const Choices next = [&rng] { return uint32_t(rng()); };
        Form1 form(std::make_unique<ChangingScreen>(next));
        form.show();
        Driver driver(form, next);
        for (qint64 i = 0; i < steps; ++i) {
            driver.step();
            const QString broken = checkInvariants(form, driver.enterPressed);
            if (!broken.isEmpty())
                QFAIL(qPrintable(QStringLiteral("step %1 (starting value %2): %3").arg(i).arg(start).arg(broken)));
        }
        // The run exercised what it is meant to: notes were placed and
        // removed, arrows refused, the board entered and left.
        QVERIFY(m_messages > 0);
    }

private:
    int m_messages = 0;
};

QTEST_MAIN(tst_RandomInput)
#include "tst_random_input.moc"
