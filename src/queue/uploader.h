#pragma once
// The upload worker: sends the signed-in user's queued captures to the web
// API one at a time, oldest first, and records each result in the queue.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "core/auth.h"
#include "core/clock.h"
#include "diag/http.h"
#include "queue/api.h"
#include "queue/handles.h"
#include "queue/store.h"
#include "queue/uploader_records.h"
#include "core/events.h"
#include "util/blocking_pool.h"
#include "util/wake_notice.h"

namespace velmora::queue::uploader {

enum class PassKind { Uploaded, Retried, Failed, Idle, NoAuth, TokenWait, Offline, QueueError };

struct PassResult {
  PassKind kind;
  std::optional<std::int64_t> earliest_retry;  // Idle only

  bool operator==(const PassResult&) const = default;
};

struct UploaderTimings {
  std::chrono::milliseconds max_wait{60'000};
  std::int64_t purge_every_ms = 600'000;
  std::chrono::milliseconds api_timeout = kApiCallTimeout;
  std::chrono::milliseconds image_timeout{180'000};
};

// Retry delays by attempt: 30 s, 2 min, 10 min, then 30 min.
std::int64_t retry_delay_ms(std::uint32_t attempts, std::int64_t hint_ms);

class Uploader : public UploaderHandle {
 public:
  Uploader(std::shared_ptr<store::Store> store, std::shared_ptr<diag::HttpClient> http,
           std::shared_ptr<NetworkMonitorHandle> network, std::shared_ptr<core::EventSink> events,
           std::shared_ptr<core::Clock> clock, bool allow_local_http = false, UploaderTimings timings = {});
  ~Uploader() override;

  void set_auth(std::optional<core::CoreAuth> auth) override;
  void wake() override;
  // Ends run: the current pass finishes, then it returns.
  void stop();

  // One pass of the worker.
  PassResult run_pass();
  // How long the worker waits after a pass (now read after the pass).
  std::chrono::milliseconds wait_after(const PassResult& result) const;
  // Whether plain http to localhost may carry the API calls and image uploads.
  bool allows_local_http() const { return allow_local_http_; }

 private:
  friend void run(std::shared_ptr<Uploader> uploader);

  struct Images;
  using Outcome = util::Result<void, UploadError>;

  void purge_if_due(std::int64_t now);
  util::Result<std::optional<store::QueuedCapture>, std::string> next_due(const core::CoreAuth& auth,
                                                                          std::int64_t now);
  std::optional<std::int64_t> earliest_retry(const core::CoreAuth& auth);
  void request_token(core::AuthTokenReason reason, std::int64_t key);
  Outcome upload(store::QueuedCapture& capture, const core::CoreAuth& auth);
  Outcome read_images(const store::QueuedCapture& capture, Images& images);
  Outcome put_image(const ActivityUploadDto& instruction, const Images& images);
  Outcome check_identity(const core::CoreAuth& copy);
  Outcome advance_state(store::QueuedCapture& capture, store::CaptureState to,
                        std::span<const std::uint8_t> thumb = {});
  PassResult record(store::QueuedCapture& capture, const core::CoreAuth& auth, const Outcome& outcome);
  // `thumb`, when not empty, is the capture's thumbnail as just read.
  void publish_change(const store::QueuedCapture& capture, store::CaptureState old_state,
                      std::span<const std::uint8_t> thumb = {});

  const std::shared_ptr<store::Store> store_;
  const std::shared_ptr<diag::HttpClient> http_;
  const std::shared_ptr<NetworkMonitorHandle> network_;
  const std::shared_ptr<core::EventSink> events_;
  const std::shared_ptr<core::Clock> clock_;
  const bool allow_local_http_;
  const UploaderTimings timings_;

  std::mutex auth_mutex_;
  std::optional<core::CoreAuth> auth_;
  std::optional<std::pair<core::AuthTokenReason, std::int64_t>> last_token_request_;
  bool token_rejected_ = false;

  std::mutex in_flight_mutex_;
  std::set<std::string> in_flight_;
  // Image buffers between uploads, so a read lands in memory already mapped.
  std::unique_ptr<Images> spare_images_;

  std::int64_t last_purge_ = INT64_MIN;
  util::WakeNotice wake_;
};

// The worker task; returns once the uploader is stopped. A pass that throws
// is logged and followed by the longest wait.
void run(std::shared_ptr<Uploader> uploader);

}  // namespace velmora::queue::uploader
