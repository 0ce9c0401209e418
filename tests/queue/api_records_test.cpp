// The create-activity body, byte for byte, and the strict answer reader.
#include <gtest/gtest.h>

#include "queue/uploader_records.h"
#include "util/json.h"

namespace velmora::queue::uploader {
namespace {

// A capture with every field set. The title mixes a quote, a newline and a non-ASCII letter to
// exercise escaping, and custom_task_name starts unset.
ActivityCapture capture() {
  ActivityCapture c;
  c.id = "0190f3a2-7b1c-7def-8000-000000000001";
  // Milliseconds since the epoch; the writer renders it as 2023-11-14T22:13:20.123Z, keeping the
  // milliseconds.
  c.captured_at = 1'700'000'000'123;
  c.interval_minutes = 7;
  c.keyboard_count = 12;
  c.mouse_count = 40;
  c.idle_seconds = 30;
  c.window_title = "Report \"Q3\"\n\u00e9";
  c.app_name = "winword.exe";
  c.project_id = "p1";
  c.task_id = "t1";
  c.custom_task_name = std::nullopt;
  c.monitor_count = 2;
  c.content_type = "image/webp";
  c.original_size = 300'000;
  c.thumb_size = 4'000;
  c.tooltip_size = 20'000;
  return c;
}

// Keys come in a fixed order with no spaces. The quote and newline are escaped while é is written
// as raw UTF-8, and an unset optional becomes null. The three variants follow as original, thumb
// and tooltip, each with the shared content type and its own size.
TEST(CreateRequestTest, WritesEveryKeyInOrderCompactly) {
  auto body = write_create_request(capture());
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body.value(),
            R"({"id":"0190f3a2-7b1c-7def-8000-000000000001","capturedAt":"2023-11-14T22:13:20.123Z",)"
            R"("intervalMinutes":7,"keyboardCount":12,"mouseCount":40,"idleSeconds":30,)"
            R"("activeWindowTitle":"Report \"Q3\"\n)"
            "\u00e9"
            R"(","activeAppName":"winword.exe","projectId":"p1","taskId":"t1","customTaskName":null,)"
            R"("monitorCount":2,"variants":[{"variant":"original","contentType":"image/webp","sizeBytes":300000},)"
            R"({"variant":"thumb","contentType":"image/webp","sizeBytes":4000},)"
            R"({"variant":"tooltip","contentType":"image/webp","sizeBytes":20000}]})");
}

// Counts are held to ranges rather than refused. 2 500 000 key presses become 1 000 000 and 9 000
// idle seconds become 7 200. The monitor count is raised from 0 to 1 and lowered from 20 to 16.
TEST(CreateRequestTest, CapsCountsAndWritesAbsentValuesAsNull) {
  auto c = capture();
  c.keyboard_count = 2'500'000;
  c.mouse_count = 40;
  c.idle_seconds = 9'000;
  c.monitor_count = 0;
  auto body = write_create_request(c).value();
  EXPECT_NE(body.find(R"("keyboardCount":1000000,"mouseCount":40,"idleSeconds":7200,)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("monitorCount":1,)"), std::string::npos) << body;

  c.monitor_count = 20;
  // Each unset optional becomes null in its place, while the set project id keeps its value.
  c.idle_seconds.reset();
  c.window_title.reset();
  c.app_name.reset();
  c.task_id.reset();
  c.custom_task_name.reset();
  body = write_create_request(c).value();
  EXPECT_NE(body.find(R"("monitorCount":16,)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("idleSeconds":null,"activeWindowTitle":null,"activeAppName":null,"projectId":"p1",)"
                      R"("taskId":null,"customTaskName":null,)"),
            std::string::npos)
      << body;
}

// A 0xff byte cannot occur in UTF-8, so the writer fails rather than send the text.
TEST(CreateRequestTest, TextThatIsNotUtf8FailsTheWriter) {
  auto c = capture();
  c.window_title = std::string("bad \xff byte");
  EXPECT_FALSE(write_create_request(c).ok());
}

