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

// Makes a fresh GLib main context this thread's default while it lives, so
// late replies of one test never reach the next.
class OwnMainContext {
 public:
  OwnMainContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~OwnMainContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  OwnMainContext(const OwnMainContext&) = delete;
  OwnMainContext& operator=(const OwnMainContext&) = delete;
  GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

// Runs this thread's default main context until `done` holds; gives up after
// a generous bound so a broken peer cannot hang the suite.
inline bool pump_until(const std::function<bool()>& done, int limit_ms = 10000) {
  GMainContext* context = g_main_context_get_thread_default();
  bool timed_out = false;
  GSource* guard = g_timeout_source_new(static_cast<guint>(limit_ms));
  g_source_set_callback(guard, [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &timed_out, nullptr);
  g_source_attach(guard, context);
  while (!done() && !timed_out) g_main_context_iteration(context, TRUE);
  g_source_destroy(guard);
  g_source_unref(guard);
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
