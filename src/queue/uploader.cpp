/*
 * Runs the upload worker: each pass purges old uploaded rows when due, copies the sign-in under
 * auth_mutex_, takes the next due capture, claims its id in in_flight_ and walks it through
 * Creating, Uploading and Confirming against the API and storage. record then writes the outcome
 * as uploaded, retry, failure or back to pending and announces the row through publish_change when
 * its visible status changed. auth_mutex_ guards the sign-in and token request state;
 * in_flight_mutex_ guards the claimed ids and the spare image buffers. run repeats passes until
 * stop closes the wake notice.
 */
#include "queue/uploader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <thread>
#include <utility>

#include "diag/guard.h"
#include "diag/log.h"
#include "queue/uploader_records.h"
#include "util/text.h"
#include "util/unicode.h"
#include "util/url.h"
#include "util/saturating.h"
#include "util/json.h"

namespace velmora::queue::uploader {
namespace {

using store::CaptureState;

constexpr std::string_view kTarget = "velmora_desktop_lib::queue::uploader";
constexpr std::int64_t kDueHorizonMs = 5'400'000;  // a retry further ahead is due at once
// Stored error texts are cut to this many characters before mark_retry or mark_failed writes them.
constexpr std::size_t kLastErrorChars = 200;
// 4 << 20 is 4,194,304 bytes; image buffers whose total capacity exceeds it are freed after an
// upload instead of kept.
constexpr std::size_t kMaxSpareImageBytes = 4 << 20;

// Refused ends the capture as Failed in record; the retryable error schedules another attempt.
util::Err<UploadError> refused(std::string message) { return util::Err<UploadError>{Refused{std::move(message)}}; }
util::Err<UploadError> retry(std::string message) { return util::Err<UploadError>{retryable(std::move(message))}; }

}  // namespace

struct Uploader::Images {
  // One buffer per image variant, indexed by the variant's numeric value.
  std::array<std::vector<std::uint8_t>, 3> bytes;
};

// Picks the base delay by attempt and keeps the larger of it and the server's hint clamped to 0 to
// 1 h. Attempts 0 and 1 both use index 0. Example: attempts 2, hint 300,000 gives max(120,000,
// 300,000) = 300,000; attempts 9, hint -5 gives 1,800,000; hint 5,000,000 clamps to 3,600,000.
std::int64_t retry_delay_ms(std::uint32_t attempts, std::int64_t hint_ms) {
  static constexpr std::array<std::int64_t, 4> base = {30'000, 120'000, 600'000, 1'800'000};
  auto index = std::min<std::uint32_t>(attempts == 0 ? 0 : attempts - 1, 3);
  return std::max(base[index], std::clamp<std::int64_t>(hint_ms, 0, 3'600'000));
}

Uploader::Uploader(std::shared_ptr<store::Store> store, std::shared_ptr<diag::HttpClient> http,
                   std::shared_ptr<NetworkMonitorHandle> network, std::shared_ptr<core::EventSink> events,
                   std::shared_ptr<core::Clock> clock, bool allow_local_http, UploaderTimings timings)
    : store_(std::move(store)),
      http_(std::move(http)),
      network_(std::move(network)),
      events_(std::move(events)),
      clock_(std::move(clock)),
      allow_local_http_(allow_local_http),
      timings_(timings) {}

Uploader::~Uploader() = default;

void Uploader::set_auth(std::optional<core::CoreAuth> auth) {
  {
    std::lock_guard lock(auth_mutex_);
    auth_ = std::move(auth);
    // Clearing the request memory lets the new token's expiry trigger a fresh token request, and a
    // rejected old token no longer blocks passes.
    last_token_request_.reset();
    token_rejected_ = false;
  }
  // Notified after the lock is released so the woken worker does not block on auth_mutex_.
  wake_.notify();
}

void Uploader::wake() { wake_.notify(); }

void Uploader::stop() { wake_.close(); }

// Only an Idle pass that knows a retry time waits less than max_wait. Example: a retry 12 s ahead
// waits 12,000 ms; one already past gives 0, which run turns into a yield and an immediate pass.
std::chrono::milliseconds Uploader::wait_after(const PassResult& result) const {
  if (result.kind == PassKind::Idle && result.earliest_retry) {
    auto wait = *result.earliest_retry - clock_->now_ms();
    return std::chrono::milliseconds(std::clamp<std::int64_t>(wait, 0, timings_.max_wait.count()));
  }
  return timings_.max_wait;
}

void Uploader::purge_if_due(std::int64_t now) {
  // Due on the first pass, when the clock went back, or after purge_every_ms. last_purge_ is
  // updated before the call, so a failing purge is tried again only after the full interval.
  bool due = last_purge_ == INT64_MIN || now < last_purge_ || now - last_purge_ >= timings_.purge_every_ms;
  if (!due) return;
  last_purge_ = now;
  auto purged = store_->purge_uploaded(now);
  if (!purged) {
    diag::warn(kTarget, "could not purge uploaded captures", {{"error", purged.error().display()}});
  } else if (*purged > 0) {
    diag::debug(kTarget, "purged uploaded captures older than 24 h", {{"count", *purged}});
  }
}

util::Result<std::optional<store::QueuedCapture>, std::string> Uploader::next_due(const core::CoreAuth& auth,
                                                                                   std::int64_t now) {
  // saturating_add keeps the horizon from overflowing when now is near the top of int64.
  auto due = store_->next_due(auth.user_id, auth.organisation_id, now, util::saturating_add(now, kDueHorizonMs));
  if (!due) return util::Err{due.error().display()};
  return std::move(*due);
}

std::optional<std::int64_t> Uploader::earliest_retry(const core::CoreAuth& auth) {
  auto earliest = store_->earliest_retry(auth.user_id, auth.organisation_id);
  // A store error is treated as no retry time, so the worker falls back to max_wait.
  if (!earliest) return std::nullopt;
  return *earliest;
}

// Emits AuthTokenNeeded at most once per reason and expiry, keyed by expires_at, until set_auth
// clears the memory; the event is emitted outside the lock.
void Uploader::request_token(core::AuthTokenReason reason, std::int64_t key) {
  {
    std::lock_guard lock(auth_mutex_);
    if (last_token_request_ && *last_token_request_ == std::pair{reason, key}) return;
    last_token_request_ = std::pair{reason, key};
  }
  events_->emit(core::AuthTokenNeeded{reason});
}

PassResult Uploader::run_pass() {
  auto now = clock_->now_ms();
  purge_if_due(now);

  core::CoreAuth auth;
  {
    std::lock_guard lock(auth_mutex_);
    // A rejected token stops every pass until set_auth supplies a new sign-in.
    if (!auth_) return {PassKind::NoAuth, std::nullopt};
    if (token_rejected_) return {PassKind::TokenWait, std::nullopt};
    auth = *auth_;
  }

  auto due = next_due(auth, now);
  if (!due) {
    diag::warn(kTarget, "the upload queue could not be read", {{"error", due.error()}});
    return {PassKind::QueueError, std::nullopt};
  }
  if (!*due) return {PassKind::Idle, earliest_retry(auth)};
  // The row as this pass leaves it: kept up to date with every write, so that
  // the changes announced need no second look at the queue.
  store::QueuedCapture& capture = **due;

  // The network is checked only once something is due, so an empty queue still reports Idle with
  // its retry time while offline.
  if (!network_->status().online) return {PassKind::Offline, std::nullopt};

  auto left = auth.expires_at - now;
  // An expired token cannot be used: ask for one and wait. Under 60 s left, a fresh token is
  // requested but this upload still goes ahead with the current one.
  if (left <= 0) {
    request_token(core::AuthTokenReason::Missing, auth.expires_at);
    return {PassKind::TokenWait, std::nullopt};
  }
  if (left < 60'000) request_token(core::AuthTokenReason::Expiring, auth.expires_at);

  {
    std::lock_guard lock(in_flight_mutex_);
    // Another pass already holds this capture; returning Idle without a retry time makes the
    // worker wait max_wait.
    if (!in_flight_.insert(capture.id).second) return {PassKind::Idle, std::nullopt};
  }
  // Released however the upload ends, a throw included: a capture left
  // marked in flight would never be sent again.
  struct InFlight {
    Uploader& self;
    // Refers into `capture`, which lives in `due` for the whole pass, so the id stays valid for
    // the destructor.
    const std::string& id;
    ~InFlight() {
      std::lock_guard lock(self.in_flight_mutex_);
      self.in_flight_.erase(id);
    }
  };
  // The in-flight mark covers only the upload itself; it is released before record writes the
  // result.
  auto outcome = [&] {
    InFlight in_flight{*this, capture.id};
    return upload(capture, auth);
  }();
  return record(capture, auth, outcome);
}

// Reads every variant on the blocking pool and waits for it: a store error gives a retry, a
// missing image refuses the capture, and a task that fails to join gives a retry.
Uploader::Outcome Uploader::read_images(const store::QueuedCapture& capture, Images& images) {
  // Joined before returning, so the task may write into `images`.
  auto joined = util::blocking_pool()
                    .spawn([this, &capture, &images]() -> Outcome {
                      for (auto v : kImageVariants) {
                        auto& bytes = images.bytes[static_cast<std::size_t>(v)];
                        auto found = store_->read_image_into(capture.id, v, capture.content_type, bytes);
                        if (!found) return retry("could not read the images");
                        if (!*found) return refused("the images are no longer on this computer");
                      }
                      return {};
                    })
                    .join();
  if (!joined) return retry("local queue error");
  return std::move(*joined);
}

// Only the user and organisation are compared, so a refreshed token passes; a sign-out or switch
// gives AuthChanged, which record turns back into Pending.
Uploader::Outcome Uploader::check_identity(const core::CoreAuth& copy) {
  std::lock_guard lock(auth_mutex_);
  if (auth_ && auth_->user_id == copy.user_id && auth_->organisation_id == copy.organisation_id) return {};
  return util::Err<UploadError>{AuthChanged{}};
}

Uploader::Outcome Uploader::advance_state(store::QueuedCapture& capture, CaptureState to,
                                          std::span<const std::uint8_t> thumb) {
  // The store is written first; the local copy changes only after that write succeeds, so it never
  // shows a state the queue lacks.
  if (!store_->set_state(capture.id, to)) return retry("local queue error");
  CaptureState from = std::exchange(capture.state, to);
  capture.retry_at.reset();
  publish_change(capture, from, thumb);
  return {};
}

Uploader::Outcome Uploader::upload(store::QueuedCapture& capture, const core::CoreAuth& auth) {
  const store::QueuedCapture& activity = capture;
  // Oversized or empty images are refused before any file is read.
  if (auto sizes = check_sizes(activity); !sizes) return refused(sizes.error());

  // Lent for this upload and handed back after it; a pass running beside
  // this one gets fresh buffers.
  std::unique_ptr<Images> images;
  {
    std::lock_guard lock(in_flight_mutex_);
    images = std::move(spare_images_);
  }
  // A pass that found no spare buffers starts with empty ones.
  if (!images) images = std::make_unique<Images>();
  struct GiveBack {
    Uploader& self;
    std::unique_ptr<Images>& images;
    ~GiveBack() {
      std::size_t kept = 0;
      for (const auto& b : images->bytes) kept += b.capacity();
      // `images` is declared before give_back, so it is still alive when this destructor runs; a
      // kept set replaces any spare left by another pass.
      if (kept > kMaxSpareImageBytes) return;  // one huge capture does not pin its memory
      std::lock_guard lock(self.in_flight_mutex_);
      self.spare_images_ = std::move(images);
    }
  } give_back{*this, images};

  if (auto r = read_images(capture, *images); !r) return r;
  for (auto v : kImageVariants) {
    // The create request announces the stored sizes, so bytes that differ on disk would not match
    // what the API expects.
    if (images->bytes[static_cast<std::size_t>(v)].size() != activity.size_of(v)) {
      return refused("the images changed on disk");
    }
  }

  const auto& thumb = images->bytes[static_cast<std::size_t>(store::ImageVariant::Thumb)];
  // The thumbnail just read goes into the announcement, so the view need not read it again.
  if (auto r = advance_state(capture, CaptureState::Creating, thumb); !r) return r;
  auto create_url = api_url(auth.api_base_url, {"organisations", auth.organisation_id, "activities"},
                            allow_local_http_);
  if (!create_url) return util::Err{create_url.error()};
  auto body = write_create_request(activity);
  if (!body) return retry("encode error");
  auto answer = api_call(*http_, auth.access_token, *create_url, std::move(*body), capture.captured_at, false,
                         *clock_, timings_.api_timeout);
  if (!answer) return util::Err{answer.error()};
  auto created = read_create_answer(*answer);
  if (!created) return retry("unexpected answer from the API");
  // No upload instructions means the API needs no images, and the capture counts as uploaded
  // without the later states.
  if (created->uploads.empty()) return {};

  // Identity is checked before each state change and each PUT, so a sign-out mid-upload stops
  // before the next request.
  if (auto r = check_identity(auth); !r) return r;
  if (auto r = advance_state(capture, CaptureState::Uploading); !r) return r;
  for (const auto& instruction : created->uploads) {
    if (auto r = check_identity(auth); !r) return r;
    if (auto r = put_image(instruction, *images); !r) return r;
  }
  if (auto r = check_identity(auth); !r) return r;
  if (auto r = advance_state(capture, CaptureState::Confirming); !r) return r;

  auto confirm_url = api_url(auth.api_base_url,
                             {"organisations", auth.organisation_id, "activities", capture.id, "uploaded"},
                             allow_local_http_);
  if (!confirm_url) return util::Err{confirm_url.error()};
  // The confirmation carries no body.
  auto confirmed = api_call(*http_, auth.access_token, *confirm_url, std::nullopt, std::nullopt, true, *clock_,
                            timings_.api_timeout);
  if (!confirmed) return util::Err{confirmed.error()};
  return {};
}

Uploader::Outcome Uploader::put_image(const ActivityUploadDto& instruction, const Images& images) {
  // Any method other than PUT, in any letter case, fails the capture for good.
  if (!util::equals_ascii_nocase(instruction.method, "PUT")) return refused("unsupported upload method");
  const auto& bytes = images.bytes[static_cast<std::size_t>(instruction.variant)];
  auto url = util::parse_url(instruction.url);
  if (!url) return retry("invalid upload URL");
  if (!core::api_scheme_allowed(*url, allow_local_http_)) return retry("insecure upload URL");

  diag::HttpRequest request;
  request.method = "PUT";
  request.url = url->serialize();
  request.timeout = timings_.image_timeout;
  for (const auto& [name, value] : instruction.headers) {
    if (!diag::valid_header_name(name)) return retry("invalid upload header");
    if (util::equals_ascii_nocase(name, "Content-Length")) {
      // White space is trimmed before comparing; for example " 2048 " matches a 2,048-byte body.
      if (util::trim_white_space(value) != std::to_string(bytes.size())) {
        return refused("the image size does not match the upload");
      }
      continue;  // the client sets it from the body
    }
    // Host comes from the URL, so a given value is dropped.
    if (util::equals_ascii_nocase(name, "Host")) continue;
    if (!diag::valid_header_value(value)) return retry("invalid upload header");
    auto same_name = [&wanted = name](const diag::HttpHeader& h) { return util::equals_ascii_nocase(h.name, wanted); };
    auto same = std::find_if(request.headers.begin(), request.headers.end(), same_name);
    // Names match without regard to case, so a later header replaces an earlier one of the same
    // name.
    if (same != request.headers.end()) {
      same->value = value;
    } else {
      request.headers.push_back({name, value});
    }
  }
  // The body borrows the image buffer, which outlives the send because the upload's `images` holds
  // it.
  request.borrowed_body = std::span<const std::uint8_t>(bytes);

  auto answer = http_->send(request);
  int status = 0;
  if (answer) {
    status = answer->status;
  } else if (answer.error().status) {
    status = *answer.error().status;  // the body is dropped anyway: its breaking off does not count
  } else {
    return util::Err{network_error_text(answer.error())};
  }
  // 2xx succeeds, 411 and 413 refuse the capture, and any other status, such as 403 or 500, is
  // retried.
  if (status >= 200 && status <= 299) return {};
  if (status == 411 || status == 413) return refused(fmt::format("storage refused the image (HTTP {})", status));
  return retry(fmt::format("storage error (HTTP {})", status));
}

PassResult Uploader::record(store::QueuedCapture& capture, const core::CoreAuth& auth, const Outcome& outcome) {
  const CaptureState old_state = capture.state;
  // `next` is what the row becomes if the write succeeds; `capture` is replaced only then.
  store::QueuedCapture next = capture;
  auto now = clock_->now_ms();
  const auto& id = capture.id;

  PassResult result{PassKind::Idle, std::nullopt};
  store::StoreResult<bool> written = false;
  if (outcome) {
    diag::event(diag::Level::Info, kTarget, "capture uploaded", {{"attempts", capture.attempts}});
    written = store_->mark_uploaded(id, now);
    next.state = CaptureState::Done;
    next.retry_at.reset();
    next.last_error.reset();
    next.updated_at = next.done_at.emplace(now);
    result = {PassKind::Uploaded, std::nullopt};
  } else if (const auto* r = std::get_if<Retryable>(&outcome.error())) {
    // A network-caused failure wakes the network monitor.
    if (r->network) network_->wake();
    std::uint32_t attempts = util::saturating_add<std::uint32_t>(capture.attempts, 1);
    auto retry_at = util::saturating_add(now, retry_delay_ms(attempts, r->retry_after_ms));
    diag::info(kTarget, "upload will be retried", {{"capture_id", id}, {"attempts", attempts}, {"reason", r->message}});
    diag::event(diag::Level::Info, kTarget, "upload will be retried",
                {{"attempts", attempts}, {"reason", r->message}, {"network", r->network}});
    auto message = util::truncate_chars(r->message, kLastErrorChars);
    written = store_->mark_retry(id, attempts, retry_at, message, now);
    next.state = CaptureState::RetryWaiting;
    next.attempts = attempts;
    next.retry_at = retry_at;
    next.last_error = std::move(message);
    next.updated_at = now;
    result = {PassKind::Retried, std::nullopt};
  } else if (const auto* f = std::get_if<Refused>(&outcome.error())) {
    diag::warn(kTarget, "upload refused for good", {{"capture_id", id}, {"reason", f->message}});
    auto message = util::truncate_chars(f->message, kLastErrorChars);
    written = store_->mark_failed(id, message, now);
    next.state = CaptureState::Failed;
    next.retry_at.reset();
    next.last_error = std::move(message);
    next.updated_at = now;
    result = {PassKind::Failed, std::nullopt};
  } else {
    bool rejected_here = false;
    if (const auto* u = std::get_if<Unauthorized>(&outcome.error())) {
      diag::info(kTarget, "the API refused the access token", {{"capture_id", id}, {"signed_out", u->signed_out}});
      std::lock_guard lock(auth_mutex_);
      // Only the token this upload used is marked rejected, so a token set during the upload is
      // not blocked.
      if (auth_ && auth_->access_token == auth.access_token) {
        token_rejected_ = true;
        rejected_here = true;
      }
    }
    if (auto put_back = store_->set_state(id, CaptureState::Pending); put_back) {
      written = true;
    } else {
      written = util::Err{put_back.error()};
    }
    // Emitted after auth_mutex_ was released.
    if (rejected_here) events_->emit(core::AuthTokenNeeded{core::AuthTokenReason::Rejected});
    next.state = CaptureState::Pending;
    next.retry_at.reset();
    next.updated_at = now;
    result = {rejected_here ? PassKind::TokenWait : PassKind::Idle, std::nullopt};
  }

  // On a store error the pass reports QueueError; with NotFound the row is gone, and otherwise the
  // local copy as it stood is announced.
  if (!written) {
    diag::warn(kTarget, "could not record an upload result", {{"capture_id", id}, {"error", written.error().display()}});
    result = {PassKind::QueueError, std::nullopt};
    // The row is as it was, or gone: announce what is there.
    if (written.error().kind == store::StoreErrorKind::NotFound) return result;
  } else if (!*written) {
    return result;  // no row any more: nothing to announce
  } else {
    capture = std::move(next);
  }
  // Compared against the state before record, so a change is announced even when only
  // advance_state moved it.
  publish_change(capture, old_state);
  return result;
}

void Uploader::publish_change(const store::QueuedCapture& capture, CaptureState old_state,
                              std::span<const std::uint8_t> thumb) {
  std::string user_id;
  {
    std::lock_guard lock(auth_mutex_);
    if (!auth_) return;
    user_id = auth_->user_id;
  }
  // Captures of another user than the one signed in now are never announced.
  if (capture.user_id != user_id) return;
  // RetryWaiting is always announced, so a new attempt count and retry time reach the view even
  // when the status stays the same.
  bool visible = capture.state == CaptureState::RetryWaiting ||
                 store::capture_status(old_state) != store::capture_status(capture.state);
  if (!visible) return;
  // Without fresh bytes, the view takes its thumbnail from the store.
  events_->emit(thumb.empty() ? store::capture_view(capture, store_->thumbnail_url(capture))
                              : store::capture_view(capture, thumb));
  if (auto status = store_->status_of(user_id); status) events_->emit(*status);
}

void run(std::shared_ptr<Uploader> uploader) {
  while (!uploader->wake_.closed()) {
    PassResult result{PassKind::QueueError, std::nullopt};
    // A throwing pass is logged by guarded and followed by the longest wait, so a repeating fault
    // does not spin.
    if (!diag::guarded(kTarget, "upload worker", [&] { result = uploader->run_pass(); })) {
      uploader->wake_.wait_for(uploader->timings_.max_wait);
      continue;
    }
    // After a capture was handled the next one is tried at once, draining the queue without
    // waiting.
    if (result.kind == PassKind::Uploaded || result.kind == PassKind::Retried || result.kind == PassKind::Failed) {
      continue;
    }
    auto wait = uploader->wait_after(result);
    if (wait.count() == 0) {
      std::this_thread::yield();
      continue;
    }
    uploader->wake_.wait_for(wait);
  }
}

}  // namespace velmora::queue::uploader
