/*
 * Serves the embedded web app: lookup_path normalizes and screens a request path, resolve tries a
 * fixed list of candidates against the table, and Table::get decompresses each hit, which
 * content_type then types. Table::find relies on the slot index built with the table, so a lookup
 * costs one hash, one mask and one comparison. HTML answers also carry a Content-Security-Policy
 * that policy_with_hashes builds from the base policy and the hashes collected by script_hashes.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

#include <array>

#include "build_config.h"
#include "util/json.h"

namespace velmora::framework::assets {

const Asset* Table::find(std::string_view path) const noexcept {
  if (slots.empty()) return nullptr;
  // The slot count is a power of two, so masking with size - 1 keeps the hash's low bits: with 8
  // slots, a hash ending in binary 101 lands in slot 5.
  std::uint16_t i = slots[path_hash(seed, path) & (slots.size() - 1)];
  // A path outside the table can still hash to a used slot, so the stored path must match exactly;
  // an empty slot or an index past the assets also misses.
  if (i == kNoAsset || i >= assets.size() || assets[i].path != path) return nullptr;
  return &assets[i];
}

std::optional<std::string> Table::get(std::string_view path) const {
  const Asset* a = find(path);
  if (!a) return std::nullopt;
  std::string out(a->plain_size, '\0');
  std::size_t written = out.size();
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  // A damaged stream, or one decoding to a length other than the recorded one, yields none rather
  // than a short body.
  if (BrotliDecoderDecompress(a->size, a->data, &written, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      written != a->plain_size) {
    return std::nullopt;
  }
  return out;
}

std::vector<std::string_view> Table::script_hashes(std::string_view document) const {
  // Shared hashes come first, then those of every document entry with this exact path; a path
  // without an entry gets only the shared ones.
  std::vector<std::string_view> out(scripts.begin(), scripts.end());
  for (const auto& d : documents) {
    if (d.path == document) out.insert(out.end(), d.hashes.begin(), d.hashes.end());
  }
  return out;
}

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

std::string_view extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path to look up, or none for a path that tries to leave the table: an
// encoded separator, a NUL or backslash, a ".." segment, a broken escape.
std::optional<std::string> lookup_path(std::string_view raw) {
  // Query and fragment go first, then at most one trailing slash: "/docs/?x=1" becomes "/docs".
  raw = raw.substr(0, raw.find_first_of("?#"));
  if (ends_with(raw, "/")) raw.remove_suffix(1);
  std::string path;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // Both hex digits must exist and be valid, so "%4" at the end or "%zz" rejects the whole
      // path.
      int hi = i + 2 < raw.size() ? hex_value(raw[i + 1]) : -1;
      int lo = hi >= 0 ? hex_value(raw[i + 2]) : -1;
      if (lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      if (c == '/') return std::nullopt;
      i += 2;
    }
    if (c == '\0' || c == '\\') return std::nullopt;
    path.push_back(c);
  }
  if (path.empty()) path = "index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  // Only a segment exactly ".." is refused, literal or escaped, so "/a/..b" passes while "/a/../b"
  // does not.
  for (std::size_t start = 1; start <= path.size();) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (std::string_view(path).substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  return path;
}

Response not_found(std::string_view raw) {
  return {404, "text/plain", {}, "asset not found: " + std::string(raw)};
}

}  // namespace

std::string_view content_type(std::string_view path, std::string_view bytes) {
  std::string_view ext = extension_of(path);
  // SVG is typed by extension only; for anything else the bytes win over the name, so a ".png"
  // path whose bytes start "GIF89a" is served as image/gif.
  if (ext != ".svg") {
    struct Signature {
      std::size_t at;
      std::string_view magic;
      std::string_view type;
    };
    static constexpr std::array<Signature, 10> kSignatures{{
        {0, "wOF2", "application/font-woff"},
        {0, "wOFF", "application/font-woff"},
        {0, std::string_view("\0\0\1\0", 4), "image/vnd.microsoft.icon"},
        {0, "\x89PNG\r\n\x1a\n", "image/png"},
        {0, "\xff\xd8\xff", "image/jpeg"},
        {0, "GIF87a", "image/gif"},
        {0, "GIF89a", "image/gif"},
        {8, "WEBP", "image/webp"},
        {0, std::string_view("\0asm", 4), "application/wasm"},
        {0, "%PDF-", "application/pdf"},
    }};
    // An entry at a nonzero offset matches only when the bytes also start with "RIFF".
    for (const auto& s : kSignatures) {
      if (bytes.size() >= s.at + s.magic.size() && bytes.substr(s.at, s.magic.size()) == s.magic &&
          (s.at == 0 || starts_with(bytes, "RIFF"))) {
        return s.type;
      }
    }
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kByExtension{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain"},
      {".woff2", "application/font-woff"},
      {".woff", "application/font-woff"},
      {".ico", "image/vnd.microsoft.icon"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [e, type] : kByExtension) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

std::string policy_with_hashes(std::string_view policy, std::span<const std::string_view> hashes) {
  std::string out;
  bool extended = false;
  // Splits only on the exact "; " separator, so "default-src 'self'; script-src 'self'" with hash
  // H becomes "default-src 'self'; script-src 'self' H".
  while (!policy.empty()) {
    auto cut = policy.find("; ");
    auto directive = policy.substr(0, cut);
    policy = cut == std::string_view::npos ? std::string_view() : policy.substr(cut + 2);
    if (!out.empty()) out += "; ";
    out += directive;
    // Only the first directive named exactly script-src gains the hashes ("script-src-elem" does
    // not match); a policy without one gets none added.
    if (!extended && (directive == "script-src" || starts_with(directive, "script-src "))) {
      for (auto h : hashes) (out += ' ') += h;
      extended = true;
    }
  }
  return out;
}

Response resolve(const Table& table, std::string_view raw, std::string_view policy) {
  auto path = lookup_path(raw);
  if (!path) return not_found(raw);
  // "/about" tries "/about", "/about.html", "/about/index.html", then the root index, so any
  // unmatched path gets the index page and is typed as HTML; not found only comes when even that
  // is missing.
  const std::string candidates[] = {*path, *path + ".html", *path + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    auto body = table.get(candidate);
    if (!body) continue;
    Response r{200, std::string(content_type(candidate, *body)), {}, std::move(*body)};
    if (ends_with(candidate, ".html")) {
      auto hashes = table.script_hashes(candidate);
      r.headers.emplace_back("Content-Security-Policy", policy_with_hashes(policy, hashes));
    }
    return r;
  }
  return not_found(*path);
}

Response resolve(std::string_view path) {
  return resolve(embedded(), path, VELMORA_CONTENT_SECURITY_POLICY);
}

}  // namespace velmora::framework::assets
