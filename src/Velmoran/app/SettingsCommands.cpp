// The settings' terminal commands over the agent model.
#include "Velmoran/app/SettingsCommands.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "Diagnostics/DiagnosticLog.h"
#include "Velmoran/model/AccessJournalExport.h"
#include "Velmoran/model/AgentModel.h"
#include "Velmoran/model/SettingsTexts.h"
#include "core/Enum.h"

namespace qv::app::SettingsCommands {

namespace {

using concurrency::Async;

std::vector<std::string> words(std::string_view text) {
  std::istringstream stream{std::string(text)};
  std::vector<std::string> found;
  for (std::string word; stream >> word;) found.push_back(word);
  return found;
}

// What follows the first `count` words, as typed (a path may hold spaces).
std::string rest(std::string_view line, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t word = 0; word < count; ++word) {
    at = line.find_first_not_of(' ', at);
    at = line.find(' ', at);
    if (at == std::string_view::npos) return {};
  }
  const auto first = line.find_first_not_of(' ', at);
  return first == std::string_view::npos ? std::string() : std::string(line.substr(first));
}

std::optional<bool> onOff(const std::string& word) {
  if (word == "on") return true;
  if (word == "off") return false;
  return std::nullopt;
}

std::optional<std::size_t> position(const std::string& text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

std::string workspaceListing(const std::vector<contracts::WorkspaceDTO>& workspaces) {
  if (workspaces.empty()) return "no workspaces: add a project folder with workspace add <folder>\n";
  std::string text;
  for (std::size_t index = 0; index < workspaces.size(); ++index) {
    const auto& workspace = workspaces[index];
    text += fmt::format("{}. {}  {}\n", index + 1, workspace.displayName,
                        workspace.isAvailable ? SettingsTexts::workspaceSummary(workspace) : "the folder is unavailable");
    for (const auto& rule : workspace.accessRules.value_or(std::vector<contracts::AccessRuleDTO>{})) {
      text += "     " + SettingsTexts::ruleText(rule) + "  " + (rule.isWritable ? "write" : "read only") + "\n";
    }
  }
  return text;
}

std::string abilityListing(const domain::AgentPermissions& permissions) {
  std::string text;
  for (auto ability : qv::allCases<domain::AgentAbility>()) {
    text += fmt::format("  {:<25} {}  {}\n", qv::rawValue(ability), permissions.allows(ability) ? "on " : "off",
                        SettingsTexts::abilityTitle(ability));
  }
  return text;
}

std::string deviceLimitText(std::int64_t limit) {
  for (const auto& choice : SettingsTexts::deviceLimitChoices()) {
    if (choice.value == limit) return "working at the same time: " + choice.text + "\n";
  }
  return fmt::format("working at the same time: {}\n", limit);
}

// Runs `work` on the loop and prints what it gives.
void spawn(const concurrency::Executor& executor, std::function<Async<std::string>()> work, const Printer& print) {
  asio::co_spawn(
      executor,
      [work = std::move(work), print]() -> Async<void> {
        auto text = co_await work();
        if (!text.empty()) print(text);
      },
      asio::detached);
}

bool writeFile(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

std::string usage() {
  return "  workspaces         list the shared folders, their access and their rules\n"
         "  workspace add <folder>         share a folder with the paired devices\n"
         "  workspace remove <n>           stop sharing the n-th folder\n"
         "  workspace write <n> on|off     let devices change files in it, or not\n"
         "  workspace export <n> on|off    let its files leave this computer, or not\n"
         "  rule add <n> <read|write> <folder>   a read-only or writable folder inside the n-th workspace\n"
         "  rule remove <n> <path>         remove the rule of that path\n"
         "  abilities          list what devices may do; ability <name> on|off switches one\n"
         "  device limit [1-5|none]        how many devices may work at once\n"
         "  location [on|off]  whether a device must state its location to connect\n"
         "  journal [<text>]   the newest access journal records (those matching the text)\n"
         "  journal on|off     keep the access journal, or not; journal export <file> writes it as TSV\n"
         "  diagnostics        the newest incidents; diagnostics detailed on|off; diagnostics export <file>\n";
}

bool command(const std::string& line, const concurrency::Executor& executor, std::shared_ptr<AgentModel> model,
             std::shared_ptr<diagnostics::DiagnosticLog> diagnostics, const Printer& print) {
  const auto given = words(line);
  if (given.empty()) return false;
  const auto& verb = given[0];
  auto front = model->frontEnd();

  if (verb == "workspaces" && given.size() == 1) {
    spawn(executor, [model]() -> Async<std::string> {
      co_await model->reloadWorkspaces();
      co_return workspaceListing(model->snapshot()->workspaces);
    }, print);
    return true;
  }
  if (verb == "workspace" || verb == "rule") {
    const auto listed = model->snapshot()->workspaces;
    auto numbered = [&](std::size_t at) -> std::optional<domain::WorkspaceID> {
      if (given.size() <= at) return std::nullopt;
      const auto number = position(given[at]);
      if (!number || *number > listed.size()) return std::nullopt;
      return domain::WorkspaceID{listed[*number - 1].id};
    };
    // Each change notes its outcome in the recent events, which the terminal prints.
    if (verb == "workspace" && given.size() >= 3 && given[1] == "add") {
      front->addWorkspace(rest(line, 2));
      return true;
    }
    const auto workspace = numbered(2);
    if (verb == "workspace" && given.size() == 3 && given[1] == "remove" && workspace) {
      front->removeWorkspace(*workspace);
      return true;
    }
    if (verb == "workspace" && given.size() == 4 && workspace && onOff(given[3])) {
      if (given[1] == "write") {
        front->setWorkspaceWritable(*onOff(given[3]), *workspace);
        return true;
      }
      if (given[1] == "export") {
        front->setWorkspaceAllowsExport(*onOff(given[3]), *workspace);
        return true;
      }
    }
    if (verb == "rule" && given.size() >= 5 && given[1] == "add" && workspace && (given[3] == "read" || given[3] == "write")) {
      front->addAccessRule(rest(line, 4), *workspace, given[3] == "write");
      return true;
    }
    if (verb == "rule" && given.size() >= 4 && given[1] == "remove" && workspace) {
      std::vector<std::string> components;
      std::istringstream path(rest(line, 3));
      for (std::string component; std::getline(path, component, '/');)
        if (!component.empty()) components.push_back(component);
      front->removeAccessRule(components, *workspace);
      return true;
    }
    print(workspace || (verb == "workspace" && given.size() >= 2 && given[1] == "add")
              ? "see help for the workspace and rule commands\n"
              : "no such workspace (type workspaces)\n");
    return true;
  }
  if (verb == "abilities" && given.size() == 1) {
    spawn(executor, [model]() -> Async<std::string> {
      co_await model->reloadPermissions();
      co_return abilityListing(model->snapshot()->permissions);
    }, print);
    return true;
  }
  if (verb == "ability") {
    const auto ability = given.size() == 3 ? qv::fromRaw<domain::AgentAbility>(given[1]) : std::nullopt;
    const auto enabled = given.size() == 3 ? onOff(given[2]) : std::nullopt;
    if (!ability || !enabled) {
      print("ability <name> on|off, with a name from abilities\n");
      return true;
    }
    spawn(executor, [model, ability = *ability, enabled = *enabled]() -> Async<std::string> {
      co_await model->setAbility(ability, enabled);
      co_return abilityListing(model->snapshot()->permissions);
    }, print);
    return true;
  }
  if (verb == "device" && given.size() >= 2 && given[1] == "limit") {
    if (given.size() == 3) {
      std::int64_t limit = 0;
      if (given[2] == "none") {
        limit = std::numeric_limits<std::int64_t>::max();
      } else if (auto number = position(given[2]); number && *number <= 5) {
        limit = static_cast<std::int64_t>(*number);
      } else {
        print("device limit 1, 2, 3, 4, 5 or none\n");
        return true;
      }
      // The answer waits for the change itself: an earlier change still on its way would otherwise be
      // read back in its place.
      spawn(executor, [model, limit]() -> Async<std::string> {
        co_await model->setDeviceLimit(limit);
        co_return deviceLimitText(model->settings().deviceLimit());
      }, print);
      return true;
    }
    print(deviceLimitText(model->settings().deviceLimit()));
    return true;
  }
  if (verb == "location" && given.size() <= 2) {
    if (given.size() == 2) {
      const auto required = onOff(given[1]);
      if (!required) {
        print("location on|off\n");
        return true;
      }
      front->setRequiresDeviceLocation(*required);
    }
    print(std::string("a location is ") + (model->settings().requiresDeviceLocation() ? "required" : "not required") +
          " to connect\n");
    return true;
  }
  if (verb == "journal") {
    if (given.size() == 2 && onOff(given[1])) {
      front->setAccessJournalEnabled(*onOff(given[1]));
      print(std::string("the access journal is ") + (*onOff(given[1]) ? "kept" : "not kept") + "\n");
      return true;
    }
    if (given.size() >= 3 && given[1] == "export") {
      spawn(executor, [model, file = rest(line, 2)]() -> Async<std::string> {
        const auto text = co_await model->accessJournalExport();
        co_return writeFile(file, text) ? "the journal was written to " + file + "\n" : "the journal could not be written to " + file + "\n";
      }, print);
      return true;
    }
    spawn(executor, [model, text = rest(line, 1)]() -> Async<std::string> {
      auto filter = initialAccessFilter();
      if (!text.empty()) filter.text = text;
      filter.limit = 20;
      co_await model->setAccessFilter(filter);
      const auto snapshot = model->snapshot();
      if (snapshot->accessRecords.empty()) co_return std::string("no records\n");
      const auto names = co_await model->workspaceNames();
      std::string listing;
      for (const auto& record : snapshot->accessRecords) {
        listing += localDateAndTime(record.occurredAt) + "  " + accessDeviceText(record) + "  " + accessOperationText(record) +
                   "  " + accessOutcomeText(record.outcome);
        const auto subject = accessSubjectText(record.subject, names);
        listing += (subject.empty() ? "" : "  " + subject) + "\n";
      }
      co_return listing;
    }, print);
    return true;
  }
  if (verb == "diagnostics") {
    if (given.size() == 3 && given[1] == "detailed" && onOff(given[2])) {
      front->setDiagnosticsDetailed(*onOff(given[2]));
      print(std::string("detailed diagnostics are ") + (*onOff(given[2]) ? "on" : "off") + "\n");
      return true;
    }
    if (!diagnostics) {
      print("the diagnostic log is unavailable\n");
      return true;
    }
    if (given.size() >= 3 && given[1] == "export") {
      spawn(executor, [diagnostics, file = rest(line, 2)]() -> Async<std::string> {
        const auto text = co_await diagnostics->text(20000);
        co_return writeFile(file, text) ? "the diagnostics were written to " + file + "\n"
                                        : "the diagnostics could not be written to " + file + "\n";
      }, print);
      return true;
    }
    if (given.size() == 1) {
      spawn(executor, [diagnostics]() -> Async<std::string> {
        auto text = co_await diagnostics->text(20);
        co_return text.empty() ? std::string("quiet so far\n") : text + "\n";
      }, print);
      return true;
    }
    print("diagnostics, diagnostics detailed on|off or diagnostics export <file>\n");
    return true;
  }
  return false;
}

}  // namespace qv::app::SettingsCommands
