/*
 * Tests the diagnostics ring: keep_decision chooses which log records enter it, and DiagLayer
 * turns kept records into DiagEntry text and context stamped by an injected clock. DiagState holds
 * these entries oldest first, with separate caps on notes and on entries. The sender's calls
 * oldest_numbered and remove are checked to drop only the entries actually taken. LogStack is
 * checked to pass debug records into the ring when the filter allows them.
 */
#include "diag/ring.h"

#include <gtest/gtest.h>

#include "diag/setup.h"
#include "util/json.h"

namespace velmora::diag {
namespace {

// A fixed clock, so every entry's at equals this value.
constexpr std::int64_t kNow = 1'700'000'000'000;

struct RingFixture {
  DiagState state;
  // The layer is built from state, so it must be declared after state; members are initialised in
  // declaration order.
  DiagLayer layer{state, [] { return kNow; }};

  void record(Level level, std::string target, std::string message, std::vector<Field> fields = {},
              std::string module = "") {
    layer.on_record(Record{level, std::move(target), std::move(message), std::move(fields), std::move(module)});
  }
  // 1000 is more than the ring ever holds here, so this returns every entry.
  std::vector<DiagEntry> entries() { return state.oldest(1000); }
};

TEST(DiagRingTest, KeepsByTargetAndLevel) {
  struct Case {
    Level level;
    const char* target;
    Keep keep;
  };
  // velmora_diag below Warn becomes a Note, and Warn or above becomes Yes. The program's own diag
  // targets are never kept. The program's other targets are kept from Warn up, and foreign targets
  // only at Error.
  const Case cases[] = {
      {Level::Info, "velmora_diag", Keep::Note},
      {Level::Trace, "velmora_diag", Keep::Note},
      {Level::Warn, "velmora_diag", Keep::Yes},
      {Level::Error, "velmora_diag", Keep::Yes},
      {Level::Error, "velmora_desktop_lib::diag", Keep::No},
      {Level::Error, "velmora_desktop_lib::diag::sender", Keep::No},
      {Level::Warn, "velmora_desktop_lib::queue::store", Keep::Yes},
      {Level::Info, "velmora_desktop_lib::queue::store", Keep::No},
      {Level::Warn, "hyper::client", Keep::No},
      {Level::Error, "hyper::client", Keep::Yes},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_decision(c.level, c.target), c.keep) << c.target;
}

TEST(DiagRingTest, DiagnosticEventEntersWithPrefixModuleAndContext) {
  RingFixture f;
  f.record(Level::Info, "velmora_diag", "window placement",
           {{"work_area_height", 1040}, {"window_height", 650u}, {"scale_percent", 125}, {"os", "solaris"}},
           "velmora_desktop_lib::shell");
  f.record(Level::Warn, "velmora_desktop_lib::queue::store", "slow", {{"ok", true}, {"ratio", 1.0}});
  f.record(Level::Error, "hyper::client", "broken");
  auto entries = f.entries();
  ASSERT_EQ(entries.size(), 3u);
  // A velmora_diag note gets the "diag: " prefix and its module without the program prefix, and is
  // stored as "warning" although logged at Info.
  EXPECT_EQ(entries[0].text, "diag: shell: window placement");
  EXPECT_EQ(entries[0].level, "warning");
  EXPECT_EQ(entries[0].at, kNow);
  // Context keys come out sorted, and "os" is replaced by os_name() whatever value the record
  // gave.
  EXPECT_EQ(entries[0].context.dump(),
            std::string(R"({"os":")") + std::string(os_name()) +
                R"(","scale_percent":125,"window_height":650,"work_area_height":1040})");
  EXPECT_EQ(entries[1].text, "queue::store: slow");
  EXPECT_EQ(entries[1].level, "warning");
  // A double is stored as the string "1.0"; a bool stays a JSON bool.
  EXPECT_EQ(entries[1].context["ratio"], "1.0");
  EXPECT_EQ(entries[1].context["ok"], true);
  EXPECT_EQ(entries[2].text, "hyper::client: broken");
  EXPECT_EQ(entries[2].level, "error");
}

// Note records stop entering at 60, but warnings still enter; the whole ring stops at 100 entries
// by dropping the oldest.
TEST(DiagRingTest, AtMostSixtyNotesPerRunAndAHundredEntries) {
  RingFixture f;
  for (int i = 0; i < 61; ++i) f.record(Level::Info, "velmora_diag", "note " + std::to_string(i));
  EXPECT_EQ(f.state.size(), 60u);
  // Note 59 is the last note in the ring, because the 61st note, note 60, was refused.
  EXPECT_EQ(f.entries().back().text, "diag: velmora_diag: note 59");
  f.record(Level::Warn, "velmora_diag", "still kept");
  EXPECT_EQ(f.entries().back().text, "velmora_diag: still kept");

  for (int i = 0; i < 101; ++i) f.record(Level::Error, "x", std::to_string(i));
  auto entries = f.entries();
  ASSERT_EQ(entries.size(), 100u);
  // 101 errors push "x: 0" out, leaving "x: 1" to "x: 100".
  EXPECT_EQ(entries.front().text, "x: 1");
  EXPECT_EQ(entries.back().text, "x: 100");
  // kept_notes reads 61 after 61 note records, although only 60 entered.
  EXPECT_EQ(f.state.kept_notes.load(), 61u);
}

TEST(DiagRingTest, CutsTextsAtCharacterBoundaries) {
  RingFixture f;
  // 3 + 1197 = 1200 ASCII bytes, cut to exactly 1000.
  f.record(Level::Error, "x", std::string(1200 - 3, 'a'));  // "x: " makes 1200
  // "x: " + 996 bytes puts a 3-byte character across the 1000-byte mark.
  f.record(Level::Error, "x", std::string(996, 'b') + "\u20ac" + "tail");
  // A context value of 299 bytes plus a 2-byte character would be 301, so the character is dropped
  // and 299 bytes remain.
  f.record(Level::Error, "x", "m", {{"long", std::string(299, 'c') + "\u00e9"}});
  auto entries = f.entries();
  EXPECT_EQ(entries[0].text.size(), 1000u);
  EXPECT_EQ(entries[1].text, "x: " + std::string(996, 'b'));
  EXPECT_EQ(entries[2].context["long"], std::string(299, 'c'));
}

TEST(DiagRingTest, SenderTakesAndRemovesTheOldest) {
  DiagState s;
  for (int i = 0; i < 5; ++i) s.push(DiagEntry{std::to_string(i), "error", util::json::object(), i});
  // Each pair holds a number and its entry; remove takes the numbers, not positions.
  auto first = s.oldest_numbered(2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].second.text, "1");
  // Entries pushed meanwhile push the sent ones out of the ring's front.
  for (std::size_t i = 0; i < DiagState::kRingSize - 4; ++i) s.push(DiagEntry{"new", "error", util::json::object(), 9});
  s.remove({first[0].first, first[1].first});
  EXPECT_EQ(s.size(), DiagState::kRingSize - 1);  // "0" had already been dropped; "1" goes now
  EXPECT_EQ(s.oldest(1).front().text, "2");
  // Only the first version set is kept; the second call leaves it unchanged.
  s.set_app_version("2.0.4");
  s.set_app_version("9.9.9");
  EXPECT_EQ(s.app_version(), std::optional<std::string>("2.0.4"));
}

TEST(DiagRingTest, DebugFilterLetsDiagDebugRecordsCount) {
  DiagState s;
  // With the "debug" filter, a Debug record of velmora_diag passes the stack and is kept as a note
  // in s.
  LogStack stack({*Filter::parse("debug"), false, {}, std::nullopt, &s, [] { return kNow; }});
  ASSERT_TRUE(stack.enabled(Level::Debug, "velmora_diag"));
  stack.write(Record{Level::Debug, "velmora_diag", "probe", {}, "velmora_desktop_lib::queue::network"});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s.oldest(1)[0].text, "diag: queue::network: probe");
  EXPECT_EQ(s.kept_notes.load(), 1u);
}

}  // namespace
}  // namespace velmora::diag
