/*
 * Tests `EventListeners`, which answers a window's page for the `plugin:event` commands `listen`,
 * `unlisten`, `emit` and `emit_to`. It hands each delivery to its sink as JSON text with a
 * `handler` and a `message` holding the event name, listener id and payload. Listeners are kept
 * per event name, and ids only grow. `top_document_changed` drops every listener but keeps the id
 * counter. Calls that are missing a field, or give it the wrong type, are refused with a message
 * naming that field.
 */
#include "framework/event_listeners.h"

#include <gtest/gtest.h>

#include "util/json.h"

namespace velmora::framework {
namespace {

using util::json;

// Collects each delivered envelope, parsed as JSON, so tests can compare structure rather than
// text.
struct Page {
  std::vector<json> delivered;
  // The sink captures `this`, so a `Page` must stay where it was built; a copy would deliver into
  // the original's vector.
  EventListeners listeners{"main", [this](const std::string& text) { delivered.push_back(json::parse(text)); }};

  // Registers for any target and returns the listener id that the reply carries.
  std::int64_t listen(std::string_view event, int handler) {
    auto reply = listeners.answer("plugin:event|listen",
                                  json{{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}}.dump());
    EXPECT_TRUE(reply.ok) << reply.json;
    return json::parse(reply.json).get<std::int64_t>();
  }
};

TEST(EventListeners, EventsReachEachListenerOfTheirNameUntilItUnlistens) {
  Page page;
  auto first = page.listen("velmora://queue", 1);
  page.listen("velmora://other", 2);
  auto second = page.listen("velmora://queue", 3);
  EXPECT_LT(first, second);

  page.listeners.emit("velmora://queue", R"({"pending":2})");
  ASSERT_EQ(page.delivered.size(), 2u);
  // The envelope's `id` is the listener's own id, and the payload arrives as JSON, not as a
  // string.
  EXPECT_EQ(page.delivered[0], json::parse(R"({"handler":1,"message":{"event":"velmora://queue","id":)" +
                                           std::to_string(first) + R"(,"payload":{"pending":2}}})"));
  EXPECT_EQ(page.delivered[1]["handler"], 3);

  // An unlisten names the event too: the id alone under another name removes nothing.
  EXPECT_TRUE(page.listeners.answer("plugin:event|unlisten", json{{"event", "velmora://other"}, {"eventId", first}}.dump()).ok);
  auto reply = page.listeners.answer("plugin:event|unlisten", json{{"event", "velmora://queue"}, {"eventId", first}}.dump());
  EXPECT_TRUE(reply.ok);
  // A successful unlisten answers with JSON null.
  EXPECT_EQ(reply.json, "null");
  page.delivered.clear();
  page.listeners.emit("velmora://queue", "null");
  ASSERT_EQ(page.delivered.size(), 1u);
  EXPECT_EQ(page.delivered[0]["handler"], 3);

  // A new document's listeners start afresh, under ids the old page never had.
  page.listeners.top_document_changed();
  page.delivered.clear();
  page.listeners.emit("velmora://queue", "null");
  EXPECT_TRUE(page.delivered.empty());
  // The counter survives the reset, so the new listener's id exceeds every id of the old page.
  EXPECT_GT(page.listen("velmora://queue", 1), second);
}

// A string target or an `AnyLabel` target must name this window's label "main", while `Any`
// matches every window. An event nobody listens to reaches no one, yet every call still answers ok
// with null.
TEST(EventListeners, ThePagesEmitsReachTheListenersOfThisWindow) {
  struct Case {
    std::string cmd, args;
    bool delivered;
  };
  const Case cases[] = {
      {"plugin:event|emit", R"({"event":"velmora://x","payload":{"zeta":1,"alpha":[2]}})", true},
      {"plugin:event|emit_to", R"({"target":"main","event":"velmora://x","payload":{"zeta":1,"alpha":[2]}})", true},
      {"plugin:event|emit_to", R"({"target":{"kind":"AnyLabel","label":"main"},"event":"velmora://x","payload":{"zeta":1,"alpha":[2]}})", true},
      {"plugin:event|emit_to", R"({"target":{"kind":"Any"},"event":"velmora://x","payload":{"zeta":1,"alpha":[2]}})", true},
      {"plugin:event|emit_to", R"({"target":"other","event":"velmora://x","payload":1})", false},
      {"plugin:event|emit_to", R"({"target":{"kind":"AnyLabel","label":"other"},"event":"velmora://x"})", false},
      {"plugin:event|emit", R"({"event":"velmora://y","payload":1})", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    // A fresh instance for each case, so its first listener gets id 1, as the expected envelope
    // below assumes.
    EventListeners listeners("main", [&](const std::string& text) { texts.push_back(text); });
    listeners.answer("plugin:event|listen", R"({"event":"velmora://x","handler":4})");
    auto reply = listeners.answer(c.cmd, c.args);
    EXPECT_TRUE(reply.ok) << c.args;
    EXPECT_EQ(reply.json, "null");
    ASSERT_EQ(texts.size(), c.delivered ? 1u : 0u) << c.args;
    // The page's own key order, in the envelope a core event has.
    if (c.delivered) EXPECT_EQ(texts[0], R"({"handler":4,"message":{"event":"velmora://x","id":1,"payload":{"zeta":1,"alpha":[2]}}})");
  }
  std::vector<std::string> texts;
  EventListeners listeners("main", [&](const std::string& text) { texts.push_back(text); });
  listeners.answer("plugin:event|listen", R"({"event":"velmora://x","handler":4})");
  // An emit without a payload delivers a null payload.
  EXPECT_TRUE(listeners.answer("plugin:event|emit", R"({"event":"velmora://x"})").ok);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(json::parse(texts[0])["message"]["payload"], nullptr);
}

// A field of the wrong type counts as missing, and arguments that are not an object fail on the
// first field required. The refusal is a JSON string.
TEST(EventListeners, CallsWithoutWhatTheyNeedAreRefusedByName) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"handler":1})", "`event` is required"},
      {R"({"event":7,"handler":1})", "`event` is required"},
      {R"({"event":"velmora://x"})", "`handler` is required"},
      {R"({"event":"velmora://x","handler":"1"})", "`handler` is required"},
      {R"([1,2])", "`event` is required"},
      {R"("junk")", "`event` is required"},
  };
  for (const auto& [args, message] : cases) {
    Page page;
    auto reply = page.listeners.answer("plugin:event|listen", args);
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_EQ(json::parse(reply.json), message) << args;
  }
  const std::tuple<std::string, std::string, std::string> others[] = {
      {"plugin:event|unlisten", R"({"event":"velmora://x"})", "`eventId` is required"},
      {"plugin:event|emit", R"({"payload":1})", "`event` is required"},
      {"plugin:event|emit_to", R"({"event":"velmora://x"})", "`target` is required"},
      {"plugin:event|emit_to", R"({"event":"velmora://x","target":3})", "`target` is required"},
  };
  Page page;
  for (const auto& [cmd, args, message] : others) {
    auto reply = page.listeners.answer(cmd, args);
    EXPECT_FALSE(reply.ok) << cmd << " " << args;
    EXPECT_EQ(json::parse(reply.json), message) << cmd << " " << args;
  }
  // None of the refused calls registered anything, so nothing is delivered.
  page.listeners.emit("velmora://x", "null");
  EXPECT_TRUE(page.delivered.empty());
}

}  // namespace
}  // namespace velmora::framework
