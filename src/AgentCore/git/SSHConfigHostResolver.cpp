// Asks the SSH client for a host's effective configuration without connecting.
#include "AgentCore/git/SSHConfigHostResolver.h"

namespace qv::agent {

SSHConfigHostResolver::SSHConfigHostResolver(std::shared_ptr<childprocess::ToolRunner> tools,
                                             SSHClient client)
    : tools_(std::move(tools)), client_(std::move(client)) {}

concurrency::Async<std::optional<std::string>> SSHConfigHostResolver::resolvedHost(std::string host) {
  std::vector<std::string> arguments;
  if (client_.configurationFile) arguments = {"-F", *client_.configurationFile};
  // After "--" a host that starts with "-" is still a host, never an option.
  arguments.insert(arguments.end(), {"-G", "--", std::move(host)});
  auto outcome = co_await tools_->run(client_.executable, std::move(arguments), timeout);
  if (outcome.status != 0) co_return std::nullopt;
  co_return git::SSHRemoteHost::hostName(outcome.output);
}

}  // namespace qv::agent
