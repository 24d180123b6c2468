#include "ble/discovery.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/result.hpp"
#include "ble/bluez_central.hpp"
#include "ble/log.hpp"
#include "json/or_null.hpp"
#include "logging/logging.hpp"

namespace halvex_core::ble {

namespace {

bool is_ascii_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

nlohmann::ordered_json to_json(const BleDeviceInfo& info) {
  nlohmann::ordered_json out;
  out["name"] = json::or_null(info.name);
  out["address"] = info.address;
  out["rssi"] = json::or_null(info.rssi);
  out["recognized"] = info.recognized;
  return out;
}

bool is_recognized(const std::optional<std::string>& name) {
  return name && name->size() >= kRecognizedNamePrefix.size() &&
         std::string_view(*name).substr(0, kRecognizedNamePrefix.size()) == kRecognizedNamePrefix;
}

std::string normalize_address(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (is_ascii_hex(c)) digits.push_back(base::ascii_upper(c));
  }
  if (digits.size() == 12) {
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      if (i != 0) out.push_back(':');
      out.append(digits, i, 2);
    }
    return out;
  }
  return base::ascii_lower(text);
}

std::uint32_t reconnect_delay_secs(std::uint32_t attempt) {
  const std::uint64_t n = std::max<std::uint32_t>(attempt, 1);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(5 * n, 60));
}

asio::awaitable<Result<std::shared_ptr<Adapter>, BleError>> default_adapter() {
  const CentralOpener open = bluez::open_central;
  co_return co_await default_adapter(open);
}

asio::awaitable<Result<std::shared_ptr<Adapter>, BleError>> default_adapter(
    const CentralOpener& open) {
  auto central = co_await open();
  if (!central) co_return std::unexpected(BleError::scan(central.error().display()));
  auto adapters = co_await (*central)->adapters();
  if (!adapters) co_return std::unexpected(BleError::scan(adapters.error().display()));
  if (adapters->empty()) co_return std::unexpected(BleError::no_adapter());
  co_return adapters->front();
}

asio::awaitable<Result<std::vector<BleDeviceInfo>, BleError>> scan(
    std::shared_ptr<Adapter> adapter, std::chrono::milliseconds window) {
  auto started = co_await adapter->start_scan();
  if (!started) co_return std::unexpected(BleError::scan(started.error().display()));
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, window);
  co_await timer.async_wait(asio::use_awaitable);

  auto peripherals = co_await adapter->peripherals();
  if (!peripherals) co_return std::unexpected(BleError::scan(peripherals.error().display()));

  std::vector<BleDeviceInfo> found;
  for (const auto& peripheral : *peripherals) {
    auto properties = co_await peripheral->properties();
    if (!properties || !*properties) continue;
    const auto& p = **properties;
    found.push_back(BleDeviceInfo{.name = p.local_name,
                                  .address = normalize_address(peripheral->id()),
                                  .rssi = p.rssi,
                                  .recognized = is_recognized(p.local_name)});
  }
  // A scan that cannot be stopped does no harm to the result.
  ignore_result(co_await adapter->stop_scan(),
                "a scan that cannot be stopped does no harm to the result");
  co_return found;
}

asio::awaitable<Result<LocatedPeripheral, BleError>> connect_to_address(
    std::shared_ptr<Adapter> adapter, std::string address) {
  const std::string requested = normalize_address(address);
  auto peripherals = co_await adapter->peripherals();
  if (!peripherals) co_return std::unexpected(BleError::connect(peripherals.error().display()));

  std::vector<std::string> candidates;
  for (const auto& peripheral : *peripherals)
    candidates.push_back(normalize_address(peripheral->id()));
  log.info("BLE 定位 peripheral",
           {logging::field("requested", requested), logging::field("candidates", candidates)});

  for (const auto& peripheral : *peripherals) {
    auto properties = co_await peripheral->properties();
    if (normalize_address(peripheral->id()) != requested) continue;
    std::optional<std::string> name;
    if (properties && *properties) name = (*properties)->local_name;
    co_return LocatedPeripheral{peripheral, name.value_or(address)};
  }
  co_return std::unexpected(BleError::not_found(address));
}

}  // namespace halvex_core::ble
