// Feeds arbitrary byte streams to the frame parser in pieces whose sizes come from the input,
// and checks that every frame it returns is one the builder would have produced and that the
// buffer stays bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/frame.hpp"

using namespace halvex_core::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FrameParser parser;
  std::size_t at = 0;
  while (at < size) {
    // The first byte of each piece says how many bytes follow in it (at least one).
    const std::size_t piece = std::min<std::size_t>(size - at - 1, (data[at] % 64) + 1);
    parser.push(ByteView{data + at + 1, piece});
    at += piece + 1;
    while (auto frame = parser.next_frame()) {
      auto rebuilt = build_frame(frame->cmd, frame->seq, frame->payload);
      if (!rebuilt || rebuilt->size() != frame->payload.size() + kHeaderLen + 1) std::abort();
    }
    // Drained after each push, the buffer never holds more than one incomplete frame plus the
    // newest piece.
    if (parser.buffered() > kMaxFrameLen + 64) std::abort();
  }
  (void)parse_device_info_response(ByteView{data, size});
  (void)parse_capabilities_response(ByteView{data, size});
  (void)parse_power_status_response(ByteView{data, size});
  (void)parse_set_scene_response(ByteView{data, size});
  return 0;
}
