#pragma once
// How the core and the engine reach the upload worker and the connectivity monitor.
#include <optional>
#include <string>

#include "core/auth.h"
#include "core/queue_records.h"

namespace velmora::queue {

class UploaderHandle {
 public:
  virtual ~UploaderHandle() = default;
  virtual void set_auth(std::optional<core::CoreAuth> auth) = 0;
  virtual void wake() = 0;
};

class NetworkMonitorHandle {
 public:
  virtual ~NetworkMonitorHandle() = default;
  virtual core::NetworkStatus status() = 0;
  virtual void set_api_origin(std::optional<std::string> origin) = 0;
  virtual void wake() = 0;
};

}  // namespace velmora::queue
