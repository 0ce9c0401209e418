#pragma once
// The failure of a queue store operation and how it reaches a caller.
#include <string>

#include "error/error.h"
#include "util/result.h"

namespace velmora::queue::store {

enum class StoreErrorKind { Database, Damaged, File, Invalid, NotFound };

struct StoreError {
  StoreErrorKind kind;
  std::string detail;  // SQLite's or the system's text, or the broken rule

  static StoreError database(std::string detail) { return {StoreErrorKind::Database, std::move(detail)}; }
  static StoreError damaged(std::string detail) { return {StoreErrorKind::Damaged, std::move(detail)}; }
  static StoreError file(std::string detail) { return {StoreErrorKind::File, std::move(detail)}; }
  static StoreError invalid(std::string rule) { return {StoreErrorKind::Invalid, std::move(rule)}; }
  static StoreError not_found() { return {StoreErrorKind::NotFound, {}}; }

  // "queue database error: ...", "queue database damaged: ...", "queue file error: ...",
  // the rule itself, or "capture not in the queue".
  std::string display() const;
  // INTERNAL for database, damaged and file; INVALID_ARGUMENT; NOT_FOUND.
  error::BridgeError to_bridge() const;

  bool operator==(const StoreError&) const = default;
};

template <class T>
using StoreResult = util::Result<T, StoreError>;

}  // namespace velmora::queue::store
