// For every input, read as calls of the main window's page, one a line
// ("name arguments-JSON"), made one after another through the dispatcher
// into a fresh Core of real state stores over fakes: each call is answered
// exactly once and never hangs or crashes, except a quit, which is let go
// unanswered. An answer is JSON: a success's value, a framework refusal
// (a JSON string), or an error object {"code","message"} with a known code
// and a message of at most 300 characters. A name that is no command is
// "not found"; arguments that are not JSON are refused before any body
// runs; arguments that are not an object leave the first one missing.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>

#include "check.h"
#include "commands/acl.h"
#include "commands/dispatcher.h"
#include "commands/table.h"
#include "core/core.h"
#include "error/error.h"
#include "harness/core_parts.h"
#include "harness/engine_fixture.h"
#include "fakes/fake_autostart.h"
#include "fakes/fake_credentials.h"
#include "fakes/fake_quit_host.h"
#include "fakes/recording_opener.h"
#include "shell/update_service.h"
#include "state/session_keychain.h"
#include "util/blocking_pool.h"
#include "util/unicode.h"
#include "util/json.h"

using namespace velmora;
namespace fs = std::filesystem;

// This build has no Secret Service: the platform's store is the tests' fake.
std::shared_ptr<state::session::CredentialBackend> state::session::platform_credentials() {
  return std::make_shared<fakes::FakeCredentials>();
}

namespace {

constexpr std::size_t kMaxCalls = 8;

class NoUpdates : public shell::UpdateService {
 public:
  error::BridgeResult<util::ordered_json> check(core::Core&) override {
    return util::Err{error::BridgeError::make(error::ErrorCode::UpdateFailed, "no feed here")};
  }
  error::BridgeError install(core::Core&) override {
    return error::BridgeError::make(error::ErrorCode::UpdateFailed, "no update available");
  }
};

// One call's fate: its answers, and whether the dispatcher let go of it.
struct Fate {
  std::mutex mutex;
  std::condition_variable cv;
  int answers = 0;
  bool released = false;
  framework::InvokeReply reply;
};

// Held by the responder only: its end means the call was let go.
struct Release {
  std::shared_ptr<Fate> fate;
  ~Release() {
    std::lock_guard lock(fate->mutex);
    fate->released = true;
    fate->cv.notify_all();
  }
};

struct World {
  fs::path dir;
  fakes::EngineFixture f;
  std::shared_ptr<fakes::FakeAppHandle> app = std::make_shared<fakes::FakeAppHandle>();
  std::shared_ptr<fakes::FakeQuitHost> quit = std::make_shared<fakes::FakeQuitHost>();
  std::shared_ptr<core::Core> core;
  util::BlockingPool pool{std::chrono::milliseconds(200)};
  std::unique_ptr<commands::Dispatcher> dispatcher;

  explicit World(fs::path folder) : dir(std::move(folder)) {
    app->windows["main"] = std::make_shared<fakes::FakeWindow>();
    auto parts = fakes::core_parts(dir, f, std::make_shared<fakes::FakeCredentials>());
    parts.autostart = std::make_shared<fakes::FakeAutostart>();
    parts.opener = std::make_shared<fakes::RecordingOpener>();
    parts.network = std::make_shared<fakes::FakeNetworkMonitor>();
    core = std::make_shared<core::Core>(std::move(parts));
    commands::Dispatcher::Services s;
    s.core = [c = core] { return c; };
    s.app = app;
    s.quit = quit;
    s.updates = std::make_shared<NoUpdates>();
    s.pool = &pool;
    dispatcher = std::make_unique<commands::Dispatcher>(std::move(s));
  }
};

std::shared_ptr<Fate> call(const World& world, std::string name, std::string args) {
  auto fate = std::make_shared<Fate>();
  std::shared_ptr<Release> release(new Release{fate});
  world.dispatcher->invoke(std::move(name), std::move(args), {"main", std::string(commands::acl::kAppOrigin)},
                           [fate, release](framework::InvokeReply reply) {
                             std::lock_guard lock(fate->mutex);
                             ++fate->answers;
                             fate->reply = std::move(reply);
                             fate->cv.notify_all();
                           });
  release.reset();
  std::unique_lock lock(fate->mutex);
  const bool ended = fate->cv.wait_for(lock, std::chrono::seconds(5), [&] { return fate->released; });
  FUZZ_CHECK(ended);
  return fate;
}

bool known_code(const util::json& code) {
  for (int c = 0; c <= static_cast<int>(error::ErrorCode::Internal); ++c) {
    if (code == error::wire_name(static_cast<error::ErrorCode>(c))) return true;
  }
  return false;
}

void check_answer(std::string_view name, std::string_view args, const Fate& fate) {
  const commands::Command* command = commands::find_command(name);
  if (fate.answers == 0) {
    FUZZ_CHECK(name == "app_quit");
    return;
  }
  FUZZ_CHECK(fate.answers == 1);
  const auto& reply = fate.reply;
  FUZZ_CHECK(util::is_valid_utf8(reply.json));
  const auto value = util::json::parse(reply.json, nullptr, false);
  FUZZ_CHECK(!value.is_discarded());
  if (!command) {
    FUZZ_CHECK(!reply.ok && value.is_string());
    // A name that is not UTF-8 comes back repaired.
    const auto text = value.get<std::string>();
    FUZZ_CHECK(!util::is_valid_utf8(name) || text == "Command " + std::string(name) + " not found" ||
               text == commands::acl::refusal_text(name));
    return;
  }
  if (!command->first_key.empty() && args.find_first_not_of(" \t\r\n") != std::string_view::npos &&
      util::json::parse(args, nullptr, false).is_discarded()) {
    FUZZ_CHECK(!reply.ok && value.is_string() && value.get<std::string>().ends_with("bytes payload"));
    return;
  }
  if (!command->first_key.empty() && args.find_first_not_of(" \t\r\n") != std::string_view::npos &&
      !util::json::parse(args).is_object()) {
    const auto missing = util::json::object(
        {{"code", "INVALID_ARGUMENT"}, {"message", "`" + std::string(command->first_key) + "` is required"}});
    FUZZ_CHECK(!reply.ok && value == missing);
    return;
  }
  if (reply.ok) return;
  FUZZ_CHECK(value.is_object() && value.size() == 2 && value.contains("code") && value.contains("message"));
  FUZZ_CHECK(known_code(value["code"]) && value["message"].is_string());
  const auto message = value["message"].get<std::string>();
  std::size_t chars = 0;
  for (char c : message) chars += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  FUZZ_CHECK(chars <= error::BridgeError::kMaxMessageChars);
  if (command->first_key.empty()) FUZZ_CHECK(!message.starts_with("`"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One folder for the run, emptied before each input and gone at exit.
  static const struct Folder {
    fs::path path = fs::temp_directory_path() / ("velmora-fuzz-commands-" + std::to_string(getpid()));
    ~Folder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } folder;
  const fs::path& dir = folder.path;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  World world(dir);
  for (std::size_t n = 0; n < kMaxCalls && !rest.empty(); ++n) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto space = line.find(' ');
    const auto name = line.substr(0, space);
    const auto args = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    auto fate = call(world, std::string(name), std::string(args));
    check_answer(name, args, *fate);
  }
  return 0;
}
