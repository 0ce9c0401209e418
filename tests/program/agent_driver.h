#pragma once
// Drives a pre-release agent through its real window with WebKitWebDriver,
// against the development web service: the steps a user takes, and the
// agent's process found beside the driver that launched it.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "diag/http.h"
#include "harness/dev_service.h"
#include "harness/webdriver.h"
#include "util/json.h"

namespace velmora::program::testing {

inline std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  // "pid (name) state ppid ...": the name may hold spaces and parentheses.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = 0;
  int ppid = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return std::nullopt;
  return ppid;
}

// The agent (`binary`) that a driver of this process launched.
inline std::optional<pid_t> launched_agent(const std::string& binary) {
  namespace fs = std::filesystem;
  const fs::path agent = fs::canonical(binary);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) != agent || ec) continue;
    const pid_t pid = std::stoi(name);
    const auto driver = parent_of(pid);
    if (driver && parent_of(*driver) == ::getpid()) return pid;
  }
  return std::nullopt;
}

// Waits for a process that is not a child of this one to end.
inline bool wait_ended(pid_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  ::close(fd);
  return ended;
}

// The agent with automation on, its capture "minute" shortened to `minute_ms`,
// and its web service the development one (localhost: the page's content
// security policy admits plain http only there).
inline fakes::WebDriverLaunch agent_launch(const std::string& binary, const fakes::DevService& service,
                                           int minute_ms) {
  fakes::WebDriverLaunch launch;
  launch.binary = binary;
  launch.args = {"--automation", "--capture-minute-ms=" + std::to_string(minute_ms)};
  launch.env = {{"VELMORA_API_URL", "http://localhost:" + service.port()}, {"NO_COLOR", "1"}};
  launch.implicit_wait = std::chrono::seconds(30);
  return launch;
}

using Step = util::Result<void, std::string>;

// What the window shows, for a failure's message.
inline std::string screen_text(fakes::WebDriver& d) {
  auto text = d.execute("return document.body.innerText;");
  return text && text->is_string() ? "\nthe window shows:\n" + text->get<std::string>() + "\n" : std::string();
}

inline Step click(fakes::WebDriver& d, const char* css) {
  auto element = d.find(css);
  if (!element) return util::Err{std::string(css) + ": " + element.error() + screen_text(d)};
  if (auto clicked = d.click(*element); !clicked) return util::Err{std::string(css) + ": " + clicked.error()};
  return {};
}

inline Step type(fakes::WebDriver& d, const char* css, std::string_view text) {
  auto element = d.find(css);
  if (!element) return util::Err{std::string(css) + ": " + element.error() + screen_text(d)};
  if (auto typed = d.type(*element, text); !typed) return util::Err{std::string(css) + ": " + typed.error()};
  return {};
}

// The text of the first element matching `css` once it has some: the page
// fills its elements after it has made them.
inline fakes::WebDriver::Result<std::string> wait_text(fakes::WebDriver& d, std::string_view css) {
  auto text = d.execute_async(R"(const css = arguments[0], done = arguments[arguments.length - 1];
      const read = () => document.querySelector(css)?.textContent.trim();
      if (read()) return done(read());
      const seen = new MutationObserver(() => { if (read()) { seen.disconnect(); done(read()); } });
      seen.observe(document.documentElement, {subtree: true, childList: true, characterData: true});)",
                              util::json::array({css}));
  if (!text) return util::Err{std::string(css) + ": " + text.error() + screen_text(d)};
  return text->is_string() ? text->get<std::string>() : text->dump();
}

// From the sign-in screen to the main screen, as ada@velmora.test.
inline Step sign_in_and_consent(fakes::WebDriver& d) {
  for (auto step : {type(d, "#si-email", "ada@velmora.test"), type(d, "#si-password", "velmora-dev"),
                    click(d, "vl-sign-in-page form button[type=submit]"), click(d, "vl-consent-page .vl-btn--primary")}) {
    if (!step) return step;
  }
  return {};
}

// Starts tracking a task of the seeded "Website relaunch" project; done once Stop shows.
inline Step start_tracking(fakes::WebDriver& d) {
  for (const char* css : {"vl-main-page .mp__actions .vl-btn--primary", "#sd-project option[value='prj-site']",
                          "#sd-task option[value='tsk-qa']", ".sd__actions .vl-btn--primary",
                          ".tp__form button[type=submit]"}) {
    if (auto step = click(d, css); !step) return step;
  }
  if (auto stop = d.find("vl-main-page .mp__actions .vl-btn--danger"); !stop) return util::Err{"not tracking: " + stop.error()};
  return {};
}

// A control path of the development service (/__dev/...), or null. `timeout`
// bounds the exchange, for a path that waits before it answers.
inline util::json dev_get(diag::HttpClient& http, const fakes::DevService& service, const std::string& path,
                          std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  diag::HttpRequest request;
  request.url = service.base() + path;
  request.timeout = timeout;
  auto answer = http.send(request);
  if (!answer || answer->status != 200) return nullptr;
  return util::json::parse(answer->body);
}

// Changes the development service's state through a control path; true once done.
inline bool dev_send(diag::HttpClient& http, const fakes::DevService& service, const char* method,
                     const std::string& path, const util::json& body) {
  diag::HttpRequest request;
  request.method = method;
  request.url = service.base() + path;
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = body.dump();
  auto answer = http.send(request);
  return answer && answer->status == 200;
}

// Nobody types or moves the mouse on the test's display: the organisation
// asks for no activity, so that no interval is skipped.
inline bool capture_without_activity(diag::HttpClient& http, const fakes::DevService& service) {
  return dev_send(http, service, "PATCH", "/__dev/organisation",
                  {{"id", "org-acme"}, {"config", {{"minActivityThreshold", 0}}}});
}

// Quits as the tray's Quit does, and waits for the process to end. The
// script's own answer may be lost with the process.
inline bool quit(fakes::WebDriver& d, pid_t agent) {
  (void)d.execute("__VELMORA_IPC__.invoke('app_quit', {}); return true;");
  return wait_ended(agent, std::chrono::seconds(30));
}

}  // namespace velmora::program::testing
