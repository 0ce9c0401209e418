// The uploader against the development web service (tools/dev-server, run with node): one
// capture with real WebP images is created, put and confirmed, as the service checks them.
#include <gtest/gtest.h>

#include "capture/renditions.h"
#include "harness/dev_service.h"
#include "queue/uploader.h"
#include "queue_fixture.h"
#include "util/json.h"

namespace velmora::queue::testing {
namespace {

using uploader::PassKind;

capture::Bytes webp(std::uint32_t width, std::uint32_t height) {
  capture::Picture picture{std::vector<std::uint8_t>(std::size_t{width} * height * 3), width, height};
  for (std::size_t i = 0; i < picture.rgb.size(); ++i) picture.rgb[i] = static_cast<std::uint8_t>(i * 7);
  return capture::encode_webp(picture, 70).value();
}

class DevServiceUpload : public QueueFolder {};

TEST_F(DevServiceUpload, OneCaptureIsCreatedPutAndConfirmed) {
  fakes::DevService service(VELMORA_NODE, VELMORA_DEV_SERVICE);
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
  readback.url = service.base() + "/__dev/activities?status=uploaded";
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
