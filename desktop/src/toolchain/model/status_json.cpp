#include "toolchain/model/status_json.hpp"

#include "toolchain/model/helpers.hpp"

namespace halvex_lib::toolchain {
namespace {

template <class Json>
Json text_or_null(const std::optional<std::string>& value) {
  return value ? Json(display_text(*value)) : Json(nullptr);
}

template <class Json>
Json entry_json(const ToolStatusEntry& entry) {
  Json j = Json::object();
  j["state"] = toolchain_state_name(entry.state);
  j["path"] = text_or_null<Json>(entry.path);
  j["version"] = text_or_null<Json>(entry.version);
  j["source"] = text_or_null<Json>(entry.source);
  j["overridden"] = entry.overridden;
  return j;
}

template <class Json>
Json entry_json(const AdapterStatusEntry& entry) {
  Json j = Json::object();
  j["state"] = toolchain_state_name(entry.state);
  j["path"] = text_or_null<Json>(entry.path);
  j["launcherPath"] = text_or_null<Json>(entry.launcher_path);
  j["version"] = text_or_null<Json>(entry.version);
  j["source"] = text_or_null<Json>(entry.source);
  j["overridden"] = entry.overridden;
  return j;
}

template <class Json>
Json issue_json(const ToolchainIssue& issue) {
  Json j = Json::object();
  j["code"] = issue_code_name(issue.code);
  j["message"] = display_text(issue.message);
  j["tool"] = issue.tool ? Json(tool_kind_name(*issue.tool)) : Json(nullptr);
  j["recovery"] = text_or_null<Json>(issue.recovery);
  return j;
}

template <class Json, class Entry>
Json entry_or_null(const std::optional<Entry>& entry) {
  return entry ? entry_json<Json>(*entry) : Json(nullptr);
}

template <class Json>
Json status_json(const ToolchainStatus& status) {
  Json j = Json::object();
  j["state"] = toolchain_state_name(status.state);
  j["mode"] = toolchain_mode_name(status.mode);
  j["summary"] = display_text(status.summary);
  j["node"] = entry_or_null<Json>(status.node);
  j["npm"] = entry_or_null<Json>(status.npm);
  j["adapter"] = entry_or_null<Json>(status.adapter);
  Json issues = Json::array();
  for (const auto& issue : status.issues) issues.push_back(issue_json<Json>(issue));
  j["issues"] = std::move(issues);
  j["checkedAt"] = display_text(status.checked_at);
  return j;
}

}  // namespace

nlohmann::ordered_json to_ordered_json(const ToolchainStatus& status) {
  return status_json<nlohmann::ordered_json>(status);
}
nlohmann::ordered_json to_ordered_json(const ToolStatusEntry& entry) {
  return entry_json<nlohmann::ordered_json>(entry);
}
nlohmann::ordered_json to_ordered_json(const AdapterStatusEntry& entry) {
  return entry_json<nlohmann::ordered_json>(entry);
}
nlohmann::ordered_json to_ordered_json(const ToolchainIssue& issue) {
  return issue_json<nlohmann::ordered_json>(issue);
}

nlohmann::ordered_json to_ordered_json(const AdapterUpdateInfo& info) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["currentVersion"] = display_text(info.current_version);
  j["targetVersion"] = display_text(info.target_version);
  j["updateAvailable"] = info.update_available;
  j["compatible"] = info.compatible;
  return j;
}

nlohmann::json to_sorted_json(const ToolchainStatus& status) {
  return status_json<nlohmann::json>(status);
}
nlohmann::json to_sorted_json(const ToolStatusEntry& entry) {
  return entry_json<nlohmann::json>(entry);
}
nlohmann::json to_sorted_json(const AdapterStatusEntry& entry) {
  return entry_json<nlohmann::json>(entry);
}
nlohmann::json to_sorted_json(const ToolchainIssue& issue) {
  return issue_json<nlohmann::json>(issue);
}

}  // namespace halvex_lib::toolchain
