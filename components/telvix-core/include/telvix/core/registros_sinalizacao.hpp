#pragma once
// Records nested in the signalling messages: the TURN access granted with a connection
// request, and one ICE candidate in signalling form. Plain values; an absent optional
// field stays absent on every hop.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telvix {

struct TurnCredentials {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
    std::uint32_t ttl_secs = 0;
    friend bool operator==(const TurnCredentials&, const TurnCredentials&) = default;
};

struct IceCandidate {
    std::string candidate;
    std::optional<std::string> sdpMid;
    std::optional<std::uint16_t> sdpMLineIndex;
    friend bool operator==(const IceCandidate&, const IceCandidate&) = default;
};

}  // namespace telvix
