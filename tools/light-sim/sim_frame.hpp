#pragma once
// The light's own side of the frame format: building the frames it sends and reassembling the
// frames the central writes in pieces. Written apart from the application's codec on purpose, so
// a fault in one is not mirrored by the other.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace halvex_sim {

using Bytes = std::vector<std::uint8_t>;

struct SimFrame {
  std::uint16_t seq = 0;
  std::uint8_t cmd = 0;
  Bytes payload;
};

// 55 AA 04, seq (big-endian), cmd, length (big-endian), payload, 8-bit sum of everything before.
Bytes encode_frame(std::uint8_t cmd, std::uint16_t seq, std::span<const std::uint8_t> payload);

// Collects written bytes and cuts complete, valid frames off the front, skipping one byte at a time
// over anything that does not start a valid frame.
class Reassembler {
 public:
  void push(std::span<const std::uint8_t> bytes);
  std::optional<SimFrame> next();

 private:
  Bytes m_buf;
};

}  // namespace halvex_sim
