#pragma once
// Owning the toolkit's objects by type, so that no release is written by hand: GRef<T> holds one
// reference of a GObject (or any type with a registered unref), OwnedError a GError, GText a
// g_malloc'ed string, SignalConnection a signal handler that disconnects itself when it goes.
// Locals of a function use g_autoptr and g_autofree as GLib defines them; members and values that
// travel use these.

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
#include <utility>

namespace halvex_lib::host_gtk {

namespace detail {

// The release of one reference: g_object_unref for GObjects; the boxed types the host holds have
// theirs below (a module that holds another boxed type adds its own).
template <class T>
struct Unref {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <>
struct Unref<GVariant> {
  void operator()(GVariant* value) const {
    if (value != nullptr) g_variant_unref(value);
  }
};
template <>
struct Unref<GBytes> {
  void operator()(GBytes* bytes) const {
    if (bytes != nullptr) g_bytes_unref(bytes);
  }
};
template <>
struct Unref<GError> {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};

struct Free {
  void operator()(void* memory) const { g_free(memory); }
};

}  // namespace detail

template <class T>
using GRef = std::unique_ptr<T, detail::Unref<T>>;

// Takes over a reference the caller owns (a constructor's result, a "transfer full" return).
template <class T>
GRef<T> adopt(T* object) {
  return GRef<T>(object);
}

// Takes a reference of its own to an object someone else owns.
template <class T>
GRef<T> share(T* object) {
  if (object != nullptr) g_object_ref(object);
  return GRef<T>(object);
}

using OwnedError = std::unique_ptr<GError, detail::Unref<GError>>;
using GText = std::unique_ptr<char, detail::Free>;

// A signal handler of an object, disconnected when the connection goes (unless the object went
// first: it is held weakly).
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong handler) : m_handler(handler) {
    if (instance != nullptr) {
      m_instance = G_OBJECT(instance);
      g_object_add_weak_pointer(m_instance, reinterpret_cast<gpointer*>(&m_instance));
    }
  }
  SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      m_handler = std::exchange(other.m_handler, 0);
      if (other.m_instance != nullptr) {
        g_object_remove_weak_pointer(other.m_instance,
                                     reinterpret_cast<gpointer*>(&other.m_instance));
        m_instance = std::exchange(other.m_instance, nullptr);
        g_object_add_weak_pointer(m_instance, reinterpret_cast<gpointer*>(&m_instance));
      }
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { disconnect(); }

  gulong handler() const { return m_handler; }

  void disconnect() {
    if (m_instance != nullptr) {
      if (m_handler != 0) g_signal_handler_disconnect(m_instance, m_handler);
      g_object_remove_weak_pointer(m_instance, reinterpret_cast<gpointer*>(&m_instance));
      m_instance = nullptr;
    }
    m_handler = 0;
  }

 private:
  GObject* m_instance = nullptr;
  gulong m_handler = 0;
};

}  // namespace halvex_lib::host_gtk
