#pragma once
// The JSON forms of the status records. Every key is always written, an absent value as null.
// to_ordered_json gives the keys in the records' fixed order (the body of a command's result);
// to_sorted_json gives a plain JSON value whose objects keep their keys sorted (embedded in an
// error's details). Texts that are not valid UTF-8 are written lossily, so dump() never throws.

#include <nlohmann/json.hpp>

#include "toolchain/model/records.hpp"

namespace halvex_lib::toolchain {

[[nodiscard]] nlohmann::ordered_json to_ordered_json(const ToolchainStatus& status);
[[nodiscard]] nlohmann::ordered_json to_ordered_json(const ToolStatusEntry& entry);
[[nodiscard]] nlohmann::ordered_json to_ordered_json(const AdapterStatusEntry& entry);
[[nodiscard]] nlohmann::ordered_json to_ordered_json(const ToolchainIssue& issue);
[[nodiscard]] nlohmann::ordered_json to_ordered_json(const AdapterUpdateInfo& info);

[[nodiscard]] nlohmann::json to_sorted_json(const ToolchainStatus& status);
[[nodiscard]] nlohmann::json to_sorted_json(const ToolStatusEntry& entry);
[[nodiscard]] nlohmann::json to_sorted_json(const AdapterStatusEntry& entry);
[[nodiscard]] nlohmann::json to_sorted_json(const ToolchainIssue& issue);

}  // namespace halvex_lib::toolchain
