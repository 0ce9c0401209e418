#include "program/program.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "build_config.h"
#include "commands/acl.h"
#include "commands/dispatcher.h"
#include "commands/frame.h"
#include "diag/log.h"
#include "diag/setup.h"
#include "framework/application.h"
#include "framework/assets.h"
#include "framework/updater.h"
#include "framework/updater_install.h"
#include "program/context_thread.h"
#include "program/options.h"
#include "program/platform.h"
#include "program/second_instance.h"
#include "program/setup.h"
#include "program/update_overrides.h"
#include "shell/quit.h"
#include "shell/run_events.h"
#include "shell/updater.h"
#include "util/blocking_pool.h"
#include "util/json.h"

namespace velmora::program {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib";

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  // Not exit(): static destructors would race the background tasks.
  std::_Exit(code);
}

// Building failed: logging may not run yet, so it starts without a folder.
// Without a window there is no page to say why: when the window is what
// failed, the user is told in the system's own box, after the record is written.
struct WindowFailure {
  std::string_view product;
  bool runtime_missing;
};
[[noreturn]] void fail_to_start(const std::string& error, std::string_view version,
                                std::optional<WindowFailure> window = std::nullopt) {
  diag::init_logging(std::nullopt, std::string(version), false);
  diag::error(kTarget, "the app could not start", {{"error", error}});
  if (window) tell_window_failed(window->product, window->runtime_missing);
  end_process(1);
}

framework::WindowConfig window_config(const app::config::Config& config) {
  framework::WindowConfig out;
  if (const auto* w = app::config::window(config, "main")) {
    out.label = std::string(w->label);
    out.title = std::string(w->title);
    out.width = w->width;
    out.height = w->height;
    out.min_width = w->min_width;
    out.min_height = w->min_height;
    out.center = w->center;
    out.resizable = w->resizable;
    out.visible = w->visible;
    out.url = std::string(framework::kAppOrigin) + "/" + std::string(w->url);
  }
  return out;
}

framework::AssetSource asset_source(const app::config::Context& context) {
  return [table = context.assets, policy = std::string(context.config->content_security_policy)](std::string_view path) {
    auto r = framework::assets::resolve(*table, path, policy);
    return framework::AssetResponse{r.status, std::move(r.content_type), std::move(r.headers), std::move(r.body)};
  };
}

std::optional<std::string> permit(std::string_view name, const framework::Caller& caller) {
  if (commands::acl::allowed(name, caller)) return std::nullopt;
  return commands::framework_rejection(commands::acl::refusal_text(name)).json;
}

// The command handler is given to the application before the dispatcher,
// which needs the application, exists; calls reach it once it does.
class LateDispatcher {
 public:
  void set(std::shared_ptr<commands::Dispatcher> dispatcher) {
    std::lock_guard lock(mutex_);
    dispatcher_ = std::move(dispatcher);
  }
  std::shared_ptr<commands::Dispatcher> get() {
    std::lock_guard lock(mutex_);
    return dispatcher_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<commands::Dispatcher> dispatcher_;
};

std::shared_ptr<shell::updater::Service> update_service(const std::shared_ptr<framework::AppHandle>& app,
                                                        std::shared_ptr<diag::HttpClient> http, std::string version) {
  std::weak_ptr<framework::AppHandle> weak = app;
  // The installer may not start (a declined elevation prompt): the agent then
  // runs on as it was, tray and quitting flag included.
  auto before_install = [weak] {
    if (auto app = weak.lock()) shell::prepare_before_install(*app);
  };
  // A restart puts the new program in this process's place: its final exit.
  auto before_restart = [weak] {
    if (auto app = weak.lock()) shell::prepare_exit(*app);
  };
  auto overrides = update_overrides(VELMORA_CHANNEL, [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  });
  auto settings = framework::updater::compiled_settings();
  if (overrides.feed) settings.endpoints = {*overrides.feed};
  if (overrides.pubkey) settings.pubkey = *overrides.pubkey;
  if (overrides.ca_file) {
    // Its own client: the other requests keep the system's trust anchors.
    diag::HttpClientOptions options;
    options.user_agent = diag::user_agent(version);
    options.ca_file = *overrides.ca_file;
    if (auto own = diag::make_http_client(options)) {
      http = std::shared_ptr<diag::HttpClient>(std::move(own).value());
    } else {
      diag::warn(kTarget, "the update client could not be built", {{"error", own.error()}});
    }
  }
  shell::updater::Host host;
  host.app = app;
  host.is_nsis_build = [] { return false; };
  host.builder = [http, version, before_install, settings] {
    return framework::updater::Builder(settings, framework::updater::platform_environment(http, version, before_install));
  };
  host.default_feed = settings.endpoints.front();
  host.restart = framework::updater::restart_after_install(app, before_restart);
  return std::make_shared<shell::updater::Service>(std::move(host));
}

}  // namespace

