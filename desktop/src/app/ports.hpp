#pragma once
// The ports: what the command bodies and tasks need of the desktop around them (the page, the
// main thread, the tray, native dialogs, start at login, the default browser, the process and the
// Bluetooth service). The GTK host implements them; tests use recording fakes. Every operation
// may be called from any thread and none waits for the main thread: a worker holding a lock that
// the main thread wants must never wait for the main thread.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/awaitable.hpp"
#include "base/result.hpp"
#include "base/text_error.hpp"

namespace halvex_lib {

using halvex_core::Result;

namespace asio = boost::asio;

// Events to the page. Events reach the page in the order they were emitted, behind every earlier
// event and reply (one FIFO towards the main thread); emitting never waits and cannot fail.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is the JSON text of the payload ("null" for an event without one).
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// Emits `payload` written as JSON (text that is not UTF-8 is replaced, never thrown on).
void emit_json(EventSink& sink, std::string_view event, const nlohmann::ordered_json& payload);

// Work for the main (UI) thread, run in the order posted, behind everything posted before, also
// when posted from the main thread itself.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> work) = 0;
};

// The tray's menu as the program updates it; the texts are complete lines ("当前状态：IDLE").
// Updates are handed to the main thread and applied in the order given.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual void set_status_line(std::string text) = 0;
  virtual void set_theme_line(std::string text) = 0;
  virtual void set_device_line(std::string text) = 0;
  // The check marks of the two badge orientation entries.
  virtual void set_orientation_marks(bool horizontal, bool vertical) = 0;
};

// Why the program has no tray icon (no indicator library, no tray host), with the reason.
using TrayUnavailable = halvex_core::base::TextError<struct TrayArea>;

// A failure of the dialog layer, with its text (a chosen location that is no file path).
struct DialogError {
  std::string text;
  std::string display() const { return text; }
  friend bool operator==(const DialogError&, const DialogError&) = default;
};

// The user's answer: the chosen path, nothing when the dialog was cancelled, or a failure.
using DialogAnswer = Result<std::optional<std::filesystem::path>, DialogError>;

struct FileFilter {
  std::string name;                     // "Halvex 主题"
  std::vector<std::string> extensions;  // without the dot: "json"
};

// A save dialog: no title and no start folder (the toolkit's defaults apply).
struct SaveDialogRequest {
  std::string file_name;  // the proposed name
  std::vector<FileFilter> filters;
};

// An open dialog for a single file: no filter, no start folder, no proposed name.
struct OpenDialogRequest {
  std::string title;
};

// Native file dialogs, shown on the main thread. The answer comes later, once, through `answer`,
// on any thread; a dialog that goes away without an answer counts as cancelled.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void show_save(SaveDialogRequest request, std::function<void(DialogAnswer)> answer) = 0;
  virtual void show_open(OpenDialogRequest request, std::function<void(DialogAnswer)> answer) = 0;
};

// Shows the dialog and suspends the calling task (never a thread) until the user answers.
asio::awaitable<DialogAnswer> ask_save(Dialogs& dialogs, SaveDialogRequest request);
asio::awaitable<DialogAnswer> ask_open(Dialogs& dialogs, OpenDialogRequest request);

// A failure of the login-item mechanism, with the system's text.
struct LoginItemError {
  std::string text;
  std::string display() const { return text; }
  friend bool operator==(const LoginItemError&, const LoginItemError&) = default;
};

// The program's login item: whether it starts at login, and switching that. Blocking, short.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual Result<bool, LoginItemError> is_enabled() = 0;
  virtual Result<void, LoginItemError> enable() = 0;
  virtual Result<void, LoginItemError> disable() = 0;
  // At start-up, before the calibration: an enabled login item whose program is gone (or lies on
  // a temporary mount) is pointed at this program again, and stays enabled. Nothing by default.
  virtual void repoint_stale_entry() {}
};

struct UrlOpenError {
  std::string text;
  std::string display() const { return text; }
  friend bool operator==(const UrlOpenError&, const UrlOpenError&) = default;
};

// Opens an address with the system's default handler (never through a shell). The caller has
// checked the address against what may be opened.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Result<void, UrlOpenError> open_url(std::string_view url) = 0;
};

// The process's end: both leave the event loop and take the exit path (runtime.json removed);
// `relaunch` then starts the program again.
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  virtual void exit(int code) = 0;
  virtual void relaunch() = 0;
};

}  // namespace halvex_lib
