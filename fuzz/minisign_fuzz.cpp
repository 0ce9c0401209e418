// For every input, read as a minisign signature file and as a public-key
// file: each parser answers a value or an error, never crashes. A value
// written out again (in canonical Base64) parses back to itself, and its
// key or signature line is the input's own (Base64 is strict). A signature
// verifies against the fixed test key and data only when it is the key's
// own signature of that data, with a global signature over exactly its
// trusted comment: verification cannot be talked round. The signed version
// is a whole tab-separated "version:" field of the trusted comment.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "framework/minisign.h"
#include "test_key.h"
#include "util/base64.h"

using namespace velmora;
using namespace velmora::framework::minisign;

namespace {

constexpr std::string_view kData = "velmora fuzz package\n";

std::string bytes(const auto& a) { return std::string(reinterpret_cast<const char*>(a.data()), a.size()); }

std::string key_line(const PublicKey& k) { return util::base64_encode("Ed" + bytes(k.key_id) + bytes(k.key)); }

std::string signature_line(const Signature& s) {
  return util::base64_encode(std::string(s.prehashed ? "ED" : "Ed") + bytes(s.key_id) + bytes(s.signature));
}

std::string text_of(const Signature& s) {
  return "untrusted comment: again\n" + signature_line(s) + "\ntrusted comment: " + s.trusted_comment + "\n" +
         util::base64_encode(bytes(s.global_signature)) + "\n";
}

// Lines as files end them: "\n" after any number of "\r", the last one's end optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    while (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<std::string_view> fields_of(std::string_view comment) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0; start <= comment.size();) {
    auto end = comment.find('\t', start);
    if (end == std::string_view::npos) end = comment.size();
    fields.push_back(comment.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

bool operator==(const Signature& a, const Signature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::TestKey test_key;
  static const PublicKey trusted = *parse_public_key(test_key.public_key_file());
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto lines = lines_of(input);

  if (auto key = parse_public_key(input)) {
    FUZZ_CHECK(key_line(*key) == lines[lines.size() == 1 ? 0 : 1]);
    auto again = parse_public_key("untrusted comment: again\n" + key_line(*key) + "\n");
    FUZZ_CHECK(again && again->key_id == key->key_id && again->key == key->key);
  } else {
    FUZZ_CHECK(key.error() == Failure::Base64 || key.error() == Failure::Malformed);
  }

  auto sig = parse_signature(input);
  if (!sig) {
    FUZZ_CHECK(sig.error() == Failure::Base64 || sig.error() == Failure::Malformed || sig.error() == Failure::Utf8);
    return 0;
  }
  FUZZ_CHECK(signature_line(*sig) == lines[1] && util::base64_encode(bytes(sig->global_signature)) == lines[3]);
  auto again = parse_signature(text_of(*sig));
  FUZZ_CHECK(again && *again == *sig);

  if (verify(trusted, *sig, kData)) {
    const std::string own = test_key.data_signature(kData, sig->prehashed);
    FUZZ_CHECK(bytes(sig->key_id) == fuzz::TestKey::kKeyId && bytes(sig->signature) == own &&
               bytes(sig->global_signature) == test_key.global_signature(own, sig->trusted_comment));
  }

  // The first field that names a version, and none when no field does.
  const auto version = signed_version(sig->trusted_comment);
  bool named = false;
  for (auto field : fields_of(sig->trusted_comment)) {
    if (!field.starts_with("version:")) continue;
    FUZZ_CHECK(version && "version:" + *version == field);
    named = true;
    break;
  }
  FUZZ_CHECK(named == version.has_value());
  return 0;
}
