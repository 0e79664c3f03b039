// Takes one screen copy through a named capture of the program and saves it,
// for the end-to-end tests of copies that run in the session's own user:
//   vellicor_capturetool portal|wlr|kwin WIDTH HEIGHT OUT.png
// Exits 0 when the copy was made, 1 when the capture reported a failure.

#include "capture/kwin.h"
#include "capture/portal.h"
#include "capture/wlrscreencopy.h"

#include <QCoreApplication>
#include <QImage>
#include <cstring>
#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s portal|wlr|kwin WIDTH HEIGHT OUT.png\n", argv[0]);
        return 2;
    }
    const QSize size(atoi(argv[2]), atoi(argv[3]));
    const QRect screen(QPoint(0, 0), size);
    std::unique_ptr<ScreenSource> c = !std::strcmp(argv[1], "portal") ? createPortalCapture(screen, screen)
                                       : !std::strcmp(argv[1], "kwin")   ? createKWinCapture()
                                                                         : createWlrScreencopyCapture(screen);
    if (!c)
        return 1;
    QImage img = c->allocate(size);
    QElapsedTimer t;
    t.start();
    const bool ok = c->grab(img, size);
    std::printf("%s %s %.1f ms\n", c->name(), ok ? "ok" : "failed", double(t.nsecsElapsed()) / 1e6);
    if (!ok)
        return 1;
    return img.save(QString::fromLocal8Bit(argv[4])) ? 0 : 1;
}
