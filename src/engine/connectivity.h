#pragma once
// Passes the network monitor's reports on to the tracker.
#include <memory>

#include "core/engine.h"
#include "core/queue_records.h"

namespace velmora::engine {

class ConnectivityListener {
 public:
  explicit ConnectivityListener(std::shared_ptr<core::Engine> engine) : engine_(std::move(engine)) {}
  void operator()(const core::NetworkStatus& status) const { engine_->set_online(status.online); }

 private:
  std::shared_ptr<core::Engine> engine_;
};

}  // namespace velmora::engine
