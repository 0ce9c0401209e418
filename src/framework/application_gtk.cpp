#include "framework/application.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <thread>

#include "diag/log.h"
#include "framework/window_gtk.h"

namespace velmora::framework {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::framework";

// Tasks posted to the main loop; they become no-ops once the application is gone.
struct Posted {
  std::weak_ptr<void> alive;
  std::function<void()> task;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  if (auto alive = posted->alive.lock()) posted->task();
  return G_SOURCE_REMOVE;
}

class GtkApplication final : public Application, public std::enable_shared_from_this<GtkApplication> {
 public:
  explicit GtkApplication(AppConfig config) : config_(std::move(config)), main_thread_(std::this_thread::get_id()) {}

  ~GtkApplication() override {
    for (guint id : signal_sources_) g_source_remove(id);
    window_.reset();
    if (loop_) g_main_loop_unref(loop_);
  }

  void start() {
    std::weak_ptr<GtkApplication> weak = shared_from_this();
    gtk::WebViewOptions view{config_.window.label, config_.assets, config_.invoke, config_.permit,
                             config_.automation, [weak](std::function<void()> task) -> Status {
                               if (auto self = weak.lock()) return self->post_to_main(std::move(task));
                               return util::Err{std::string("the application has ended")};
                             },
                             // An automation session ends by closing its view.
                             [weak] {
                               if (auto self = weak.lock()) self->request_exit(std::nullopt);
                             }};
    window_ = std::make_shared<gtk::MainWindow>(config_.window, std::move(view), [weak] {
      if (auto self = weak.lock()) self->request_exit(std::nullopt);
    });
    loop_ = g_main_loop_new(nullptr, FALSE);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      signal_sources_.push_back(g_unix_signal_add(signal, on_signal, this));
    }
  }

  std::shared_ptr<Window> window(std::string_view label) override {
    if (window_ && label == config_.window.label) return window_;
    return nullptr;
  }

  Status emit_to(std::string_view label, std::string_view event, const std::string& payload) override {
    if (label != config_.window.label) return {};
    return post_to_main([this, event = std::string(event), payload] { window_->web_view().emit(event, payload); });
  }

  Status post_to_main(std::function<void()> task) override {
    if (ended_.load()) return util::Err{std::string("the run loop has ended")};
    auto* posted = new Posted{alive_, std::move(task)};
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted, [](gpointer p) { delete static_cast<Posted*>(p); });
    return {};
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  bool request_exit(std::optional<int> code) override {
    // Always through the loop: a run handler asking from inside its own event is not re-entered.
    return post_to_main([this, code] { handle_exit_request(code); }).ok();
  }

  bool restart() override {
    restart_ = true;
    return request_exit(kRestartExitCode);
  }

  int run() override {
    g_main_loop_run(loop_);
    ended_ = true;
    RunEvent exit{RunEventKind::Exit};
    if (config_.on_run) config_.on_run(shared_from_this(), exit);
    if (exit_code_ == kRestartExitCode && restart_) return respawn();
    return exit_code_;
  }

 private:
  static gboolean on_signal(gpointer data) {
    static_cast<GtkApplication*>(data)->request_exit(std::nullopt);
    return G_SOURCE_CONTINUE;
  }

  void handle_exit_request(std::optional<int> code) {
    if (!g_main_loop_is_running(loop_)) return;
    RunEvent event{RunEventKind::ExitRequested, code};
    if (config_.on_run) config_.on_run(shared_from_this(), event);
    if (event.exit_prevented) return;
    exit_code_ = code.value_or(0);
    g_main_loop_quit(loop_);
  }

  int respawn() {
    if (config_.before_restart) config_.before_restart();
    std::vector<gchar*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(self.data());
    for (std::size_t i = 1; i < config_.args.size(); ++i) argv.push_back(config_.args[i].data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
      diag::warn(kTarget, "the restart could not start the program", {{"error", error->message}});
      g_error_free(error);
      return 1;
    }
    return 0;
  }

  AppConfig config_;
  std::thread::id main_thread_;
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
  std::shared_ptr<gtk::MainWindow> window_;
  GMainLoop* loop_ = nullptr;
  std::vector<guint> signal_sources_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> restart_{false};
  int exit_code_ = 0;
};

}  // namespace

util::Result<std::shared_ptr<Application>, std::string> create_application(AppConfig config) {
  // WebKit's memory pressure monitor reads /proc/meminfo every 1 to 5 s for
  // the life of the process: an idle tray agent must not. Set before GTK
  // and WebKit start threads of their own.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return util::Err{std::string("no display to show the window on")};
  auto app = std::make_shared<GtkApplication>(std::move(config));
  app->start();
  return std::shared_ptr<Application>(app);
}

}  // namespace velmora::framework
