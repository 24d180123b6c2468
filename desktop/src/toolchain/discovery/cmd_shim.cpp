#include "toolchain/discovery/cmd_shim.hpp"

#include <vector>

#include "toolchain/unix/text.hpp"

namespace halvex_lib::toolchain::discovery {
namespace {

std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

bool is_comment(std::string_view line) {
  return line.starts_with("REM") || line.starts_with("rem") || line.starts_with("::");
}

bool ends_with_js(std::string_view token) {
  return token.size() >= 3 && ascii_upper(token.substr(token.size() - 3)) == ".JS";
}

// Space and tab separate tokens outside double quotes; the quotes stay in the token.
std::vector<std::string_view> tokens_of(std::string_view line) {
  std::vector<std::string_view> tokens;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    const bool end = i == line.size();
    if (!end && line[i] == '"') quoted = !quoted;
    if (end || (!quoted && (line[i] == ' ' || line[i] == '\t'))) {
      if (i > start) tokens.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  return tokens;
}

// Appends `text` with every `marker` replaced by the directory, handing the pieces between the
// markers to `piece`.
template <class F>
void replace_marker(std::string_view text, std::string_view marker, std::string_view dir,
                    std::string& out, F&& piece) {
  while (true) {
    const auto at = text.find(marker);
    piece(text.substr(0, at), out);
    if (at == std::string_view::npos) return;
    out.append(dir);
    text.remove_prefix(at + marker.size());
  }
}

// The token's own "%" signs are the shim's variable syntax and go; the directory is inserted
// after that, so a "%" in the directory's name survives.
std::string expand(std::string_view token, std::string_view dir) {
  std::string out;
  const auto drop_percent = [](std::string_view piece, std::string& to) {
    for (const char c : piece) {
      if (c != '%') to.push_back(c);
    }
  };
  replace_marker(token, "%~dp0", dir, out, [&](std::string_view piece, std::string& to) {
    replace_marker(piece, "%dp0%", dir, to, drop_percent);
  });
  return std::string(trim_quotes(out));
}

}  // namespace

std::optional<std::string> parse_cmd_shim_target(std::string_view text,
                                                 const std::filesystem::path& shim_dir) {
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (is_comment(line)) continue;
    for (const auto token : tokens_of(line)) {
      const auto bare = trim_quotes(token);
      if (!bare.empty() && ends_with_js(bare)) return expand(bare, shim_dir.native());
    }
  }
  return std::nullopt;
}

}  // namespace halvex_lib::toolchain::discovery
