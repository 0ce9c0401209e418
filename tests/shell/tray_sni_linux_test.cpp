#include "shell/tray_sni.h"

#include <gtest/gtest.h>

#include "harness/capture_log.h"
#include "harness/engine_fixture.h"
#include "fakes/fake_tray.h"
#include "fakes/fakes.h"
#include "harness/private_bus.h"

namespace velmora::shell::tray {
namespace {

using fakes::call;
using fakes::CaptureLog;
using fakes::pump_until;

constexpr char kWatcherXml[] = R"xml(<node>
<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
</interface>
</node>)xml";

// The panel's side: a watcher that records registrations, and a host that reads and clicks the item.
class FakePanel {
 public:
  explicit FakePanel(const fakes::PrivateBus& bus) : connection_(bus.connect()) {
    info_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          const gchar* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          static_cast<FakePanel*>(self)->registered = service;
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
           gpointer) -> GVariant* { return g_variant_new_boolean(TRUE); },
        nullptr,
        {}};
    registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", info_->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    fakes::own_name(connection_, "org.kde.StatusNotifierWatcher");
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_, nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
           gpointer self) { static_cast<FakePanel*>(self)->signals.push_back(signal); },
        this, nullptr);
  }
  ~FakePanel() {
    g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_node_info_unref(info_);
    // Closed, not just dropped: the bus then tells the item that the watcher is gone.
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  GVariant* item_property(const char* name) {
    GVariant* reply = call(connection_, registered.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  std::string tooltip() {
    GVariant* tip = item_property("ToolTip");
    if (!tip) return "<none>";
    const gchar* title = nullptr;
    g_variant_get(tip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
    std::string out = title;
    g_variant_unref(tip);
    return out;
  }

  struct MenuRow {
    std::string type, label;
    bool enabled;
  };
  std::vector<MenuRow> menu() {
    std::vector<MenuRow> rows;
    GVariant* reply = call(connection_, registered.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return rows;
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      GVariant* props = g_variant_get_child_value(child, 1);
      MenuRow row{"standard", "", true};
      const gchar* text = nullptr;
      gboolean flag = TRUE;
      if (g_variant_lookup(props, "type", "&s", &text)) row.type = text;
      if (g_variant_lookup(props, "label", "&s", &text)) row.label = text;
      if (g_variant_lookup(props, "enabled", "b", &flag)) row.enabled = flag;
      rows.push_back(row);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return rows;
  }

  void click(int id) {
    GVariant* r = call(connection_, registered.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
  }

  void activate() {
    GVariant* r = call(connection_, registered.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                       "Activate", g_variant_new("(ii)", 0, 0));
    if (r) g_variant_unref(r);
  }

  bool saw(const std::string& signal) const {
    return std::find(signals.begin(), signals.end(), signal) != signals.end();
  }

  std::string registered;
  std::vector<std::string> signals;

 private:
  GDBusConnection* connection_;
  GDBusNodeInfo* info_;
  guint registration_ = 0;
  guint subscription_ = 0;
};

struct SniFixture {
  fakes::OwnMainContext context;
  fakes::PrivateBus bus;
  GDBusConnection* connection = bus.connect();
  fakes::EngineFixture engine;
  std::shared_ptr<fakes::FakeAppHandle> app = std::make_shared<fakes::FakeAppHandle>();
  std::shared_ptr<fakes::FakeWindow> window = std::make_shared<fakes::FakeWindow>();
  int quits = 0;

  SniFixture() { app->windows["main"] = window; }
  ~SniFixture() { g_object_unref(connection); }

  void create_tray() {
    create({make_sni_backend(connection), Shell{app, [this] { ++quits; }}, fakes::kTinyPng, std::nullopt},
           *engine.engine);
  }
  std::shared_ptr<TrayState> tray() const { return app->state().get<TrayState>(); }
};

TEST(SniTray, APanelThatStartsLaterOrRestartsGetsTheTray) {
  SniFixture f;
  CaptureLog log;
  f.create_tray();
  auto records = log.find("tray not created");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "velmora_desktop_lib::shell");
  EXPECT_EQ(CaptureLog::field(records[0], "error"), "no StatusNotifierWatcher on the session bus");
  // Kept, so that it follows the tracker while no panel shows it.
  ASSERT_TRUE(f.tray());
  f.tray()->refresh(core::TrackerSnapshot{core::TrackerStatus::UpdateRequired});
  EXPECT_TRUE(log.find("tray: tooltip not updated").empty());

  auto panel = std::make_unique<FakePanel>(f.bus);
  ASSERT_TRUE(pump_until([&] { return !panel->registered.empty(); }));
  EXPECT_EQ(panel->tooltip(), "Velmora – Update required");
  ASSERT_TRUE(pump_until([&] { return !log.find("tray created").empty(); }));
  EXPECT_EQ(log.find("tray created")[0].target, "velmora_desktop_lib::shell");

  // The panel restarts: its new watcher gets the same item again.
  const std::string item = panel->registered;
  panel.reset();
  ASSERT_TRUE(pump_until([&] { return !log.find("tray: panel gone; waiting for it to come back").empty(); }));
  panel = std::make_unique<FakePanel>(f.bus);
  ASSERT_TRUE(pump_until([&] { return !panel->registered.empty(); }));
  EXPECT_EQ(panel->registered, item);
  EXPECT_EQ(panel->menu().size(), 10u);
  ASSERT_TRUE(pump_until([&] { return !log.find("tray: registered with the panel again").empty(); }));
  EXPECT_EQ(log.find("tray created").size(), 1u);
  EXPECT_EQ(log.find("tray not created").size(), 1u);
}

TEST(SniTray, PanelReadsClicksAndActivates) {
  SniFixture f;
  FakePanel panel(f.bus);
  CaptureLog log;
  f.create_tray();
  ASSERT_TRUE(f.tray());
  ASSERT_TRUE(pump_until([&] { return !panel.registered.empty(); }));
  EXPECT_EQ(panel.registered.rfind("org.kde.StatusNotifierItem-", 0), 0u);
  // Shown at once: creation and registration are silent.
  EXPECT_TRUE(log.records().empty());

  EXPECT_EQ(panel.tooltip(), "Velmora \u2013 Not tracking");
  GVariant* pixmaps = panel.item_property("IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  gsize n = 0;
  auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  // The stopped icon is grey, in ARGB order.
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + n), (std::vector<std::uint8_t>{255, 105, 105, 105, 128, 158, 158, 158}));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);

  auto rows = panel.menu();
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0].label, "Show Velmora");
  EXPECT_EQ(rows[1].type, "separator");
  EXPECT_EQ(rows[2].label, "Start tracking");
  EXPECT_TRUE(rows[2].enabled);
  EXPECT_EQ(rows[3].label, "Change task\u2026");

  // A state change reaches the panel: new tooltip, the start entry disabled.
  f.tray()->refresh(core::TrackerSnapshot{core::TrackerStatus::UpdateRequired});
  ASSERT_TRUE(pump_until([&] { return panel.saw("LayoutUpdated") && panel.saw("NewToolTip"); }));
  EXPECT_FALSE(panel.saw("NewIcon"));
  EXPECT_EQ(panel.tooltip(), "Velmora \u2013 Update required");
  rows = panel.menu();
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_FALSE(rows[2].enabled);

  panel.click(3);  // disabled: nothing
  EXPECT_TRUE(f.app->emitted.empty());
  panel.click(4);  // "Change task…" shows the window and tells the page
  ASSERT_EQ(f.app->emitted.size(), 1u);
  EXPECT_EQ(f.app->emitted[0].event, "velmora://tray-action");
  EXPECT_EQ(f.app->emitted[0].payload, R"({"action":"change-task"})");
  EXPECT_EQ(f.window->calls.front(), "show");
  panel.click(10);
  EXPECT_EQ(f.quits, 1);

  f.window->calls.clear();
  panel.activate();
  EXPECT_EQ(f.window->calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
}

}  // namespace
}  // namespace velmora::shell::tray
