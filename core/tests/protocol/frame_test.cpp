#include "protocol/frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace halvex_core::protocol {
namespace {

Bytes frame_bytes(std::uint8_t command, std::uint16_t seq, const Bytes& payload) {
  auto built = build_frame(command, seq, payload);
  EXPECT_TRUE(built.has_value());
  return built.value_or(Bytes{});
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<Frame> drain(FrameParser& parser) {
  std::vector<Frame> frames;
  while (auto f = parser.next_frame()) frames.push_back(std::move(*f));
  return frames;
}

Bytes payload_of(std::size_t n) {
  Bytes p(n);
  std::iota(p.begin(), p.end(), std::uint8_t{1});
  return p;
}

TEST(FrameBuilder, WritesHeaderPayloadAndWrappingSum) {
  const Bytes frame = frame_bytes(cmd::kSetScene, 1, payload_of(139));
  ASSERT_EQ(frame.size(), 148u);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 8),
            (Bytes{0x55, 0xAA, 0x04, 0x00, 0x01, 0x20, 0x00, 0x8B}));
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i + 1 < frame.size(); ++i)
    sum = static_cast<std::uint8_t>(sum + frame[i]);
  EXPECT_EQ(frame.back(), sum);

  const Bytes empty = frame_bytes(cmd::kGetDeviceInfo, 0x1234, {});
  EXPECT_EQ(empty, (Bytes{0x55, 0xAA, 0x04, 0x12, 0x34, 0x02, 0x00, 0x00,
                          static_cast<std::uint8_t>(0x55 + 0xAA + 0x04 + 0x12 + 0x34 + 0x02)}));
}

TEST(FrameBuilder, RefusesPayloadOverLimit) {
  EXPECT_TRUE(build_frame(cmd::kSetScene, 1, payload_of(235)).has_value());
  auto refused = build_frame(cmd::kSetScene, 1, payload_of(236));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (BuildError{BuildError::Kind::DataTooLong, 236}));
  EXPECT_EQ(refused.error().display(), "data too long");
}

TEST(FrameParser, RoundTripsBuiltFramesPushedInAnySplit) {
  const std::vector<Frame> sent = {
      {.payload = {}, .seq = 1, .cmd = 0x82},
      {.payload = payload_of(139), .seq = 0x1234, .cmd = 0xA0},
      {.payload = payload_of(235), .seq = 65535, .cmd = 0xE2},
  };
  Bytes stream;
  for (const auto& f : sent) {
    const Bytes b = frame_bytes(f.cmd, f.seq, f.payload);
    stream.insert(stream.end(), b.begin(), b.end());
  }
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{20}, stream.size()}) {
    SCOPED_TRACE(chunk);
    FrameParser parser;
    std::vector<Frame> got;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      const std::size_t n = std::min(chunk, stream.size() - at);
      parser.push(ByteView{stream}.subspan(at, n));
      for (auto& f : drain(parser)) got.push_back(std::move(f));
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(parser.buffered(), 0u);
  }
}

TEST(FrameParser, SplitFrameIsReturnedOnceAfterItsLastByte) {
  const Bytes frame = frame_bytes(0xA0, 7, payload_of(50));
  FrameParser parser;
  for (std::size_t at = 0; at < frame.size(); at += 20) {
    parser.push(ByteView{frame}.subspan(at, std::min<std::size_t>(20, frame.size() - at)));
    auto got = drain(parser);
    const bool last = at + 20 >= frame.size();
    EXPECT_EQ(got.size(), last ? 1u : 0u) << "after byte " << at;
  }
}

