// The yardstick for a later start of the program: a plain small Qt program.
//   bench_qtstart core     constructs a QCoreApplication and ends
//   bench_qtstart window   shows a 100 x 100 window and runs until killed
#include <QApplication>
#include <QWidget>

#include <cstring>

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "window") == 0) {
        QApplication app(argc, argv);
        QWidget w;
        w.resize(100, 100);
        w.show();
        return app.exec();
    }
    QCoreApplication app(argc, argv);
    return 0;
}
