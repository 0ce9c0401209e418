#pragma once
// Installs a logger that keeps every record while the object lives, and
// copies them into a diagnostics ring of its own as the log set-up does.
#include <mutex>
#include <string>
#include <vector>

#include "diag/log.h"

namespace velmora::fakes {

class CaptureLog {
 public:
  CaptureLog();
  ~CaptureLog();
  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;

  std::vector<diag::Record> records() const;
  // Records with this message (any level, any target).
  std::vector<diag::Record> find(const std::string& message) const;
  // The text of a record's field, or "" when absent.
  static std::string field(const diag::Record& record, const std::string& name);
  // The texts of the ring's entries, oldest first.
  std::vector<std::string> ring_texts() const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<diag::Logger> previous_;
};

}  // namespace velmora::fakes
