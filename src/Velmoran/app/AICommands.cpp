// AI tool commands of the headless agent, carried out by the owner's AI tool actions.
#include "Velmoran/app/AICommands.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <fmt/format.h>

#include "core/Text.h"
#include "core/Uuid.h"

namespace qv::app::AICommands {

using concurrency::Async;

namespace {

constexpr std::string_view usage =
    "ai tools | ai profile install <file> | ai profile remove <tool> | ai tool add <id> [<name> [<executable>]] | "
    "ai archive clear | ai continue [<session>]\n";

void run(const concurrency::Executor& executor, std::function<Async<void>()> work) {
  asio::co_spawn(executor, std::move(work), asio::detached);
}

}  // namespace

std::string listing(const AIToolsOwner::State& state) {
  std::string text = "AI tools found on this computer:\n";
  if (state.tools.empty()) text += "  none\n";
  for (const auto& tool : state.tools) {
    text += fmt::format("  {}  {}{}\n", tool.id.rawValue, tool.displayName,
                        tool.version ? "  " + tool.version->rawValue : std::string());
  }
  text += "AI tools added by hand:\n";
  if (state.customTools.empty()) text += "  none\n";
  for (const auto& tool : state.customTools) {
    text += fmt::format("  {}  {}  {}\n", tool.id, tool.displayName, tool.executable);
  }
  text += "installed AI tool profiles:\n";
  if (state.profiles.profiles.empty()) text += "  none\n";
  for (const auto& profile : state.profiles.profiles) {
    text += fmt::format("  {}{}\n", profile.tool, profile.displayName ? "  " + *profile.displayName : std::string());
  }
  for (const auto& rejected : state.profiles.rejected) {
    text += fmt::format("  {} (refused)\n", rejected.name);
    for (const auto& issue : rejected.issues) text += "    " + issue.text() + "\n";
  }
  return text;
}

std::string handoffListing(const std::vector<ai::TerminalHandoffOption>& options) {
  std::string text = "AI sessions to continue in a terminal of this computer:\n";
  if (options.empty()) text += "  none\n";
  for (const auto& option : options) {
    text += fmt::format("  {}  {}  {}{}\n", option.id.rawValue.text(), option.title, option.toolDisplayName,
                        option.obstacle ? "  (" + std::string(ai::obstacleText(*option.obstacle)) + ")" : std::string());
  }
  return text;
}

std::optional<std::vector<std::string>> words(std::string_view text) {
  std::vector<std::string> found;
  std::optional<std::string> word;
  bool quoted = false;
  for (const char character : text) {
    if (character == '"') {
      quoted = !quoted;
      if (!word) word.emplace();
    } else if (!quoted && (character == ' ' || character == '\t')) {
      if (word) found.push_back(std::move(*word));
      word.reset();
    } else {
      if (!word) word.emplace();
      *word += character;
    }
  }
  if (quoted) return std::nullopt;
  if (word) found.push_back(std::move(*word));
  return found;
}

bool command(const std::string& line, const concurrency::Executor& executor, const std::shared_ptr<AIToolsOwner>& owner,
             const Printer& print) {
  const std::string_view text(line);
  if (text != "ai" && !text.starts_with("ai ")) return false;
  if (!owner) {
    print("AI tools are unavailable\n");
    return true;
  }
  if (text == "ai tools") {
    run(executor, [owner, print]() -> Async<void> {
      co_await owner->refresh();
      print(listing(owner->state()));
    });
  } else if (text.starts_with("ai profile install ")) {
    std::string file(text.substr(19));
    run(executor, [owner, print, file = std::move(file)]() -> Async<void> {
      const auto answer = co_await owner->installProfile(file);
      print(answer ? *answer + "\n" : "the profile was not installed\n");
    });
  } else if (text.starts_with("ai profile remove ")) {
    std::string tool(text.substr(18));
    run(executor, [owner, print, tool = std::move(tool)]() -> Async<void> {
      co_await owner->removeProfile(tool);
      print("removed the profile of " + tool + "\n");
    });
  } else if (text.starts_with("ai tool add ")) {
    auto given = words(text.substr(12));
    if (!given || given->empty() || given->size() > 3 || !AIToolsOwner::customTool((*given)[0], "", "")) {
      print("usage: ai tool add <id> [<name> [<executable>]]\n");
      return true;
    }
    given->resize(3);
    run(executor, [owner, print, given = std::move(*given)]() -> Async<void> {
      co_await owner->addCustomTool(given[0], given[1], given[2]);
      print("added the AI tool " + given[0] + "\n");
    });
  } else if (text == "ai archive clear") {
    run(executor, [owner, print]() -> Async<void> {
      co_await owner->clearArchive();
      print("the archive of AI session transcripts was cleared\n");
    });
  } else if (text == "ai continue") {
    run(executor, [owner, print]() -> Async<void> {
      const auto options = co_await owner->handoffOptions();
      print(handoffListing(options));
    });
  } else if (text.starts_with("ai continue ")) {
    auto session = qv::Uuid::parse(qv::text::trimSpaces(text.substr(12)));
    if (!session) {
      print("usage: ai continue <session>\n");
      return true;
    }
    run(executor, [owner, print, session = domain::AISessionID{*session}]() -> Async<void> {
      const bool handedOver = co_await owner->continueInTerminal(session);
      print(handedOver ? "the session continues in a terminal of this computer\n"
                       : "the session could not be handed to a terminal of this computer\n");
    });
  } else {
    print(std::string(usage));
  }
  return true;
}

}  // namespace qv::app::AICommands
