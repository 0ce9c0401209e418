// What the running agent costs while it tracks: driven through its window as
// the end-to-end test does, against the development web service.
//   velmora_bench_agent_usage cpu [seconds=600] [agent]
//     CPU time between captures (real-length minutes, and an interval the
//     organisation sets long enough that none falls in the window), with the
//     window hidden to the tray and then shown, as seconds per hour, for the
//     process and for each of its threads.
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
#include <map>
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

// Numeric field n (as proc(5) counts them, from 1) of a stat file; 0 when unreadable.
unsigned long long stat_field(const std::filesystem::path& stat_file, int n) {
  std::ifstream in(stat_file);
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');  // the name may hold spaces and parentheses
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 3; i < n; ++i) fields >> skip;
  unsigned long long value = 0;
  fields >> value;
  return value;
}

// utime + stime, in seconds.
double cpu_seconds(pid_t pid) {
  const std::filesystem::path stat = "/proc/" + std::to_string(pid) + "/stat";
  return double(stat_field(stat, 14) + stat_field(stat, 15)) / double(::sysconf(_SC_CLK_TCK));
}

// One thread of the agent: its name, CPU and timeslices from schedstat
// (run time in ns, wait time, timeslices run: a wake is at least one), and
// the page faults it took (a thread that touches memory freed back to the
// system each time pays one per page).
struct ThreadUse {
  std::string name;
  double cpu = 0;
  unsigned long long slices = 0;
  unsigned long long faults = 0;
};

std::map<pid_t, ThreadUse> threads_of(pid_t pid) {
  std::map<pid_t, ThreadUse> out;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
    ThreadUse use;
    std::ifstream comm(entry.path() / "comm");
    std::getline(comm, use.name);
    std::ifstream sched(entry.path() / "schedstat");
    unsigned long long run_ns = 0, wait_ns = 0;
    if (!(sched >> run_ns >> wait_ns >> use.slices)) continue;
    use.cpu = double(run_ns) / 1e9;
    use.faults = stat_field(entry.path() / "stat", 10);  // minor faults
    out[std::stoi(entry.path().filename().string())] = use;
  }
  return out;
}

// Per thread over the phase, the busiest first; a thread that ended within it
// shows with its figures when last seen, which may miss its final second.
void print_threads(const std::map<pid_t, ThreadUse>& before, const std::map<pid_t, ThreadUse>& after,
                   const std::map<pid_t, ThreadUse>& alive, double per_hour) {
  std::vector<std::pair<pid_t, ThreadUse>> rows;
  for (const auto& [tid, now] : after) {
    ThreadUse delta = now;
    if (auto it = before.find(tid); it != before.end()) {
      delta.cpu -= it->second.cpu;
      delta.slices -= it->second.slices;
      delta.faults -= it->second.faults;
    }
    rows.emplace_back(tid, delta);
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.cpu > b.second.cpu; });
  std::printf("  %-8s %-16s %12s %12s %12s %12s\n", "tid", "thread", "CPU s/hour", "wakes/hour", "ms/wake",
              "faults/hour");
  std::size_t quiet = 0;
  for (const auto& [tid, use] : rows) {
    if (use.slices == 0) {
      ++quiet;
      continue;
    }
    std::printf("  %-8d %-16s %12.3f %12.0f %12.3f %12.0f%s\n", tid, use.name.c_str(), use.cpu * per_hour,
                double(use.slices) * per_hour, use.slices ? use.cpu * 1e3 / double(use.slices) : 0.0,
                double(use.faults) * per_hour,
                before.count(tid) ? (alive.count(tid) ? "" : "  (ended)") : (alive.count(tid) ? "  (new)" : "  (new, ended)"));
  }
  std::printf("  and %zu threads that did not run\n", quiet);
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

// What the agent asked of the service, and the diagnostics it sent: a request
// or a report every minute is a cost of its own.
void print_service_view(diag::HttpClient& http, const fakes::DevService& service) {
  std::map<std::string, int> requests;
  for (const auto& r : dev_get(http, service, "/__dev/requests")) {
    requests[r.value("method", "") + " " + r.value("path", "") + " " + std::to_string(r.value("status", 0))]++;
  }
  std::printf("requests since start:\n");
  for (const auto& [what, n] : requests) std::printf("  %5d  %s\n", n, what.c_str());
  std::map<std::string, int> reports;
  for (const auto& r : dev_get(http, service, "/__dev/reports")) {
    reports[r.value("level", "") + " " + r.value("message", "")]++;
  }
  std::printf("diagnostics reports since start:\n");
  for (const auto& [what, n] : reports) std::printf("  %5d  %s\n", n, what.c_str());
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
    std::fflush(stdout);
    for (const char* phase : {"hidden", "shown"}) {
      const char* command = std::string_view(phase) == "hidden" ? "window_hide" : "window_show";
      if (!d.execute(std::string("__VELMORA_IPC__.invoke('") + command + "', {}); return true;")) {
        return fail(command, &d);
      }
      std::this_thread::sleep_for(std::chrono::seconds(2));  // settle after the change
      const auto helpers = procs.helpers();
      const double agent0 = cpu_seconds(procs.agent), helpers0 = cpu_of(helpers);
      const auto threads0 = threads_of(procs.agent);
      const auto t0 = Clock::now();
      // Sampled each second: a thread that ends within the phase keeps its last figures.
      auto threads1 = threads0, alive = threads0;
      for (auto next = t0; next < t0 + std::chrono::seconds(amount);) {
        next = std::min(next + std::chrono::seconds(1), t0 + std::chrono::seconds(amount));
        std::this_thread::sleep_until(next);
        alive = threads_of(procs.agent);
        for (auto& [tid, use] : alive) threads1[tid] = use;
      }
      const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
      const double per_hour = 3600.0 / wall;
      std::printf("window %-6s: agent %.3f CPU s/hour, WebKit helpers (%zu) %.3f CPU s/hour\n", phase,
                  (cpu_seconds(procs.agent) - agent0) * per_hour, helpers.size(), (cpu_of(helpers) - helpers0) * per_hour);
      print_threads(threads0, threads1, alive, per_hour);
      std::fflush(stdout);
    }
    std::printf("captures uploaded meanwhile: %zu\n", uploaded(*http, service));
    print_service_view(*http, service);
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
