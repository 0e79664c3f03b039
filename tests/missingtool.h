#pragma once
// A test that needs something the machine lacks (a program, a font) skips
// on a developer's machine, but fails in CI, where the set-up script must
// have installed it: there a skip would hide a missing install step.
#include <QTest>

#define SKIP_OR_FAIL_IN_CI(message)                                                                                    \
    do {                                                                                                               \
        if (qEnvironmentVariableIsSet("CI"))                                                                           \
            QFAIL(qPrintable(QStringLiteral("missing in CI: ") + (message)));                                          \
        QSKIP(qPrintable(message));                                                                                    \
    } while (false)
