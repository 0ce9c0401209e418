/*
 * Every backend call first bumps its counter and records the entry's target, even when it then
 * fails, and a scripted failure is checked before any stored state.
 */
#include "fakes/fake_credentials.h"

namespace velmora::fakes {

using state::session::KeychainFailureKind;

util::Result<std::string, FakeCredentials::Failure> FakeCredentials::read(const state::session::KeychainEntry& e) {
  ++reads;
  last_target = e.target;
  if (read_fails) return util::Err{*read_fails};
  // A missing entry is checked before entry_not_text, so an entry flagged as undecodable but
  // absent still reads as NoEntry.
  if (!entry) return util::Err{Failure{KeychainFailureKind::NoEntry, "no entry"}};
  if (entry_not_text) return util::Err{Failure{KeychainFailureKind::BadEncoding, "odd length"}};
  return *entry;
}

util::Result<void, FakeCredentials::Failure> FakeCredentials::write(const state::session::KeychainEntry& e,
                                                                    std::string_view text) {
  ++writes;
  last_target = e.target;
  if (write_fails) return util::Err{*write_fails};
  // A successful write replaces the entry and makes it decodable again; erase clears the flag in
  // the same way.
  entry = std::string(text);
  entry_not_text = false;
  return {};
}

util::Result<void, FakeCredentials::Failure> FakeCredentials::erase(const state::session::KeychainEntry& e) {
  ++erases;
  last_target = e.target;
  if (erase_fails) return util::Err{*erase_fails};
  if (!entry) return util::Err{Failure{KeychainFailureKind::NoEntry, "no entry"}};
  entry.reset();
  entry_not_text = false;
  return {};
}

}  // namespace velmora::fakes
