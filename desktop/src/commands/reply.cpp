#include "commands/reply.hpp"

namespace halvex_lib::commands {

Reply::Reply(std::unique_ptr<Responder> responder) : m_responder(std::move(responder)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (m_responder) reject(internal("命令未完成"));
    m_responder = std::move(other.m_responder);
  }
  return *this;
}

Reply::~Reply() {
  if (m_responder) reject(internal("命令未完成"));
}

std::unique_ptr<Responder> Reply::take() {
  return std::move(m_responder);
}

void Reply::resolve(const nlohmann::ordered_json& value) {
  auto responder = take();
  if (!responder) return;
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception& e) {
    responder->reject(nlohmann::ordered_json(e.what()).dump());
    return;
  }
  responder->resolve(std::move(text));
}

void Reply::reject(const AppError& error) {
  if (auto responder = take()) responder->reject(error.to_json());
}

void Reply::reject_text(std::string_view text) {
  if (auto responder = take()) {
    responder->reject(nlohmann::ordered_json(text).dump(
        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
}

}  // namespace halvex_lib::commands
