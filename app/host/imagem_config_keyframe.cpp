/*
 * A request sets the shared flag at once or is marked postponed; postponed requests merge into
 * one, which a later tick raises.
 */
#include "host/imagem_config_keyframe.hpp"

namespace telvix::app {

void LimitadorKeyframe::levantar(Relogio::Instante agora) {
    pedido_keyframe_->store(true);
    ultimo_ = agora;
    adiado_ = false;
}

void LimitadorKeyframe::pedir(Relogio::Instante agora) {
    if (livre(agora)) {
        levantar(agora);
    } else {
        adiado_ = true;
    }
}

void LimitadorKeyframe::no_tick(Relogio::Instante agora) {
    if (adiado_ && livre(agora))
        levantar(agora);
}

}  // namespace telvix::app
