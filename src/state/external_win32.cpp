// Opens links with the Windows shell's default handler.
#include "state/external_win32.h"

#include <string>

#include "diag/log.h"
#include "util/com_thread_win32.h"
#include "util/shell_open_win32.h"
#include "util/unicode.h"

namespace velmora::state::external {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::state::external";

util::Err<error::BridgeError> browser_failed() {
  diag::warn(kTarget, "could not open the browser", {{"kind", "other"}});
  return error::fail(error::ErrorCode::Internal, "could not open the default browser");
}

class ShellOpener : public ExternalOpener {
 public:
  explicit ShellOpener(ShellOpen open) : open_(std::move(open)) {}

  error::BridgeResult<void> open(const std::string& url) override {
    const auto u16 = util::utf8_to_utf16(url);
    const std::wstring wide(u16.begin(), u16.end());
    // The command runs on a pool thread, which has no COM of its own.
    util::ComOnThisThread com;
    if (!com.ok() || open_(wide) != 0) return browser_failed();
    return {};
  }

 private:
  ShellOpen open_;
};

}  // namespace

std::unique_ptr<ExternalOpener> shell_opener(ShellOpen open) { return std::make_unique<ShellOpener>(std::move(open)); }

std::unique_ptr<ExternalOpener> system_opener(std::chrono::milliseconds) {
  return shell_opener([](const std::wstring& url) { return util::shell_open(url); });
}

}  // namespace velmora::state::external
