#pragma once
// Bearer tokens made at run time: 48 letters and digits from the system's secure random source.

#include <cstdint>
#include <functional>
#include <string>

namespace halvex_lib::storage {

inline constexpr std::size_t kRuntimeTokenLength = 48;

// A source of uniformly random 32-bit words.
using RandomWords = std::function<std::uint32_t()>;

// Draws each character from "A-Z a-z 0-9" (in that order) by the top six bits of a word, drawing
// again for 62 and 63 so that every character is equally likely.
std::string runtime_token(const RandomWords& words);

// A token from getrandom(2). Throws std::system_error only when the kernel has no random source.
std::string runtime_token();

}  // namespace halvex_lib::storage
