// The host an SSH remote really reaches, as the owner's SSH client configuration resolves its name.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ChildProcess/ToolRunner.h"
#include "git/RemoteReader.h"

namespace qv::agent {

// The SSH client asked.
struct SSHClient {
  std::string executable = "/usr/bin/ssh";
  // A configuration file read in place of the owner's (the client reads the account's home folder from
  // the password database, never $HOME, so tests point it at their own).
  std::optional<std::string> configurationFile;
};

class SSHConfigHostResolver final : public git::SSHHostResolving {
 public:
  static constexpr std::chrono::seconds timeout{5};

  explicit SSHConfigHostResolver(std::shared_ptr<childprocess::ToolRunner> tools, SSHClient client = {});

  // "ssh -G -- host": the hostname line of the effective configuration; none for every problem.
  concurrency::Async<std::optional<std::string>> resolvedHost(std::string host) override;

 private:
  std::shared_ptr<childprocess::ToolRunner> tools_;
  SSHClient client_;
};

}  // namespace qv::agent
