#include "light.hpp"

namespace halvex_sim {

namespace {

constexpr std::uint8_t kOk = 0;
constexpr std::uint8_t kUnsupported = 3;

void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

}  // namespace

void Light::set_rule(std::uint8_t cmd, ResponseRule rule) {
  if (rule.mode == ResponseRule::Mode::Answer) {
    m_rules.erase(cmd);
  } else {
    m_rules[cmd] = rule;
  }
}

void Light::on_connect() {
  m_reassembler = Reassembler{};
}

void Light::clear_records() {
  m_received.clear();
  m_writes.clear();
}

std::vector<Outgoing> Light::on_subscribe() {
  if (!m_settings.send_ready) return {};
  Bytes payload(m_settings.ready_length, 0);
  if (!payload.empty()) payload[0] = m_settings.ready_version;
  for (std::size_t i = 1; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  return {Outgoing{m_settings.ready_delay_ms, encode_frame(0xE0, 0, payload)}};
}

std::vector<Outgoing> Light::on_write(const Bytes& bytes, std::string type) {
  m_writes.push_back({bytes, std::move(type)});
  m_reassembler.push(bytes);
  std::vector<Outgoing> out;
  while (auto frame = m_reassembler.next()) {
    m_received.push_back(*frame);
    if (auto reply = answer(*frame)) out.push_back(std::move(*reply));
  }
  return out;
}

std::optional<Outgoing> Light::answer(const SimFrame& request) {
  ResponseRule rule;
  if (auto it = m_rules.find(request.cmd); it != m_rules.end()) {
    rule = it->second;
    if (it->second.count != 0 && --it->second.count == 0) m_rules.erase(it);
  }
  const auto response_cmd = static_cast<std::uint8_t>(request.cmd | 0x80);
  Outgoing out{m_settings.answer_delay_ms, {}};
  switch (rule.mode) {
    case ResponseRule::Mode::Silent:
      return std::nullopt;
    case ResponseRule::Mode::Reject:
      out.bytes =
          encode_frame(response_cmd, request.seq, response_payload(request.cmd, rule.result));
      break;
    case ResponseRule::Mode::Late:
      out.delay_ms = rule.delay_ms;
      out.bytes = encode_frame(response_cmd, request.seq, response_payload(request.cmd, kOk));
      break;
    case ResponseRule::Mode::Corrupt:
      out.bytes = encode_frame(response_cmd, request.seq, response_payload(request.cmd, kOk));
      out.bytes.back() = static_cast<std::uint8_t>(~out.bytes.back());
      break;
    case ResponseRule::Mode::Answer:
      out.bytes = encode_frame(response_cmd, request.seq, response_payload(request.cmd, kOk));
      break;
  }
  return out;
}

Bytes Light::response_payload(std::uint8_t cmd, std::uint8_t result) const {
  Bytes p{result};
  switch (cmd) {
    case 0x02:  // GET_DEVICE_INFO: 16 bytes, firmware at 3..6, hardware variant at 7.
      p.resize(16, 0);
      p[3] = m_settings.firmware[0];
      p[4] = m_settings.firmware[1];
      p[5] = m_settings.firmware[2];
      p[7] = m_settings.hardware_variant;
      break;
    case 0x04:  // GET_CAPABILITIES: 22 bytes, capability bits at 2..6.
      p.resize(22, 0);
      for (int i = 0; i < 4; ++i) {
        p[2 + i] = static_cast<std::uint8_t>(m_settings.capabilities >> (24 - 8 * i));
      }
      break;
    case 0x50:  // GET_POWER_STATUS: 8 bytes.
      p.push_back(m_settings.power_source);
      put16(p, m_settings.power_flags);
      put16(p, m_settings.battery_mv);
      p.push_back(m_settings.battery_percent);
      p.push_back(m_settings.charge_state);
      break;
    case 0x20:  // SET_SCENE: result, flag, value.
      p.push_back(1);
      put16(p, 0);
      break;
    case 0x05:  // RESET_OUTPUTS: the result alone.
      break;
    default:
      p[0] = result == kOk ? kUnsupported : result;
      break;
  }
  return p;
}

}  // namespace halvex_sim
