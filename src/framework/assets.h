#pragma once
// The web application compiled into the program, and the answers the web view
// gets for velmora://localhost/ from it. Nothing is read from disk.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::framework::assets {

struct Asset {
  std::string_view path;        // "/index.html": a leading "/", "/" between folders
  const unsigned char* data;    // one raw brotli stream
  std::size_t size;
  std::size_t plain_size;
};

struct DocumentHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;  // its inline scripts' "'sha256-...'" sources
};

inline constexpr std::uint16_t kNoAsset = 0xffff;

// The index's hash: seeded FNV-1a, mixed so that the low bits (the slot)
// depend on every bit. The build step that makes the tables computes the same.
constexpr std::uint32_t path_hash(std::uint32_t seed, std::string_view path) noexcept {
  std::uint32_t h = 2166136261u ^ seed;
  for (char c : path) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  h = (h ^ (h >> 16)) * 0x85ebca6bu;
  h = (h ^ (h >> 13)) * 0xc2b2ae35u;
  return h ^ (h >> 16);
}

// Made at build time (tools/web-assets/embed.mjs) together with its index:
// every path hashes to its own slot, so a lookup is one hash and one compare.
struct Table {
  std::span<const Asset> assets;
  std::span<const std::uint16_t> slots;  // a power of two long, or empty
  std::uint32_t seed = 0;
  std::span<const std::string_view> scripts;  // every script file's hash, sorted
  std::span<const DocumentHashes> documents;

  // The asset stored under exactly this path; allocates nothing.
  const Asset* find(std::string_view path) const noexcept;
  // Its decompressed bytes; none when missing or when its stream is damaged.
  std::optional<std::string> get(std::string_view path) const;
  // The script hashes followed by the document's own.
  std::vector<std::string_view> script_hashes(std::string_view document) const;
};

// The web build of this program; empty when it was built without one.
const Table& embedded();

struct Response {
  int status;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// `path`: the request's path, with its query and fragment if any.
Response resolve(std::string_view path);
// The same against any table and base policy.
Response resolve(const Table& table, std::string_view path, std::string_view policy);

// The policy with its "script-src" directive extended by the hashes.
std::string policy_with_hashes(std::string_view policy, std::span<const std::string_view> hashes);

// Typed by the bytes' signature where they have one (except ".svg"), else by
// the path's extension.
std::string_view content_type(std::string_view path, std::string_view bytes);

}  // namespace velmora::framework::assets
