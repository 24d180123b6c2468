#include "support/recording_responder.hpp"

#include <stdexcept>

#include "support/recording_ports.hpp"

namespace halvex_lib::test_support {
namespace {

template <typename State>
class BoxResponder final : public commands::Responder {
 public:
  explicit BoxResponder(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  void resolve(std::string value_json) override { add({true, std::move(value_json)}); }
  void reject(std::string error_json) override { add({false, std::move(error_json)}); }

 private:
  void add(Answer answer) {
    {
      std::lock_guard lock(m_state->mutex);
      m_state->answers.push_back(std::move(answer));
    }
    m_state->changed.notify_all();
  }
  std::shared_ptr<State> m_state;
};

}  // namespace

AnswerBox::AnswerBox() : m_state(std::make_shared<State>()) {}

commands::Reply AnswerBox::reply() const {
  return commands::Reply(std::make_unique<BoxResponder<State>>(m_state));
}

std::vector<Answer> AnswerBox::answers() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->answers;
}

std::optional<Answer> AnswerBox::answer() const {
  std::lock_guard lock(m_state->mutex);
  if (m_state->answers.empty()) return std::nullopt;
  return m_state->answers.front();
}

Answer AnswerBox::wait() const {
  std::unique_lock lock(m_state->mutex);
  if (!m_state->changed.wait_for(lock, kHangLimit, [&] { return !m_state->answers.empty(); })) {
    throw std::runtime_error("the call was never answered");
  }
  return m_state->answers.front();
}

}  // namespace halvex_lib::test_support
