#include "harness/webdriver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "diag/http.h"
#include "harness/loopback.h"
#include "util/json.h"

extern char** environ;

namespace velmora::fakes {
namespace {

constexpr std::string_view kElement = "element-6066-11e4-a52e-4f735466cecf";

std::string element_id(const util::json& value) {
  auto it = value.find(kElement);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

enum class Listen { Accepted, Refused, Failed };

// One connection attempt to 127.0.0.1:`port`, given at most `limit` to finish.
Listen try_connect(int port, std::chrono::milliseconds limit) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return Listen::Failed;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int error = errno;
  ::close(s);
  if (rc == 0) return Listen::Accepted;
  return error == ECONNREFUSED ? Listen::Refused : Listen::Failed;
}

}  // namespace

struct WebDriver::Process {
  pid_t pid = -1;
  int pidfd = -1;  // readable once the driver has ended
  int port = -1;
  std::string log_path;
  std::unique_ptr<diag::HttpClient> http;

  ~Process() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    if (pidfd >= 0) ::close(pidfd);
    if (!log_path.empty()) ::unlink(log_path.c_str());
  }

  bool running() {
    if (pid <= 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) return true;
    pid = -1;
    return false;
  }

  std::string log() const {
    std::ifstream in(log_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

WebDriver::Result<std::unique_ptr<WebDriver>> WebDriver::open(const WebDriverLaunch& launch) {
  auto process = std::make_unique<Process>();
  auto http = diag::make_http_client({});
  if (!http) return util::Err{"no HTTP client: " + http.error()};
  process->http = std::move(*http);
  process->port = free_loopback_port();
  if (process->port < 0) return util::Err{std::string("no free port on 127.0.0.1")};

  char log_path[] = "/tmp/velmora-webdriver-XXXXXX";
  int log = ::mkstemp(log_path);
  if (log < 0) return util::Err{std::string("no log file for the driver")};
  process->log_path = log_path;

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : launch.env) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string driver = launch.driver;
  std::string port = "--port=" + std::to_string(process->port);
  char* argv[] = {driver.data(), port.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, log, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, log);
  int spawned = ::posix_spawnp(&process->pid, driver.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(log);
  if (spawned != 0) {
    process->pid = -1;
    return util::Err{"could not start " + launch.driver};
  }

  // (glibc 2.36 declares pidfd_open without C linkage.)
  process->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, process->pid, 0));
  std::unique_ptr<WebDriver> self(new WebDriver(std::move(process), launch));
  // The driver announces that it listens only to the journal, and takes no
  // socket from us: connect until it accepts, and between refusals wait on its
  // end, so a driver that dies at start is seen at once.
  const auto deadline = std::chrono::steady_clock::now() + launch.timeout;
  auto back_off = std::chrono::milliseconds(2);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return util::Err{"the driver never listened:\n" + self->driver_log()};
    auto attempt = try_connect(self->process_->port, left);
    if (attempt == Listen::Accepted) break;
    if (attempt == Listen::Failed) return util::Err{"could not reach the driver:\n" + self->driver_log()};
    pollfd ended{self->process_->pidfd, POLLIN, 0};
    ::poll(&ended, 1, static_cast<int>(std::min(back_off, left).count()));
    if (!self->process_->running()) return util::Err{"the driver ended at start:\n" + self->driver_log()};
    back_off = std::min(back_off * 2, std::chrono::milliseconds(50));
  }

