// The reference of the start-up benchmark: a Qt 6 program that only shows an
// empty window of dovu's first size.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(1060, 720);
    window.show();
    return app.exec();
}
