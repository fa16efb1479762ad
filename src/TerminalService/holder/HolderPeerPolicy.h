// Which programs may talk to the session holder: the agent's own executable (or one the agent named when
// it started the holder), checked by the peer's process and its executable link. The same check tells
// the agent whether what answers on the holder's socket is the holder. A process inside a terminal
// sandbox never passes, whatever it runs: the sandbox gives it a user namespace of its own that it can
// neither leave nor hide, where an environment marker could be cleared and the sandbox tool's process id
// says nothing about the tool's descendants.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv::terminal {

class HolderChannel;

class HolderPeerPolicy {
 public:
  // The agents' executables the holder admits besides its own program: absolute paths separated by
  // ':' (the agent names one: its own).
  static constexpr std::string_view trustedPathVariable = "QUORVANTEL_HOLDER_TRUSTED_PATH";
  // Absolute paths through links, separated by ':', resolved anew at each check: an installed agent names
  // the path through its install's `current` link, so the version an update starts is admitted too.
  static constexpr std::string_view trustedLinkVariable = "QUORVANTEL_HOLDER_TRUSTED_LINK";

  // The peer's executable, as the system shows its link, equals one of `paths`, or what one of `links`
  // leads to at the time of the check.
  struct PathRule {
    std::vector<std::string> paths;
    std::vector<std::string> links = {};
    friend bool operator==(const PathRule&, const PathRule&) = default;
  };
  // Every peer of this user (the channel already refused others).
  struct SameUserRule {
    friend bool operator==(const SameUserRule&, const SameUserRule&) = default;
  };
  using Rule = std::variant<PathRule, SameUserRule>;

  enum class Refusal { tokenUnavailable, executableDiffers, foreignNamespace };
  static std::string text(Refusal refusal);

  // This process's own executable and the trusted path of `environment`, resolved, and its trusted links.
  static HolderPeerPolicy fromEnvironment(const std::map<std::string, std::string>& environment);
  // This process's own executable and `others`, resolved: the programs the agent takes for the holder.
  static HolderPeerPolicy ownExecutableAnd(const std::vector<std::string>& others);
  explicit HolderPeerPolicy(Rule rule) : rule_(std::move(rule)) {}

  const Rule& rule() const { return rule_; }
  // None: accepted.
  std::optional<Refusal> evaluate(const HolderChannel& channel) const;
  // The same check for a process known by id (the channel's peer, or a test's).
  std::optional<Refusal> evaluateProcess(pid_t process) const;

 private:
  Rule rule_;
};

}  // namespace qv::terminal
