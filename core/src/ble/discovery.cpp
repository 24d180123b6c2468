#include "ble/discovery.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>

#include "ble/bluez_central.hpp"
#include "logging/logging.hpp"

namespace halvex_core::ble {

namespace {

const logging::Logger& log() {
  static const logging::Logger logger = logging::logger("halvex_core::ble");
  return logger;
}

bool is_ascii_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

nlohmann::ordered_json to_json(const BleDeviceInfo& info) {
  nlohmann::ordered_json out;
  out["name"] = info.name ? nlohmann::ordered_json(*info.name) : nlohmann::ordered_json(nullptr);
  out["address"] = info.address;
  out["rssi"] = info.rssi ? nlohmann::ordered_json(*info.rssi) : nlohmann::ordered_json(nullptr);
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
    if (is_ascii_hex(c)) digits.push_back(ascii_upper(c));
  }
  if (digits.size() == 12) {
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      if (i != 0) out.push_back(':');
      out.append(digits, i, 2);
    }
    return out;
  }
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

std::uint32_t reconnect_delay_secs(std::uint32_t attempt) {
  const std::uint64_t n = std::max<std::uint32_t>(attempt, 1);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(5 * n, 60));
}

// Every awaited operation below is first bound to a name: g++ 12 may destroy a temporary twice
// when it sits inside a co_await expression.

asio::awaitable<std::expected<std::shared_ptr<Adapter>, BleError>> default_adapter() {
  const CentralOpener open = bluez::open_central;
  auto opening = default_adapter(open);
  co_return co_await std::move(opening);
}

asio::awaitable<std::expected<std::shared_ptr<Adapter>, BleError>> default_adapter(
    const CentralOpener& open) {
  auto opening = open();
  auto central = co_await std::move(opening);
  if (!central) co_return std::unexpected(BleError::scan(central.error()));
  auto listing = (*central)->adapters();
  auto adapters = co_await std::move(listing);
  if (!adapters) co_return std::unexpected(BleError::scan(adapters.error()));
  if (adapters->empty()) co_return std::unexpected(BleError::no_adapter());
  co_return adapters->front();
}

asio::awaitable<std::expected<std::vector<BleDeviceInfo>, BleError>> scan(
    std::shared_ptr<Adapter> adapter, std::chrono::milliseconds window) {
  auto starting = adapter->start_scan();
  auto started = co_await std::move(starting);
  if (!started) co_return std::unexpected(BleError::scan(started.error()));
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, window);
  auto waiting = timer.async_wait(asio::use_awaitable);
  co_await std::move(waiting);

  auto listing = adapter->peripherals();
  auto peripherals = co_await std::move(listing);
  if (!peripherals) co_return std::unexpected(BleError::scan(peripherals.error()));

  std::vector<BleDeviceInfo> found;
  for (const auto& peripheral : *peripherals) {
    auto reading = peripheral->properties();
    auto properties = co_await std::move(reading);
    if (!properties || !*properties) continue;
    const auto& p = **properties;
    found.push_back(BleDeviceInfo{.name = p.local_name,
                                  .address = normalize_address(peripheral->id()),
                                  .rssi = p.rssi,
                                  .recognized = is_recognized(p.local_name)});
  }
  // A scan that cannot be stopped does no harm to the result.
  auto stopping = adapter->stop_scan();
  (void)co_await std::move(stopping);
  co_return found;
}

asio::awaitable<std::expected<LocatedPeripheral, BleError>> connect_to_address(
    std::shared_ptr<Adapter> adapter, std::string address) {
  const std::string requested = normalize_address(address);
  auto listing = adapter->peripherals();
  auto peripherals = co_await std::move(listing);
  if (!peripherals) co_return std::unexpected(BleError::connect(peripherals.error()));

  std::vector<std::string> candidates;
  for (const auto& peripheral : *peripherals)
    candidates.push_back(normalize_address(peripheral->id()));
  log().info("BLE 定位 peripheral", {logging::field("requested", requested),
                                     logging::field("candidates", fmt::format("{}", candidates))});

  for (const auto& peripheral : *peripherals) {
    auto reading = peripheral->properties();
    auto properties = co_await std::move(reading);
    if (normalize_address(peripheral->id()) != requested) continue;
    std::optional<std::string> name;
    if (properties && *properties) name = (*properties)->local_name;
    co_return LocatedPeripheral{peripheral, name.value_or(address)};
  }
  co_return std::unexpected(BleError::not_found(address));
}

}  // namespace halvex_core::ble
