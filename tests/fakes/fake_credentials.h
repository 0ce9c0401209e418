#pragma once
// An in-memory credential store with scripted failures, behind the real
// KeychainStore so that the failure mapping runs as in the program.
#include <optional>
#include <string>

#include "state/session_keychain.h"

namespace velmora::fakes {

class FakeCredentials : public state::session::CredentialBackend {
 public:
  using Failure = state::session::KeychainFailure;

  util::Result<std::string, Failure> read(const state::session::KeychainEntry& entry) override;
  util::Result<void, Failure> write(const state::session::KeychainEntry& entry, std::string_view text) override;
  util::Result<void, Failure> erase(const state::session::KeychainEntry& entry) override;

  std::optional<std::string> entry;
  bool entry_not_text = false;  // the stored blob does not decode
  std::optional<Failure> read_fails, write_fails, erase_fails;
  std::string last_target;
  int reads = 0, writes = 0, erases = 0;
};

}  // namespace velmora::fakes