TEST(FrameParser, ResynchronisesAfterEachKindOfDamage) {
  const Bytes good = frame_bytes(0x84, 9, payload_of(22));
  Bytes bad_sum = frame_bytes(0xA0, 3, payload_of(4));
  bad_sum.back() ^= 0xFF;
  Bytes bad_version = frame_bytes(0xA0, 3, payload_of(4));
  bad_version[2] = 0x05;
  Bytes too_long = {0x55, 0xAA, 0x04, 0x00, 0x01, 0x20, 0x00, 0xEC};
  // A damaged frame whose payload holds a whole valid frame: the one-byte resync finds it.
  const Bytes inner = frame_bytes(0x82, 5, payload_of(16));
  Bytes wrapper = frame_bytes(0xA0, 4, inner);
  wrapper.back() ^= 0x01;

  struct Case {
    const char* name;
    Bytes stream;
    std::vector<Frame> expected;
  };
  const Frame good_frame{.payload = payload_of(22), .seq = 9, .cmd = 0x84};
  const Frame inner_frame{.payload = payload_of(16), .seq = 5, .cmd = 0x82};
  const Case cases[] = {
      {"leading garbage", concat({{0x00, 0x13}, good}), {good_frame}},
      {"wrong check byte", concat({bad_sum, good}), {good_frame}},
      {"wrong version", concat({bad_version, good}), {good_frame}},
      {"length 236", concat({too_long, good}), {good_frame}},
      {"lone magic bytes in garbage", concat({{0x55, 0x55, 0xAA, 0x55}, good}), {good_frame}},
      {"valid frame inside a damaged one", concat({wrapper, good}), {inner_frame, good_frame}},
      {"back to back", concat({good, good}), {good_frame, good_frame}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{20}, c.stream.size()}) {
      FrameParser parser;
      std::vector<Frame> got;
      for (std::size_t at = 0; at < c.stream.size(); at += chunk) {
        parser.push(ByteView{c.stream}.subspan(at, std::min(chunk, c.stream.size() - at)));
        for (auto& f : drain(parser)) got.push_back(std::move(f));
      }
      EXPECT_EQ(got, c.expected) << "chunk " << chunk;
    }
  }
}

TEST(FrameParser, KeepsIncompleteInputUntilMoreArrives) {
  struct Case {
    const char* name;
    Bytes input;
    std::size_t kept;
  };
  const Case cases[] = {
      {"lone first magic byte", {0x55}, 1},
      {"header short by one", {0x55, 0xAA, 0x04, 0x00, 0x01, 0x20, 0x00}, 7},
      {"wrong version before eight bytes", {0x55, 0xAA, 0x05, 0x00}, 4},
      {"garbage then first magic byte", {0x01, 0x02, 0x55}, 1},
      {"valid header, payload pending", {0x55, 0xAA, 0x04, 0x00, 0x01, 0x20, 0x00, 0x02, 0x01}, 9},
      {"single garbage byte", {0x00}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameParser parser;
    parser.push(c.input);
    EXPECT_FALSE(parser.next_frame().has_value());
    EXPECT_EQ(parser.buffered(), c.kept);
  }
}

TEST(FrameParser, WrongVersionDiscardsOneByteAndGoesOnAtTheNext) {
  // 55 AA 05 + five bytes: after dropping 0x55 the parser looks at AA 05 ... and drops on.
  FrameParser parser;
  parser.push(Bytes{0x55, 0xAA, 0x05, 0x00, 0x01, 0x20, 0x00, 0x00});
  EXPECT_FALSE(parser.next_frame().has_value());
  EXPECT_EQ(parser.buffered(), 1u);  // only the last byte stays
}

TEST(FrameParser, TakesLargestPayloadWithCorrectCheckByte) {
  const Bytes frame = frame_bytes(0xA0, 2, payload_of(235));
  ASSERT_EQ(frame.size(), 244u);
  FrameParser parser;
  parser.push(frame);
  auto got = parser.next_frame();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->payload.size(), 235u);
}

TEST(ParseErrorText, ShowsVariantAndFields) {
  using K = ParseError::Kind;
  EXPECT_EQ(to_string({.kind = K::NeedMore}), "NeedMore");
  EXPECT_EQ(to_string({.kind = K::VersionMismatch, .version = 5}), "VersionMismatch(5)");
  EXPECT_EQ(to_string({.kind = K::LengthExceeded, .length = 236}), "LengthExceeded(236)");
  EXPECT_EQ(to_string({.kind = K::ChecksumMismatch, .expect = 1, .actual = 2}),
            "ChecksumMismatch { expect: 1, actual: 2 }");
}

