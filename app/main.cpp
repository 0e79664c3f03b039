#include "app/form1.h"
#include "shared/displaycheck.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <malloc.h>

int main(int argc, char *argv[])
{
    // The window's backing store is as large as the screen while the board is
    // up and small while docked. Through MIT-SHM, Qt gives it a fresh shared
    // segment at every double-click, and the first touch of 32 MiB of fresh
    // pages (on both sides of the X connection) delays the board by a tenth
    // of a second and more on a 4K screen. As plain heap memory that the
    // allocator keeps when the board is put away, the next board reuses warm
    // pages and shows at once. The screen copy itself still uses MIT-SHM.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    // On a Wayland desktop run through Xwayland unless the user chose a Qt
    // platform: the card keeps its corner and the Alt hold keeps its grab.
    // The screen copy itself comes from the compositor (see ScreenCapture).
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")
        && std::none_of(argv + 1, argv + argc,
                        [](const char *a) { return !std::strcmp(a, "-platform") || !std::strcmp(a, "--platform"); }))
        qputenv("QT_QPA_PLATFORM", "xcb");
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellicor"));
    // Rather than an invisible card and invisible boxes, say why not.
    QString why;
    if (!DisplayCheck::canDraw(&why)) {
        std::fprintf(stderr, "vellicor: cannot draw on this display: %s\n", qPrintable(why));
        return 1;
    }
    // The board is a tool window and the options dialog may be destroyed by
    // its close box; neither ends the program. Only "退出程序" does.
    QApplication::setQuitOnLastWindowClosed(false);
    Form1 form;
    form.show();
    return app.exec();
}
