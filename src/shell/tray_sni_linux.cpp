#include "shell/tray_sni.h"

#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diag/log.h"
#include "shell/tray_sni.xml.h"
#include "util/gerror.h"

namespace velmora::shell::tray {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::shell::tray";
constexpr std::string_view kShellTarget = "velmora_desktop_lib::shell";
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";

GDBusNodeInfo* node_info() {
  // A view of a string literal: its data ends with the NUL that GLib reads up to.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterfaceXml.data(), nullptr);
  return info;
}

std::string take_error(GError* error) { return util::glib::take_message(error, "unknown D-Bus failure"); }

struct SniMenu : NativeMenu {
  std::vector<TrayMenuEntry> entries;
};

// dbusmenu reads "_" as a mnemonic mark.
std::string menu_label(std::string_view label) {
  std::string out;
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

class SniItem : public TrayIcon {
 public:
  SniItem(GDBusConnection* connection, TrayIconSpec spec, std::optional<std::string> not_shown)
      : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
        not_shown_(std::move(not_shown)),
        cancel_(g_cancellable_new()),
        tooltip_(std::move(spec.tooltip)),
        icon_(std::move(spec.icon)),
        on_menu_(std::move(spec.on_menu)),
        on_icon_(std::move(spec.on_icon)) {
    if (spec.menu) entries_ = static_cast<SniMenu&>(*spec.menu).entries;
    static std::atomic<unsigned> counter{0};
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  }

  ~SniItem() override {
    g_cancellable_cancel(cancel_);
    if (watch_) g_bus_unwatch_name(watch_);
    for (guint id : registrations_) g_dbus_connection_unregister_object(connection_, id);
    g_dbus_connection_call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           -1, nullptr, nullptr, nullptr);
    g_object_unref(cancel_);
    g_object_unref(connection_);
  }

  framework::Status start() {
    static const GDBusInterfaceVTable vtable = {&SniItem::on_call, &SniItem::on_get, nullptr, {}};
    GError* error = nullptr;
    const std::pair<const char*, GDBusInterfaceInfo*> objects[] = {{kItemPath, node_info()->interfaces[0]},
                                                                   {kMenuPath, node_info()->interfaces[1]}};
    for (const auto& [path, iface] : objects) {
      guint id = g_dbus_connection_register_object(connection_, path, iface, &vtable, this, nullptr, &error);
      if (id == 0) return util::Err{take_error(error)};
      registrations_.push_back(id);
    }
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name_.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!owned) return util::Err{take_error(error)};
    g_variant_unref(owned);
    // Registers whenever a panel's watcher appears: now, later, and again after it restarts.
    watch_ = g_bus_watch_name_on_connection(connection_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &SniItem::on_watcher, &SniItem::on_watcher_gone, this, nullptr);
    return {};
  }

  std::optional<std::string> not_shown() const override { return not_shown_; }

  framework::Status set_icon(const std::optional<Image>& image) override {
    icon_ = image;
    return emit(kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr);
  }

  framework::Status set_tooltip(const std::string& text) override {
    tooltip_ = text;
    return emit(kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr);
  }

