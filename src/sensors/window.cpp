#include "sensors/window.h"

#include "util/text.h"
#include "util/unicode.h"

namespace velmora::sensors::window {

std::string sanitize_text(std::string_view text, std::size_t n) {
  const std::string clean = util::repair_utf8(text);
  std::string spaced;
  spaced.reserve(clean.size());
  for (std::size_t at = 0; at < clean.size();) {
    const std::size_t start = at;
    if (util::is_control(util::next_char(clean, at))) {
      spaced += ' ';
    } else {
      spaced.append(clean, start, at - start);
    }
  }
  auto cut = util::truncate_chars(util::trim_white_space(spaced), n);
  return std::string(util::trim_white_space_end(cut));
}

std::string app_name_from_path(std::string_view path) {
  auto slash = path.find_last_of("\\/");
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot == 4) {
    auto ext = name.substr(dot + 1);
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(ext[0]) == 'e' && lower(ext[1]) == 'x' && lower(ext[2]) == 'e') name = name.substr(0, dot);
  }
  return std::string(util::trim_white_space(util::repair_utf8(name)));
}

std::optional<ForegroundWindow> make_foreground_window(std::string_view title, std::string_view app_name) {
  ForegroundWindow w{sanitize_text(title, kTitleChars), sanitize_text(app_name, kAppNameChars)};
  if (w.title.empty() && w.app_name.empty()) return std::nullopt;
  return w;
}

std::uint32_t idle_seconds_between(std::uint32_t now_tick, std::uint32_t last_input_tick) {
  // Unsigned subtraction wraps exactly like the tick counter.
  return static_cast<std::uint32_t>(now_tick - last_input_tick) / 1000;
}

}  // namespace velmora::sensors::window
