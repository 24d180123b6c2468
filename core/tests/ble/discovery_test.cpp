#include "ble/discovery.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/fake_central.hpp"
#include "support/log_capture.hpp"

namespace halvex_core::ble {
namespace {

using halvex_test::FakeAdapter;
using halvex_test::FakeCentral;
using halvex_test::FakePeripheral;
using halvex_test::Runtime;
using namespace std::chrono_literals;

TEST(NormalizeAddress, GivesColonFormForTwelveDigitsAndLowersEverythingElse) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"aa:bb:cc:dd:ee:ff", "AA:BB:CC:DD:EE:FF"},
      {"AABBCCDDEEFF", "AA:BB:CC:DD:EE:FF"},
      {"aa-bb-cc-dd-ee-ff", "AA:BB:CC:DD:EE:FF"},
      {"AA_bb cc.DD/ee:FF", "AA:BB:CC:DD:EE:FF"},
      {"hci0/dev_AA_BB_CC_DD_EE_FF", "hci0/dev_aa_bb_cc_dd_ee_ff"},
      {"hci0/dev_aa_bb_cc_dd_ee_ff", "hci0/dev_aa_bb_cc_dd_ee_ff"},
      {"", ""},
      {"AA:BB:CC:DD:EE:F", "aa:bb:cc:dd:ee:f"},
      {"AA:BB:CC:DD:EE:FF:00", "aa:bb:cc:dd:ee:ff:00"},
      // Only ASCII letters change; other bytes pass through untouched.
      {"Lämpchen\x1b[31m", "lämpchen\x1b[31m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalize_address(c.input), c.expected);
    EXPECT_EQ(normalize_address(normalize_address(c.input)), c.expected);
  }
}

TEST(IsRecognized, RequiresTheExactEightBytePrefix) {
  struct Case {
    std::optional<std::string> name;
    bool expected;
  } cases[] = {
      {"Brisolt-01", true},   {"Brisolt-", true}, {std::string("Brisolt-\n\x1b[2J\0x", 13), true},
      {"brisolt-01", false},  {"Brisolt", false}, {"Brisolt_01", false},
      {" Brisolt-01", false}, {"", false},        {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("<none>"));
    EXPECT_EQ(is_recognized(c.name), c.expected);
  }
}

TEST(ReconnectDelay, GrowsByFiveSecondsUpToOneMinute) {
  struct Case {
    std::uint32_t attempt;
    std::uint32_t seconds;
  } cases[] = {{0, 5},   {1, 5},   {2, 10},  {5, 25},
               {11, 55}, {12, 60}, {13, 60}, {std::numeric_limits<std::uint32_t>::max(), 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempt);
    EXPECT_EQ(reconnect_delay_secs(c.attempt), c.seconds);
  }
}

TEST(BleDeviceInfoJson, WritesKeysInOrderWithNullsAndEscapesControlCharacters) {
  const BleDeviceInfo full{.name = std::string("Brisolt-01\n\x1b"),
                           .address = "hci0/dev_aa",
                           .rssi = -61,
                           .recognized = true};
  EXPECT_EQ(
      to_json(full).dump(),
      R"({"name":"Brisolt-01\n\u001b","address":"hci0/dev_aa","rssi":-61,"recognized":true})");
  const BleDeviceInfo bare{.name = std::nullopt,
                           .address = "AA:BB:CC:DD:EE:FF",
                           .rssi = std::nullopt,
                           .recognized = false};
  EXPECT_EQ(to_json(bare).dump(),
            R"({"name":null,"address":"AA:BB:CC:DD:EE:FF","rssi":null,"recognized":false})");
}

class DiscoveryTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakePeripheral> add(const std::string& id, std::optional<std::string> name,
                                      std::optional<std::int16_t> rssi) {
    auto p = std::make_shared<FakePeripheral>(id);
    p->properties_value = PeripheralProperties{name, rssi};
    adapter->peripheral_list.push_back(p);
    return p;
  }

  Runtime runtime;
  std::shared_ptr<FakeAdapter> adapter = std::make_shared<FakeAdapter>();
};

TEST_F(DiscoveryTest, DefaultAdapterIsTheFirstOrTellsWhyThereIsNone) {
  auto second = std::make_shared<FakeAdapter>();
  struct Case {
    const char* name;
    std::function<LibraryResult<std::shared_ptr<Central>>()> open;
    std::string error;  // empty: the first adapter
  } cases[] = {
      {"bus unreachable",
       [] {
         return LibraryResult<std::shared_ptr<Central>>(
             std::unexpected(ble::LibraryError::other("no bus")));
       },
       "扫描失败: no bus"},
      {"adapters unreadable",
       [] {
         auto c = std::make_shared<FakeCentral>();
         c->adapters_error = "org.freedesktop.DBus.Error.ServiceUnknown: no org.bluez";
         return LibraryResult<std::shared_ptr<Central>>(c);
       },
       "扫描失败: org.freedesktop.DBus.Error.ServiceUnknown: no org.bluez"},
      {"no adapter",
       [] { return LibraryResult<std::shared_ptr<Central>>(std::make_shared<FakeCentral>()); },
       "无可用 BLE 适配器"},
      {"two adapters",
       [&] {
         auto c = std::make_shared<FakeCentral>();
         c->adapter_list = {adapter, second};
         return LibraryResult<std::shared_ptr<Central>>(c);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CentralOpener open = [&c]() -> asio::awaitable<LibraryResult<std::shared_ptr<Central>>> {
      co_return c.open();
    };
    auto got = runtime.run(default_adapter(open));
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->get(), adapter.get());
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().display(), c.error);
    }
  }
}

