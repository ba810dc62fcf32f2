#pragma once
// The viewer's RTCP for the video sender: its Picture Loss Indications become key-frame
// requests.
#include <telvix/core/fila.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace telvix::transport {

// Picture Loss Indications (payload-specific feedback, packet type 206, format 1) in one
// compound RTCP packet. Reading stops at the first malformed header.
std::size_t contar_pli(std::span<const std::uint8_t> composto);

// Reads batches until the stack lets go of the queue (the connection closed); calls
// `pedir_keyframe` once per Picture Loss Indication. Ends quietly.
asio::awaitable<void> drenar_rtcp(Receptor<std::vector<std::uint8_t>> rtcp,
                                  std::shared_ptr<const std::function<void()>> pedir_keyframe);

}  // namespace telvix::transport
