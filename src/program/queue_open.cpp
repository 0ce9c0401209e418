#include "program/queue_open.h"

#include <fmt/format.h>

#include "diag/log.h"
#include "queue/unavailable_queue.h"

namespace velmora::program {

namespace store = queue::store;

std::string_view logged_kind(store::StoreErrorKind kind) {
  switch (kind) {
    case store::StoreErrorKind::Database: return "db";
    case store::StoreErrorKind::Damaged: return "corrupt";
    case store::StoreErrorKind::File: return "io";
    case store::StoreErrorKind::Invalid: return "invalid";
    case store::StoreErrorKind::NotFound: return "not_found";
  }
  return "db";
}

OpenedQueue open_queue(const std::filesystem::path& data_folder, const std::shared_ptr<core::Clock>& clock) {
  const auto folder = data_folder / kQueueFolder;
  auto opened = store::open(folder, clock);
  if (!opened && opened.error().kind == store::StoreErrorKind::Damaged) {
    const auto aside = data_folder / fmt::format("{}.broken-{}", kQueueFolder, clock->now_ms());
    std::error_code ec;
    std::filesystem::rename(folder, aside, ec);
    if (ec) {
      opened = util::Err{store::StoreError::file(ec.message())};
    } else {
      diag::warn(store::kTarget, "the queue database was damaged: moved aside, starting a new queue");
      // Whatever this second opening says is final: there is no second move.
      opened = store::open(folder, clock);
    }
  }
  if (opened) {
    auto s = std::move(opened).value();
    return {s, s};
  }
  diag::error("velmora_desktop_lib::queue", "the capture queue could not be opened; tracking is unavailable",
              {{"kind", logged_kind(opened.error().kind)}});
  return {std::make_shared<queue::UnavailableQueue>(), nullptr};
}

}  // namespace velmora::program
