// Opens links with the Windows shell's default handler.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "diag/log.h"
#include "state/external.h"
#include "util/unicode.h"

namespace velmora::state::external {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::state::external";

class ShellOpener : public ExternalOpener {
 public:
  error::BridgeResult<void> open(const std::string& url) override {
    const auto u16 = util::utf8_to_utf16(url);
    const std::wstring wide(u16.begin(), u16.end());
    auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
      diag::warn(kTarget, "could not open the browser", {{"kind", "other"}});
      return error::fail(error::ErrorCode::Internal, "could not open the default browser");
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<ExternalOpener> system_opener(std::chrono::milliseconds) { return std::make_unique<ShellOpener>(); }

}  // namespace velmora::state::external
