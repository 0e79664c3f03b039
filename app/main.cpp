#include "app/form1.h"

#include <QApplication>

#include <fontconfig/fontconfig.h>
#include <thread>

int main(int argc, char *argv[])
{
    // Reading the font configuration is a good part of the start, and Qt's
    // own start waits on the X server much of the time: load it meanwhile.
    // The notes need it before the card shows.
    std::thread fonts([] { FcInit(); });
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellicor"));
    // The board is a tool window and the options dialog may be destroyed by
    // its close box; neither ends the program. Only "退出程序" does.
    QApplication::setQuitOnLastWindowClosed(false);
    fonts.join();
    Form1 form;
    form.show();
    return app.exec();
}
