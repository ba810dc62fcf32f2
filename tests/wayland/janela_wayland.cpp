// A native Wayland window for the tests: fills the first monitor with one colour (argument,
// #rrggbb), and reports on stdout, one line each, in the order it gets them:
// Each further argument "MS,X,Y,L,A,#rrggbb" paints a mark of L x A at window pixel (X, Y) MS
// milliseconds after the window is ready, the rest of the window left as it is.
//   "pronta"                       once painted over the whole monitor
//   "foco"                         each time it gets the keyboard focus
//   "botao desce|sobe CODE X Y"    a pointer button: kernel (evdev) code, window pixel
//   "roda X Y"                     a wheel turn as the toolkit gives it: eighths of a degree,
//                                  120 a click; Y > 0 away from the person, X > 0 to the left
//   "tecla desce|sobe CODE SYM[ T]" a key: kernel (evdev) code, keysym (hex) after the
//                                  modifiers held, and the printable text it gives (presses
//                                  that give some). The keyboard's own repeats of a held key
//                                  are left out.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The kernel code the Wayland platform turned into this button.
int codigo_botao(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton:
            return 0x110;
        case Qt::RightButton:
            return 0x111;
        case Qt::MiddleButton:
            return 0x112;
        case Qt::BackButton:
            return 0x113;
        case Qt::ForwardButton:
            return 0x114;
        default:
            return 0;
    }
}

void relatar(const char* formato, auto... v) {
    if constexpr (sizeof...(v) == 0)
        std::fputs(formato, stdout);
    else
        std::printf(formato, v...);
    std::fflush(stdout);
}

class Janela : public QWidget {
  public:
    struct Marca {
        int apos_ms;
        QRect onde;
        QColor cor;
    };

    Janela(QColor cor, std::vector<Marca> marcas) : marcas_(std::move(marcas)) {
        QPalette p = palette();
        p.setColor(QPalette::Window, cor);
        setPalette(p);
        setAutoFillBackground(true);
        setFocusPolicy(Qt::StrongFocus);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (const auto& m : pintadas_)
            p.fillRect(m.onde, m.cor);
        // Shown first at some size of the toolkit's choice, then over the whole monitor.
        if (!pronta_ && screen() && size() == screen()->size()) {
            pronta_ = true;
            relatar("pronta\n");
            for (const auto& m : marcas_)
                QTimer::singleShot(m.apos_ms, this, [this, m] {
                    pintadas_.push_back(m);
                    update(m.onde);
                });
        }
    }
    void focusInEvent(QFocusEvent*) override { relatar("foco\n"); }
    void keyPressEvent(QKeyEvent* e) override { tecla(e, "desce"); }
    void keyReleaseEvent(QKeyEvent* e) override { tecla(e, "sobe"); }
    void mousePressEvent(QMouseEvent* e) override { botao(e, "desce"); }
    // A second press soon after the first comes as a double click; it is a press all the same.
    void mouseDoubleClickEvent(QMouseEvent* e) override { botao(e, "desce"); }
    void mouseReleaseEvent(QMouseEvent* e) override { botao(e, "sobe"); }
    void wheelEvent(QWheelEvent* e) override {
        relatar("roda %d %d\n", e->angleDelta().x(), e->angleDelta().y());
    }

  private:
    bool pronta_ = false;
    std::vector<Marca> marcas_, pintadas_;
    static void tecla(QKeyEvent* e, const char* como) {
        if (e->isAutoRepeat())
            return;
        // The platform gives the keyboard's own code, the kernel code plus 8.
        const QString t = e->text();
        const bool imprimivel =
            std::all_of(t.begin(), t.end(), [](QChar c) { return c.isPrint(); });
        const QByteArray texto = *como == 'd' && imprimivel ? t.toUtf8() : QByteArray();
        relatar("tecla %s %d 0x%x%s%s\n", como, int(e->nativeScanCode()) - 8,
                unsigned(e->nativeVirtualKey()), texto.isEmpty() ? "" : " ", texto.constData());
    }
    static void botao(QMouseEvent* e, const char* como) {
        relatar("botao %s %d %d %d\n", como, codigo_botao(e->button()), int(e->position().x()),
                int(e->position().y()));
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "wayland");
    QApplication app(argc, argv);
    std::vector<Janela::Marca> marcas;
    for (int i = 2; i < argc; ++i) {
        const auto partes = QString::fromUtf8(argv[i]).split(u',');
        if (partes.size() == 6)
            marcas.push_back(
                {partes[0].toInt(),
                 QRect(partes[1].toInt(), partes[2].toInt(), partes[3].toInt(), partes[4].toInt()),
                 QColor(partes[5])});
    }
    Janela j(QColor(argc > 1 ? argv[1] : "#ff0000"), std::move(marcas));
    j.showFullScreen();
    return app.exec();
}
