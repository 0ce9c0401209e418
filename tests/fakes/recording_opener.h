#pragma once
// An ExternalOpener that records the URLs it was asked to open.
#include <optional>
#include <string>
#include <vector>

#include "state/external.h"

namespace velmora::fakes {

class RecordingOpener : public state::external::ExternalOpener {
 public:
  error::BridgeResult<void> open(const std::string& url) override {
    opened.push_back(url);
    if (fails) return util::Err{*fails};
    return {};
  }
  std::vector<std::string> opened;
  std::optional<error::BridgeError> fails;
};

}  // namespace velmora::fakes
