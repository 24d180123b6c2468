#pragma once
// Reading a whole small file that outside parties may have replaced by something else: only a
// regular file (after links) is read. A FIFO, a device or a socket is refused without blocking,
// because these reads run at start-up and in the toolchain checks where a hang stalls the app.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace halvex_lib::toolchain {

// The error of a path that exists but is not a regular file or a directory.
[[nodiscard]] std::error_code not_regular_file_error();

// The file's bytes. A directory fails with EISDIR, any other non-regular file with
// not_regular_file_error(), a path holding a NUL byte with ENOENT; other failures carry the
// system's error.
[[nodiscard]] std::expected<std::string, std::error_code> read_regular_file(
    const std::filesystem::path& path);

}  // namespace halvex_lib::toolchain
