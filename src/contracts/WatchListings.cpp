// Building the watch's list records and testing typed input for risk.
#include "contracts/WatchListings.h"

#include <algorithm>
#include <array>

#include "contracts/WatchText.h"
#include "core/Coder.h"
#include "core/Text.h"
#include "domain/RiskAssessor.h"

namespace qv::contracts {

WatchProcess WatchProcess::make(qv::Uuid id, std::string_view name, State state, std::optional<std::int32_t> exitCode) {
  return {id, watchtext::prefix(name, nameLimit), state, exitCode};
}

WatchPlaces WatchPlaces::make(std::optional<Place> current, std::vector<Place> places, bool hasMore) {
  const bool dropped = static_cast<std::int64_t>(places.size()) > maxPlaces;
  if (dropped) places.resize(static_cast<std::size_t>(maxPlaces));
  return {std::move(current), std::move(places), hasMore || dropped};
}

namespace WatchInputCheck {

bool isRisky(std::string_view text) {
  static constexpr std::array<std::string_view, 32> commandWords = {
      "rm",       "sudo",    "git",       "chmod",     "chown",    "kill",   "killall", "pkill",
      "dd",       "mkfs",    "diskutil",  "curl",      "wget",     "ssh",    "scp",     "rsync",
      "docker",   "kubectl", "terraform", "launchctl", "shutdown", "reboot", "truncate", "shred",
      "xargs",    "eval",    "exec",      "npm",       "yarn",     "pnpm",   "cargo",   "make"};
  static constexpr std::array<std::string_view, 7> fragments = {"-rf", "-fr", "--force", "--hard",
                                                                "| sh", "| bash", "> /"};
  const auto input = watchtext::trimmed(text);
  if (input.empty()) return false;
  if (domain::RiskAssessor::standard().assess(input) != domain::ApprovalRisk::high) return false;
  const auto start = input.find_first_not_of(' ');
  const auto word = qv::text::lower(std::string_view(input).substr(start, input.find(' ', start) - start));
  if (std::find(commandWords.begin(), commandWords.end(), word) != commandWords.end()) return true;
  return std::any_of(fragments.begin(), fragments.end(),
                     [&](std::string_view fragment) { return input.find(fragment) != std::string::npos; });
}

}  // namespace WatchInputCheck

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, WatchProcess, WatchPlaces::Place, WatchPlaces, WatchBookmark)
