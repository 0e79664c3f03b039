// The lesson at 3840 x 2160, in one process (offscreen):
//   - keeping a page on the pointer's thread (the board's picture composed
//     and handed over) beside a plain copy of the image, the yardstick;
//   - the keeper's thread: key, PNG and the atomic write of one page;
//   - disk bytes of a page of a desktop-like picture with ink;
//   - resident memory before a page is kept and after it is written, and
//     after a long lesson kept through one keeper;
//   - a 20-page lesson exported as one PDF, and its size.
// Medians of 5. Prints; never fails.
//
// Usage: bench_lesson [pages]  (QT_QPA_PLATFORM=offscreen is set for it).

#include "app/boardexport.h"
#include "app/lesson.h"
#include "draw/canvas.h"
#include "benchutil.h"

#include <QFile>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Something like a frozen desktop: a gradient, windows, lines of text,
// a photo-like corner of noise, and the teacher's ink over it.
QImage desktop(QSize size, int variant)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor(30, 60, 110));
    g.setColorAt(1, QColor(120, 40, 90));
    p.fillRect(image.rect(), g);
    for (int w = 0; w < 4; ++w) {
        const QRect win(200 + w * 700, 150 + w * 300, 1600, 1100);
        p.fillRect(win, QColor(245, 245, 245));
        p.fillRect(win.adjusted(0, 0, 0, -1060), QColor(60, 60, 60));
        p.setPen(Qt::black);
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
        for (int line = 0; line < 30; ++line)
            p.drawText(win.left() + 20, win.top() + 80 + line * 32,
                       QStringLiteral("Line %1 of window %2, page %3: the quick brown fox").arg(line).arg(w).arg(variant));
    }
    QRandomGenerator rng(quint32(variant + 1));
    for (int y = 1500; y < 2100; ++y)
        for (int x = 3000; x < 3800; ++x)
            image.setPixel(x, y, qRgb(int(rng.bounded(256)), int(rng.bounded(256)), int(rng.bounded(256))));
    p.setPen(QPen(Qt::red, 4));
    for (int s = 0; s < 40; ++s)
        p.drawLine(100 + s * 90, 300 + (s * 37 + variant * 11) % 1500, 400 + s * 80, 900 + (s * 53) % 1100);
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int pages = argc > 1 ? std::atoi(argv[1]) : 20;
    const QSize size(3840, 2160);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("vellicor/2027-01-01"));

    Canvas canvas;
    canvas.ensureSize(size);
    canvas.image() = desktop(size, 0);

    // The pointer's thread: compose (a copy of the image) and hand over.
    std::vector<double> copyMs, keepMs, workerMs;
    long bytes = 0;
    long rssBefore = 0, rssAfter = 0;
    for (int run = 0; run < 5; ++run) {
        auto t0 = Clock::now();
        QImage plain = canvas.image().copy();
        auto t1 = Clock::now();
        copyMs.push_back(ms(t0, t1));
        plain = QImage();
        canvas.image().setPixel(run, 0, qRgb(run, 1, 2)); // another picture each run
        rssBefore = statusKiB(0, "VmRSS:");
        {
            Lesson::Keeper keeper(folder);
            t0 = Clock::now();
            keeper.keep(BoardExport::compose(canvas, nullptr, size));
            t1 = Clock::now();
            keepMs.push_back(ms(t0, t1));
            keeper.waitForWrites();
            workerMs.push_back(ms(t1, Clock::now()));
            rssAfter = statusKiB(0, "VmRSS:");
        }
    }
    const Lesson::Listing listing = Lesson::list(folder);
    if (!listing.pages.isEmpty())
        bytes = long(QFile(listing.pages.first().path).size());
    std::printf("keeping a page at %dx%d (median of 5):\n", size.width(), size.height());
    std::printf("  pointer's thread, compose + hand over   %8.2f ms\n", median(keepMs));
    std::printf("  a plain copy of the image (yardstick)   %8.2f ms   ratio %.2f\n", median(copyMs),
                median(copyMs) > 0 ? median(keepMs) / median(copyMs) : 0.0);
    std::printf("  keeper's thread, key + PNG + write      %8.2f ms\n", median(workerMs));
    std::printf("  disk per page (desktop with ink)        %8.2f MiB\n", double(bytes) / 1048576.0);
    std::printf("  resident before keeping / once written  %8.1f / %.1f MiB\n", double(rssBefore) / 1024.0, double(rssAfter) / 1024.0);

    // A long lesson through one keeper, as a program kept docked between
    // boards: resident memory once every page is written.
    {
        const QString longLesson = dir.filePath(QStringLiteral("vellicor/2027-01-03"));
        const long before = statusKiB(0, "VmRSS:");
        Lesson::Keeper keeper(longLesson);
        for (int i = 0; i < pages; ++i) {
            canvas.image().setPixel(10 + i, 10, qRgb(i, 2, 3));
            keeper.keep(BoardExport::compose(canvas, nullptr, size));
            keeper.waitForWrites();
        }
        std::printf("resident before and after keeping %d pages of %dx%d: %.1f / %.1f MiB (%d pages on disk)\n", pages,
                    size.width(), size.height(), double(before) / 1024.0, double(statusKiB(0, "VmRSS:")) / 1024.0,
                    int(Lesson::list(longLesson).pages.size()));
    }

    // A lesson of `pages` different 4K pages, exported.
    const QString lesson = dir.filePath(QStringLiteral("vellicor/2027-01-02"));
    for (int i = 0; i < pages; ++i)
        Lesson::writePage(lesson, desktop(size, i + 1));
    const Lesson::Listing all = Lesson::list(lesson);
    QFile pdf(dir.filePath(QStringLiteral("lesson.pdf")));
    pdf.open(QIODevice::WriteOnly);
    const auto t0 = Clock::now();
    const QString error = Lesson::writePdf(all.pages, &pdf, {});
    pdf.close();
    const double exportMs = ms(t0, Clock::now());
    std::printf("exporting %lld pages of %dx%d as one PDF: %.0f ms (target 10000 ms), %.1f MiB%s%s\n",
                qlonglong(all.pages.size()), size.width(), size.height(), exportMs, double(pdf.size()) / 1048576.0,
                error.isEmpty() ? "" : ", failed: ", qPrintable(error));
    return 0;
}
