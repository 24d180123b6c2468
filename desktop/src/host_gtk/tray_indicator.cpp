// The tray icon through an indicator library opened at run time (the program must run on a
// desktop without one), and the GtkMenu behind it.

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "base/result.hpp"
#include "base/try.hpp"
#include "host_gtk/gobject_holder.hpp"
#include "host_gtk/gtk_services.hpp"
#include "logging/logging.hpp"
#include "storage/environment.hpp"
#include "storage/leftovers.hpp"

namespace halvex_lib::host_gtk {

using halvex_core::Result;
namespace {

namespace fs = std::filesystem;

constexpr halvex_core::logging::Logger log{"halvex_lib::tray"};

// The few entry points of the indicator library the tray uses, declared here from their C
// signatures. The category is "application status" (0), the status "active" (1).
struct IndicatorApi {
  using New = void* (*)(const char* id, const char* icon_name, int category);
  using SetStatus = void (*)(void* indicator, int status);
  using SetMenu = void (*)(void* indicator, GtkMenu* menu);
  using SetTitle = void (*)(void* indicator, const char* title);
  using SetIconThemePath = void (*)(void* indicator, const char* path);

  New create = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetTitle set_title = nullptr;
  SetIconThemePath set_icon_theme_path = nullptr;
};

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
// Used twice: as the icon name given to the indicator and as the stem of the PNG's file name. The
// two must stay equal for the indicator to find the icon in its theme folder.
constexpr const char* kIconName = "halvex-tray";

// F is deduced from the member passed in, so the symbol is cast to that member's signature.
// Nothing checks the signature against the library; the aliases in IndicatorApi must match its C
// functions.
template <typename F>
bool bind(void* library, const char* name, F& target) {
  target = reinterpret_cast<F>(dlsym(library, name));
  return target != nullptr;
}

// The first library that loads with every entry point; it stays loaded for the process's life.
Result<IndicatorApi, TrayUnavailable> load_indicator_api() {
  std::string failures;
  for (const char* name : kIndicatorLibraries) {
    // RTLD_NOW resolves the library's symbols here, so one that can't be resolved fails the load
    // and the next name is tried, instead of failing at a later call.
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      // Collects the reason for each name, parted by "; ", for the one error text at the end. With
      // both libraries absent it reads "no indicator library: first reason; second reason".
      failures += fmt::format("{}{}", failures.empty() ? "" : "; ", dlerror());
      continue;
    }
    // Fresh for each library, so no pointer into one that was closed below is carried over to the
    // next.
    IndicatorApi api;
    if (bind(library, "app_indicator_new", api.create) &&
        bind(library, "app_indicator_set_status", api.set_status) &&
        bind(library, "app_indicator_set_menu", api.set_menu) &&
        bind(library, "app_indicator_set_title", api.set_title) &&
        bind(library, "app_indicator_set_icon_theme_path", api.set_icon_theme_path)) {
      return api;
    }
    failures += fmt::format("{}{}: missing entry points", failures.empty() ? "" : "; ", name);
    dlclose(library);
  }
  return std::unexpected(fmt::format("no indicator library: {}", failures));
}

// Asks the bus daemon whether the watcher's name has an owner. The call blocks the calling thread
// for at most two seconds (2000 ms); no bus, an error or a timeout all count as no watcher.
bool has_status_notifier_watcher() {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  return owned;
}

// The icon as a PNG in a folder of its own that only this user can enter (the tray host reads it
// by path), locked while the program runs. Removed with the tray, or by remove_tray_icon_dir on
// the exit paths that skip destructors.
class IconFile;
// Doesn't own the file: it is set once the PNG is written and cleared by the destructor, so the
// exit path finds either a live icon or null.
IconFile* g_icon_file = nullptr;  // main thread only

class IconFile {
 public:
  static Result<std::unique_ptr<IconFile>, TrayUnavailable> write() {
    const auto base = storage::tray_icon_base(storage::Environment::process());
    auto dir = storage::TrayIconDir::create(base);
    if (!dir) return std::unexpected(fmt::format("icon directory: {}", dir.error().display()));
    auto file = std::unique_ptr<IconFile>(new IconFile(std::move(*dir)));
    // On failure this returns early, which drops the file before g_icon_file has pointed to it.
    TRY(file->write_png());
    g_icon_file = file.get();
    return file;
  }
  ~IconFile() {
    // Clears the pointer only if it still means this object; a newer icon may have taken its
    // place.
    if (g_icon_file == this) g_icon_file = nullptr;
  }
  const fs::path& dir() const { return m_dir->path(); }
  void remove() { m_dir->remove(); }

