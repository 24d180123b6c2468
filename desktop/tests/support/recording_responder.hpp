#pragma once
// Where a test's calls are answered: an AnswerBox hands out the responder for one call and keeps
// every answer it got, so a test can check that a call was answered exactly once and how.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/reply.hpp"

namespace halvex_lib::test_support {

struct Answer {
  bool ok = false;   // resolved (true) or rejected
  std::string json;  // the JSON text of the value or of the error
  friend bool operator==(const Answer&, const Answer&) = default;
};

class AnswerBox {
 public:
  AnswerBox();

  // A Reply whose answers land in this box.
  commands::Reply reply() const;

  // Every answer so far (more than one is a fault).
  std::vector<Answer> answers() const;
  // The first answer, if any yet.
  std::optional<Answer> answer() const;
  // Waits for the first answer; throws when that takes a hang's time.
  Answer wait() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Answer> answers;
  };
  std::shared_ptr<State> m_state;
};

}  // namespace halvex_lib::test_support