app::config::Context compiled_context() { return app::config::generated_context(framework::assets::embedded()); }

void run(framework::single_instance::Launch self, ContextFactory make_context) {
  auto context = join_context_thread(make_context);
  if (!context) {
    if (context.error().no_thread) {
      std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", context.error().detail.c_str());
    } else {
      std::fprintf(stderr, "failed to create the generated framework context: %s\n", context.error().detail.c_str());
    }
    end_process(101);
  }
  const auto& config = *context->config;
  const std::string version(config.version);

  // First, so that a second start hands over before anything else is
  // touched, whatever its options: the running program weighs them.
  auto relay = std::make_shared<SecondInstanceRelay>();
  auto instance = framework::single_instance::start(
      config.identifier, self, [relay](framework::single_instance::Launch launch) { relay->deliver(std::move(launch)); });
  if (instance.handed_over) end_process(0);
  // A second agent would track, upload and hold a tray on the same queue.
  if (instance.unreachable) {
    diag::init_logging(std::nullopt, version, false);
    diag::error(kTarget, "another instance is running but could not be reached", {{"error", instance.error}});
    end_process(1);
  }

  auto automation = framework::automation_requested(self.args, VELMORA_CHANNEL);
  if (!automation) fail_to_start(automation.error(), version);
  auto minute_ms = capture_minute_ms(self.args, VELMORA_CHANNEL);
  if (!minute_ms) fail_to_start(minute_ms.error(), version);

  auto late = std::make_shared<LateDispatcher>();
  framework::AppConfig app_config;
  app_config.identifier = std::string(config.identifier);
  app_config.window = window_config(config);
  app_config.assets = asset_source(*context);
  app_config.invoke = [late](std::string name, std::string args, framework::Caller caller, framework::Responder reply) {
    if (auto dispatcher = late->get()) return dispatcher->invoke(std::move(name), std::move(args), std::move(caller), std::move(reply));
    reply(commands::framework_rejection("the app is still starting"));
  };
  app_config.permit = permit;
  app_config.on_run = [](const std::shared_ptr<framework::AppHandle>& app, framework::RunEvent& event) {
    shell::on_run_event(app, event);
  };
  app_config.automation = *automation;
  app_config.browser_tools = std::string_view(VELMORA_CHANNEL) != "stable";
  app_config.args = self.args;
  // The new program must become the instance, not hand its start to this one.
  app_config.before_restart = [&instance] { instance.guard.reset(); };
  app_config.on_window_lost = [product = config.product_name](const framework::StartError& error) {
    diag::error(kTarget, "the window could not be opened again", {{"error", error.text}});
    tell_window_failed(product, error.no_web_runtime);
  };
  auto created = framework::create_application(std::move(app_config));
  if (!created) {
    fail_to_start(created.error().text, version, WindowFailure{config.product_name, created.error().no_web_runtime});
  }
  std::shared_ptr<framework::Application> app = *created;

  auto wired = setup_app({app, &*context, VELMORA_CHANNEL, *minute_ms});
  if (!wired) fail_to_start(wired.error(), version);
  if (!instance.error.empty()) {
    diag::warn("velmora_desktop_lib::framework", "single instance not available", {{"error", instance.error}});
  }

  commands::Dispatcher::Services services;
  std::weak_ptr<framework::AppHandle> weak = app;
  services.core = [weak] {
    auto app = weak.lock();
    return app ? app->state().get<core::Core>() : nullptr;
  };
  services.app = app;
  services.quit = shell::quit_host(app);
  services.updates = update_service(app, wired->http, version);
  late->set(std::make_shared<commands::Dispatcher>(std::move(services)));
  relay->attach(app);

  const int code = app->run();
  // A quit that let the loop end must finish its preparation before the process does.
  if (shell::QUITTING.load()) shell::QUITTING.wait_prepared();
  end_process(code);
}

}  // namespace velmora::program
