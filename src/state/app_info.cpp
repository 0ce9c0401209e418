#include "state/app_info.h"

#include "diag/log.h"
#include "util/base64.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/unicode.h"
#include "util/url.h"
#include "util/json.h"

namespace velmora::state::app_info {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::state::app_info";
constexpr char kInstallIdFile[] = "install-id";

struct InstallId {
  std::optional<std::string> id;  // none: a new one could not be stored
};

InstallId read_or_make_install_id(const std::filesystem::path& folder) {
  const auto path = folder / kInstallIdFile;
  auto read = util::read_file(path);
  if (read) {
    auto trimmed = std::string(util::trim_white_space(*read));
    if (is_valid_install_id(trimmed)) return {trimmed};
    diag::warn(kTarget, "the install id file is invalid; making a new one");
  } else if (read.error().kind != util::IoKind::NotFound) {
    diag::warn(kTarget, "could not read the install id; making a new one",
               {{"kind", util::io_kind_name(read.error().kind)}});
  }
  std::uint8_t bytes[16];
  if (!platform::random_bytes(bytes, sizeof bytes)) return {};
  std::string id = encode_install_id(bytes);
  if (!util::write_file_atomic(path, id)) return {};
  return {id};
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

util::ordered_json to_json(const AppInfo& info) {
  util::ordered_json out = util::ordered_json::object();
  out["version"] = info.version;
  out["platform"] = info.platform;
  out["osVersion"] = info.os_version;
  out["hostname"] = info.hostname;
  out["installId"] = info.install_id;
  out["arch"] = info.arch;
  out["channel"] = info.channel;
  out["apiOriginOverride"] = info.api_origin_override ? util::ordered_json(*info.api_origin_override) : nullptr;
  return out;
}

bool is_prerelease_channel(std::string_view channel) { return channel == "beta" || channel == "staging"; }

bool allows_local_http(std::string_view channel) { return channel == "staging"; }

std::string normalize_text(std::string_view text, std::size_t max_chars) {
  std::string joined;
  std::string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += piece;
    piece.clear();
  };
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = util::next_char(text, at);
    if (util::is_white_space(c) || util::is_control(c)) {
      flush();
    } else {
      piece.append(text.substr(start, at - start));
    }
  }
  flush();
  auto cut = util::truncate_chars(joined, max_chars);
  // A cut can end on a space.
  return std::string(util::trim_white_space(cut));
}

std::optional<std::string> api_origin_override(std::string_view channel, const std::optional<std::string>& value) {
  if (!is_prerelease_channel(channel) || !value) return std::nullopt;
  const auto trimmed = util::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  auto url = util::parse_url(trimmed);
  if (!url) {
    diag::warn(kTarget, "VELMORA_API_URL is not a URL; ignored");
    return std::nullopt;
  }
  const bool origin_only = (url->scheme == "http" || url->scheme == "https") && url->host && !url->host->empty() &&
                           url->username.empty() && url->password.empty() && url->path == "/" && !url->query &&
                           !url->fragment;
  if (!origin_only) {
    diag::warn(kTarget, "VELMORA_API_URL is not an http(s) origin; ignored");
    return std::nullopt;
  }
  return url->origin();
}

std::string windows_version_text(const WindowsVersionValues& v) {
  std::optional<std::uint32_t> build = v.build ? parse_u32(util::trim_white_space(*v.build)) : std::nullopt;
  std::string name;
  if (build && *build >= 22000 && (!v.major || *v.major == 10)) {
    name = "Windows 11";
  } else if (v.major) {
    name = "Windows " + std::to_string(*v.major);
  } else {
    name = "Windows";
  }
  std::optional<std::string> feature = v.display_version ? v.display_version : v.release_id;
  if (feature) {
    feature = std::string(util::trim_white_space(*feature));
    if (feature->empty()) feature.reset();
  }
  std::string text = name;
  if (feature) {
    text = name + " " + *feature;
  } else if (build) {
    text = name + " (build " + std::to_string(*build) + ")";
  }
  auto out = normalize_text(text, 80);
  return out.empty() ? "Windows" : out;
}

std::string linux_version_text(std::string_view os_release) {
  std::size_t start = 0;
  while (start <= os_release.size()) {
    auto end = os_release.find('\n', start);
    if (end == std::string_view::npos) end = os_release.size();
    auto line = util::trim_white_space(os_release.substr(start, end - start));
    if (line.substr(0, 12) == "PRETTY_NAME=") {
      auto value = line.substr(12);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      std::string unescaped;
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        unescaped += value[i];
      }
      auto text = normalize_text(unescaped, 80);
      if (!text.empty()) return text;
    }
    start = end + 1;
  }
  return "Linux";
}

bool is_valid_install_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string encode_install_id(const std::uint8_t (&bytes)[16]) { return util::base64url_encode(bytes); }

error::BridgeResult<AppInfo> collect_app_info(AppContext& context) {
  // Held for the whole computation: callers meanwhile wait for the cached copy.
  std::lock_guard lock(context.cache_mutex);
  if (context.cache) return *context.cache;

  std::string os_version = platform::os_version();
  std::string host = normalize_text(platform::host_name(), 120);
  if (host.empty()) host = "unknown";
  auto install_id = read_or_make_install_id(context.data_folder);
  if (!install_id.id) return error::fail(error::ErrorCode::Internal, "could not save the install id");

  AppInfo info{context.version,
               platform::name(),
               std::move(os_version),
               std::move(host),
               std::move(*install_id.id),
               "x86_64",
               context.channel,
               api_origin_override(context.channel, context.api_origin_override)};
  context.cache = info;
  return info;
}

}  // namespace velmora::state::app_info
