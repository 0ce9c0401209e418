// For every request path, the embedded-asset resolver answers 200 with one
// of the table's entries, byte for byte and typed as that entry, or 404;
// never a crash. A request whose path, once percent-decoded, names a parent
// folder ("..") is never answered with a file. A document carries the policy
// with its script hashes; nothing else carries a header. An entry's own path
// resolves to that entry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "framework/assets.h"

using namespace velmora::framework::assets;

namespace velmora::framework::assets {
namespace testing {
const Table& fixture();
}
// This build embeds the tests' table only; the program's own is not made here.
const Table& embedded() { return testing::fixture(); }
}  // namespace velmora::framework::assets

namespace {

constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'; style-src 'self'";

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Decodes every well-formed escape, leaves the rest as it is, and tells
// whether a segment between "/" or "\" is "..".
bool names_parent(std::string_view raw) {
  raw = raw.substr(0, raw.find_first_of("?#"));
  std::string segment;
  for (std::size_t i = 0; i <= raw.size(); ++i) {
    char c = i < raw.size() ? raw[i] : '/';
    if (c == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
      c = static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
      i += 2;
    }
    if (c == '/' || c == '\\') {
      if (segment == "..") return true;
      segment.clear();
    } else {
      segment.push_back(c);
    }
  }
  return false;
}

const Asset* served_entry(const Table& table, const Response& r) {
  static const auto bodies = [&] {
    std::vector<std::string> out;
    for (const auto& a : table.assets) out.push_back(table.get(a.path).value());
    return out;
  }();
  for (std::size_t i = 0; i < table.assets.size(); ++i) {
    const auto& a = table.assets[i];
    if (bodies[i] == r.body && content_type(a.path, bodies[i]) == r.content_type) return &a;
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Table& table = testing::fixture();
  FUZZ_CHECK(!table.assets.empty());

  auto r = resolve(table, input, kPolicy);
  FUZZ_CHECK(r.status == 200 || r.status == 404);
  if (r.status == 404) {
    FUZZ_CHECK(r.headers.empty() && r.body.starts_with("asset not found: "));
    return 0;
  }
  FUZZ_CHECK(!names_parent(input));
  const Asset* entry = served_entry(table, r);
  FUZZ_CHECK(entry != nullptr);
  if (entry->path.ends_with(".html")) {
    FUZZ_CHECK(r.headers.size() == 1 && r.headers[0].first == "Content-Security-Policy" &&
               r.headers[0].second == policy_with_hashes(kPolicy, table.script_hashes(entry->path)));
  } else {
    FUZZ_CHECK(r.headers.empty());
  }
  auto again = resolve(table, entry->path, kPolicy);
  FUZZ_CHECK(again.status == 200 && again.body == r.body && again.content_type == r.content_type);
  return 0;
}
