#pragma once
// The frames that cross the BLE link: layout, builder, stream parser, command ids, result codes
// and the parsed records of the responses the application reads.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace halvex_core::protocol {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kMagic0 = 0x55;
inline constexpr std::uint8_t kMagic1 = 0xAA;
inline constexpr std::uint8_t kProtocolVersion = 0x04;
inline constexpr std::size_t kHeaderLen = 8;
inline constexpr std::size_t kMaxPayloadLen = 235;
inline constexpr std::size_t kMaxFrameLen = kMaxPayloadLen + kHeaderLen + 1;

namespace cmd {
inline constexpr std::uint8_t kGetDeviceInfo = 0x02;
inline constexpr std::uint8_t kGetCapabilities = 0x04;
inline constexpr std::uint8_t kResetOutputs = 0x05;
inline constexpr std::uint8_t kSetScene = 0x20;
inline constexpr std::uint8_t kGetPowerStatus = 0x50;
inline constexpr std::uint8_t kDeviceReady = 0xE0;
inline constexpr std::uint8_t kPowerStatusChanged = 0xE2;
inline constexpr std::uint8_t kButtonEvent = 0xE3;
inline constexpr std::uint8_t kFaultEvent = 0xEF;
inline constexpr std::uint8_t kResponseBit = 0x80;
}  // namespace cmd

// The command id of the response that answers a request.
constexpr std::uint8_t response_cmd(std::uint8_t request_cmd) {
  return static_cast<std::uint8_t>(request_cmd | cmd::kResponseBit);
}

// A received frame is an event (sent by the light unasked) exactly for these ids; anything else
// is a response.
constexpr bool is_event_cmd(std::uint8_t c) {
  return c == cmd::kDeviceReady || c == cmd::kPowerStatusChanged || c == cmd::kButtonEvent ||
         c == cmd::kFaultEvent;
}

// One decoded frame; magic, version, length and check byte are not kept.
struct Frame {
  Bytes payload;
  std::uint16_t seq = 0;
  std::uint8_t cmd = 0;

  friend bool operator==(const Frame&, const Frame&) = default;
};

// Why no frame can be taken at the front of the parser's buffer. The stream parser never reports
// these outward; the transport shows them in its parse error text.
struct ParseError {
  enum class Kind { NeedMore, VersionMismatch, LengthExceeded, ChecksumMismatch };
  Kind kind = Kind::NeedMore;
  std::uint8_t version = 0;  // VersionMismatch
  std::uint16_t length = 0;  // LengthExceeded
  std::uint8_t expect = 0;   // ChecksumMismatch
  std::uint8_t actual = 0;   // ChecksumMismatch

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// Debug form: NeedMore, VersionMismatch(5), LengthExceeded(236),
// ChecksumMismatch { expect: 1, actual: 2 }.
[[nodiscard]] std::string to_string(const ParseError& error);

// Cuts frames out of one connection's notification byte stream, resynchronising one byte at a
// time over garbage, wrong versions, oversized lengths and bad check bytes.
class FrameParser {
 public:
  FrameParser();

  void push(ByteView bytes);
  // The next complete, valid frame at the front of the buffer, or nothing when none is complete
  // yet. Call it in a loop after each push until it returns nothing.
  [[nodiscard]] std::optional<Frame> next_frame();

  std::size_t buffered() const { return m_buf.size(); }

 private:
  // Where the front of the buffer stands: a frame of `frame_len` bytes, or the reason there is
  // none.
  [[nodiscard]] Result<std::size_t, ParseError> check_front() const;

  Bytes m_buf;
};

// Why no frame can be built for a request.
struct BuildError {
  enum class Kind { DataTooLong };
  Kind kind = Kind::DataTooLong;
  std::size_t length = 0;  // the payload's length

  // "data too long".
  std::string display() const;

  friend bool operator==(const BuildError&, const BuildError&) = default;
};

// The complete frame for a request; DataTooLong when the payload exceeds 235 bytes.
[[nodiscard]] Result<Bytes, BuildError> build_frame(std::uint8_t command, std::uint16_t seq,
                                                    ByteView payload);

// The status in the first payload byte of a response. Unnamed bytes (8, 12..255) are kept as
// Unknown with the byte.
class ResultCode {
 public:
  enum class Value : std::uint8_t {
    Ok,
    InvalidLength,
    InvalidParameter,
    UnsupportedCommand,
    Busy,
    InvalidState,
    VersionMismatch,
    NotReady,
    LowBattery,
    InternalError,
    NotSupported,
    Unknown,
  };

  ResultCode() = default;
  static ResultCode from_byte(std::uint8_t byte);

  Value value() const { return m_value; }
  std::uint8_t byte() const { return m_byte; }
  bool is_ok() const { return m_value == Value::Ok; }
  // "OK", "BUSY", …, or "UNKNOWN(0x08)".
  std::string display() const;

  friend bool operator==(const ResultCode&, const ResultCode&) = default;

 private:
  ResultCode(Value value, std::uint8_t byte) : m_value(value), m_byte(byte) {}
  Value m_value = Value::Ok;
  std::uint8_t m_byte = 0;
};

struct DeviceInfoResponse {
  ResultCode result;
  std::uint8_t fw_major = 0;
  std::uint8_t fw_minor = 0;
  std::uint8_t fw_patch = 0;
  std::uint8_t hardware_variant = 0;
};

struct CapabilitiesResponse {
  ResultCode result;
  std::uint32_t capability_bits = 0;
};

inline constexpr std::uint32_t kPowerStatusCapabilityMask = 0xF0;
inline constexpr std::uint16_t kBatteryMvUnknown = 0xFFFF;
inline constexpr std::uint8_t kBatteryPercentUnknown = 0xFF;

struct PowerStatusResponse {
  ResultCode result;
  std::uint8_t power_source = 0;
  std::uint16_t power_flags = 0;
  std::uint16_t battery_mv = 0;
  std::uint8_t battery_percent = 0;
  std::uint8_t charge_state = 0;
};

struct SetSceneResponse {
  ResultCode result;
  bool flag = false;
  std::uint16_t value = 0;
};

// Each gives nothing when the payload is shorter than its layout's minimum.
[[nodiscard]] std::optional<DeviceInfoResponse> parse_device_info_response(ByteView payload);
[[nodiscard]] std::optional<CapabilitiesResponse> parse_capabilities_response(ByteView payload);
[[nodiscard]] std::optional<PowerStatusResponse> parse_power_status_response(ByteView payload);
[[nodiscard]] std::optional<SetSceneResponse> parse_set_scene_response(ByteView payload);

// Big-endian helpers shared by the encoders and parsers of the link.
constexpr std::uint16_t read_u16(ByteView p, std::size_t at) {
  return static_cast<std::uint16_t>((p[at] << 8) | p[at + 1]);
}
constexpr std::uint32_t read_u32(ByteView p, std::size_t at) {
  return (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) |
         (std::uint32_t{p[at + 2]} << 8) | std::uint32_t{p[at + 3]};
}
inline void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

}  // namespace halvex_core::protocol