 private:
  explicit IconFile(std::unique_ptr<storage::TrayIconDir> dir) : m_dir(std::move(dir)) {}

  Result<void, TrayUnavailable> write_png() {
    const auto pixels = tray::icon_rgba();
    // The pixbuf refers to the pixels without copying them, so they are declared first and outlive
    // it. A row is kIconSize * 4 bytes: red, green, blue and alpha at 8 bits each, with no
    // padding.
    g_autoptr(GdkPixbuf) pixbuf =
        gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, tray::kIconSize,
                                 tray::kIconSize, tray::kIconSize * 4, nullptr, nullptr);
    g_autofree gchar* png = nullptr;
    gsize size = 0;
    g_autoptr(GError) error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr)) {
      return std::unexpected(fmt::format("icon: {}", error ? error->message : "png"));
    }
    const fs::path path = dir() / (std::string(kIconName) + ".png");
    // O_EXCL makes the open fail if the name already exists, even as a symbolic link, so an
    // existing file is never overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = fd >= 0;
    // A write may take only part of the data: if 100 of 300 bytes go out, the next round starts at
    // byte 100. An interrupted call is repeated with the same range.
    for (gsize done = 0; ok && done < size;) {
      const ssize_t n = ::write(fd, png + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<gsize>(n);
    }
    // Kept before close, which may change errno.
    const int saved_errno = errno;
    if (fd >= 0) ::close(fd);
    if (!ok) return std::unexpected(fmt::format("icon: {}", std::strerror(saved_errno)));
    return {};
  }

  std::unique_ptr<storage::TrayIconDir> m_dir;
};

// The menu's widgets by id. Marks set from here are set with the click handler blocked:
// setting a check item's state emits "activate" as a click does, and a save that sets the marks
// would otherwise start another save.
class GtkTrayMenu final : public tray::TrayMenu {
 public:
  // The handler is held on the heap because its address is the user data of each "activate"
  // connection and must stay the same for as long as they exist.
  GtkTrayMenu(tray::MenuHandler handler, std::unique_ptr<IconFile> icon)
      : m_handler(std::make_unique<tray::MenuHandler>(std::move(handler))),
        m_icon(std::move(icon)) {
    // A new menu comes with a floating reference; sinking it makes it one that m_menu owns and
    // releases.
    m_menu.reset(GTK_MENU(g_object_ref_sink(gtk_menu_new())));
    GtkWidget* submenu = nullptr;
    for (const tray::MenuEntry& entry : tray::menu_entries()) {
      const std::string label(entry.label);
      GtkWidget* item = entry.is_check ? gtk_check_menu_item_new_with_label(label.c_str())
                                       : gtk_menu_item_new_with_label(label.c_str());
      if (entry.is_check) {
        // Set before the click handler is connected below, so the initial marks don't run it.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
      }
      gtk_widget_set_sensitive(item, entry.enabled);
      if (entry.in_submenu) {
        // The submenu is made at the first entry that belongs in it, which also fixes its place in
        // the menu. Later submenu entries join the same one, even if other entries stand between
        // them.
        if (!submenu) {
          const std::string submenu_label(tray::kOrientationSubmenuLabel);
          GtkWidget* parent = gtk_menu_item_new_with_label(submenu_label.c_str());
          submenu = gtk_menu_new();
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(parent), submenu);
          gtk_menu_shell_append(GTK_MENU_SHELL(m_menu.get()), parent);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(submenu), item);
      } else {
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu.get()), item);
      }
      // The id lives as long as the program: the menu table is static.
      g_object_set_data(G_OBJECT(item), "halvex-id", const_cast<char*>(entry.id.data()));
      SignalConnection activate(
          item, g_signal_connect(item, "activate", G_CALLBACK(&GtkTrayMenu::on_activate),
                                 m_handler.get()));
      // The key is a view into the static menu table, not a copy. The widget pointer is not owned
      // here; the menu keeps its items alive.
      m_items.emplace(entry.id, Item{item, std::move(activate)});
    }
    // GTK 3 creates menu items hidden, so they would not appear without this.
    gtk_widget_show_all(GTK_WIDGET(m_menu.get()));
  }

  GtkMenu* menu() const { return m_menu.get(); }
  const fs::path& icon_dir() const { return m_icon->dir(); }

  void set_text(std::string_view id, const std::string& text) override {
    if (auto it = m_items.find(id); it != m_items.end()) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(it->second.widget), text.c_str());
    }
  }

  // An unknown id or an item without a check mark is ignored.
  void set_checked(std::string_view id, bool checked) override {
    auto it = m_items.find(id);
    if (it == m_items.end() || !GTK_IS_CHECK_MENU_ITEM(it->second.widget)) return;
    // Blocks just this item's own connection, by its id; other items still react to clicks. The
    // block and unblock must stay paired, or the item would stop answering.
    const gulong handler = it->second.activate.handler();
    g_signal_handler_block(it->second.widget, handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second.widget), checked);
    g_signal_handler_unblock(it->second.widget, handler);
  }

 private:
  struct Item {
    GtkWidget* widget;
    SignalConnection activate;
  };

  static void on_activate(GtkMenuItem* item, gpointer data) {
    // The id comes back as a plain C string, so each id in the menu table must end with a null
    // character.
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "halvex-id"));
    if (id) (*static_cast<tray::MenuHandler*>(data))(id);
  }

  std::unique_ptr<tray::MenuHandler> m_handler;
  std::unique_ptr<IconFile> m_icon;
  GRef<GtkMenu> m_menu;
  // Declared after the menu, so the clicks are disconnected before the menu goes.
  std::map<std::string_view, Item, std::less<>> m_items;
};

