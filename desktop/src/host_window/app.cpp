// Where the program's ports are built over the running program: events to the page, the main
// queue, the native file dialogs, the XDG login item, the default URL handler, the process's exit
// and restart, and BlueZ. The tray and the colour scheme are installed by program.cpp.

#include <gio/gio.h>

#include "app/app_info.hpp"
#include "app/xdg_login_item.hpp"
#include "base/result.hpp"
#include "ble/bluez_central.hpp"
#include "host_gtk/gtk_services.hpp"
#include "host_window/program.hpp"
#include "storage/environment.hpp"

namespace halvex_lib::host_window {

using halvex_core::Result;

namespace {

// The system's default handler through GIO: no shell, no program chosen by the page.
class GioUrlOpener final : public UrlOpener {
 public:
  Result<void, UrlOpenError> open_url(std::string_view url) override {
    const std::string address(url);
    g_autoptr(GError) error = nullptr;
    if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return {};
    return std::unexpected(
        UrlOpenError{error != nullptr ? error->message : "unable to open the address"});
  }
};

// Events for the page: through the main queue to the web view once it exists (events emitted
// before the page is loaded have no listener anyway).
class ProgramEvents final : public EventSink {
 public:
  explicit ProgramEvents(Program& program) : m_program(program) {}
  void emit(std::string_view event, std::string payload_json) override {
    m_program.queue->post(
        [&program = m_program, name = std::string(event), payload = std::move(payload_json)] {
          if (program.shell) program.shell->deliver_event(name, payload);
        });
  }

 private:
  Program& m_program;
};

class ProgramProcess final : public ProcessControl {
 public:
  explicit ProgramProcess(Program& program) : m_program(program) {}
  // Both go through the main queue: a call from a task never touches GTK itself.
  void exit(int code) override {
    m_program.queue->post([&program = m_program, code] { request_exit(program, code); });
  }
  void relaunch() override {
    m_program.queue->post([&program = m_program] { request_relaunch(program); });
  }

 private:
  Program& m_program;
};

}  // namespace

Ports build_ports(Program& program) {
  auto environment = storage::Environment::process();
  // The login item starts the program at its lasting path ($APPIMAGE for an AppImage), never the
  // temporary mount it may run from now; without one, enabling it fails with the reason.
  auto lasting_path = lasting_program_path(environment, current_executable());
  Ports ports;
  ports.events = std::make_shared<ProgramEvents>(program);
  ports.main_thread = program.queue;
  // Native file dialogs over the main window, opened on the main thread through the one FIFO.
  ports.dialogs = host_gtk::make_gtk_dialogs(program.queue, GTK_WINDOW(program.window));
  ports.login_item =
      std::make_shared<XdgLoginItem>(environment, std::move(lasting_path), std::string(kAppId));
  ports.url_opener = std::make_shared<GioUrlOpener>();
  ports.process = std::make_shared<ProgramProcess>(program);
  ports.central_opener = halvex_core::ble::bluez::open_central;
  return ports;
}

}  // namespace halvex_lib::host_window
