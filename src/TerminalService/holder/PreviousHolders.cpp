// Finding and ending holders of other protocol versions.
#include "TerminalService/holder/PreviousHolders.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <sstream>

#include "TerminalService/holder/HolderChannel.h"
#include "TerminalService/holder/HolderLink.h"
#include "TerminalService/holder/HolderMessages.h"
#include "platform/posix/SystemCalls.h"

namespace qv::terminal {

namespace posix = platform::posix;

PreviousHolders PreviousHolders::standard(const std::filesystem::path& directory) {
  PreviousHolders holders;
  holders.locations.emplace_back(directory.string(), "holder-");
  if (auto fallback = SessionHolderPaths::fallbackDirectory())
    holders.locations.emplace_back(*fallback, "holder-");
  // Where earlier builds put the fallback socket.
  if (auto runtime = SessionHolderPaths::runtimeDirectory())
    holders.locations.emplace_back(*runtime, "quorvantel-holder-");
  holders.children = &PreviousHolders::childProcessIDs;
  holders.signal = [](pid_t process, int number) { return ::kill(process, number); };
  return holders;
}

std::vector<std::pair<std::string, std::int64_t>> PreviousHolders::socketCandidates() const {
  std::vector<std::pair<std::string, std::int64_t>> found;
  constexpr std::string_view suffix = ".sock";
  for (const auto& [directory, prefix] : locations) {
    auto entries = posix::listDirectory(directory);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      const std::string& name = entry.name;
      if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
      const std::string_view digits = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
      if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) continue;
      std::int64_t version = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
      if (error != std::errc{} || end != digits.data() + digits.size() || version == holderProtocolVersion) continue;
      const std::string path = directory.ends_with('/') ? directory + name : directory + "/" + name;
      found.emplace_back(path, version);
    }
  }
  return found;
}

std::optional<pid_t> PreviousHolders::peerProcessID(const std::string& socketPath) {
  auto socket = HolderChannel::connect(socketPath);
  if (!socket) return std::nullopt;
  HolderChannel channel(std::move(*socket));
  std::optional<pid_t> process;
  // Nothing is ever sent: the connection only tells who listens.
  if (channel.verifyPeerUser()) process = channel.peerProcessID();
  channel.close();
  return process;
}

std::vector<pid_t> PreviousHolders::childProcessIDs(pid_t process) {
  const std::string path = "/proc/" + std::to_string(process) + "/task/" + std::to_string(process) + "/children";
  auto text = posix::readWholeFile(path);
  if (!text) return {};
  std::vector<pid_t> children;
  std::istringstream words(*text);
  for (long child = 0; words >> child;) {
    if (child > 0) children.push_back(static_cast<pid_t>(child));
  }
  return children;
}

std::vector<PreviousHolder> PreviousHolders::find() const {
  std::vector<PreviousHolder> holders;
  for (const auto& [path, version] : socketCandidates()) {
    const auto process = peerProcessID(path);
    if (!process) continue;
    const auto shells = children ? children(*process) : std::vector<pid_t>{};
    // A holder without shells is left alone.
    if (shells.empty()) continue;
    holders.push_back(PreviousHolder{version, path, *process, static_cast<std::int64_t>(shells.size())});
  }
  std::ranges::stable_sort(holders, {}, &PreviousHolder::version);
  return holders;
}

bool PreviousHolders::retire(const PreviousHolder& holder) const {
  const auto process = peerProcessID(holder.socketPath);
  // The holder ended, and its id may now name another process.
  if (!process || *process != holder.processID) return false;
  return signal && signal(*process, SIGTERM) == 0;
}

}  // namespace qv::terminal
