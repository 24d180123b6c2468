#pragma once
// Fake desktop peers on the session bus, for the tests of the tray icon and the colour scheme:
// a connection of its own served by a thread of its own (so a peer answers also while the code
// under test holds its main context, or lives in another process), a fake StatusNotifier tray
// host with the DBusMenu calls it makes, and a fake settings portal. gio only.

#include <gio/gio.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace halvex_lib::test_support {

// A second connection to the session bus, served by a thread of its own.
class BusPeer {
 public:
  BusPeer();
  ~BusPeer();
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;

  GDBusConnection* bus() const { return m_bus; }

  // Runs `f` on the peer's thread (where its objects are served) and waits for it.
  void on_peer_thread(std::function<void()> f);

  // Owns a well-known name; false when the bus refused.
  bool own_name(const char* name);

  // A call on another bus object, with its reply (null on an error).
  GVariant* call(const std::string& name, const std::string& path, const char* interface,
                 const char* method, GVariant* args);

 private:
  GMainContext* m_context = g_main_context_new();
  GMainLoop* m_loop = g_main_loop_new(m_context, FALSE);
  GDBusConnection* m_bus = nullptr;
  std::thread m_thread;
};

// An object registered on the peer from its introspection text; calls go to `method`, property
// reads to `property`. The handlers must outlive the peer's connection.
using MethodFn = std::function<GVariant*(const std::string& sender, const std::string& method,
                                         GVariant* parameters)>;
using PropertyFn = std::function<GVariant*(const std::string& property)>;

struct ObjectHandlers {
  MethodFn method;
  PropertyFn property;
};

bool register_object(BusPeer& peer, const char* xml, const char* path, ObjectHandlers* handlers);

// One DBusMenu entry as the tray host sees it.
struct MenuNode {
  gint32 id = 0;
  std::string label;
  bool enabled = true;
  std::string toggle_type;
  int toggle_state = -1;
  std::vector<MenuNode> children;
};

// "label|enabled|toggle" lines of the node's descendants, children indented by two blanks
// ("on"/"off"; "-" or "checkmark=0/1").
std::vector<std::string> describe(const MenuNode& node);

// The first descendant with this label, or null.
const MenuNode* find_label(const MenuNode& node, const std::string& label);

// The fake tray host: owns the watcher name and remembers who registered which item.
class FakeWatcher {
 public:
  explicit FakeWatcher(BusPeer& peer);

  bool owned() const { return m_owned; }

  // The registered item: its bus name and object path.
  std::optional<std::pair<std::string, std::string>> item() const;

  // A string property of the registered item ("<none>" when it cannot be read).
  std::string item_property(const char* name) const;

  // The item's menu (its "Menu" property read once) as GetLayout gives it; empty on an error.
  MenuNode layout();

  // A DBusMenu "clicked" event on the entry.
  void click(gint32 id);

 private:
  BusPeer& m_peer;
  ObjectHandlers m_handlers;
  bool m_owned = false;
  mutable std::mutex m_mutex;
  std::pair<std::string, std::string> m_item;
  std::string m_menu_path;
};

// The fake settings portal: Read of org.freedesktop.appearance color-scheme answers the current
// value; `change` stores a new one and sends SettingChanged for it.
class FakePortal {
 public:
  FakePortal(BusPeer& peer, guint32 scheme);

  bool owned() const { return m_owned; }

  // Sends SettingChanged(name_space, key, value) (the value is sunk); the stored answer to Read
  // changes only for the colour scheme and a number.
  void change(const char* name_space, const char* key, GVariant* value);
  void change_scheme(guint32 scheme) {
    change("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme));
  }

 private:
  BusPeer& m_peer;
  ObjectHandlers m_handlers;
  bool m_owned = false;
  std::mutex m_mutex;
  guint32 m_scheme;
};

}  // namespace halvex_lib::test_support
