#pragma once
// Path helpers with the semantics the toolchain needs where std::filesystem differs: an order over
// components in which rooted paths come before relative ones, a root without a parent, and a file
// test that never throws.

#include <compare>
#include <filesystem>
#include <optional>

namespace halvex_lib::toolchain {

// Orders two paths component by component. Components rank root < "." (only as the first
// component of a relative path) < ".." < names, names compare bytewise, and a path that is a
// prefix of another comes first. Repeated separators, interior "." and a trailing separator do
// not count, so "/a//b/" equals "/a/b". Unlike path::compare, "/usr/bin/node" comes before
// "./node".
[[nodiscard]] std::strong_ordering compare_components(const std::filesystem::path& a,
                                                      const std::filesystem::path& b);

// The path without its last component: "/usr/bin" for "/usr/bin/node", "/" for "/node", the
// empty path for "node". The root and the empty path have no parent.
[[nodiscard]] std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);

// Whether the path names a regular file once symbolic links are followed; false whenever it
// cannot be examined, and for a path holding a NUL byte.
[[nodiscard]] bool is_existing_file(const std::filesystem::path& path);

// The absolute path with every symbolic link, "." and ".." resolved (a relative path against the
// process's working directory); nothing when some component is missing or cannot be examined,
// and for a path holding a NUL byte.
[[nodiscard]] std::optional<std::filesystem::path> canonical_path(
    const std::filesystem::path& path);

// Whether the components of `prefix` begin the components of `path`, counted as in
// compare_components: "/opt/node/bin" starts with "/opt/node", "/opt/node2" does not.
[[nodiscard]] bool starts_with_components(const std::filesystem::path& path,
                                          const std::filesystem::path& prefix);

}  // namespace halvex_lib::toolchain
