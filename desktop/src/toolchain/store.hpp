#pragma once
// toolchain.json in the data home: the mode, the manual paths, the last validated selection and
// when it was made. Reading never fails on bad content: it falls back to the default document with
// a warning and the store-invalid flag, which the service turns into read-only protection, so a
// file this program cannot understand is never overwritten by accident. Reading never writes.
//
// The caller finds the data home (its error text is the caller's load or save error) and
// serialises access: the store keeps nothing and holds no lock.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/text_error.hpp"
#include "toolchain/model/records.hpp"

namespace halvex_lib::toolchain {

using halvex_core::Result;

// A toolchain.json that cannot be read or written, with the text the user sees.
using StoreError = halvex_core::base::TextError<struct StoreArea>;

inline constexpr std::string_view kStoreFileName = "toolchain.json";
// The largest toolchain.json that is read (the program writes a few hundred bytes of paths); a
// larger file is a read that fails like an unreadable one.
inline constexpr std::size_t kStoreFileCap = 1024 * 1024;
inline constexpr std::uint8_t kStoreVersion = 1;

// Texts of the read error and the three warnings ({} filled in order).
inline constexpr std::string_view kStoreReadFailed = "读取 toolchain.json 失败: {}";
inline constexpr std::string_view kStoreUnparsable =
    "toolchain.json 无法解析，已按默认配置继续（原文件未修改）: {}";
inline constexpr std::string_view kStoreUnsupportedVersion =
    "toolchain.json schema 版本 {} 不受支持（当前 {}），已忽略缓存";
inline constexpr std::string_view kStoreRelativeOverride = "{} override 不是绝对路径，已忽略: {}";
// The read error's text when the file is not UTF-8.
inline constexpr std::string_view kStoreNotUtf8 = "内容不是有效的 UTF-8 文本";

struct StoreLoad {
  ToolchainDocument document;
  std::optional<std::string> warning;
  bool store_invalid = false;

  friend bool operator==(const StoreLoad&, const StoreLoad&) = default;
};

// Reads <data_home>/toolchain.json. No file (its metadata cannot be read): the default document,
// no warning. A file that cannot be read as UTF-8 text (a directory, a FIFO, invalid UTF-8): the
// error "读取 toolchain.json 失败: {}" (also a file over kStoreFileCap, which is not read).
// Otherwise parse_store_text of its content.
[[nodiscard]] Result<StoreLoad, StoreError> load(const std::filesystem::path& data_home);

// The document of a file's text: unparsable (malformed, a byte-order mark, wrong types, a key
// given twice in any object, missing required members) or a version other than 1 gives the
// default document with the warning; relative overrides are dropped, the last one's warning
// kept. Every warning sets the flag.
[[nodiscard]] StoreLoad parse_store_text(std::string_view text);

// The file form: two-space indent, keys in fixed order, every member written (absent as null),
// `version` 1 whatever the document holds, no final line break. The error is the JSON writer's.
[[nodiscard]] Result<std::string, StoreError> store_text(const ToolchainDocument& document);

// Writes store_text(document) to <data_home>/toolchain.json, never readable by others: the data
// home is created with mode 0700 when missing, and the file is replaced through a temporary file
// that has mode 0600 from its first byte.
[[nodiscard]] Result<void, StoreError> save(const std::filesystem::path& data_home,
                                            const ToolchainDocument& document);

// The current UTC time as "2026-03-07T09:05:00Z".
[[nodiscard]] std::string rfc3339_now();
// The same form for seconds since 1970-01-01T00:00:00Z; a negative count counts as 0.
[[nodiscard]] std::string rfc3339_from_unix(std::int64_t seconds);

}  // namespace halvex_lib::toolchain
