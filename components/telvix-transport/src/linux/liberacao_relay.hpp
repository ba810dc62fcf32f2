#pragma once
// TURN allocations of a connection that is closing: the ICE agent asks every relay it holds
// an allocation on to release it, and waits for the answers at most `prazo`. Without this the
// allocation in use stays open on the relay until its lifetime runs out.
#include <gst/gst.h>

#include <chrono>

namespace telvix::transport::gst {

inline constexpr std::chrono::milliseconds PRAZO_LIBERACAO_RELAY{2000};

// Never from one of the stack's threads: the agent's own thread answers.
void liberar_relays(GstElement* webrtc, std::chrono::milliseconds prazo = PRAZO_LIBERACAO_RELAY);

}  // namespace telvix::transport::gst
