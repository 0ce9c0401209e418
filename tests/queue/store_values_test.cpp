#include <gtest/gtest.h>

#include "queue/store.h"
#include "queue/unavailable_queue.h"

namespace velmora::queue {
namespace {

using store::StoreError;

TEST(CaptureId, AcceptsOnlyTheAllowedCharactersUpTo64) {
  const std::pair<std::string, bool> cases[] = {
      {"0190f2a4-7c1d-7a3b-9c2e-4f5a6b7c8d9e", true},
      {"A_z-09", true},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"a b", false},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(store::is_capture_id(id), ok) << id;
}

TEST(DataUrl, IsStandardPaddedBase64) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& [in, out] : cases) {
    std::vector<std::uint8_t> bytes(in.begin(), in.end());
    EXPECT_EQ(store::data_url("image/webp", bytes), "data:image/webp;base64," + out);
  }
}

TEST(ImageFileName, JpgOnlyForExactlyImageJpeg) {
  EXPECT_EQ(store::image_file_name(store::ImageVariant::Original, "image/jpeg"), "original.jpg");
  EXPECT_EQ(store::image_file_name(store::ImageVariant::Thumb, "image/webp"), "thumb.webp");
  EXPECT_EQ(store::image_file_name(store::ImageVariant::Tooltip, "image/JPEG"), "tooltip.webp");
}

TEST(StoreErrorTest, EachKindReachesTheCallerWithItsCodeAndText) {
  using error::ErrorCode;
  const std::tuple<StoreError, ErrorCode, std::string> cases[] = {
      {StoreError::database("disk I/O error"), ErrorCode::Internal, "queue database error: disk I/O error"},
      {StoreError::damaged("file is not a database"), ErrorCode::Internal,
       "queue database damaged: file is not a database"},
      {StoreError::file("No such file or directory"), ErrorCode::Internal,
       "queue file error: No such file or directory"},
      {StoreError::invalid("capture id is already queued"), ErrorCode::InvalidArgument,
       "capture id is already queued"},
      {StoreError::not_found(), ErrorCode::NotFound, "capture not in the queue"},
  };
  for (const auto& [err, code, message] : cases) {
    EXPECT_EQ(err.display(), message);
    EXPECT_EQ(err.to_bridge(), error::BridgeError::make(code, message));
  }
  EXPECT_EQ(StoreError::database(std::string(400, 'x')).to_bridge().message().size(), 300u);
}

TEST(UnavailableQueueTest, RefusesEverythingButTheCheckpoint) {
  UnavailableQueue q;
  const auto refused =
      error::BridgeError::make(error::ErrorCode::Internal, "the capture queue could not be opened; restart the app");
  queue::NewCapture capture;
  capture.id = "c1";
  EXPECT_EQ(q.enqueue(capture).error(), refused);
  EXPECT_EQ(q.queue_status("u1").error(), refused);
  EXPECT_EQ(q.recent_captures("u1", {"p1", std::nullopt, std::nullopt, 0, 10}).error(), refused);
  EXPECT_EQ(q.capture_image("u1", "c1").error(), refused);
  EXPECT_TRUE(q.checkpoint());
  EXPECT_FALSE(q.is_available());
}

}  // namespace
}  // namespace velmora::queue
