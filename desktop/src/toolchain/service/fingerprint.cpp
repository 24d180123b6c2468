#include "toolchain/service/fingerprint.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace halvex_lib::toolchain {

std::optional<Fingerprint> fingerprint(const std::filesystem::path& path) {
  const std::string& native = path.native();
  // The system call would read the path only up to the NUL, which names another file.
  if (native.find('\0') != std::string::npos) return std::nullopt;
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) return std::nullopt;
  std::uint64_t modified_ms = 0;
  if (st.st_mtim.tv_sec >= 0) {
    modified_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                  static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
  }
  return Fingerprint{path, static_cast<std::uint64_t>(st.st_size), modified_ms};
}

std::vector<Fingerprint> fingerprints_of(const ResolvedToolchain* chain) {
  std::vector<Fingerprint> out;
  if (chain == nullptr) return out;
  const auto add = [&out](const std::optional<std::filesystem::path>& path) {
    if (!path) return;
    if (auto print = fingerprint(*path)) out.push_back(*std::move(print));
  };
  add(chain->node.path);
  add(chain->npm.cli);
  add(chain->npm.launcher);
  if (chain->adapter) {
    add(chain->adapter->script);
    add(chain->adapter->launcher);
  }
  return out;
}

bool fingerprints_match(const std::vector<Fingerprint>& fingerprints) {
  return std::all_of(fingerprints.begin(), fingerprints.end(), [](const Fingerprint& stored) {
    const auto now = fingerprint(stored.path);
    return now && now->size == stored.size && now->modified_ms == stored.modified_ms;
  });
}

}  // namespace halvex_lib::toolchain
