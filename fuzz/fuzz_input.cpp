// libFuzzer target: the fuzzer's bytes choose the user's input (pointer,
// keys, typed text, the options dialog's controls) for a fresh main window,
// and after every step the program's invariants must hold.
// Build and run with fuzz/run-fuzzer.sh.

#include "../tests/randominput.h"
#include "desktop/runtime.h"

#include <cstdio>
#include <cstdlib>

using namespace RandomInput;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // Lives to the end of the process: destroying it from an exit handler,
    // after Qt's own statics, would crash.
    new QApplication(*argc, *argv);
    Runtime::setMsgBoxHandler([](QWidget *, const QString &) {});
    Runtime::setEndHandler([] {
        std::fprintf(stderr, "the program was ended\n");
        std::abort();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t at = 0;
    bool exhausted = false;
    const Choices next = [&]() -> uint32_t {
        if (at >= size) {
            exhausted = true;
            return 0;
        }
        return data[at++];
    };
    Module1::zeroAll();
    Form1 form(std::make_unique<ChangingScreen>(next));
    form.show();
    Driver driver(form, next);
    while (!exhausted) {
        driver.step();
        const QString broken = checkInvariants(form, driver.enterPressed);
        if (!broken.isEmpty()) {
            std::fprintf(stderr, "invariant broken: %s\n", qPrintable(broken));
            std::abort();
        }
    }
    delete form.options();
    return 0;
}
