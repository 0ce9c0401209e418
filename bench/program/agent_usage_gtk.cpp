// What the running agent costs while it tracks: driven through its window as
// the end-to-end test does, against the development web service.
//   velmora_bench_agent_usage cpu [seconds=600] [agent]
//     CPU time between captures (real-length minutes, and an interval the
//     organisation sets long enough that none falls in the window), with the
//     window hidden to the tray and then shown, as seconds per hour.
//   velmora_bench_agent_usage memory [captures=200] [minute_ms=30] [agent]
//     PSS and anonymous memory of the agent, its WebKit web process and its
//     other WebKit helpers at checkpoints up to the Nth uploaded capture, at a
//     shortened interval: the change since the first capture, and since the
//     20th, by when the page has filled its capture list and turned it over
//     once. Without a GPU (Xvfb, most virtual machines) WebKit renders through
//     software GL, whose textures count in the web process: the rise over the
//     first captures is theirs. WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 in the
//     environment measures the page without them.
// `agent` defaults to the staging build beside the tests: the linux-release
// preset's gives the figures. Needs DISPLAY and a session
// bus with an unlocked keyring: run it under tests/program/with-desktop.sh.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "program/agent_driver.h"

using namespace velmora;
using namespace velmora::program::testing;
using Clock = std::chrono::steady_clock;

namespace {

// The agent and its WebKit helper processes (its descendants).
struct Processes {
  pid_t agent = -1;
  std::vector<pid_t> helpers() const {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      pid_t pid = std::stoi(name);
      for (auto p = parent_of(pid); p && *p > 1; p = parent_of(*p)) {
        if (*p == agent) {
          out.push_back(pid);
          break;
        }
      }
    }
    return out;
  }
  // The helpers split into WebKit's web content process (the page) and the rest.
  std::pair<std::vector<pid_t>, std::vector<pid_t>> web_and_others() const {
    std::pair<std::vector<pid_t>, std::vector<pid_t>> out;
    for (pid_t pid : helpers()) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      // The name is cut to 15 characters.
      (name.starts_with("WebKitWebProc") ? out.first : out.second).push_back(pid);
    }
    return out;
  }
};

// utime + stime, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // fields 3..13
  unsigned long long utime = 0, stime = 0;
  fields >> utime >> stime;
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

double cpu_of(const std::vector<pid_t>& pids) {
  double total = 0;
  for (pid_t p : pids) total += cpu_seconds(p);
  return total;
}

// A field of smaps_rollup ("Pss", "Anonymous"), in MiB.
double rollup_mib(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
  }
  return 0;
}

// Proportional set size, and the anonymous memory within it: PSS also moves
// with how many other processes on the machine map the same libraries.
struct Memory {
  double pss = 0, anon = 0;
};

Memory memory_of(const std::vector<pid_t>& pids) {
  Memory total;
  for (pid_t p : pids) total.pss += rollup_mib(p, "Pss"), total.anon += rollup_mib(p, "Anonymous");
  return total;
}

std::size_t uploaded(diag::HttpClient& http, const fakes::DevService& service) {
  const auto list = dev_get(http, service, "/__dev/activities?status=uploaded");
  return list.is_array() ? list.size() : 0;
}

