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
  m_buf.insert(m_buf.end(), bytes.begin(), bytes.end());
}

std::optional<SimFrame> Reassembler::next() {
  while (m_buf.size() >= 2) {
    const bool magic = m_buf[0] == 0x55 && m_buf[1] == 0xAA;
    if (magic) {
      if (m_buf.size() < kHeader) return std::nullopt;
      const std::size_t len = (std::size_t{m_buf[6]} << 8) | m_buf[7];
      if (m_buf[2] == 0x04 && len <= kMaxPayload) {
        if (m_buf.size() < kHeader + len + 1) return std::nullopt;
        const std::span<const std::uint8_t> whole{m_buf.data(), kHeader + len};
        if (sum_of(whole) == m_buf[kHeader + len]) {
          SimFrame frame{
              static_cast<std::uint16_t>((m_buf[3] << 8) | m_buf[4]), m_buf[5],
              Bytes(m_buf.begin() + kHeader, m_buf.begin() + static_cast<long>(kHeader + len))};
          m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<long>(kHeader + len + 1));
          return frame;
        }
      }
    }
    m_buf.erase(m_buf.begin());
  }
  return std::nullopt;
}

}  // namespace halvex_sim
