#pragma once
// What a transport session is built from.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace telvix::transport {

// One ICE server entry: STUN or TURN URLs, with the TURN user name and password.
struct ServidorIce {
    std::vector<std::string> urls;
    std::string username;    // empty for STUN entries
    std::string credential;  // empty for STUN entries
    friend bool operator==(const ServidorIce&, const ServidorIce&) = default;
};

struct ConfigTransporte {
    std::vector<ServidorIce> ice_servers;  // in the order given; may be empty
    bool forcar_relay = false;             // true: only relayed (TURN) candidates
    // The capture pipeline's key-frame request; the transport only ever stores true into it.
    std::shared_ptr<std::atomic<bool>> pedido_keyframe;
    // Logs when each video frame's packets enter the stack and when they reach the network
    // (latency measurements; off in normal use).
    bool rastrear_video = false;
};

}  // namespace telvix::transport