TEST(ResultCodes, MapBytesToNamesAndUnknowns) {
  struct Case {
    std::uint8_t byte;
    const char* text;
  };
  const Case cases[] = {
      {0, "OK"},
      {1, "INVALID_LENGTH"},
      {2, "INVALID_PARAMETER"},
      {3, "UNSUPPORTED_COMMAND"},
      {4, "BUSY"},
      {5, "INVALID_STATE"},
      {6, "VERSION_MISMATCH"},
      {7, "NOT_READY"},
      {8, "UNKNOWN(0x08)"},
      {9, "LOW_BATTERY"},
      {10, "INTERNAL_ERROR"},
      {11, "NOT_SUPPORTED"},
      {12, "UNKNOWN(0x0C)"},
      {200, "UNKNOWN(0xC8)"},
      {255, "UNKNOWN(0xFF)"},
  };
  for (const auto& c : cases) {
    const auto code = ResultCode::from_byte(c.byte);
    EXPECT_EQ(code.display(), c.text);
    EXPECT_EQ(code.is_ok(), c.byte == 0);
    EXPECT_EQ(code.byte(), c.byte);
  }
}

TEST(ResponseParsers, SetSceneAcceptsBothLayouts) {
  EXPECT_FALSE(parse_set_scene_response(Bytes{0x01, 0x00}).has_value());
  EXPECT_FALSE(parse_set_scene_response(Bytes{}).has_value());

  auto three = parse_set_scene_response(Bytes{0x01, 0x00, 0x05});
  ASSERT_TRUE(three);
  EXPECT_TRUE(three->result.is_ok());
  EXPECT_TRUE(three->flag);
  EXPECT_EQ(three->value, 5);

  auto four = parse_set_scene_response(Bytes{0x03, 0x00, 0x00, 0x07, 0xFF});
  ASSERT_TRUE(four);
  EXPECT_EQ(four->result.display(), "UNSUPPORTED_COMMAND");
  EXPECT_FALSE(four->flag);
  EXPECT_EQ(four->value, 7);
}

TEST(ResponseParsers, RefuseShortPayloadsAndReadFields) {
  Bytes info(16, 0);
  info[3] = 1, info[4] = 2, info[5] = 3, info[7] = 9;
  EXPECT_FALSE(parse_device_info_response(ByteView{info}.first(15)));
  auto parsed_info = parse_device_info_response(info);
  ASSERT_TRUE(parsed_info);
  EXPECT_EQ((std::array{parsed_info->fw_major, parsed_info->fw_minor, parsed_info->fw_patch}),
            (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(parsed_info->hardware_variant, 9);

  Bytes caps(22, 0);
  caps[2] = 0x12, caps[3] = 0x34, caps[4] = 0x56, caps[5] = 0xF0;
  EXPECT_FALSE(parse_capabilities_response(ByteView{caps}.first(21)));
  auto parsed_caps = parse_capabilities_response(caps);
  ASSERT_TRUE(parsed_caps);
  EXPECT_EQ(parsed_caps->capability_bits, 0x123456F0u);

  const Bytes power = {0x00, 0x02, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0x03};
  EXPECT_FALSE(parse_power_status_response(ByteView{power}.first(7)));
  auto parsed_power = parse_power_status_response(power);
  ASSERT_TRUE(parsed_power);
  EXPECT_EQ(parsed_power->power_source, 2);
  EXPECT_EQ(parsed_power->power_flags, 0x0102);
  EXPECT_EQ(parsed_power->battery_mv, kBatteryMvUnknown);
  EXPECT_EQ(parsed_power->battery_percent, kBatteryPercentUnknown);
  EXPECT_EQ(parsed_power->charge_state, 3);
}

TEST(CommandIds, EventsAreExactlyTheFourEventIds) {
  for (int c = 0; c < 256; ++c) {
    const bool event = c == 0xE0 || c == 0xE2 || c == 0xE3 || c == 0xEF;
    EXPECT_EQ(is_event_cmd(static_cast<std::uint8_t>(c)), event) << c;
  }
  EXPECT_EQ(response_cmd(cmd::kGetPowerStatus), 0xD0);
}

}  // namespace
}  // namespace halvex_core::protocol