// Each size must be at least 1 and at most its limit: 10 485 760 bytes for the original, 524 288
// for the thumb and 2 097 152 for the tooltip. The original is checked first, so when both it and
// the thumb are too large only the original is named. Zero gets the same refusal text as a size
// that is too large.
TEST(CheckSizesTest, EachImageWithinItsLimit) {
  struct Case {
    std::uint64_t original, thumb, tooltip;
    std::optional<std::string> refusal;
  } cases[] = {
      {10'485'760, 524'288, 2'097'152, std::nullopt},
      {1, 1, 1, std::nullopt},
      {100, 600'000, 100, "the thumb image is larger than the API accepts"},
      {100, 100, 600'000, std::nullopt},
      {0, 100, 100, "the original image is larger than the API accepts"},
      {10'485'761, 600'000, 100, "the original image is larger than the API accepts"},
      {100, 100, 2'097'153, "the tooltip image is larger than the API accepts"},
      {100, 100, 0, "the tooltip image is larger than the API accepts"},
  };
  for (const auto& k : cases) {
    auto c = capture();
    c.original_size = k.original;
    c.thumb_size = k.thumb;
    c.tooltip_size = k.tooltip;
    // check_sizes returns the refusal text of the first size found out of range.
    auto r = check_sizes(c);
    if (k.refusal) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *k.refusal);
    } else {
      EXPECT_TRUE(r.ok()) << k.original << " " << k.thumb << " " << k.tooltip;
    }
  }
}

// Builds one upload entry with its headers out of name order; extra is spliced in before the
// closing brace to add or repeat keys.
std::string upload(const std::string& variant, const std::string& extra = "") {
  return R"({"variant":")" + variant +
         R"(","method":"PUT","url":"https://s3.example/o","headers":{"x-b":"2","Content-Type":"image/webp"},)"
         R"("expiresAt":"2030-01-01T00:00:00Z")" +
         extra + "}";
}

TEST(CreateAnswerTest, ReadsTheUploadsInOrder) {
  // Whitespace before and after the JSON value is accepted.
  std::string text = R"( {"data":{"created":true,"uploads":[)" + upload("original") + "," + upload("thumb") + "," +
                     upload("tooltip") + "]}}\n";
  auto r = read_create_answer(text);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->created);
  ASSERT_EQ(r->uploads.size(), 3u);
  EXPECT_EQ(r->uploads[0].variant, ImageVariant::Original);
  EXPECT_EQ(r->uploads[1].variant, ImageVariant::Thumb);
  EXPECT_EQ(r->uploads[2].variant, ImageVariant::Tooltip);
  EXPECT_EQ(r->uploads[0].method, "PUT");
  EXPECT_EQ(r->uploads[0].url, "https://s3.example/o");
  EXPECT_EQ(r->uploads[0].expires_at, "2030-01-01T00:00:00Z");
  // Held in ascending byte order of the names, whatever the text's order.
  std::vector<std::string> names;
  for (const auto& [n, v] : r->uploads[0].headers) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "x-b"}));
}

// Listed keys must appear exactly once with the right type, and variant must be one of the three
// lower-case names. Unknown keys are skipped at any depth, even when repeated, and method is taken
// as given. The text must hold one JSON value and nothing after it.
TEST(CreateAnswerTest, StrictAboutListedKeysAndLenientAboutOthers) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  } cases[] = {
      {"no uploads", R"({"data":{"created":false,"uploads":[]}})", true},
      {"extra keys everywhere",
       R"({"meta":{"a":[1,{"b":null}]},"data":{"x":1,"created":true,"uploads":[)" + upload("thumb", R"(,"more":{"k":1})") +
           R"(],"y":"z"},"z":0})",
       true},
      {"duplicate unknown key", R"({"data":{"created":true,"uploads":[],"x":1,"x":2}})", true},
      {"lower-case method", R"({"data":{"created":true,"uploads":[)" +
                                std::string(R"({"variant":"thumb","method":"put","url":"u","headers":{},"expiresAt":"e"})") +
                                "]}}",
       true},
      {"no created", R"({"data":{"uploads":[]}})", false},
      {"created not a boolean", R"({"data":{"created":1,"uploads":[]}})", false},
      {"no data", R"({"created":true,"uploads":[]})", false},
      {"data twice", R"({"data":{"created":true,"uploads":[]},"data":{"created":true,"uploads":[]}})", false},
      {"created twice", R"({"data":{"created":true,"created":true,"uploads":[]}})", false},
      {"url twice", R"({"data":{"created":true,"uploads":[)" + upload("thumb", R"(,"url":"https://evil/")") + "]}}",
       false},
      {"no expiresAt",
       R"({"data":{"created":true,"uploads":[{"variant":"thumb","method":"PUT","url":"u","headers":{}}]}})", false},
      {"capital variant", R"({"data":{"created":true,"uploads":[)" + upload("Thumb") + "]}}", false},
      {"unknown variant", R"({"data":{"created":true,"uploads":[)" + upload("huge") + "]}}", false},
      {"header value not text",
       R"({"data":{"created":true,"uploads":[{"variant":"thumb","method":"PUT","url":"u","headers":{"a":1},"expiresAt":"e"}]}})",
       false},
      {"uploads not an array", R"({"data":{"created":true,"uploads":{}}})", false},
      {"trailing text", R"({"data":{"created":true,"uploads":[]}} x)", false},
      {"two values", R"({"data":{"created":true,"uploads":[]}}{})", false},
      {"empty", "", false},
      {"not json", "<html>", false},
  };
  // Only success or failure is checked here, not the error text.
  for (const auto& c : cases) {
    auto r = read_create_answer(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
  }
}

}  // namespace
}  // namespace velmora::queue::uploader
