#include "support/bus/fake_bus_peers.hpp"

#include <fmt/format.h>

#include <future>

namespace halvex_lib::test_support {

BusPeer::BusPeer() {
  std::promise<void> ready;
  m_thread = std::thread([this, &ready] {
    g_main_context_push_thread_default(m_context);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address) {
      m_bus = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    }
    g_free(address);
    ready.set_value();
    g_main_loop_run(m_loop);
    g_main_context_pop_thread_default(m_context);
  });
  ready.get_future().wait();
}

BusPeer::~BusPeer() {
  g_main_loop_quit(m_loop);
  m_thread.join();
  if (m_bus) {
    g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
    g_object_unref(m_bus);
  }
  g_main_loop_unref(m_loop);
  g_main_context_unref(m_context);
}

void BusPeer::on_peer_thread(std::function<void()> f) {
  std::promise<void> done;
  auto job = new std::function<void()>([&] {
    f();
    done.set_value();
  });
  g_main_context_invoke(
      m_context,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<std::function<void()>*>(data);
        (*j)();
        delete j;
        return G_SOURCE_REMOVE;
      },
      job);
  done.get_future().wait();
}

bool BusPeer::own_name(const char* name) {
  if (!m_bus) return false;
  // Flag 4: do not queue; the answer 1 says this connection is the primary owner.
  GVariant* reply = g_dbus_connection_call_sync(
      m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
  if (!reply) return false;
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  return answer == 1;
}

GVariant* BusPeer::call(const std::string& name, const std::string& path, const char* interface,
                        const char* method, GVariant* args) {
  if (!m_bus) {
    g_variant_unref(g_variant_ref_sink(args));
    return nullptr;
  }
  return g_dbus_connection_call_sync(m_bus, name.c_str(), path.c_str(), interface, method, args,
                                     nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
}

bool register_object(BusPeer& peer, const char* xml, const char* path, ObjectHandlers* handlers) {
  if (!peer.bus()) return false;
  guint id = 0;
  peer.on_peer_thread([&] {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          auto* h = static_cast<ObjectHandlers*>(data);
          g_dbus_method_invocation_return_value(invocation, h->method(sender, method, parameters));
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
           GError**, gpointer data) -> GVariant* {
          return static_cast<ObjectHandlers*>(data)->property(property);
        },
        nullptr,
        {}};
    id = g_dbus_connection_register_object(peer.bus(), path, info->interfaces[0], &vtable, handlers,
                                           nullptr, nullptr);
    g_dbus_node_info_unref(info);
  });
  return id != 0;
}

namespace {

MenuNode read_node(GVariant* node) {
  MenuNode out;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &out.id, &props, &children);
  const gchar* text = nullptr;
  if (g_variant_lookup(props, "label", "&s", &text)) out.label = text;
  gboolean enabled = TRUE;
  if (g_variant_lookup(props, "enabled", "b", &enabled)) out.enabled = enabled;
  if (g_variant_lookup(props, "toggle-type", "&s", &text)) out.toggle_type = text;
  gint32 state = -1;
  if (g_variant_lookup(props, "toggle-state", "i", &state)) out.toggle_state = state;
  const gsize n = g_variant_n_children(children);
  for (gsize i = 0; i < n; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    out.children.push_back(read_node(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return out;
}

void describe_into(const MenuNode& node, const std::string& indent, std::vector<std::string>& out) {
  for (const MenuNode& child : node.children) {
    std::string toggle = child.toggle_type.empty()
                             ? "-"
                             : fmt::format("{}={}", child.toggle_type, child.toggle_state);
    out.push_back(
        fmt::format("{}{}|{}|{}", indent, child.label, child.enabled ? "on" : "off", toggle));
    describe_into(child, indent + "  ", out);
  }
}

constexpr const char* kWatcherXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>)";

constexpr const char* kPortalXml = R"(<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="out"/></method>
  <property name="version" type="u" access="read"/>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>)";

constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

}  // namespace

std::vector<std::string> describe(const MenuNode& node) {
  std::vector<std::string> out;
  describe_into(node, "", out);
  return out;
}