// A benchmark may poll: the service has no long-poll for its activities.
bool wait_uploaded(diag::HttpClient& http, const fakes::DevService& service, std::size_t n, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (uploaded(http, service) < n) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

int fail(const std::string& what, const fakes::WebDriver* d = nullptr) {
  std::fprintf(stderr, "agent_usage: %s\n%s\n", what.c_str(), d ? d->driver_log().c_str() : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "cpu" && mode != "memory") {
    std::fprintf(stderr, "usage: %s cpu [seconds] [agent] | memory [captures] [minute_ms] [agent]\n", argv[0]);
    return 2;
  }
  const bool cpu = mode == "cpu";
  const long amount = argc > 2 ? std::atol(argv[2]) : (cpu ? 600 : 200);
  const int minute_ms = cpu ? 60'000 : (argc > 3 ? std::atoi(argv[3]) : 30);
  const int agent_arg = cpu ? 3 : 4;
  const std::string binary = argc > agent_arg ? argv[agent_arg] : VELMORA_STAGING_AGENT;
  // Both phases and their settling stay inside the first interval, drawn in whole minutes.
  const long interval_minutes = cpu ? (2 * (amount + 10)) / 60 + 2 : 0;
  if (cpu && (amount < 1 || interval_minutes > 60)) return fail("cpu: 1 to 1700 seconds per phase");

  fakes::DevService service(VELMORA_NODE, VELMORA_DEV_SERVICE);
  if (service.api().empty()) return fail("the development service did not start");
  diag::HttpClientOptions options;
  options.user_agent = "Velmora-Desktop/bench";
  std::shared_ptr<diag::HttpClient> http(diag::make_http_client(options).value().release());
  if (!capture_without_activity(*http, service)) return fail("the service's organisation could not be changed");
  if (cpu && !dev_send(*http, service, "PATCH", "/__dev/organisation",
                       {{"id", "org-acme"},
                        {"config", {{"captureIntervalMinMinutes", interval_minutes},
                                    {"captureIntervalMaxMinutes", interval_minutes}}}})) {
    return fail("the service's capture interval could not be changed");
  }

  auto opened = fakes::WebDriver::open(agent_launch(binary, service, minute_ms));
  if (!opened) return fail(opened.error());
  auto& d = **opened;
  Processes procs;
  const auto agent = launched_agent(binary);
  if (!agent) return fail("the agent's process was not found", &d);
  procs.agent = *agent;
  if (auto step = sign_in_and_consent(d); !step) return fail(step.error(), &d);
  if (auto step = start_tracking(d); !step) return fail(step.error(), &d);

  if (cpu) {
    std::printf("agent %s, %ld s per phase, first capture due after %ld minutes of 60 s\n", binary.c_str(), amount,
                interval_minutes);
    for (const char* phase : {"hidden", "shown"}) {
      const char* command = std::string_view(phase) == "hidden" ? "window_hide" : "window_show";
      if (!d.execute(std::string("__VELMORA_IPC__.invoke('") + command + "', {}); return true;")) {
        return fail(command, &d);
      }
      std::this_thread::sleep_for(std::chrono::seconds(2));  // settle after the change
      const auto helpers = procs.helpers();
      const double agent0 = cpu_seconds(procs.agent), helpers0 = cpu_of(helpers);
      const auto t0 = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(amount));
      const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
      const double per_hour = 3600.0 / wall;
      std::printf("window %-6s: agent %.3f CPU s/hour, WebKit helpers (%zu) %.3f CPU s/hour\n", phase,
                  (cpu_seconds(procs.agent) - agent0) * per_hour, helpers.size(), (cpu_of(helpers) - helpers0) * per_hour);
    }
    std::printf("captures uploaded meanwhile: %zu\n", uploaded(*http, service));
  } else {
    // Checkpoints on the way, so that a one-off rise after the first capture
    // shows apart from growth per capture.
    std::printf("agent %s, a capture every 5 to 10 minutes of %d ms\n", binary.c_str(), minute_ms);
    constexpr std::size_t kWarmedUp = 20;
    std::array<Memory, 3> first{}, warm{};
    std::size_t waited = 0;
    for (std::size_t n : {1, 2, 5, 10, 20, 50, 100, 150, 200, 300, 500, 1000}) {
      n = std::min<std::size_t>(n, std::size_t(amount));
      if (n <= waited) break;
      if (!wait_uploaded(*http, service, n, std::chrono::seconds(long(n - waited) * 5 + 60))) {
        return fail(n == 1 ? "no first capture" : "captures stopped arriving", &d);
      }
      waited = n;
      const auto [web, others] = procs.web_and_others();
      const std::array<Memory, 3> now{memory_of({procs.agent}), memory_of(web), memory_of(others)};
      if (n == 1) first = now;
      if (n == kWarmedUp) warm = now;
      std::printf("after %4zu captures:", n);
      for (std::size_t i = 0; i < now.size(); ++i) {
        static constexpr const char* kNames[] = {"agent", "web process", "other helpers"};
        std::printf("%s %s PSS %.1f MiB (%+.1f", i ? ";" : "", kNames[i], now[i].pss, now[i].pss - first[i].pss);
        if (n > kWarmedUp) std::printf(", %+.1f since %zu", now[i].pss - warm[i].pss, kWarmedUp);
        std::printf("), anonymous %.1f (%+.1f", now[i].anon, now[i].anon - first[i].anon);
        if (n > kWarmedUp) std::printf(", %+.1f", now[i].anon - warm[i].anon);
        std::printf(")");
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  if (!quit(d, procs.agent)) return fail("the agent did not quit", &d);
  return 0;
}
