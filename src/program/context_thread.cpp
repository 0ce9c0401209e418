#include "program/context_thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

namespace velmora::program {
namespace {

struct Job {
  const ContextFactory* make;
  std::optional<app::config::Context> context;
  std::string error;
};

void* build(void* data) {
  auto* job = static_cast<Job*>(data);
  try {
    job->context = (*job->make)();
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown exception";
  }
  return nullptr;
}

}  // namespace

util::Result<app::config::Context, ContextFailure> join_context_thread(const ContextFactory& make) {
  Job job{&make, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  const int created = pthread_create(&thread, &attr, build, &job);
  pthread_attr_destroy(&attr);
  if (created != 0) return util::Err{ContextFailure{true, std::strerror(created)}};
#if defined(__linux__)
  pthread_setname_np(thread, "velmora-context");
#endif
  pthread_join(thread, nullptr);
  if (!job.context) {
    return util::Err{ContextFailure{false, job.error.empty() ? "the thread ended without a context" : job.error}};
  }
  return std::move(*job.context);
}

}  // namespace velmora::program
