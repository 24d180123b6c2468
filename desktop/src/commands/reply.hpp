#pragma once
// The answer path of one call: a Responder is where the answer goes (the host's bridge, a test's
// recorder), and a Reply makes sure it is answered exactly once.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/app_error.hpp"

namespace halvex_lib::commands {

class Responder {
 public:
  virtual ~Responder() = default;
  // The call succeeded; the JSON text of its result.
  virtual void resolve(std::string value_json) = 0;
  // The call failed; the JSON text of the error: an AppError object, or a JSON string for a
  // call refused before any body ran ("Command {} not found", "invalid args …").
  virtual void reject(std::string error_json) = 0;
};

// Owns a call's responder and answers it once: later answers are dropped, and a Reply destroyed
// unanswered (its task dropped at shutdown) rejects the call with "INTERNAL" "命令未完成".
class Reply {
 public:
  explicit Reply(std::unique_ptr<Responder> responder);
  Reply(Reply&& other) noexcept = default;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // Resolves with the value written as JSON; a value that cannot be written (text that is not
  // UTF-8) rejects the call with the writer's failure text instead.
  void resolve(const nlohmann::ordered_json& value);
  void reject(const AppError& error);
  // Rejects with a plain text (sent as a JSON string).
  void reject_text(std::string_view text);

  bool answered() const { return m_responder == nullptr; }

 private:
  std::unique_ptr<Responder> take();
  std::unique_ptr<Responder> m_responder;
};

}  // namespace halvex_lib::commands
