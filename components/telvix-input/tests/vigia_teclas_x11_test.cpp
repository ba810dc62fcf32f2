// The system-key watcher on a real X server: XTest stands in for the agent's keyboard.
// gtest before Xlib: Xlib's macros (None, Bool) would break gtest's headers.
#include <gtest/gtest.h>

#include <telvix/input/injetor.hpp>
#include <telvix/input/saida_sistema.hpp>
#include <telvix/input/vigia_teclas_sistema.hpp>

#include "janela_teste_x11.hpp"
#include "xvfb_privado.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace ip = telvix::input_proto;
using namespace telvix::input;

namespace {

// Checks who gets a key, the watcher or the focused window, while capture is on and after it is
// turned off. Keys go in through inj_; those the watcher takes come to its callback, which stores
// them as Vista records under m_, and those left to the window are counted over obs_. The atomic
// ligada_ is what the watcher asks to know whether capture is on. Grabs come and go with a delay,
// so the test repeats its keys until the expected state shows.
struct Vista {
    std::uint16_t sc;
    bool ext;
    bool down;
    bool alt;
    friend bool operator==(const Vista&, const Vista&) = default;
};

class VigiaTeclasX11Teste : public ::testing::Test {
  protected:
    void SetUp() override {
        obs_ = XOpenDisplay(xvfb_.nome().empty() ? nullptr : xvfb_.nome().c_str());
        ASSERT_NE(obs_, nullptr) << "sem display X";
        auto s = criar_saida_sistema(xvfb_.nome());
        ASSERT_TRUE(s) << s.error().texto();
        inj_.emplace(*s, std::nullopt);
        janela_ = teste::abrir_janela_focada(obs_, 0, 0, KeyPressMask | KeyReleaseMask);
        const unsigned long pid = static_cast<unsigned long>(::getpid());
        // Marks the window as belonging to this process. Xlib takes format 32 data as an array of
        // long, even where long has 64 bits, hence the unsigned long. The XSync after it puts the
        // property on the server before the watcher starts.
        XChangeProperty(obs_, janela_, XInternAtom(obs_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        XSync(obs_, False);
        auto v = iniciar_vigia_teclas_sistema(
            xvfb_.nome(), [this] { return ligada_.load(); },
            [this](const TeclaVigiada& t, const ModificadoresFisicos& m) {
                std::lock_guard g(m_);
                vistas_.push_back({t.sc, t.ext, t.down, m.alt});
            });
        ASSERT_TRUE(v) << v.error().texto();
        vigia_ = std::move(*v);
    }
    void TearDown() override {
        // The watcher goes first: its callbacks use this fixture's ligada_, m_ and vistas_.
        vigia_.reset();
        inj_.reset();
        if (obs_) {
            XDestroyWindow(obs_, janela_);
            XCloseDisplay(obs_);
        }
    }

    void tecla(std::uint16_t sc, bool ext, bool down) {
        ASSERT_TRUE(inj_->injetar(ip::Key{sc, down, ext}));
    }
    // Returns a copy, so the caller can compare it without holding the lock while the callback
    // adds more.
    std::vector<Vista> vistas() {
        std::lock_guard g(m_);
        return vistas_;
    }
    void limpar() {
        std::lock_guard g(m_);
        vistas_.clear();
    }
    int teclas_na_janela() { return teste::contar_teclas(obs_); }
    template <class F>
    bool esperar_ate(F cond) {
        // About 5 seconds of pauses, plus the time cond itself takes. cond may run up to 501
        // times, so one that injects keys must clear the earlier round's records first.
        for (int i = 0; i < 500; ++i) {
            if (cond())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return cond();
    }

    teste::XvfbPrivado xvfb_;
    Display* obs_ = nullptr;
    Window janela_ = 0;
    std::optional<InjetorInput> inj_;
    std::atomic<bool> ligada_{true};
    std::mutex m_;
    std::vector<Vista> vistas_;
    std::unique_ptr<VigiaTeclasSistema> vigia_;
};

TEST_F(VigiaTeclasX11Teste, WindowsEAltTabVemParaOVigiaEOResto) {
    // The grabs go in shortly after the watcher sees the focus: repeat until the key is seen.
    const std::vector<Vista> windows{{0x5B, true, true, false}, {0x5B, true, false, false}};
    ASSERT_TRUE(esperar_ate([&] {
        limpar();
        tecla(0x5B, true, true);
        tecla(0x5B, true, false);
        return esperar_ate([&] { return vistas().size() >= 2; }) && vistas() == windows;
    }));
    // Rounds made before the grabs were in place may have left key presses in the window's queue;
    // this drops them so the count below starts at zero.
    teclas_na_janela();
    limpar();

    tecla(0x38, false, true);  // Alt: the window's
    tecla(0x0F, false, true);  // Tab with Alt: the watcher's
    tecla(0x0F, false, false);
    tecla(0x38, false, false);
    tecla(0x1E, false, true);  // A: the window's
    tecla(0x1E, false, false);
    ASSERT_TRUE(esperar_ate([&] { return vistas().size() >= 2; }));
    // Both records have alt set because Alt is released only after Tab. Alt itself and A must not
    // appear.
    EXPECT_EQ(vistas(),
              (std::vector<Vista>{{0x0F, false, true, true}, {0x0F, false, false, true}}));
    EXPECT_EQ(teclas_na_janela(), 2);  // Alt and A

    // Capture off: Alt+Tab reaches the window.
    ligada_ = false;
    // While the grab still holds, the window gets Alt alone and the count is 1, so the round is
    // repeated. Each count empties the queue, so rounds do not add up, and limpar() leaves only
    // the last round's records for the check below.
    ASSERT_TRUE(esperar_ate([&] {
        limpar();
        tecla(0x38, false, true);
        tecla(0x0F, false, true);
        tecla(0x0F, false, false);
        tecla(0x38, false, false);
        return teclas_na_janela() == 2;
    }));
    EXPECT_TRUE(vistas().empty());
}

}  // namespace