// Keeps the indicator object alive with the menu it shows.
class IndicatorMenu final : public tray::TrayMenu {
 public:
  // Takes over the reference the indicator was created with. Members are destroyed in reverse
  // order, so the indicator is released before this object's share of the menu and the icon folder
  // behind it.
  IndicatorMenu(std::shared_ptr<GtkTrayMenu> menu, void* indicator)
      : m_menu(std::move(menu)), m_indicator(static_cast<GObject*>(indicator)) {}
  void set_text(std::string_view id, const std::string& text) override {
    m_menu->set_text(id, text);
  }
  void set_checked(std::string_view id, bool checked) override { m_menu->set_checked(id, checked); }

 private:
  std::shared_ptr<GtkTrayMenu> m_menu;
  GRef<GObject> m_indicator;
};

class GtkMainWindow final : public tray::MainWindow {
 public:
  explicit GtkMainWindow(GtkWindow* window) : m_window(window) {
    // GObject sets m_window to null when the window is finalized, and show and focus then do
    // nothing. It holds the address of this member, so the destructor must withdraw it while the
    // window still lives.
    g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
  }
  ~GtkMainWindow() override {
    if (m_window) {
      g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    }
  }
  void show() override {
    if (m_window) gtk_widget_show(GTK_WIDGET(m_window));
  }
  void focus() override {
    if (m_window) gtk_window_present(m_window);
  }

 private:
  GtkWindow* m_window;
};

}  // namespace

std::shared_ptr<tray::MainWindow> make_main_window(GtkWindow* window) {
  // The constructor needs a real window to attach its weak pointer to.
  if (!window) return nullptr;
  return std::make_shared<GtkMainWindow>(window);
}

Result<std::shared_ptr<Tray>, TrayUnavailable> install_tray(
    const std::shared_ptr<AppHandle>& app, std::shared_ptr<MainThread> main_thread,
    std::shared_ptr<tray::MainWindow> window) {
  // Icon folders of programs that ended without their clean-up (killed, the display lost).
  storage::sweep_tray_icon_dirs(storage::tray_icon_base(storage::Environment::process()));
  // Loaded before the icon is written, so a desktop without an indicator library gets the error
  // and no icon folder is made.
  const IndicatorApi api = TRY(load_indicator_api());
  auto icon = TRY(IconFile::write());

  // The menu takes over the icon, so an early return below removes both.
  auto menu = std::make_shared<GtkTrayMenu>(tray::make_menu_handler(app, std::move(window)),
                                            std::move(icon));
  void* indicator = api.create("main", kIconName, kCategoryApplicationStatus);
  if (!indicator) return std::unexpected(std::string("the indicator could not be created"));
  // The indicator was given only an icon name; this folder, where the PNG was just written, is
  // where it looks the name up.
  api.set_icon_theme_path(indicator, menu->icon_dir().c_str());
  const std::string title(tray::kTitle);
  api.set_title(indicator, title.c_str());
  api.set_menu(indicator, menu->menu());
  // Comes last, since an indicator starts out passive and hidden: by the time it shows, its icon
  // path, title and menu are set.
  api.set_status(indicator, kStatusActive);

  if (!has_status_notifier_watcher()) {
    log.warn("没有 StatusNotifier 托盘宿主，托盘图标在托盘宿主启动后出现");
  }
  // The tray gets the wrapper, which keeps the indicator, the menu and the icon folder alive
  // together.
  return tray::init(std::move(main_thread), std::make_shared<IndicatorMenu>(menu, indicator));
}

void remove_tray_icon_dir() {
  // Null when no tray was installed or it has already gone, and then there is nothing to remove.
  if (g_icon_file != nullptr) g_icon_file->remove();
}

}  // namespace halvex_lib::host_gtk