TEST_F(DiscoveryTest, ScanListsEveryPeripheralThatReportsPropertiesInLibraryOrder) {
  add("hci0/dev_AA_BB_CC_DD_EE_03", "Brisolt-03", -40);
  add("hci0/dev_AA_BB_CC_DD_EE_01", std::nullopt, std::nullopt);
  add("hci0/dev_AA_BB_CC_DD_EE_04", "Speaker", -80)->properties_error =
      "org.freedesktop.DBus.Error.UnknownObject";
  add("hci0/dev_AA_BB_CC_DD_EE_05", "Gone", -80)->properties_value.reset();
  add("hci0/dev_AA_BB_CC_DD_EE_02", std::string("Brisolt-\r\nINFO fake"), -70);
  adapter->stop_error = "org.bluez.Error.Failed: No discovery started";

  auto got = runtime.run(scan(adapter, 10ms));

  ASSERT_TRUE(got.has_value()) << got.error().display();
  const std::vector<BleDeviceInfo> expected = {
      {"Brisolt-03", "hci0/dev_aa_bb_cc_dd_ee_03", -40, true},
      {std::nullopt, "hci0/dev_aa_bb_cc_dd_ee_01", std::nullopt, false},
      {std::string("Brisolt-\r\nINFO fake"), "hci0/dev_aa_bb_cc_dd_ee_02", -70, true},
  };
  EXPECT_EQ(*got, expected);
  EXPECT_EQ(adapter->start_calls(), 1);
  EXPECT_EQ(adapter->stop_calls(), 1);
}

TEST_F(DiscoveryTest, ScanFailuresCarryTheLibraryText) {
  struct Case {
    const char* name;
    std::optional<std::string> start_error;
    std::optional<std::string> peripherals_error;
    std::string display;
  } cases[] = {
      {"start", "org.bluez.Error.NotReady: Resource Not Ready", std::nullopt,
       "扫描失败: org.bluez.Error.NotReady: Resource Not Ready"},
      {"listing", std::nullopt, "org.freedesktop.DBus.Error.NoReply: timeout",
       "扫描失败: org.freedesktop.DBus.Error.NoReply: timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = std::make_shared<FakeAdapter>();
    a->start_error = c.start_error;
    a->peripherals_error = c.peripherals_error;
    auto got = runtime.run(scan(a, 1ms));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), c.display);
    // A failed listing leaves the scan running.
    EXPECT_EQ(a->stop_calls(), 0);
  }
}

TEST_F(DiscoveryTest, ConnectToAddressFindsThePeripheralByNormalisedIdentifier) {
  add("hci0/dev_AA_BB_CC_DD_EE_01", "Brisolt-01", -50);
  auto nameless = add("hci0/dev_AA_BB_CC_DD_EE_02", std::nullopt, std::nullopt);
  auto silent = add("hci0/dev_AA_BB_CC_DD_EE_03", "Brisolt-03", -50);
  silent->properties_error = "org.freedesktop.DBus.Error.NoReply";

  struct Case {
    const char* address;
    std::string found_id;  // empty: not found
    std::string display_name;
  } cases[] = {
      {"hci0/dev_aa_bb_cc_dd_ee_01", "hci0/dev_AA_BB_CC_DD_EE_01", "Brisolt-01"},
      {"HCI0/DEV_AA_BB_CC_DD_EE_01", "hci0/dev_AA_BB_CC_DD_EE_01", "Brisolt-01"},
      {"HCI0/dev_AA_BB_CC_DD_EE_02", "hci0/dev_AA_BB_CC_DD_EE_02", "HCI0/dev_AA_BB_CC_DD_EE_02"},
      {"hci0/dev_aa_bb_cc_dd_ee_03", "hci0/dev_AA_BB_CC_DD_EE_03", "hci0/dev_aa_bb_cc_dd_ee_03"},
      // The colon form of a BlueZ device's address is not its identifier.
      {"AA:BB:CC:DD:EE:01", "", ""},
      {"hci1/dev_aa_bb_cc_dd_ee_01", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    test_support::LogCapture capture;
    auto got = runtime.run(connect_to_address(adapter, c.address));
    if (c.found_id.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), BleError::not_found(c.address));
      EXPECT_EQ(got.error().display(), std::string("未找到设备: ") + c.address);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().display();
      EXPECT_EQ(got->peripheral->id(), c.found_id);
      EXPECT_EQ(got->display_name, c.display_name);
    }
    const auto records = capture.records();
    auto located = std::find_if(records.begin(), records.end(), [](const logging::Record& r) {
      return r.message == "BLE 定位 peripheral";
    });
    ASSERT_NE(located, records.end());
    EXPECT_EQ(located->field("requested"), normalize_address(c.address));
    EXPECT_EQ(
        located->field("candidates"),
        R"(["hci0/dev_aa_bb_cc_dd_ee_01", "hci0/dev_aa_bb_cc_dd_ee_02", "hci0/dev_aa_bb_cc_dd_ee_03"])");
  }
}

TEST_F(DiscoveryTest, ConnectToAddressReportsAnUnreadablePeripheralList) {
  adapter->peripherals_error = "org.freedesktop.DBus.Error.NoReply: timeout";
  auto got = runtime.run(connect_to_address(adapter, "hci0/dev_aa_bb_cc_dd_ee_01"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().display(), "连接失败: org.freedesktop.DBus.Error.NoReply: timeout");
}

}  // namespace
}  // namespace halvex_core::ble
