#include "framework/application.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "diag/log.h"
#include "framework/run_loop.h"
#include "framework/window_gtk.h"

namespace velmora::framework {
namespace {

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

class GtkApplication final : public RunLoopApplication {
 public:
  explicit GtkApplication(AppConfig config)
      : RunLoopApplication(std::move(config)), main_thread_(std::this_thread::get_id()) {}

  ~GtkApplication() override {
    for (guint id : signal_sources_) g_source_remove(id);
    window_.reset();
    if (loop_) g_main_loop_unref(loop_);
  }

  void start() {
    std::weak_ptr<GtkApplication> weak = std::static_pointer_cast<GtkApplication>(shared_from_this());
    gtk::WebViewOptions view{config_.window.label, config_.assets, config_.invoke, config_.permit,
                             config_.automation, [weak](std::function<void()> task) -> Status {
                               if (auto self = weak.lock()) return self->post_to_main(std::move(task));
                               return util::Err{std::string("the application has ended")};
                             },
                             // An automation session ends by closing its view.
                             [weak] {
                               if (auto self = weak.lock()) self->request_exit(std::nullopt);
                             }};
    view.full_context_menu = config_.browser_tools;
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

  int run() override {
    if (!stopping()) g_main_loop_run(loop_);
    ended_ = true;
    exit_event();
    return outcome();
  }

 private:
  static gboolean on_signal(gpointer data) {
    static_cast<GtkApplication*>(data)->request_exit(std::nullopt);
    return G_SOURCE_CONTINUE;
  }

  void stop_loop() override { g_main_loop_quit(loop_); }

  util::Result<void, diag::Field> start_again(std::vector<std::string> args) override {
    std::vector<gchar*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(self.data());
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
      diag::Field field{"error", error->message};
      g_error_free(error);
      return util::Err{std::move(field)};
    }
    return {};
  }

  std::thread::id main_thread_;
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
  std::shared_ptr<gtk::MainWindow> window_;
  GMainLoop* loop_ = nullptr;
  std::vector<guint> signal_sources_;
  std::atomic<bool> ended_{false};
};

}  // namespace

util::Result<std::shared_ptr<Application>, StartError> create_application(AppConfig config) {
  // WebKit's memory pressure monitor reads /proc/meminfo every 1 to 5 s for
  // the life of the process: an idle tray agent must not. Set before GTK
  // and WebKit start threads of their own.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  // The page is a small window of text and thumbnails: painting it on the
  // CPU is cheap, while GPU painting keeps tile and glyph textures per new
  // list entry, and without a GPU (software GL) they are the web process's
  // own memory: tens of MiB over the first captures. "0" keeps GPU painting.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return util::Err{StartError{"no display to show the window on"}};
  auto app = std::make_shared<GtkApplication>(std::move(config));
  app->start();
  return std::shared_ptr<Application>(app);
}

}  // namespace velmora::framework
