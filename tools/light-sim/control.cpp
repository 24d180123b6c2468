#include "control.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace halvex_sim {

namespace {

using Options = std::map<std::string, sdbus::Variant>;

[[noreturn]] void bad_option(const std::string& key) {
  throw sdbus::Error("halvex.LightSim.Error.InvalidOption", "bad option: " + key);
}

template <typename T>
T option_value(const std::string& key, const sdbus::Variant& v) {
  if (!v.containsValueOfType<T>()) bad_option(key);
  return v.get<T>();
}

void apply_settings(LightSettings& s, const Options& options) {
  for (const auto& [key, v] : options) {
    if (key == "Name") {
      s.name = option_value<std::string>(key, v);
    } else if (key == "RSSI") {
      s.rssi = option_value<std::int16_t>(key, v);
    } else if (key == "Firmware") {
      auto fw = option_value<std::vector<std::uint8_t>>(key, v);
      if (fw.size() != 3) bad_option(key);
      s.firmware = {fw[0], fw[1], fw[2]};
    } else if (key == "HardwareVariant") {
      s.hardware_variant = option_value<std::uint8_t>(key, v);
    } else if (key == "Capabilities") {
      s.capabilities = option_value<std::uint32_t>(key, v);
    } else if (key == "PowerSource") {
      s.power_source = option_value<std::uint8_t>(key, v);
    } else if (key == "PowerFlags") {
      s.power_flags = option_value<std::uint16_t>(key, v);
    } else if (key == "BatteryMv") {
      s.battery_mv = option_value<std::uint16_t>(key, v);
    } else if (key == "BatteryPercent") {
      s.battery_percent = option_value<std::uint8_t>(key, v);
    } else if (key == "ChargeState") {
      s.charge_state = option_value<std::uint8_t>(key, v);
    } else if (key == "SendReady") {
      s.send_ready = option_value<bool>(key, v);
    } else if (key == "ReadyVersion") {
      s.ready_version = option_value<std::uint8_t>(key, v);
    } else if (key == "ReadyLength") {
      s.ready_length = option_value<std::uint32_t>(key, v);
    } else if (key == "ReadyDelayMs") {
      s.ready_delay_ms = option_value<std::uint32_t>(key, v);
    } else if (key == "NotifyChunk") {
      s.notify_chunk = option_value<std::uint32_t>(key, v);
    } else if (key == "ResolveDelayMs") {
      s.resolve_delay_ms = option_value<std::uint32_t>(key, v);
    } else if (key == "AnswerDelayMs") {
      s.answer_delay_ms = option_value<std::uint32_t>(key, v);
    } else if (key == "InRange") {
      s.in_range = option_value<bool>(key, v);
    } else if (key == "DisconnectError") {
      s.disconnect_error = option_value<std::string>(key, v);
    } else {
      bad_option(key);
    }
  }
}

ResponseRule rule_from(const std::string& mode, const Options& options) {
  ResponseRule rule;
  if (mode == "answer") {
    rule.mode = ResponseRule::Mode::Answer;
  } else if (mode == "reject") {
    rule.mode = ResponseRule::Mode::Reject;
  } else if (mode == "silent") {
    rule.mode = ResponseRule::Mode::Silent;
  } else if (mode == "late") {
    rule.mode = ResponseRule::Mode::Late;
  } else if (mode == "corrupt") {
    rule.mode = ResponseRule::Mode::Corrupt;
  } else {
    throw sdbus::Error("halvex.LightSim.Error.InvalidMode", "unknown mode: " + mode);
  }
  for (const auto& [key, v] : options) {
    if (key == "Result") {
      rule.result = option_value<std::uint8_t>(key, v);
    } else if (key == "DelayMs") {
      rule.delay_ms = option_value<std::uint32_t>(key, v);
    } else if (key == "Count") {
      rule.count = option_value<std::uint32_t>(key, v);
    } else {
      bad_option(key);
    }
  }
  return rule;
}

}  // namespace

Control::Control(sdbus::IConnection& connection, FakeBluez& bluez)
    : m_bluez(bluez), m_object(sdbus::createObject(connection, kControlPath)) {
  auto& o = *m_object;
  const char* i = kControlInterface;
  o.registerMethod("AddLight")
      .onInterface(i)
      .implementedAs([this](const std::string& address, const Options& options) {
        LightSettings settings;
        apply_settings(settings, options);
        m_bluez.add_light(address, std::move(settings));
      });
  o.registerMethod("Configure")
      .onInterface(i)
      .implementedAs([this](const std::string& address, const Options& options) {
        apply_settings(m_bluez.light(address).settings(), options);
      });
  o.registerMethod("SetResponse")
      .onInterface(i)
      .implementedAs([this](const std::string& address, std::uint8_t command,
                            const std::string& mode, const Options& options) {
        m_bluez.light(address).set_rule(command, rule_from(mode, options));
      });
  o.registerMethod("SendEvent")
      .onInterface(i)
      .implementedAs([this](const std::string& address, std::uint8_t command,
                            const std::vector<std::uint8_t>& payload) {
        m_bluez.notify(address, encode_frame(command, 0, payload));
      });
  o.registerMethod("SendRaw").onInterface(i).implementedAs(
      [this](const std::string& address, const std::vector<std::uint8_t>& bytes) {
        m_bluez.notify(address, bytes);
      });
  o.registerMethod("DropLink").onInterface(i).implementedAs([this](const std::string& address) {
    m_bluez.drop_link(address);
  });
  o.registerMethod("Received").onInterface(i).implementedAs([this](const std::string& address) {
    std::vector<sdbus::Struct<std::uint16_t, std::uint8_t, std::vector<std::uint8_t>>> out;
    for (const auto& f : m_bluez.light(address).received())
      out.emplace_back(f.seq, f.cmd, f.payload);
    return out;
  });
  o.registerMethod("Writes").onInterface(i).implementedAs([this](const std::string& address) {
    std::vector<sdbus::Struct<std::vector<std::uint8_t>, std::string>> out;
    for (const auto& w : m_bluez.light(address).writes()) out.emplace_back(w.bytes, w.type);
    return out;
  });
  o.registerMethod("ClearRecords").onInterface(i).implementedAs([this](const std::string& address) {
    m_bluez.light(address).clear_records();
  });
  o.registerMethod("Stats").onInterface(i).implementedAs([this](const std::string& address) {
    const auto s = m_bluez.stats(address);
    return std::map<std::string, sdbus::Variant>{
        {"Connected", sdbus::Variant(s.connected)},
        {"Notifying", sdbus::Variant(s.notifying)},
        {"Connects", sdbus::Variant(s.connects)},
        {"DisconnectCalls", sdbus::Variant(s.disconnect_calls)},
        {"StartNotifyCalls", sdbus::Variant(s.start_notify_calls)},
    };
  });
  o.finishRegistration();
}

}  // namespace halvex_sim
