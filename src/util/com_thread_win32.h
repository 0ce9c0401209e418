#pragma once
// COM on the calling thread for the length of a call. The shell's
// ShellExecute* functions want it: a handler they load may be a COM object
// that needs a single-threaded apartment.
namespace velmora::util {

class ComOnThisThread {
 public:
  // A single-threaded apartment (OLE1 DDE off, as the shell asks); a thread
  // that already has COM keeps the apartment it has.
  ComOnThisThread();
  ~ComOnThisThread();
  ComOnThisThread(const ComOnThisThread&) = delete;
  ComOnThisThread& operator=(const ComOnThisThread&) = delete;

  // COM is usable on this thread (initialised here or before).
  bool ok() const { return ok_; }
  // CoInitializeEx's own result.
  long result() const { return result_; }

 private:
  long result_;
  bool ok_;
  bool owned_;
  unsigned long thread_;
};

}  // namespace velmora::util
