// Resident memory over long use, offscreen, in-process with the real main
// window: 10,000 snapshot-and-clear cycles (double-click the card, then the
// clear key and Esc) and 10,000 note commits with a clear after every 100.
// Prints the resident set at checkpoints; flat figures mean nothing leaks
// and one copy of the screen is held at a time. Never fails.

#include "app/form1.h"
#include "app/notes.h"
#include "options/module1.h"
#include "desktop/runtime.h"
#include "capture/screensource.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <cstdio>
#include <fstream>
#include <string>

#include "benchutil.h"

namespace {

class Stripes final : public ScreenSource
{
public:
    bool grab(QImage &target, QSize size) override
    {
        ++m_n;
        const int w = qMin(size.width(), target.width()), h = qMin(size.height(), target.height());
        for (int y = 0; y < h; ++y)
            std::fill_n(reinterpret_cast<QRgb *>(target.scanLine(y)), w, qRgb(m_n % 256, y % 256, 128));
        return true;
    }
    const char *name() const override { return "stripes"; }

private:
    int m_n = 0;
};

void key(QWidget *to, int qtKey)
{
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &press);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform complains at every showing that it cannot
    // raise a window; keep the figures readable.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QApplication app(argc, argv);
    Runtime::setMsgBoxHandler([](QWidget *, const QString &) {});
    Form1 form(std::make_unique<Stripes>());
    form.show();
    QCoreApplication::processEvents();
    std::printf("screen %dx%d\n", form.screenTwips().pixels.width(), form.screenTwips().pixels.height());
    std::printf("start: %ld KiB\n", rssKiB());

    for (int i = 1; i <= 10000; ++i) {
        form.DblClick();              // docked -> board, a snapshot
        key(&form, Qt::Key_QuoteLeft); // the clear key: a fresh snapshot
        key(&form, Qt::Key_Escape);    // docked again
        if (i % 100 == 0)
            QCoreApplication::processEvents();
        if (i % 2500 == 0)
            std::printf("snapshot cycles %5d: %ld KiB\n", i, rssKiB());
    }

    form.DblClick();
    QLineEdit *editor = form.notes().Text1;
    for (int i = 1; i <= 10000; ++i) {
        form.gestures().clickx = float((i % 40) * 300);
        form.gestures().clicky = float((i % 30) * 300);
        form.OpenNoteEditor();
        editor->setText(QStringLiteral("笔记 %1").arg(i));
        key(editor, Qt::Key_Return);
        if (i % 100 == 0) {
            form.RemoveAllNotes();
            QCoreApplication::processEvents();
        }
        if (i % 2500 == 0)
            std::printf("note commits    %5d: %ld KiB (notes now %d)\n", i, rssKiB(), int(Module1::notecount));
    }
    return 0;
}
