#pragma once
// Running blocking work (child processes, file writes, HTTPS requests) on the pool for blocking
// work while the calling task waits suspended, so no runtime worker blocks. A failure of the work
// itself (an escaped exception, or work the pool dropped unrun because it stopped) comes back as
// a BlockingFailure.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "async/awaitable.hpp"
#include "async/oneshot.hpp"
#include "base/display.hpp"
#include "base/result.hpp"

namespace halvex_core::async {

// The failure of work that never ran to its end: the pool stopped and dropped it.
inline constexpr std::string_view kBlockingTaskCancelled = "后台任务已取消";
// The failure of work that threw something other than a std::exception.
inline constexpr std::string_view kBlockingTaskUnknownFailure = "未知异常";

// Why blocking work gave no result: the pool dropped it, or it threw.
class [[nodiscard]] BlockingFailure {
 public:
  static BlockingFailure cancelled() {
    return BlockingFailure(std::string(kBlockingTaskCancelled));
  }
  static BlockingFailure from_exception(std::string what) {
    return BlockingFailure(std::move(what));
  }

  // "后台任务已取消", the escaped exception's what(), or "未知异常".
  const std::string& display() const { return m_text; }

  friend bool operator==(const BlockingFailure&, const BlockingFailure&) = default;

 private:
  explicit BlockingFailure(std::string text) : m_text(std::move(text)) {}
  std::string m_text;
};

template <class R>
using BlockingResult = Result<R, BlockingFailure>;

namespace detail {

template <class F, class R>
BlockingResult<R> invoke_caught(F& work) {
  try {
    if constexpr (std::is_void_v<R>) {
      work();
      return {};
    } else {
      return work();
    }
  } catch (const std::exception& e) {
    return std::unexpected(BlockingFailure::from_exception(e.what()));
  } catch (...) {
    return std::unexpected(
        BlockingFailure::from_exception(std::string(kBlockingTaskUnknownFailure)));
  }
}

}  // namespace detail

// Runs `work` once on `pool` and resumes the caller on its own executor with the result.
template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<BlockingResult<R>> run_blocking(asio::any_io_executor pool, F work) {
  using Channel = Oneshot<BlockingResult<R>>;
  auto channel = Channel::create();
  typename Channel::Receiver receiver = std::move(channel.second);
  // The sender travels with the work: dropped unrun, it ends the wait empty-handed.
  asio::post(pool, [sender = std::move(channel.first), work = std::move(work)]() mutable {
    (void)sender.send(detail::invoke_caught<F, R>(work));
  });
  auto result = co_await receiver.receive();
  if (!result) co_return std::unexpected(BlockingFailure::cancelled());
  co_return std::move(*result);
}

}  // namespace halvex_core::async
