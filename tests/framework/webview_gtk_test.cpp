#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "harness/capture_log.h"
#include "harness/http_server.h"
#include "framework/harness_gtk.h"
#include "util/json.h"

namespace velmora::framework::testing {
namespace {

using util::json;

TEST(WebViewBridge, CallsRoundTripWithTheirKeyOrderAndTheirRefusals) {
  // Outside automation no inspector port may open, whatever the environment says.
  ::setenv("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9", 1);
  std::vector<std::pair<std::string, Caller>> asked;
  Harness h("roundtrip.html", 0, [&](std::string_view name, const Caller& caller) -> std::optional<std::string> {
    asked.emplace_back(std::string(name), caller);
    return "\"plugin:event|listen not allowed\"";
  });
  h.on("echo", [](const Call&, Responder& reply) { reply({true, R"({"zeta":1,"alpha":{"b":2,"a":1}})"}); });
  h.on("refuse", [](const Call&, Responder& reply) {
    reply({false, R"({"code":"NOT_FOUND","message":"capture not in the queue"})"});
  });
  h.on("dropped", [](const Call&, Responder&) {});  // the responder goes away unanswered

  auto report = h.wait_call("report").args;
  EXPECT_EQ(report["desktop"], true);
  EXPECT_EQ(report["mock"], "undefined");
  EXPECT_EQ(report["echo"], R"({"zeta":1,"alpha":{"b":2,"a":1}})");
  EXPECT_EQ(report["refused"], json::parse(R"({"code":"NOT_FOUND","message":"capture not in the queue"})"));
  EXPECT_EQ(report["listenRefused"], "plugin:event|listen not allowed");
  EXPECT_EQ(report["dropped"], "the call was dropped without an answer");

  auto echo = h.calls("echo").at(0);
  EXPECT_EQ(echo.args.dump(), json::parse(R"({"zeta":1,"alpha":{"b":2,"a":1}})").dump());
  EXPECT_EQ(echo.caller.window_label, "main");
  EXPECT_EQ(echo.caller.origin, "velmora://localhost");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, "plugin:event|listen");
  EXPECT_EQ(asked[0].second.origin, "velmora://localhost");
  EXPECT_TRUE(h.calls("plugin:event|listen").empty()) << "the event component is the framework's own";
  EXPECT_EQ(::getenv("WEBKIT_INSPECTOR_SERVER"), nullptr);
}

TEST(WebViewBridge, EventsReachListenersUntilTheyUnlisten) {
  Harness h("events.html");
  auto ping_id = h.wait_call("listening").args["pingId"];
  // Emitted from another thread, as the core does.
  std::thread([&] { EXPECT_TRUE(h.app->emit_to("main", "velmora://ping", R"({"n":1})")); }).join();
  auto got = h.wait_call("got").args;
  EXPECT_EQ(got["event"], "velmora://ping");
  EXPECT_EQ(got["id"], ping_id);
  EXPECT_EQ(got["payload"], json::parse(R"({"n":1})"));

  ASSERT_TRUE(h.app->emit_to("main", "velmora://stop", "null"));
  h.wait_call("stopped");
  ASSERT_TRUE(h.app->emit_to("main", "velmora://ping", R"({"n":2})"));
  ASSERT_TRUE(h.app->emit_to("main", "velmora://sync", R"("after")"));
  // Events are delivered in order: once the later one is in, the ping would have been too.
  EXPECT_EQ(h.wait_call("synced").args["value"], "after");
  EXPECT_EQ(h.calls("got").size(), 1u);
}

TEST(WebViewBridge, PagesOfAnotherOriginGetNoBridge) {
  fakes::TestHttpServer server;
  server.on([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/frame.html") {
      res.set_content("<!doctype html><script src='/probe.js'></script>", "text/html");
    } else if (req.path == "/probe.js") {
      res.set_content(read_page("probe.js"), "text/javascript");
    } else {
      res.set_content("<!doctype html><p>elsewhere", "text/html");
    }
  });
  fakes::CaptureLog log;
  auto refusals = [&] { return log.find("navigation away from the app refused").size(); };
  Harness h("foreign.html", server.port());
  EXPECT_EQ(h.wait_call("popup").args["isNull"], true);
  // The frame of another origin is never loaded; the sandboxed one runs the probe.
  ASSERT_TRUE(Harness::pump_until([&] { return refusals() >= 1; }));
  auto frame = h.wait_call("frame-report");
  EXPECT_EQ(frame.args["origin"], "null");
  EXPECT_EQ(frame.args["data"], json::parse(R"({"ipc":"undefined","desktop":"undefined","handler":"undefined",
                                              "top":"blocked"})"));
  h.wait_call("listening");

  ASSERT_TRUE(h.app->emit_to("main", "velmora://leave", "null"));
  ASSERT_TRUE(Harness::pump_until([&] { return refusals() >= 2; }));
  ASSERT_TRUE(h.app->emit_to("main", "velmora://sync", R"("still here")"));
  EXPECT_EQ(h.wait_call("synced").args["value"], "still here");

  EXPECT_TRUE(h.calls("stolen").empty());
  EXPECT_EQ(h.calls("frame-report").size(), 1u);
  for (const auto& seen : server.seen()) {
    EXPECT_NE(seen.path, "/popup.html");
    EXPECT_NE(seen.path, "/frame.html");
    EXPECT_NE(seen.path, "/away.html");
  }
}

TEST(WebViewBridge, TwoHundredConcurrentCallsAreEachAnsweredOnce) {
  Harness h("concurrent.html");
  std::vector<std::thread> answering;
  std::mutex mutex;
  h.on("count", [&](const Call& call, Responder& reply) {
    std::lock_guard lock(mutex);
    // Answered off the main thread, twice: the second answer must go nowhere.
    answering.emplace_back([reply, i = call.args["i"]] {
      reply({true, json{{"i", i}}.dump()});
      reply({true, R"({"i":-1})"});
    });
  });
  EXPECT_EQ(h.wait_call("report").args["matched"], 200);
  EXPECT_EQ(h.calls("count").size(), 200u);
  std::lock_guard lock(mutex);
  for (auto& t : answering) t.join();
}

TEST(WebViewBridge, ASlowBodyDoesNotStallTheMainLoop) {
  Harness h("slow.html");
  Responder slow;
  h.on("slow", [&](const Call&, Responder& reply) { slow = reply; });
  h.wait_call("fast-done");
  ASSERT_TRUE(slow);
  std::thread([slow] { slow({true, R"({"late":true})"}); }).join();
  EXPECT_EQ(h.wait_call("report").args["slow"], json::parse(R"({"late":true})"));
}

}  // namespace
}  // namespace velmora::framework::testing
