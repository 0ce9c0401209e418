#include <gtest/gtest.h>

#include <map>

#include "harness/flaky_service.h"
#include "queue/uploader.h"
#include "queue_fixture.h"

namespace velmora::queue::testing {
namespace {

using fakes::FlakyService;
using uploader::PassKind;

class UploaderSoakTest : public QueueFolder {};

TEST_F(UploaderSoakTest, EveryCaptureArrivesExactlyOnceThroughFaults) {
  constexpr int kCaptures = 25;
  reopen();
  FlakyService service(20261213);
  for (int i = 0; i < kCaptures; ++i) {
    auto c = sample_capture("s" + std::to_string(i));
    c.captured_at = 1000 + i;
    ASSERT_TRUE(store->enqueue_capture(std::move(c)));
  }
  diag::HttpClientOptions options;
  options.user_agent = "test";
  std::shared_ptr<diag::HttpClient> http(diag::make_http_client(options).value().release());
  auto network = std::make_shared<fakes::FakeNetworkMonitor>();
  auto events = std::make_shared<fakes::RecordingEventSink>();
  uploader::UploaderTimings timings;
  timings.api_timeout = std::chrono::milliseconds(150);
  timings.image_timeout = std::chrono::milliseconds(150);
  uploader::Uploader up(store, http, network, events, clock, true, timings);
  int token = 0;
  auto sign_in = [&] {
    up.set_auth(core::CoreAuth{"t" + std::to_string(++token), clock->now_ms() + 86'400'000'000, service.base(), "u1",
                               "o1", "d1"});
  };
  sign_in();

  for (int pass = 0; pass < 2000; ++pass) {
    auto r = up.run_pass();
    if (r.kind == PassKind::TokenWait) sign_in();  // the page answers with a fresh token
    if (r.kind == PassKind::Idle) {
      if (!r.earliest_retry) break;
      clock->set(*r.earliest_retry);
    }
  }

  auto confirmations = service.confirmations();
  for (int i = 0; i < kCaptures; ++i) {
    auto id = "s" + std::to_string(i);
    EXPECT_EQ(confirmations[id], 1) << id;
    auto row = store->get(id).value();
    ASSERT_TRUE(row);
    // A lost answer to a confirmation makes the retry meet an empty uploads
    // list, which is done too: nothing may end failed.
    EXPECT_EQ(row->state, store::CaptureState::Done) << id;
  }
}

}  // namespace
}  // namespace velmora::queue::testing
