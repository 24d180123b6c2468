#pragma once
// What the fixture-writing tools share: reading a committed fixture, and the end of a run that
// either writes the freshly built text or compares it with the committed file and, when they
// differ, names the line where they part and the script that rewrites it.

#include <cstddef>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace halvex_tools {

using halvex_core::Result;

inline Result<std::string, std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first line where two texts differ, 1-based, for the stale message.
inline std::size_t first_difference(std::string_view a, std::string_view b) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    if (a[i] == '\n') ++line;
  }
  return line;
}

// Writes `text` to `output` when that is given, else checks `check` against it; the exit status
// of the tool `tool`, whose file `script` rewrites.
inline int write_or_check(std::string_view tool, std::string_view script, const std::string& output,
                          const std::string& check, std::string_view text) {
  if (!output.empty()) {
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::cerr << tool << ": cannot write " << output << "\n";
      return 1;
    }
    return 0;
  }
  const auto committed = read_file(check);
  if (!committed) {
    std::cerr << tool << ": " << committed.error() << "\n";
    return 1;
  }
  if (*committed != text) {
    std::cerr << tool << ": " << check << " is stale from line "
              << first_difference(*committed, text) << " on: run " << script
              << " and commit the result\n";
    return 1;
  }
  return 0;
}

}  // namespace halvex_tools
