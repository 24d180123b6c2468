#include <fmt/format.h>

#include "transport/transport_io.hpp"

namespace halvex_core::transport {

std::string TransportError::display() const {
  struct Visitor {
    std::string operator()(const Io& e) const { return fmt::format("IO 错误: {}", e.text); }
    std::string operator()(const Timeout&) const { return "应答超时"; }
    std::string operator()(const ChannelClosed&) const { return "传输通道关闭"; }
    std::string operator()(const Parse& e) const {
      return fmt::format("帧解析失败: {}", protocol::to_string(e.error));
    }
  };
  return std::visit(Visitor{}, kind);
}

}  // namespace halvex_core::transport
