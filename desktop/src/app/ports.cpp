#include "app/ports.hpp"

#include <memory>

#include "async/oneshot.hpp"

namespace halvex_lib {
namespace {

using AnswerChannel = halvex_core::async::Oneshot<DialogAnswer>;

// The answer callback holds the sending end; dropping it uncalled ends the wait as a cancel.
std::function<void(DialogAnswer)> answer_to(AnswerChannel::Sender sender) {
  auto shared = std::make_shared<AnswerChannel::Sender>(std::move(sender));
  return [shared](DialogAnswer answer) { (void)shared->send(std::move(answer)); };
}

asio::awaitable<DialogAnswer> receive(AnswerChannel::Receiver receiver) {
  auto answer = co_await receiver.receive();
  if (!answer) co_return DialogAnswer{std::nullopt};
  co_return std::move(*answer);
}

}  // namespace

void emit_json(EventSink& sink, std::string_view event, const nlohmann::ordered_json& payload) {
  sink.emit(event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

asio::awaitable<DialogAnswer> ask_save(Dialogs& dialogs, SaveDialogRequest request) {
  auto [sender, receiver] = AnswerChannel::create();
  dialogs.show_save(std::move(request), answer_to(std::move(sender)));
  co_return co_await receive(std::move(receiver));
}

asio::awaitable<DialogAnswer> ask_open(Dialogs& dialogs, OpenDialogRequest request) {
  auto [sender, receiver] = AnswerChannel::create();
  dialogs.show_open(std::move(request), answer_to(std::move(sender)));
  co_return co_await receive(std::move(receiver));
}

}  // namespace halvex_lib
