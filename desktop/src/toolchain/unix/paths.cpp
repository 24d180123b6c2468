#include "toolchain/unix/paths.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace halvex_lib::toolchain {
namespace {

enum class Kind { Root, Current, Parent, Name };

struct Component {
  Kind kind;
  std::string_view name;
};

std::vector<Component> components_of(std::string_view text) {
  std::vector<Component> out;
  std::size_t at = 0;
  if (!text.empty() && text.front() == '/') {
    out.push_back({Kind::Root, {}});
    while (at < text.size() && text[at] == '/') ++at;
  }
  bool first = out.empty();
  while (at < text.size()) {
    std::size_t end = text.find('/', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(at, end - at);
    if (part == ".") {
      if (first) out.push_back({Kind::Current, {}});
    } else if (part == "..") {
      out.push_back({Kind::Parent, {}});
    } else if (!part.empty()) {
      out.push_back({Kind::Name, part});
    }
    if (!part.empty()) first = false;
    at = end + 1;
  }
  return out;
}

}  // namespace

std::strong_ordering compare_components(const std::filesystem::path& a,
                                        const std::filesystem::path& b) {
  const auto left = components_of(a.native());
  const auto right = components_of(b.native());
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = left[i].kind <=> right[i].kind; c != 0) return c;
    if (auto c = left[i].name.compare(right[i].name); c != 0) {
      return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
  }
  return left.size() <=> right.size();
}

std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
  auto parts = components_of(path.native());
  if (parts.empty() || parts.back().kind == Kind::Root) return std::nullopt;
  parts.pop_back();
  std::vector<std::string_view> names;
  bool rooted = false;
  for (const auto& part : parts) {
    switch (part.kind) {
      case Kind::Root:
        rooted = true;
        break;
      case Kind::Current:
        names.push_back(".");
        break;
      case Kind::Parent:
        names.push_back("..");
        break;
      case Kind::Name:
        names.push_back(part.name);
        break;
    }
  }
  std::filesystem::path parent = rooted ? std::filesystem::path("/") : std::filesystem::path();
  for (const auto name : names) parent /= name;
  return parent;
}

bool is_existing_file(const std::filesystem::path& path) {
  // The system would look up only the part before a NUL: such a path names no file.
  if (path.native().find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  if (path.empty() || path.native().find('\0') != std::string::npos) return std::nullopt;
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return std::nullopt;
  return std::filesystem::path(resolved.get());
}

bool starts_with_components(const std::filesystem::path& path,
                            const std::filesystem::path& prefix) {
  const auto whole = components_of(path.native());
  const auto head = components_of(prefix.native());
  if (head.size() > whole.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i].kind != whole[i].kind || head[i].name != whole[i].name) return false;
  }
  return true;
}

}  // namespace halvex_lib::toolchain
