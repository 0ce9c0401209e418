#pragma once
// A private D-Bus session bus for one test, and helpers that wait for D-Bus
// replies by running the thread's default GLib main context (Linux only).
#include <gio/gio.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace velmora::fakes {

class PrivateBus {
 public:
  PrivateBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) { g_test_dbus_up(bus_); }
  ~PrivateBus() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // A new connection of its own; the caller unrefs it.
  GDBusConnection* connect() const {
    GError* error = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_TRUE(c) << (error ? error->message : "");
    if (error) g_error_free(error);
    return c;
  }

 private:
  GTestDBus* bus_;
};

// Runs the default main context until `done` holds; fails the test after a
// generous bound so a broken peer cannot hang the suite.
inline bool pump_until(const std::function<bool()>& done, int limit_ms = 10000) {
  const gint64 end = g_get_monotonic_time() + gint64{limit_ms} * 1000;
  bool timed_out = false;
  guint guard = g_timeout_add(static_cast<guint>(limit_ms), [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &timed_out);
  while (!done() && !timed_out && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(guard);
  return done();
}

// Owns a well-known name on the connection (the bus answers at once).
inline void own_name(GDBusConnection* connection, const char* name) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_TRUE(r) << (error ? error->message : "");
  g_variant_unref(r);
}

// A call answered while the default main context runs; the reply, or null with `error` set.
inline GVariant* call(GDBusConnection* connection, const char* dest, const char* path, const char* iface,
                      const char* method, GVariant* params, std::string* error = nullptr) {
  struct Out {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  };
  // Left allocated if the reply never comes, as the callback may still run.
  auto* out = new Out;
  g_dbus_connection_call(connection, dest, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         [](GObject* source, GAsyncResult* result, gpointer data) {
                           auto* o = static_cast<Out*>(data);
                           GError* e = nullptr;
                           o->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e);
                           if (e) {
                             o->error = e->message;
                             g_error_free(e);
                           }
                           o->done = true;
                         },
                         out);
  if (!pump_until([&] { return out->done; })) {
    ADD_FAILURE() << method << " got no reply";
    return nullptr;
  }
  if (error) *error = out->error;
  GVariant* reply = out->reply;
  delete out;
  return reply;
}

}  // namespace velmora::fakes
