#include "app/form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellicor"));
    // The board is a tool window and the options dialog may be destroyed by
    // its close box; neither ends the program. Only "退出程序" does.
    QApplication::setQuitOnLastWindowClosed(false);
    Form1 form;
    form.show();
    return app.exec();
}
