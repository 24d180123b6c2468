#include "storage/runtime_token.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

namespace halvex_lib::storage {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
static_assert(kAlphabet.size() == 62);

// Reads words from the kernel in batches.
class SystemWords {
 public:
  std::uint32_t next() {
    if (m_next == m_words.size()) refill();
    return m_words[m_next++];
  }

 private:
  void refill() {
    auto* bytes = reinterpret_cast<char*>(m_words.data());
    std::size_t filled = 0;
    const std::size_t size = sizeof m_words;
    while (filled < size) {
      const ssize_t n = ::getrandom(bytes + filled, size - filled, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::system_category(), "getrandom");
      }
      filled += static_cast<std::size_t>(n);
    }
    m_next = 0;
  }

  std::array<std::uint32_t, 64> m_words{};
  std::size_t m_next = m_words.size();
};

}  // namespace

std::string runtime_token(const RandomWords& words) {
  std::string token;
  token.reserve(kRuntimeTokenLength);
  while (token.size() < kRuntimeTokenLength) {
    const std::uint32_t index = words() >> 26;
    if (index < kAlphabet.size()) token.push_back(kAlphabet[index]);
  }
  return token;
}

std::string runtime_token() {
  SystemWords source;
  return runtime_token([&source] { return source.next(); });
}

}  // namespace halvex_lib::storage
