// The uploader against the development web service (tools/dev-server, run with node): one
// capture with real WebP images is created, put and confirmed, as the service checks them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture/renditions.h"
#include "queue/uploader.h"
#include "queue_fixture.h"
#include "util/json.h"

extern char** environ;

namespace velmora::queue::testing {
namespace {

using uploader::PassKind;

// The service as a child process; its first line of output names its API address.
class DevService {
 public:
  DevService() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string node = VELMORA_NODE, script = VELMORA_DEV_SERVICE;
    char* argv[] = {node.data(), script.data(), const_cast<char*>("--port"), const_cast<char*>("0"), nullptr};
    if (posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    // "velmora dev server: http://127.0.0.1:PORT/api/v1"
    std::string line;
    char c = 0;
    pollfd p{out_, POLLIN, 0};
    while (pid_ > 0 && ::poll(&p, 1, 60'000) == 1 && ::read(out_, &c, 1) == 1 && c != '\n') line += c;
    if (auto at = line.find("http://"); at != std::string::npos) api_ = line.substr(at);
  }
  ~DevService() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);  // kept open until then: the service writes more lines
  }
  const std::string& api() const { return api_; }  // empty when it did not start

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string api_;
};

capture::Bytes webp(std::uint32_t width, std::uint32_t height) {
  capture::Picture picture{std::vector<std::uint8_t>(std::size_t{width} * height * 3), width, height};
  for (std::size_t i = 0; i < picture.rgb.size(); ++i) picture.rgb[i] = static_cast<std::uint8_t>(i * 7);
  return capture::encode_webp(picture, 70).value();
}

class DevServiceUpload : public QueueFolder {};

TEST_F(DevServiceUpload, OneCaptureIsCreatedPutAndConfirmed) {
  DevService service;
  ASSERT_FALSE(service.api().empty()) << "the development service did not start";
  diag::HttpClientOptions options;
  options.user_agent = "Velmora-Desktop/test";
  std::shared_ptr<diag::HttpClient> http(diag::make_http_client(options).value().release());

  diag::HttpRequest login;
  login.method = "POST";
  login.url = service.api() + "/auth/desktop/login";
  login.headers.push_back({"Content-Type", "application/json"});
  login.body = R"({"email":"ada@velmora.test","password":"velmora-dev","device":{"installId":"install-ctest"}})";
  auto answer = http->send(login);
  ASSERT_TRUE(answer && answer->status == 200);
  auto session = util::json::parse(answer->body).at("data");

  reopen();
  auto c = sample_capture("cap-ctest", session.at("user").at("id").get<std::string>());
  c.organisation_id = session.at("organisation").at("id").get<std::string>();
  c.project_id = "prj-site";
  c.task_id = "tsk-qa";
  // A 16:9 screen: the thumb and tooltip keep its proportions, as the service checks.
  c.images.original = webp(480, 270);
  c.images.thumb = webp(178, 100);
  c.images.tooltip = webp(480, 270);
  ASSERT_TRUE(store->enqueue_capture(c));

  auto network = std::make_shared<fakes::FakeNetworkMonitor>();
  auto events = std::make_shared<fakes::RecordingEventSink>();
  auto worker = std::make_shared<uploader::Uploader>(store, http, network, events, clock, /*allow_local_http=*/true);
  worker->set_auth(core::CoreAuth{session.at("accessToken").get<std::string>(), clock->now_ms() + 3'600'000,
                                  service.api(), c.user_id, c.organisation_id, "d1"});
  ASSERT_EQ(worker->run_pass().kind, PassKind::Uploaded) << store->get(c.id).value()->last_error.value_or("");

  diag::HttpRequest readback;
  readback.url = service.api().substr(0, service.api().find("/api/v1")) + "/__dev/activities?status=uploaded";
  auto received = http->send(readback);
  ASSERT_TRUE(received && received->status == 200);
  auto activities = util::json::parse(received->body);
  ASSERT_EQ(activities.size(), 1u);
  EXPECT_EQ(activities[0].at("id"), "cap-ctest");
  const std::pair<const char*, const capture::Bytes*> images[] = {
      {"original", &c.images.original}, {"thumb", &c.images.thumb}, {"tooltip", &c.images.tooltip}};
  for (const auto& [variant, bytes] : images) {
    EXPECT_EQ(activities[0].at("images").at(variant).at("bytes"), bytes->size()) << variant;
    EXPECT_EQ(activities[0].at("images").at(variant).at("format"), "lossy") << variant;
  }
  EXPECT_EQ(activities[0].at("images").at("thumb").at("height"), 100);
}

}  // namespace
}  // namespace velmora::queue::testing