  framework::Status set_menu(std::unique_ptr<NativeMenu> menu) override {
    entries_ = static_cast<SniMenu&>(*menu).entries;
    ++revision_;
    return emit(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", revision_, 0));
  }

 private:
  framework::Status emit(const char* path, const char* iface, const char* signal, GVariant* args) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(connection_, nullptr, path, iface, signal, args, &error)) {
      return util::Err{take_error(error)};
    }
    return {};
  }

  static void on_watcher(GDBusConnection* connection, const gchar*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<SniItem*>(self_ptr);
    self->panel_seen_ = true;
    g_dbus_connection_call(connection, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           self->cancel_, &SniItem::on_registered, self);
  }

  static void on_watcher_gone(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<SniItem*>(self_ptr);
    // Also called once at the start of the watch when no panel runs: nothing was lost then.
    if (!std::exchange(self->panel_seen_, false)) return;
    diag::info(kTarget, "tray: panel gone; waiting for it to come back");
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer self_ptr) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
      g_variant_unref(reply);
      return static_cast<SniItem*>(self_ptr)->registered();
    }
    // Cancelled only by the item's end: `self_ptr` is gone then.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      diag::warn(kTarget, "tray: not registered with the panel", {{"error", std::string(error->message)}});
    }
    g_error_free(error);
  }

  void registered() {
    if (registered_count_++ > 0) {
      diag::info(kTarget, "tray: registered with the panel again");
    } else if (not_shown_) {
      // The creation logged "tray not created"; this is its happy end.
      diag::info(kShellTarget, "tray created");
    }
    not_shown_.reset();
  }

  GVariant* pixmaps() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (icon_ && icon_->rgba.size() >= std::size_t{icon_->width} * icon_->height * 4) {
      // ARGB32 in network byte order.
      std::vector<std::uint8_t> argb(std::size_t{icon_->width} * icon_->height * 4);
      for (std::size_t at = 0; at < argb.size(); at += 4) {
        argb[at] = icon_->rgba[at + 3];
        argb[at + 1] = icon_->rgba[at];
        argb[at + 2] = icon_->rgba[at + 1];
        argb[at + 3] = icon_->rgba[at + 2];
      }
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(icon_->width), static_cast<gint32>(icon_->height),
                            bytes);
    }
    return g_variant_builder_end(&list);
  }

  GVariant* item_property(std::string_view name) const {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(std::string(kTrayId).c_str());
    if (name == "Title") return g_variant_new_string("Velmora");
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmaps();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    }
    if (name == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           tooltip_.c_str(), "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");  // the icon, overlay and attention names: pixels only
  }

  static GVariant* menu_property(std::string_view name) {
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    return g_variant_new_strv(nullptr, 0);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* name,
                          GError**, gpointer self_ptr) {
    auto* self = static_cast<SniItem*>(self_ptr);
    if (std::string_view(iface) == "com.canonical.dbusmenu") return menu_property(name);
    return self->item_property(name);
  }

  // dbusmenu ids: 0 is the root, entry i has id i + 1.
  const TrayMenuEntry* entry(gint32 id) const {
    if (id < 1 || static_cast<std::size_t>(id) > entries_.size()) return nullptr;
    return &entries_[static_cast<std::size_t>(id) - 1];
  }

  GVariant* entry_properties(gint32 id) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (const auto* e = entry(id)) {
      if (e->kind == EntryKind::Separator) {
        g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
      } else {
        g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(menu_label(e->label).c_str()));
        g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(e->enabled));
      }
      g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
  }

  GVariant* layout(gint32 id, gint32 depth) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
      for (gint32 child = 1; child <= static_cast<gint32>(entries_.size()); ++child) {
        g_variant_builder_add(&children, "v", layout(child, 0));
      }
    }
    return g_variant_new("(i@a{sv}av)", id, entry_properties(id), &children);
  }

  void clicked(gint32 id, std::string_view event) {
    const auto* e = entry(id);
    if (event != "clicked" || !e || e->kind != EntryKind::Item || !e->enabled || !on_menu_) return;
    on_menu_(e->id);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method_name,
                      GVariant* params, GDBusMethodInvocation* call, gpointer self_ptr) {
    auto* self = static_cast<SniItem*>(self_ptr);
    const std::string_view method(method_name);
    if (method == "Activate" || method == "SecondaryActivate") {
      // The panel's primary activation is this platform's left double click.
      IconEvent event = method == "Activate" ? IconEvent{IconEvent::Kind::DoubleClick, MouseButton::Left}
                                             : IconEvent{IconEvent::Kind::Click, MouseButton::Middle};
      g_dbus_method_invocation_return_value(call, nullptr);
      if (self->on_icon_) self->on_icon_(event);
      return;
    }
    if (method == "ContextMenu" || method == "Scroll") return g_dbus_method_invocation_return_value(call, nullptr);
    if (method == "GetLayout") {
      gint32 parent = 0, depth = 0;
      g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
      if (parent != 0 && !self->entry(parent)) {
        return g_dbus_method_invocation_return_dbus_error(call, "com.canonical.dbusmenu.Error", "no such item");
      }
      return g_dbus_method_invocation_return_value(call,
                                                   g_variant_new("(u@(ia{sv}av))", self->revision_,
                                                                 self->layout(parent, depth)));
    }
    if (method == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(ai@as)", &ids, nullptr);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id = 0;
      bool any = false;
      while (g_variant_iter_next(ids, "i", &id)) {
        any = true;
        if (id == 0 || self->entry(id)) g_variant_builder_add(&out, "(i@a{sv})", id, self->entry_properties(id));
      }
      g_variant_iter_free(ids);
      if (!any) {
        for (gint32 i = 0; i <= static_cast<gint32>(self->entries_.size()); ++i) {
          g_variant_builder_add(&out, "(i@a{sv})", i, self->entry_properties(i));
        }
      }
      return g_dbus_method_invocation_return_value(call, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    }
    if (method == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      GVariant* props = self->entry_properties(id);
      GVariant* value = g_variant_lookup_value(props, name, nullptr);
      g_variant_unref(g_variant_ref_sink(props));
      if (!value) {
        return g_dbus_method_invocation_return_dbus_error(call, "com.canonical.dbusmenu.Error", "no such property");
      }
      return g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
    }
    if (method == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      std::string event_id = event;
      g_dbus_method_invocation_return_value(call, nullptr);
      return self->clicked(id, event_id);
    }
    if (method == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      std::vector<std::pair<gint32, std::string>> clicks;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* data = nullptr;
      guint32 stamp = 0;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &stamp)) {
        if (self->entry(id)) clicks.emplace_back(id, event);
        else g_variant_builder_add(&errors, "i", id);
        g_variant_unref(data);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(call, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      for (const auto& [click_id, name] : clicks) self->clicked(click_id, name);
      return;
    }
    if (method == "AboutToShow") return g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
    if (method == "AboutToShowGroup") {
      return g_dbus_method_invocation_return_value(
          call, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                              g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    }
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod", method_name);
  }

  GDBusConnection* connection_;
  std::optional<std::string> not_shown_;
  bool panel_seen_ = false;
  unsigned registered_count_ = 0;
  GCancellable* cancel_;
  std::string bus_name_;
  std::vector<guint> registrations_;
  guint watch_ = 0;
  std::string tooltip_;
  std::optional<Image> icon_;
  std::vector<TrayMenuEntry> entries_;
  guint32 revision_ = 1;
  std::function<void(std::string_view)> on_menu_;
  std::function<void(const IconEvent&)> on_icon_;
};

class SniBackend : public TrayBackend {
 public:
  explicit SniBackend(GDBusConnection* connection)
      : connection_(connection ? G_DBUS_CONNECTION(g_object_ref(connection)) : nullptr) {}
  ~SniBackend() override {
    if (connection_) g_object_unref(connection_);
  }

  util::Result<std::unique_ptr<NativeMenu>, std::string> build_menu(
      const std::vector<TrayMenuEntry>& entries) override {
    auto menu = std::make_unique<SniMenu>();
    menu->entries = entries;
    return std::unique_ptr<NativeMenu>(std::move(menu));
  }

  util::Result<std::unique_ptr<TrayIcon>, std::string> build_tray(TrayIconSpec spec) override {
    GError* error = nullptr;
    if (!connection_) connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection_) return util::Err{take_error(error)};
    GVariant* owner = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!owner) return util::Err{take_error(error)};
    gboolean has_owner = FALSE;
    g_variant_get(owner, "(b)", &has_owner);
    g_variant_unref(owner);
    // Without a panel yet the item is still built: it registers when one starts.
    std::optional<std::string> not_shown;
    if (!has_owner) not_shown = "no StatusNotifierWatcher on the session bus";
    auto item = std::make_unique<SniItem>(connection_, std::move(spec), std::move(not_shown));
    if (auto started = item->start(); !started) return util::Err{started.error()};
    return std::unique_ptr<TrayIcon>(std::move(item));
  }

 private:
  GDBusConnection* connection_;
};

}  // namespace

std::shared_ptr<TrayBackend> make_sni_backend(GDBusConnection* connection) {
  return std::make_shared<SniBackend>(connection);
}

}  // namespace velmora::shell::tray
