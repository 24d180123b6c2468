// Native file dialogs: created on the main thread, answered through their "response" signal.
// Never a nested main loop (gtk_dialog_run would run page calls inside the dialog's wait), and no
// thread waits for the user.

#include <fmt/format.h>

#include <utility>

#include "host_gtk/gobject_holder.hpp"
#include "host_gtk/gtk_services.hpp"

namespace halvex_lib::host_gtk {
namespace {

// One open dialog: the native chooser and the callback that takes its one answer.
struct OpenDialog {
  GtkFileChooserNative* chooser;
  std::function<void(DialogAnswer)> answer;
};

// The chosen file as a local path; a location without one (a remote URI) is an error.
DialogAnswer chosen_file(GtkFileChooser* chooser) {
  g_autoptr(GFile) file = gtk_file_chooser_get_file(chooser);
  if (!file) return DialogAnswer{std::nullopt};
  g_autofree gchar* path = g_file_get_path(file);
  if (!path) {
    g_autofree gchar* uri = g_file_get_uri(file);
    return std::unexpected(
        DialogError{fmt::format("所选位置不是本地文件路径: {}", uri ? uri : "")});
  }
  return DialogAnswer{std::filesystem::path(path)};
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  // Cancel, and a dialog closed by the window manager, count as cancelled.
  DialogAnswer answer{std::nullopt};
  if (response == GTK_RESPONSE_ACCEPT) answer = chosen_file(GTK_FILE_CHOOSER(dialog));
  auto reply = std::move(open->answer);
  g_signal_handlers_disconnect_by_data(dialog, open);
  // Released once the toolkit is done with the response: the chooser is still in its emission.
  g_idle_add(
      [](gpointer chooser) -> gboolean {
        GRef<GtkFileChooserNative> released(static_cast<GtkFileChooserNative*>(chooser));
        return G_SOURCE_REMOVE;
      },
      open->chooser);
  delete open;
  reply(std::move(answer));
}

void show(GtkFileChooserNative* chooser, std::function<void(DialogAnswer)> answer) {
  auto* open = new OpenDialog{chooser, std::move(answer)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), open);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

class GtkDialogs final : public Dialogs {
 public:
  GtkDialogs(std::shared_ptr<MainThread> main_thread, GtkWindow* parent)
      : m_main_thread(std::move(main_thread)), m_parent(parent) {
    if (m_parent) {
      g_object_add_weak_pointer(G_OBJECT(m_parent), reinterpret_cast<gpointer*>(&m_parent));
    }
  }
  ~GtkDialogs() override {
    if (m_parent) {
      g_object_remove_weak_pointer(G_OBJECT(m_parent), reinterpret_cast<gpointer*>(&m_parent));
    }
  }

  void show_save(SaveDialogRequest request, std::function<void(DialogAnswer)> answer) override {
    m_main_thread->post([this, request = std::move(request), answer = std::move(answer)] {
      // No title and no start folder: the toolkit's defaults.
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
          nullptr, m_parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
      GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
      gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
      for (const FileFilter& wanted : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        for (const std::string& extension : wanted.extensions) {
          gtk_file_filter_add_pattern(filter, fmt::format("*.{}", extension).c_str());
        }
        gtk_file_chooser_add_filter(as_chooser, filter);
      }
      gtk_file_chooser_set_current_name(as_chooser, request.file_name.c_str());
      show(chooser, answer);
    });
  }

  void show_open(OpenDialogRequest request, std::function<void(DialogAnswer)> answer) override {
    m_main_thread->post([this, request = std::move(request), answer = std::move(answer)] {
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
          request.title.c_str(), m_parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
      show(chooser, answer);
    });
  }

 private:
  std::shared_ptr<MainThread> m_main_thread;
  GtkWindow* m_parent;
};

}  // namespace

std::shared_ptr<Dialogs> make_gtk_dialogs(std::shared_ptr<MainThread> main_thread,
                                          GtkWindow* parent) {
  return std::make_shared<GtkDialogs>(std::move(main_thread), parent);
}

}  // namespace halvex_lib::host_gtk
