#include "protocol/frame.hpp"

#include <fmt/format.h>

#include <array>
#include <numeric>

#include "base/result.hpp"

namespace halvex_core::protocol {

namespace {

std::uint8_t sum8(ByteView bytes) {
  return std::accumulate(
      bytes.begin(), bytes.end(), std::uint8_t{0},
      [](std::uint8_t acc, std::uint8_t b) { return static_cast<std::uint8_t>(acc + b); });
}

}  // namespace

std::string to_string(const ParseError& error) {
  switch (error.kind) {
    case ParseError::Kind::NeedMore:
      return "NeedMore";
    case ParseError::Kind::VersionMismatch:
      return fmt::format("VersionMismatch({})", error.version);
    case ParseError::Kind::LengthExceeded:
      return fmt::format("LengthExceeded({})", error.length);
    case ParseError::Kind::ChecksumMismatch:
      return fmt::format("ChecksumMismatch {{ expect: {}, actual: {} }}", error.expect,
                         error.actual);
  }
  return "NeedMore";
}

FrameParser::FrameParser() {
  m_buf.reserve(512);
}

void FrameParser::push(ByteView bytes) {
  m_buf.insert(m_buf.end(), bytes.begin(), bytes.end());
}

Result<std::size_t, ParseError> FrameParser::check_front() const {
  using Kind = ParseError::Kind;
  const ByteView buf{m_buf};
  if (buf.size() < kHeaderLen) {
    return std::unexpected(ParseError{.kind = Kind::NeedMore});
  }
  if (buf[2] != kProtocolVersion) {
    return std::unexpected(ParseError{.kind = Kind::VersionMismatch, .version = buf[2]});
  }
  // The length is checked against the limit before it is used for anything else.
  const std::uint16_t len = read_u16(buf, 6);
  if (len > kMaxPayloadLen) {
    return std::unexpected(ParseError{.kind = Kind::LengthExceeded, .length = len});
  }
  const std::size_t frame_len = kHeaderLen + len + 1;
  if (buf.size() < frame_len) {
    return std::unexpected(ParseError{.kind = Kind::NeedMore});
  }
  const std::uint8_t expect = sum8(buf.first(frame_len - 1));
  const std::uint8_t actual = buf[frame_len - 1];
  if (expect != actual) {
    return std::unexpected(
        ParseError{.kind = Kind::ChecksumMismatch, .expect = expect, .actual = actual});
  }
  return frame_len;
}

std::optional<Frame> FrameParser::next_frame() {
  // Bytes dropped during resynchronisation are counted and erased in one step at the end, so a
  // long run of garbage costs one move, not one per byte.
  std::size_t skip = 0;
  auto drop = [&] {
    m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(skip));
  };
  while (m_buf.size() - skip >= 2) {
    const ByteView rest = ByteView{m_buf}.subspan(skip);
    if (rest[0] != kMagic0 || rest[1] != kMagic1) {
      ++skip;
      continue;
    }
    if (skip != 0) {
      drop();
      skip = 0;
    }
    auto front = check_front();
    if (front) {
      const std::size_t frame_len = *front;
      Frame frame{
          .payload = Bytes(m_buf.begin() + kHeaderLen,
                           m_buf.begin() + static_cast<std::ptrdiff_t>(frame_len - 1)),
          .seq = read_u16(m_buf, 3),
          .cmd = m_buf[5],
      };
      m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(frame_len));
      return frame;
    }
    if (front.error().kind == ParseError::Kind::NeedMore) {
      return std::nullopt;
    }
    skip = 1;
  }
  drop();
  return std::nullopt;
}

std::string BuildError::display() const {
  switch (kind) {
    case Kind::DataTooLong:
      return "data too long";
  }
  return "data too long";
}

Result<Bytes, BuildError> build_frame(std::uint8_t command, std::uint16_t seq, ByteView payload) {
  if (payload.size() > kMaxPayloadLen) {
    return std::unexpected(BuildError{BuildError::Kind::DataTooLong, payload.size()});
  }
  Bytes out;
  out.reserve(payload.size() + kHeaderLen + 1);
  out.push_back(kMagic0);
  out.push_back(kMagic1);
  out.push_back(kProtocolVersion);
  put_u16(out, seq);
  out.push_back(command);
  put_u16(out, static_cast<std::uint16_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  out.push_back(sum8(out));
  return out;
}

ResultCode ResultCode::from_byte(std::uint8_t byte) {
  using V = Value;
  static constexpr std::array<V, 12> kByByte = {
      V::Ok,      V::InvalidLength, V::InvalidParameter, V::UnsupportedCommand,
      V::Busy,    V::InvalidState,  V::VersionMismatch,  V::NotReady,
      V::Unknown, V::LowBattery,    V::InternalError,    V::NotSupported,
  };
  return ResultCode(byte < kByByte.size() ? kByByte[byte] : V::Unknown, byte);
}

std::string ResultCode::display() const {
  switch (m_value) {
    case Value::Ok:
      return "OK";
    case Value::InvalidLength:
      return "INVALID_LENGTH";
    case Value::InvalidParameter:
      return "INVALID_PARAMETER";
    case Value::UnsupportedCommand:
      return "UNSUPPORTED_COMMAND";
    case Value::Busy:
      return "BUSY";
    case Value::InvalidState:
      return "INVALID_STATE";
    case Value::VersionMismatch:
      return "VERSION_MISMATCH";
    case Value::NotReady:
      return "NOT_READY";
    case Value::LowBattery:
      return "LOW_BATTERY";
    case Value::InternalError:
      return "INTERNAL_ERROR";
    case Value::NotSupported:
      return "NOT_SUPPORTED";
    case Value::Unknown:
      break;
  }
  return fmt::format("UNKNOWN(0x{:02X})", m_byte);
}

std::optional<DeviceInfoResponse> parse_device_info_response(ByteView p) {
  if (p.size() < 16) return std::nullopt;
  return DeviceInfoResponse{
      .result = ResultCode::from_byte(p[0]),
      .fw_major = p[3],
      .fw_minor = p[4],
      .fw_patch = p[5],
      .hardware_variant = p[7],
  };
}

std::optional<CapabilitiesResponse> parse_capabilities_response(ByteView p) {
  if (p.size() < 22) return std::nullopt;
  return CapabilitiesResponse{.result = ResultCode::from_byte(p[0]),
                              .capability_bits = read_u32(p, 2)};
}

std::optional<PowerStatusResponse> parse_power_status_response(ByteView p) {
  if (p.size() < 8) return std::nullopt;
  return PowerStatusResponse{
      .result = ResultCode::from_byte(p[0]),
      .power_source = p[1],
      .power_flags = read_u16(p, 2),
      .battery_mv = read_u16(p, 4),
      .battery_percent = p[6],
      .charge_state = p[7],
  };
}

std::optional<SetSceneResponse> parse_set_scene_response(ByteView p) {
  if (p.size() <= 2) return std::nullopt;
  if (p.size() == 3) {
    return SetSceneResponse{
        .result = ResultCode::from_byte(0), .flag = p[0] == 1, .value = read_u16(p, 1)};
  }
  return SetSceneResponse{
      .result = ResultCode::from_byte(p[0]), .flag = p[1] == 1, .value = read_u16(p, 2)};
}

}  // namespace halvex_core::protocol
