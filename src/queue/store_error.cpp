#include "queue/store_error.h"

namespace velmora::queue::store {

std::string StoreError::display() const {
  switch (kind) {
    case StoreErrorKind::Database: return "queue database error: " + detail;
    case StoreErrorKind::Damaged: return "queue database damaged: " + detail;
    case StoreErrorKind::File: return "queue file error: " + detail;
    case StoreErrorKind::Invalid: return detail;
    case StoreErrorKind::NotFound: return "capture not in the queue";
  }
  return detail;
}

error::BridgeError StoreError::to_bridge() const {
  auto code = error::ErrorCode::Internal;
  if (kind == StoreErrorKind::Invalid) code = error::ErrorCode::InvalidArgument;
  if (kind == StoreErrorKind::NotFound) code = error::ErrorCode::NotFound;
  return error::BridgeError::from_string(code, display());
}

}  // namespace velmora::queue::store
