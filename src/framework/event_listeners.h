#pragma once
// The page's event listeners of one web view: the framework's event calls
// ("plugin:event|listen", "unlisten", "emit", "emit_to") and the delivery of
// events to the page. Every backend keeps one per view and calls it on the
// view's own thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ipc.h"

namespace velmora::framework {

class EventListeners {
 public:
  // Hands one delivery's text (see event_text) to the page's relay; never
  // runs page code before it returns, so it cannot call back in here.
  using Deliver = std::function<void(const std::string& text)>;

  EventListeners(std::string window_label, Deliver deliver);

  // Whether the framework answers this call itself, after the permission check.
  static bool handles(std::string_view cmd);
  InvokeReply answer(std::string_view cmd, std::string_view args_json);

  // Delivers the event to each listener of that name, in the order they listened.
  void emit(std::string_view event, std::string_view payload_json);

  // The top frame committed a new document: its callbacks went with the old
  // one, and the new page numbers its own from 1 again.
  void top_document_changed();

 private:
  struct Listener {
    std::string event;
    std::int64_t handler;
    std::int64_t id;
  };

  std::string label_;
  Deliver deliver_;
  std::vector<Listener> listeners_;
  // Never restarts, so an id of an old page never names a listener of a new one.
  std::int64_t next_id_ = 1;
};

}  // namespace velmora::framework
