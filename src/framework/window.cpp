#include "framework/window.h"

namespace velmora::framework {

void HandlerWindow::on_event(WindowEventHandler handler) {
  if (on_main()) {
    handler_ = std::move(handler);
  } else {
    (void)post([this, h = std::move(handler)]() mutable { handler_ = std::move(h); });
  }
}

}  // namespace velmora::framework
