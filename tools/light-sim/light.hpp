#pragma once
// One simulated light's firmware side: what it answers to each request, the events it raises,
// the scripted misbehaviour a test asks for, and the record of everything it was sent.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim_frame.hpp"

namespace halvex_sim {

// How the light treats the next requests of one command.
struct ResponseRule {
  enum class Mode { Answer, Reject, Silent, Late, Corrupt };
  Mode mode = Mode::Answer;
  std::uint8_t result = 0;     // the result byte sent by Reject
  std::uint32_t delay_ms = 0;  // the delay of Late
  std::uint32_t count = 0;     // how many requests the rule covers; 0 = until it is replaced
};

struct LightSettings {
  std::optional<std::string> name;
  std::optional<std::int16_t> rssi;
  std::array<std::uint8_t, 3> firmware{1, 2, 3};
  std::uint8_t hardware_variant = 1;
  std::uint32_t capabilities = 0x10;
  std::uint8_t power_source = 1;
  std::uint16_t power_flags = 0;
  std::uint16_t battery_mv = 3900;
  std::uint8_t battery_percent = 80;
  std::uint8_t charge_state = 0;
  bool send_ready = true;
  std::uint8_t ready_version = 4;
  std::uint32_t ready_length = 6;
  std::uint32_t ready_delay_ms = 0;
  std::uint32_t notify_chunk = 20;
  std::uint32_t resolve_delay_ms = 10;
  std::uint32_t answer_delay_ms = 0;
  // Out of range: Connect fails as BlueZ fails it for a device that does not answer.
  bool in_range = true;
  // Non-empty: Disconnect fails with this text.
  std::string disconnect_error;
};

// Bytes the light notifies after a delay.
struct Outgoing {
  std::uint32_t delay_ms = 0;
  Bytes bytes;
};

struct WriteRecord {
  Bytes bytes;
  std::string type;  // the "type" option of the write ("request", "command", or empty)
};

class Light {
 public:
  explicit Light(LightSettings settings) : m_settings(std::move(settings)) {}

  LightSettings& settings() { return m_settings; }
  const LightSettings& settings() const { return m_settings; }

  void set_rule(std::uint8_t cmd, ResponseRule rule);

  // The notifications switched on: DEVICE_READY, unless the light is set not to send it.
  std::vector<Outgoing> on_subscribe();
  // A write from the central: reassembled into frames, each recorded and answered per its rule.
  std::vector<Outgoing> on_write(const Bytes& bytes, std::string type);
  // A new connection starts with an empty reassembly buffer.
  void on_connect();

  const std::vector<SimFrame>& received() const { return m_received; }
  const std::vector<WriteRecord>& writes() const { return m_writes; }
  void clear_records();

 private:
  std::optional<Outgoing> answer(const SimFrame& request);
  Bytes response_payload(std::uint8_t cmd, std::uint8_t result) const;

  LightSettings m_settings;
  std::map<std::uint8_t, ResponseRule> m_rules;
  Reassembler m_reassembler;
  std::vector<SimFrame> m_received;
  std::vector<WriteRecord> m_writes;
};

}  // namespace halvex_sim
