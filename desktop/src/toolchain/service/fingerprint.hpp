#pragma once
// What the toolchain service remembers of the files of a validated chain, so that it can tell
// cheaply whether they are still the files it checked: size and modification time, read through
// links. A replaced, touched, resized or deleted file no longer matches.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "toolchain/model/records.hpp"

namespace halvex_lib::toolchain {

struct Fingerprint {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::uint64_t modified_ms = 0;  // milliseconds since 1970; 0 before that

  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

// The file's metadata, following links (one stat call); nothing when it cannot be read or the
// path holds a NUL byte.
[[nodiscard]] std::optional<Fingerprint> fingerprint(const std::filesystem::path& path);

// In order: Node.js; npm's script and launcher; the adapter's script and launcher. Files that
// cannot be examined are left out; no chain gives the empty list.
[[nodiscard]] std::vector<Fingerprint> fingerprints_of(const ResolvedToolchain* chain);

// Whether every file still has the size and modification time it had (the empty list matches).
[[nodiscard]] bool fingerprints_match(const std::vector<Fingerprint>& fingerprints);

}  // namespace halvex_lib::toolchain
