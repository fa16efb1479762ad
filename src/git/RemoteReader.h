// A repository's remotes from its configuration, with credentials taken out of their addresses, and
// the SSH host an address names.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "git/GitCommand.h"
#include "git/GitRepository.h"

namespace qv::git {

struct ParsedRemote {
  std::string name;
  std::string fetchURL;
  // None when absent or equal to the fetch address.
  std::optional<std::string> pushURL;
  friend bool operator==(const ParsedRemote&, const ParsedRemote&) = default;
};

// Tells which host SSH really connects to for a name (an alias of the user's SSH configuration, for
// instance); none when that cannot be told. Safe to call from any task; never fails.
class SSHHostResolving {
 public:
  virtual ~SSHHostResolving() = default;
  virtual concurrency::Async<std::optional<std::string>> resolvedHost(std::string host) = 0;
};

struct SSHRemoteHost {
  // The value of the "hostname" line of what "ssh -G" printed.
  static std::optional<std::string> hostName(std::string_view configuration);
};

class RemoteReader {
 public:
  explicit RemoteReader(std::shared_ptr<GitRunner> runner);

  concurrency::Async<std::expected<std::vector<ParsedRemote>, GitFailure>> remotes(
      GitRepository repository, concurrency::CancelToken token = {}) const;

  // The host of an ssh:// (or git+ssh://, ssh+git://) or scp-like address; none for any other form
  // or a host that could be read as an option.
  static std::optional<std::string> sshHost(std::string_view address);
  static std::vector<ParsedRemote> parseRemotes(std::string_view configuration);
  // Passwords and tokens never leave the machine: user information goes (an SSH user name stays),
  // and so do the query and fragment of http(s) addresses.
  static std::string strippingCredentials(std::string_view address);

 private:
  static concurrency::Async<std::expected<std::vector<ParsedRemote>, GitFailure>> reading(
      RemoteReader self, GitRepository repository, concurrency::CancelToken token);

  std::shared_ptr<GitRunner> runner_;
};

}  // namespace qv::git
