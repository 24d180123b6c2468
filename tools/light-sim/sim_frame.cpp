#include "sim_frame.hpp"

namespace halvex_sim {

namespace {

constexpr std::size_t kHeader = 8;
constexpr std::size_t kMaxPayload = 235;

std::uint8_t sum_of(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (auto b : bytes) sum += b;
  return static_cast<std::uint8_t>(sum & 0xFF);
}

}  // namespace

Bytes encode_frame(std::uint8_t cmd, std::uint16_t seq, std::span<const std::uint8_t> payload) {
  Bytes out{0x55,
            0xAA,
            0x04,
            static_cast<std::uint8_t>(seq >> 8),
            static_cast<std::uint8_t>(seq & 0xFF),
            cmd,
            static_cast<std::uint8_t>(payload.size() >> 8),
            static_cast<std::uint8_t>(payload.size() & 0xFF)};
  out.insert(out.end(), payload.begin(), payload.end());
  out.push_back(sum_of(out));
  return out;
}

void Reassembler::push(std::span<const std::uint8_t> bytes) {
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

std::optional<SimFrame> Reassembler::next() {
  while (buf_.size() >= 2) {
    const bool magic = buf_[0] == 0x55 && buf_[1] == 0xAA;
    if (magic) {
      if (buf_.size() < kHeader) return std::nullopt;
      const std::size_t len = (std::size_t{buf_[6]} << 8) | buf_[7];
      if (buf_[2] == 0x04 && len <= kMaxPayload) {
        if (buf_.size() < kHeader + len + 1) return std::nullopt;
        const std::span<const std::uint8_t> whole{buf_.data(), kHeader + len};
        if (sum_of(whole) == buf_[kHeader + len]) {
          SimFrame frame{
              static_cast<std::uint16_t>((buf_[3] << 8) | buf_[4]), buf_[5],
              Bytes(buf_.begin() + kHeader, buf_.begin() + static_cast<long>(kHeader + len))};
          buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(kHeader + len + 1));
          return frame;
        }
      }
    }
    buf_.erase(buf_.begin());
  }
  return std::nullopt;
}

}  // namespace halvex_sim
