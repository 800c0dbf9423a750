// The least a Qt program does to put a window on the screen: the yardstick for the program's
// start-up (bench/start-up.sh). It ends once its window is shown and the event loop has run.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QLabel window("bare");
    window.resize(640, 480);
    window.show();
    return application.exec();
}
