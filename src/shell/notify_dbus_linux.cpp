#include "shell/notify_dbus.h"

#include <mutex>
#include <optional>

#include "util/gerror.h"

namespace velmora::shell::notify {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

std::string take_error(GError* error) { return util::glib::take_message(error, "unknown D-Bus failure"); }

class DbusNotifier : public Notifier, public std::enable_shared_from_this<DbusNotifier> {
 public:
  explicit DbusNotifier(GDBusConnection* connection)
      : connection_(connection ? G_DBUS_CONNECTION(g_object_ref(connection)) : nullptr) {}
  ~DbusNotifier() override {
    if (connection_) g_object_unref(connection_);
  }

  framework::Status show(const std::string& title, const std::string& body) override {
    GDBusConnection* connection = bus();
    if (!connection) return util::Err{connect_error_};
    auto* call = new Pending{shared_from_this(), connection, title, body};
    std::optional<bool> markup;
    {
      std::lock_guard lock(mutex_);
      markup = markup_;
    }
    if (markup) {
      send(call, *markup);
    } else {
      // Whether the server reads markup decides how the body is written.
      g_dbus_connection_call(connection, kService, kPath, kService, "GetCapabilities", nullptr,
                             G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &on_capabilities, call);
    }
    return {};
  }

 private:
  struct Pending {
    std::shared_ptr<DbusNotifier> self;
    GDBusConnection* connection;  // held by self
    std::string title, body;
  };

  GDBusConnection* bus() {
    std::lock_guard lock(mutex_);
    if (!connection_ && connect_error_.empty()) {
      GError* error = nullptr;
      connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (!connection_) connect_error_ = take_error(error);
    }
    return connection_;
  }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Pending*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      log_not_shown(take_error(error));
      delete call;
      return;
    }
    bool markup = false;
    GVariantIter* caps = nullptr;
    const gchar* cap = nullptr;
    g_variant_get(reply, "(as)", &caps);
    while (g_variant_iter_next(caps, "&s", &cap)) markup = markup || std::string_view(cap) == "body-markup";
    g_variant_iter_free(caps);
    g_variant_unref(reply);
    {
      std::lock_guard lock(call->self->mutex_);
      call->self->markup_ = markup;
    }
    send(call, markup);
  }

  static void send(Pending* call, bool markup) {
    std::string body = call->body;
    if (markup) {
      gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
      body = escaped;
      g_free(escaped);
    }
    g_dbus_connection_call(call->connection, kService, kPath, kService, "Notify",
                           g_variant_new("(susssasa{sv}i)", "Velmora", 0u, "", call->title.c_str(), body.c_str(),
                                         nullptr, nullptr, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &on_sent, call);
  }

  static void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Pending*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) g_variant_unref(reply);
    else log_not_shown(take_error(error));
    delete call;
  }

  std::mutex mutex_;
  GDBusConnection* connection_;
  std::string connect_error_;
  std::optional<bool> markup_;
};

}  // namespace

std::shared_ptr<Notifier> make_dbus_notifier(GDBusConnection* connection) {
  return std::make_shared<DbusNotifier>(connection);
}

}  // namespace velmora::shell::notify
