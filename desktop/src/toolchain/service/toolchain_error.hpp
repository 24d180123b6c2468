#pragma once
// ToolchainError: why a toolchain service operation failed. The command layer turns it into the
// error the page sees (map_toolchain_error); the variants carry what that needs.

#include <string>
#include <utility>
#include <variant>

#include "toolchain/model/records.hpp"
#include "toolchain/model/tool_kind.hpp"

namespace halvex_lib::toolchain {

struct ToolchainError {
  // A path chosen by hand cannot be used.
  struct OverrideInvalid {
    std::string path;
    std::string reason;
    ToolKind kind = ToolKind::Node;
    friend bool operator==(const OverrideInvalid&, const OverrideInvalid&) = default;
  };
  // No validated chain, or no adapter where one is required; the status of that check.
  struct NotReady {
    ToolchainStatus status;
    friend bool operator==(const NotReady&, const NotReady&) = default;
  };
  // The store is under read-only protection.
  struct StoreInvalid {
    std::string text;
    friend bool operator==(const StoreInvalid&, const StoreInvalid&) = default;
  };
  // Any other failure: a save, a failed background task, an adapter step.
  struct Message {
    std::string text;
    friend bool operator==(const Message&, const Message&) = default;
  };

  std::variant<OverrideInvalid, NotReady, StoreInvalid, Message> kind;

  static ToolchainError override_invalid(std::string path, std::string reason, ToolKind tool) {
    return {OverrideInvalid{std::move(path), std::move(reason), tool}};
  }
  static ToolchainError not_ready(ToolchainStatus status) { return {NotReady{std::move(status)}}; }
  static ToolchainError store_invalid(std::string text) { return {StoreInvalid{std::move(text)}}; }
  static ToolchainError message(std::string text) { return {Message{std::move(text)}}; }

  friend bool operator==(const ToolchainError&, const ToolchainError&) = default;
};

}  // namespace halvex_lib::toolchain
