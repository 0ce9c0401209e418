#include "framework/updater_install.h"
#include "util/json.h"

namespace velmora::framework::updater {

std::string quote_windows_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Before the closing quote every backslash must be doubled.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

#if !defined(_WIN32)
std::function<void()> restart_running_program(std::function<void()> before_exit) {
  return [program = running_program(), args = running_arguments(), before_exit = std::move(before_exit)] {
    restart(program, args, before_exit);
  };
}

std::function<void()> restart_after_install(std::weak_ptr<AppHandle>, std::function<void()> before_exit) {
  return restart_running_program(std::move(before_exit));
}
#endif

Environment platform_environment(std::shared_ptr<diag::HttpClient> http, std::string current_version,
                                 std::function<void()> before_exit) {
  Environment env;
#if defined(_WIN32)
  env.target = "windows";
#elif defined(__linux__)
  env.target = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  env.arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  env.arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  env.arch = "x86";
#elif defined(__arm__)
  env.arch = "arm";
#endif
  env.current_version = std::move(current_version);
  env.http = std::move(http);
  env.installer = platform_installer(std::move(before_exit));
  return env;
}

}  // namespace velmora::framework::updater
