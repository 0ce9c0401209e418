#include "error/error.h"

#include <gtest/gtest.h>

#include "util/text.h"
#include "util/json.h"

namespace velmora::error {
namespace {

std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(BridgeErrorTest, CutsMessageToThreeHundredCharacters) {
  struct Case {
    std::string message;
    std::string expected;
  } cases[] = {
      {repeat("a", 300), repeat("a", 300)},
      {repeat("a", 301), repeat("a", 300)},
      {repeat("\xe2\x82\xac", 300), repeat("\xe2\x82\xac", 300)},  // 900 bytes stay whole
      {repeat("a", 300) + "\xc3\xa9" + repeat("b", 99), repeat("a", 300)},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BridgeError::make(ErrorCode::Internal, c.message).message(), c.expected);
    EXPECT_EQ(BridgeError::from_string(ErrorCode::Internal, c.message).message(), c.expected);
  }
  auto cut = BridgeError::make(ErrorCode::Internal, repeat("\xc3\xa9", 400)).message();
  EXPECT_EQ(util::count_chars(cut), 300u);
  EXPECT_EQ(cut.size(), 600u);
}

TEST(BridgeErrorTest, WireNamesFollowTheCodeOrder) {
  const char* names[] = {"NOT_SIGNED_IN",        "ALREADY_TRACKING", "PERMISSION_DENIED", "UPDATE_REQUIRED",
                         "CONSENT_REQUIRED",     "INVALID_ARGUMENT", "KEYCHAIN_UNAVAILABLE", "NOT_FOUND",
                         "UNSUPPORTED",          "URL_NOT_ALLOWED",  "UPDATE_FAILED",     "INTERNAL"};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(wire_name(static_cast<ErrorCode>(i)), names[i]);
}

TEST(BridgeErrorTest, JsonDisplayAndDebugForms) {
  auto e = BridgeError::make(ErrorCode::NotFound, "capture not in the queue");
  EXPECT_EQ(e.serialize().dump(), R"({"code":"NOT_FOUND","message":"capture not in the queue"})");
  EXPECT_EQ(BridgeError::make(ErrorCode::Internal, "command failed").display(), "INTERNAL: command failed");
  EXPECT_EQ(e.debug(), R"(BridgeError { code: NOT_FOUND, message: "capture not in the queue" })");
}

TEST(CleanDecodeMessageTest, DropsTheReceivedValue) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"invalid type: integer `5`, expected a string", "invalid type, expected a string"},
      {"unknown variant `later`, expected one of `user`, `task-change`",
       "unknown variant, expected one of `user`, `task-change`"},
      {"invalid length 2, expected a tuple of size 3", "invalid length, expected a tuple of size 3"},
      {"invalid value: string \"x\"", "invalid value"},
      {"missing field `projectId`", "missing field `projectId`"},
      {"expected value at line 1 column 1", "expected value at line 1 column 1"},
      // A text value that itself holds the separator must not leak.
      {"invalid type: string \"a, expected b\", expected u32", "invalid type, expected u32"},
      {"invalid value: string \", expected \", expected one of `a`, `b`",
       "invalid value, expected one of `a`, `b`"},
      {"unknown variant `x, expected y, expected z`, expected one of `user`",
       "unknown variant, expected one of `user`"},
      {"invalid value: ", "invalid value"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_decode_message(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velmora::error