  util::json options = {{"binary", launch.binary}, {"args", launch.args}};
  util::json capabilities = {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", options}}}}}};
  auto session = self->send("POST", "/session", capabilities);
  if (!session) return util::Err{"no session: " + session.error() + "\n" + self->driver_log()};
  auto id = session->find("sessionId");
  if (id == session->end() || !id->is_string()) return util::Err{"no session id in " + session->dump()};
  self->session_ = id->get<std::string>();
  auto waits = self->command("POST", "/timeouts", {{"implicit", launch.implicit_wait.count()}});
  if (!waits) return util::Err{"could not set the waits: " + waits.error()};
  return self;
}

WebDriver::WebDriver(std::unique_ptr<Process> process, WebDriverLaunch launch)
    : process_(std::move(process)), launch_(std::move(launch)) {}

WebDriver::~WebDriver() {
  if (!session_.empty()) (void)close();
}

WebDriver::Result<util::json> WebDriver::send(std::string_view method, const std::string& path,
                                              const util::json& body) {
  diag::HttpRequest request;
  request.method = std::string(method);
  request.url = "http://127.0.0.1:" + std::to_string(process_->port) + path;
  request.timeout = launch_.timeout;
  if (method == "POST") {
    request.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
    request.body = body.is_null() ? "{}" : body.dump();
  }
  auto response = process_->http->send(request);
  if (!response) return util::Err{std::string(method) + " " + path + ": " + response.error().detail};
  auto answer = util::json::parse(response->body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object() || !answer.contains("value")) {
    return util::Err{std::string(method) + " " + path + ": HTTP " + std::to_string(response->status) + " " +
                     response->body};
  }
  auto value = answer["value"];
  if (response->status / 100 != 2) {
    return util::Err{std::string(method) + " " + path + ": " + value.value("error", std::string("error")) + ": " +
                     value.value("message", std::string())};
  }
  return value;
}

WebDriver::Result<util::json> WebDriver::command(std::string_view method, std::string_view path,
                                                 const util::json& body) {
  if (session_.empty()) return util::Err{std::string("no session")};
  return send(method, "/session/" + session_ + std::string(path), body);
}

namespace {
template <class T>
WebDriver::Result<T> as(WebDriver::Result<util::json> value) {
  if (!value) return util::Err{value.error()};
  if constexpr (std::is_same_v<T, std::string>) {
    if (!value->is_string()) return util::Err{"not a text: " + value->dump()};
  }
  return value->template get<T>();
}
WebDriver::Result<void> done(const WebDriver::Result<util::json>& value) {
  if (!value) return util::Err{value.error()};
  return {};
}
}  // namespace

WebDriver::Result<std::string> WebDriver::title() { return as<std::string>(command("GET", "/title")); }

WebDriver::Result<std::string> WebDriver::url() { return as<std::string>(command("GET", "/url")); }

WebDriver::Result<util::json> WebDriver::execute(std::string_view script, util::json args) {
  return command("POST", "/execute/sync", {{"script", script}, {"args", std::move(args)}});
}

WebDriver::Result<util::json> WebDriver::execute_async(std::string_view script, util::json args) {
  return command("POST", "/execute/async", {{"script", script}, {"args", std::move(args)}});
}

WebDriver::Result<std::string> WebDriver::find(std::string_view css) {
  auto found = command("POST", "/element", {{"using", "css selector"}, {"value", css}});
  if (!found) return util::Err{found.error()};
  auto id = element_id(*found);
  if (id.empty()) return util::Err{"no element id in " + found->dump()};
  return id;
}

WebDriver::Result<std::vector<std::string>> WebDriver::find_all(std::string_view css) {
  auto found = command("POST", "/elements", {{"using", "css selector"}, {"value", css}});
  if (!found) return util::Err{found.error()};
  std::vector<std::string> ids;
  for (const auto& e : *found) ids.push_back(element_id(e));
  return ids;
}

WebDriver::Result<std::string> WebDriver::text(const std::string& element) {
  return as<std::string>(command("GET", "/element/" + element + "/text"));
}

WebDriver::Result<void> WebDriver::click(const std::string& element) {
  return done(command("POST", "/element/" + element + "/click", util::json::object()));
}

WebDriver::Result<void> WebDriver::type(const std::string& element, std::string_view text) {
  return done(command("POST", "/element/" + element + "/value", {{"text", text}}));
}

WebDriver::Result<void> WebDriver::close() {
  if (session_.empty()) return {};
  auto ended = send("DELETE", "/session/" + session_, nullptr);
  session_.clear();
  return done(ended);
}

std::string WebDriver::driver_log() const { return process_->log(); }

}  // namespace velmora::fakes
