#pragma once
// A real application window over a test page: pages come from
// tests/framework/pages, calls land in a recording handler whose answers a
// test can script, and the test runs the GLib main loop until what it waits for.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "framework/application.h"
#include "util/json.h"

namespace velmora::framework::testing {

inline std::string read_page(std::string_view name) {
  std::ifstream in(std::string(VELMORA_TEST_PAGES) + "/" + std::string(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Call {
  std::string name;
  util::json args;
  Caller caller;
};

class Harness {
 public:
  using Behaviour = std::function<void(const Call&, Responder&)>;

  // `port` replaces {{PORT}} in the pages.
  explicit Harness(const std::string& page, int port = 0, PermissionCheck permit = {}) : port_(port) {
    AppConfig config;
    config.window.url = "velmora://localhost/" + page;
    config.assets = [this](std::string_view path) { return serve(path); };
    config.invoke = [this](std::string name, std::string args, Caller caller, Responder reply) {
      Call call{std::move(name), util::json::parse(args), std::move(caller)};
      Behaviour behaviour;
      {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        if (auto it = behaviours_.find(call.name); it != behaviours_.end()) behaviour = it->second;
      }
      if (behaviour) {
        behaviour(call, reply);
      } else {
        reply({true, "null"});
      }
    };
    config.permit = std::move(permit);
    auto created = create_application(std::move(config));
    if (!created) throw std::runtime_error(created.error().text);
    app = *created;
  }

  void on(const std::string& name, Behaviour behaviour) {
    std::lock_guard lock(mutex_);
    behaviours_[name] = std::move(behaviour);
  }

  std::vector<Call> calls(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<Call> found;
    for (const auto& c : calls_) {
      if (c.name == name) found.push_back(c);
    }
    return found;
  }

  // Runs the main loop until `done` holds; false after the (generous) bound.
  static bool pump_until(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Wakes the loop now and then so that the bound is seen even when nothing happens.
    guint tick = g_timeout_add(100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = true;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ok = false;
        break;
      }
      g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return ok;
  }

  // The first call of that name, waiting for it.
  Call wait_call(const std::string& name, std::size_t count = 1) {
    EXPECT_TRUE(pump_until([&] { return calls(name).size() >= count; })) << "no call " << name;
    auto found = calls(name);
    if (found.size() < count) return Call{name, nullptr, {}};
    return found[count - 1];
  }

  std::shared_ptr<Application> app;

 private:
  AssetResponse serve(std::string_view path) {
    auto name = path.substr(path.rfind('/') + 1);
    auto body = read_page(name);
    if (body.empty()) return {404, "text/plain", {}, "not found"};
    for (auto at = body.find("{{PORT}}"); at != std::string::npos; at = body.find("{{PORT}}")) {
      body.replace(at, 8, std::to_string(port_));
    }
    const bool script = name.ends_with(".js");
    return {200, script ? "text/javascript" : "text/html; charset=utf-8", {}, body};
  }

  int port_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::map<std::string, Behaviour> behaviours_;
};

}  // namespace velmora::framework::testing
