// Time from process start to the first paint of a page: the application's
// window over its own scheme and bridge, beside a minimal WebKitGTK program
// showing a one-line local page (the floor); and, when the program embeds
// it, the web UI's first drawn screen. Each run is a fresh process.
//
//   velmora_bench_first_paint [runs]
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/application.h"
#include "framework/assets.h"

extern char** environ;

namespace {

// Two animation frames after the script runs, the page has been painted once.
constexpr const char* kPage =
    "<!doctype html><p>Velmora</p><script>requestAnimationFrame(() => requestAnimationFrame(() => "
    "window.__VELMORA_IPC__ ? __VELMORA_IPC__.invoke('painted', {}) : (document.title = 'painted')));</script>";

// Loaded first by the web UI's document: says "painted" once the app has
// drawn its first screen (any routed screen, the loading one included).
constexpr std::string_view kUiProbePath = "/bench-probe.js";
constexpr const char* kUiProbe =
    "new MutationObserver((_, o) => { if (document.querySelector('vl-root > router-outlet ~ *')) { o.disconnect(); "
    "requestAnimationFrame(() => requestAnimationFrame(() => __VELMORA_IPC__.invoke('painted', {}))); } })"
    ".observe(document, {childList: true, subtree: true});";

[[noreturn]] void painted() {
  std::puts("painted");
  std::fflush(stdout);
  std::_Exit(0);
}

int run_app(bool ui) {
  using namespace velmora::framework;
  AppConfig config;
  config.assets = [](std::string_view) { return AssetResponse{200, "text/html", {}, kPage}; };
  if (ui) {
    config.assets = [](std::string_view path) {
      if (path == kUiProbePath) return AssetResponse{200, "text/javascript", {}, kUiProbe};
      auto r = assets::resolve(path);
      if (auto head = r.body.find("<head>"); r.content_type.starts_with("text/html") && head != std::string::npos) {
        r.body.insert(head + 6, "<script src=\"" + std::string(kUiProbePath) + "\"></script>");
      }
      return AssetResponse{r.status, std::move(r.content_type), std::move(r.headers), std::move(r.body)};
    };
  }
  config.invoke = [](std::string name, std::string, Caller, Responder) {
    if (name == "painted") painted();
  };
  auto app = create_application(std::move(config));
  if (!app) return 2;
  return (*app)->run();
}

int run_floor() {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 460, 650);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                     const char* title = webkit_web_view_get_title(v);
                     if (title && std::strcmp(title, "painted") == 0) painted();
                   }),
                   nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "file:///");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// Milliseconds from spawning `mode` to its "painted" line.
double time_child(const char* mode) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string self = "/proc/self/exe";
  std::string flag = "--child";
  std::string which = mode;
  char* argv[] = {self.data(), flag.data(), which.data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char buffer[64];
  ssize_t n = read(out[0], buffer, sizeof buffer);
  const auto end = std::chrono::steady_clock::now();
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n <= 0) return -1;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
    if (std::strcmp(argv[2], "floor") == 0) return run_floor();
    return run_app(std::strcmp(argv[2], "ui") == 0);
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const bool with_ui = !velmora::framework::assets::embedded().assets.empty();
  std::vector<double> app, floor, ui;
  (void)time_child("floor");  // warms the disk cache for all
  for (int i = 0; i < runs; ++i) {
    floor.push_back(time_child("floor"));
    app.push_back(time_child("app"));
    if (with_ui) ui.push_back(time_child("ui"));
  }
  for (const auto* times : {&app, &floor, &ui}) {
    if (std::find(times->begin(), times->end(), -1.0) != times->end()) {
      std::fprintf(stderr, "a run did not paint\n");
      return 1;
    }
  }
  const double a = median(app), f = median(floor);
  std::printf("first paint, median of %d runs: app %.1f ms, minimal WebKitGTK %.1f ms, ratio %.2f\n", runs, a, f,
              a / f);
  if (with_ui) {
    const double u = median(ui);
    std::printf("first screen of the embedded web UI: %.1f ms, ratio %.2f to the minimal program\n", u, u / f);
  } else {
    std::printf("this build embeds no web UI: its first screen was not timed\n");
  }
  return 0;
}
