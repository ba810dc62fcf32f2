// A native Wayland window for the tests: fills the first monitor with one colour (argument,
// #rrggbb), and reports on stdout, one line each, "pronta" once shown, "tecla TEXT" for each key
// that gives text, "clique X Y" (window pixels) for each button press.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <cstdio>

namespace {

class Janela : public QWidget {
  public:
    explicit Janela(QColor cor) {
        QPalette p = palette();
        p.setColor(QPalette::Window, cor);
        setPalette(p);
        setAutoFillBackground(true);
    }

  protected:
    void showEvent(QShowEvent*) override {
        std::printf("pronta\n");
        std::fflush(stdout);
    }
    void keyPressEvent(QKeyEvent* e) override {
        std::printf("tecla %s\n", e->text().toUtf8().constData());
        std::fflush(stdout);
    }
    void mousePressEvent(QMouseEvent* e) override {
        std::printf("clique %d %d\n", int(e->position().x()), int(e->position().y()));
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "wayland");
    QApplication app(argc, argv);
    Janela j(QColor(argc > 1 ? argv[1] : "#ff0000"));
    j.showFullScreen();
    return app.exec();
}
