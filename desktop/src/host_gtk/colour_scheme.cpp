// The desktop's light or dark preference, read from the settings portal on the session bus. GTK 3
// does not follow it by itself; the web view's prefers-color-scheme follows GTK's preference.

#include <gio/gio.h>

#include <optional>

#include "host_gtk/gobject_holder.hpp"
#include "host_gtk/gtk_services.hpp"
#include "logging/logging.hpp"

namespace halvex_lib::host_gtk {

namespace {

constexpr halvex_core::logging::Logger scheme_log{"halvex_lib::host"};

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr const char* kDarkProperty = "gtk-application-prefer-dark-theme";

// The scheme number inside however many variants the portal wraps it in (Read answers
// "v" holding "v"); nothing for any other type.
std::optional<guint32> scheme_of(GVariant* value) {
  GRef<GVariant> current(g_variant_ref(value));
  while (g_variant_is_of_type(current.get(), G_VARIANT_TYPE_VARIANT)) {
    current.reset(g_variant_get_variant(current.get()));
  }
  if (!g_variant_is_of_type(current.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(current.get());
}

void apply(std::optional<guint32> scheme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  if (scheme == 1u) {
    g_object_set(settings, kDarkProperty, TRUE, nullptr);
  } else if (scheme == 2u) {
    g_object_set(settings, kDarkProperty, FALSE, nullptr);
  } else {
    gtk_settings_reset_property(settings, kDarkProperty);
  }
}

}  // namespace

// Owns the bus connection and the signal subscription; the read's callback checks that the
// follower still lives through a weak reference.
class ColourSchemeFollower {
 public:
  ColourSchemeFollower() : m_cancellable(g_cancellable_new()) {}
  ~ColourSchemeFollower() {
    g_cancellable_cancel(m_cancellable.get());
    if (m_bus && m_subscription) g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
  }

  void start() {
    g_autoptr(GError) error = nullptr;
    m_bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!m_bus) {
      scheme_log.debug("没有会话总线，不跟随桌面配色: {}", error ? error->message : "");
      return;
    }
    m_subscription = g_dbus_connection_signal_subscribe(
        m_bus.get(), kPortal, kSettings, "SettingChanged", kPortalPath, kNamespace,
        G_DBUS_SIGNAL_FLAGS_NONE, &ColourSchemeFollower::on_changed, nullptr, nullptr);
    // Asynchronous: a portal that is slow to start must not hold up the main thread.
    g_dbus_connection_call(m_bus.get(), kPortal, kPortalPath, kSettings, "Read",
                           g_variant_new("(ss)", kNamespace, kKey), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           -1, m_cancellable.get(), &ColourSchemeFollower::on_read, nullptr);
  }

 private:
  static void on_read(GObject* source, GAsyncResult* result, gpointer) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // No portal, or the follower was dropped: nothing to follow.
    if (!reply) return;
    std::optional<guint32> scheme;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)"))) {
      g_autoptr(GVariant) value = g_variant_get_child_value(reply, 0);
      scheme = scheme_of(value);
    }
    apply(scheme);
  }

  static void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    if (g_strcmp0(name_space, kNamespace) == 0 && g_strcmp0(key, kKey) == 0)
      apply(scheme_of(value));
  }

  GRef<GCancellable> m_cancellable;
  GRef<GDBusConnection> m_bus;
  guint m_subscription = 0;
};

std::shared_ptr<ColourSchemeFollower> follow_colour_scheme() {
  auto follower = std::make_shared<ColourSchemeFollower>();
  follower->start();
  return follower;
}

}  // namespace halvex_lib::host_gtk
