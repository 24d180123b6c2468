#include "ble/ble_error.hpp"

#include <fmt/format.h>

namespace halvex_core::ble {

std::string BleError::display() const {
  struct Visitor {
    std::string operator()(const NoAdapter&) const { return "无可用 BLE 适配器"; }
    std::string operator()(const Scan& e) const { return fmt::format("扫描失败: {}", e.text); }
    std::string operator()(const NotFound& e) const {
      return fmt::format("未找到设备: {}", e.address);
    }
    std::string operator()(const Connect& e) const { return fmt::format("连接失败: {}", e.text); }
    std::string operator()(const NoService&) const { return "未发现 QV_TRANS 服务"; }
    std::string operator()(const NoCharacteristic&) const { return "未发现 RX/TX 特征"; }
    std::string operator()(const Subscribe& e) const {
      return fmt::format("订阅 Notify 失败: {}", e.text);
    }
    std::string operator()(const Write& e) const { return fmt::format("写入失败: {}", e.text); }
    std::string operator()(const NotifyClosed&) const { return "通知流已关闭"; }
  };
  return std::visit(Visitor{}, kind);
}

}  // namespace halvex_core::ble