const MenuNode* find_label(const MenuNode& node, const std::string& label) {
  for (const MenuNode& child : node.children) {
    if (child.label == label) return &child;
    if (auto found = find_label(child, label)) return found;
  }
  return nullptr;
}

FakeWatcher::FakeWatcher(BusPeer& peer) : m_peer(peer) {
  m_handlers.method = [this](const std::string& sender, const std::string& method,
                             GVariant* parameters) -> GVariant* {
    if (method == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      std::lock_guard lock(m_mutex);
      m_item = {sender, service};
    }
    return nullptr;
  };
  m_handlers.property = [](const std::string& property) -> GVariant* {
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  };
  m_owned = register_object(peer, kWatcherXml, "/StatusNotifierWatcher", &m_handlers) &&
            peer.own_name("org.kde.StatusNotifierWatcher");
}

std::optional<std::pair<std::string, std::string>> FakeWatcher::item() const {
  std::lock_guard lock(m_mutex);
  if (m_item.first.empty()) return std::nullopt;
  // The item registers by its object path or by its bus name (then at the usual path).
  std::string path = m_item.second.starts_with("/") ? m_item.second : "/StatusNotifierItem";
  return std::make_pair(m_item.first, path);
}

std::string FakeWatcher::item_property(const char* name) const {
  const auto registered = item();
  if (!registered) return "<none>";
  GVariant* reply =
      m_peer.call(registered->first, registered->second, "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (!reply) return "<none>";
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                             g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                         ? g_variant_get_string(value, nullptr)
                         : "<other type>";
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

MenuNode FakeWatcher::layout() {
  const auto registered = item();
  if (!registered) return {};
  std::string menu_path;
  {
    std::lock_guard lock(m_mutex);
    menu_path = m_menu_path;
  }
  if (menu_path.empty()) {
    menu_path = item_property("Menu");
    if (!menu_path.starts_with("/")) return {};
    std::lock_guard lock(m_mutex);
    m_menu_path = menu_path;
  }
  GVariant* reply = m_peer.call(registered->first, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!reply) return {};
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  MenuNode node = read_node(root);
  g_variant_unref(root);
  g_variant_unref(reply);
  return node;
}

void FakeWatcher::click(gint32 id) {
  const auto registered = item();
  std::string menu_path;
  {
    std::lock_guard lock(m_mutex);
    menu_path = m_menu_path;
  }
  if (!registered || menu_path.empty()) return;
  GVariant* reply =
      m_peer.call(registered->first, menu_path, "com.canonical.dbusmenu", "Event",
                  g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), guint32{0}));
  if (reply) g_variant_unref(reply);
}

FakePortal::FakePortal(BusPeer& peer, guint32 scheme) : m_peer(peer), m_scheme(scheme) {
  m_handlers.method = [this](const std::string&, const std::string& method,
                             GVariant*) -> GVariant* {
    if (method != "Read") return nullptr;
    std::lock_guard lock(m_mutex);
    // The portal's Read wraps the value in a second variant.
    return g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(m_scheme)));
  };
  m_handlers.property = [](const std::string&) -> GVariant* { return g_variant_new_uint32(1); };
  m_owned = register_object(peer, kPortalXml, kPortalPath, &m_handlers) &&
            peer.own_name("org.freedesktop.portal.Desktop");
}

void FakePortal::change(const char* name_space, const char* key, GVariant* value) {
  g_variant_ref_sink(value);
  if (g_strcmp0(name_space, "org.freedesktop.appearance") == 0 &&
      g_strcmp0(key, "color-scheme") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    std::lock_guard lock(m_mutex);
    m_scheme = g_variant_get_uint32(value);
  }
  g_dbus_connection_emit_signal(
      m_peer.bus(), nullptr, kPortalPath, "org.freedesktop.portal.Settings", "SettingChanged",
      g_variant_new("(ss@v)", name_space, key, g_variant_new_variant(value)), nullptr);
  g_variant_unref(value);
}

}  // namespace halvex_lib::test_support
