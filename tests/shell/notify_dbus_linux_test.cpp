#include "shell/notify_dbus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "harness/capture_log.h"
#include "harness/private_bus.h"
#include "harness/toast_fixture.h"
#include "shell/tracking_target.h"
#include "util/text.h"

namespace velmora::shell::notify {
namespace {

using fakes::CaptureLog;
using fakes::pump_until;

constexpr char kServerXml[] = R"xml(<node>
<interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
</interface>
</node>)xml";

// A notification server on the private bus; `silent` keeps every Notify call unanswered.
class FakeServer {
 public:
  FakeServer(const fakes::PrivateBus& bus, std::vector<std::string> caps, bool silent = false)
      : connection_(bus.connect()), caps_(std::move(caps)), silent_(silent) {
    info_ = g_dbus_node_info_new_for_xml(kServerXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeServer::on_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                      info_->interfaces[0], &vtable, this, nullptr, nullptr);
    fakes::own_name(connection_, "org.freedesktop.Notifications");
  }
  ~FakeServer() {
    for (auto* held : held_) g_dbus_method_invocation_return_dbus_error(held, "org.example.Gone", "gone");
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_node_info_unref(info_);
    g_object_unref(connection_);
  }

  std::vector<std::pair<std::string, std::string>> received;  // summary, body

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeServer*>(self_ptr);
    if (std::string_view(method) == "GetCapabilities") {
      std::vector<const gchar*> caps;
      for (const auto& c : self->caps_) caps.push_back(c.c_str());
      return g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@as)", g_variant_new_strv(caps.data(), static_cast<gssize>(caps.size()))));
    }
    const gchar *summary = nullptr, *body = nullptr;
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", nullptr, nullptr, nullptr, &summary, &body, nullptr, nullptr,
                  nullptr);
    self->received.emplace_back(summary, body);
    if (self->silent_) {
      self->held_.push_back(invocation);  // never answered while the server lives
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
  }

  GDBusConnection* connection_;
  std::vector<std::string> caps_;
  bool silent_;
  GDBusNodeInfo* info_;
  guint registration_ = 0;
  std::vector<GDBusMethodInvocation*> held_;
};

struct DbusToast {
  fakes::OwnMainContext context;
  fakes::PrivateBus bus;
  GDBusConnection* connection = bus.connect();
  std::optional<fakes::ToastFixture> toast;

  explicit DbusToast(std::optional<std::string> prefs = std::nullopt) {
    toast.emplace(make_dbus_notifier(connection), std::move(prefs));
  }
  ~DbusToast() {
    toast.reset();
    g_object_unref(connection);
  }
};

TEST(DbusNotifier, ServerReceivesTitleAndBody) {
  std::string cjk;
  for (int i = 0; i < 200; ++i) cjk += "\u6f22";
  struct Case {
    std::vector<std::string> caps;
    core::TrackingTarget target;
    std::string body;
  } cases[] = {
      {{"body"}, sample_target("Website", "Landing page"), "Website \u00b7 Landing page"},
      {{"body", "body-markup"}, sample_target("Website", "Landing page"), "Website \u00b7 Landing page"},
      {{"body"}, sample_target("Lab", "R&D <x>"), "Lab \u00b7 R&D <x>"},
      // A server that reads markup gets it escaped, so the task shows as typed.
      {{"body", "body-markup"}, sample_target("Lab", "R&D <x>"), "Lab \u00b7 R&amp;D &lt;x&gt;"},
      {{"body"}, sample_target(cjk, " "), util::truncate_chars(cjk, 120)},
  };
  for (const auto& c : cases) {
    DbusToast t;
    FakeServer server(t.bus, c.caps);
    t.toast->capture(c.target);
    t.toast->capture(c.target);  // the second uses the capabilities already known
    ASSERT_TRUE(pump_until([&] { return server.received.size() == 2; })) << c.body;
    for (const auto& [summary, body] : server.received) {
      EXPECT_EQ(summary, "Screenshot taken");
      EXPECT_EQ(body, c.body);
    }
  }
}

TEST(DbusNotifier, HiddenByPreferenceSendsNothing) {
  DbusToast t(R"({"hideCaptureNotifications": true})");
  FakeServer server(t.bus, {"body"});
  CaptureLog log;
  t.toast->capture(sample_target("Website", "Landing page"));
  // Switched back on, the next capture arrives alone.
  t.toast->set_hidden(false);
  t.toast->capture(sample_target("Website", "Next"));
  ASSERT_TRUE(pump_until([&] { return !server.received.empty(); }));
  ASSERT_EQ(server.received.size(), 1u);
  EXPECT_EQ(server.received[0].second, "Website \u00b7 Next");
}

TEST(DbusNotifier, NoServerIsOneDebugRecord) {
  DbusToast t;
  CaptureLog log;
  t.toast->capture(sample_target("Website", "Landing page"));
  ASSERT_TRUE(pump_until([&] { return !log.find("capture toast not shown").empty(); }));
  auto records = log.find("capture toast not shown");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, diag::Level::Debug);
  EXPECT_NE(CaptureLog::field(records[0], "error"), "");
}

TEST(DbusNotifier, ServerThatNeverAnswersDoesNotDelayTheTick) {
  DbusToast t;
  FakeServer server(t.bus, {"body"}, /*silent=*/true);
  // The first capture returns before this thread has run the loop that carries its calls.
  t.toast->capture(sample_target("Website", "Landing page"));
  ASSERT_TRUE(pump_until([&] { return server.received.size() == 1; }));
  for (std::size_t tick = 2; tick <= 3; ++tick) {
    // Later ticks run on their own thread, as on the blocking pool.
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      t.toast->capture(sample_target("Website", "Landing page"));
      returned = true;
      g_main_context_wakeup(t.context.get());
    });
    const bool both = pump_until([&] { return returned.load() && server.received.size() == tick; });
    worker.join();
    ASSERT_TRUE(both) << "tick " << tick;
  }
}

}  // namespace
}  // namespace velmora::shell::notify
