// Titles and informative texts of the owner's questions about managed processes and AI tool profiles.
#include "Velmoran/app/OwnerQuestionTexts.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "processes/ManagedDefinitionReview.h"

namespace qv::app {

using processes::visiblyEscaped;

OwnerAlertText definitionAlertText(const processes::ManagedDefinitionReview& review) {
  OwnerAlertText text;
  text.title = std::string(review.isUpdate() ? "Allow the changed \u201C" : "Allow \u201C") +
               visiblyEscaped(review.name) + "\u201D to run?";
  std::vector<std::string> lines;
  lines.emplace_back(review.isUpdate()
                         ? "A device asks to change a managed service. The agent will be able to run "
                           "this command every time it starts:"
                         : "A device asks to register a managed service. The agent will be able to run "
                           "this command every time it starts:");
  lines.push_back(visiblyEscaped(review.commandLine));
  lines.emplace_back("In the folder:");
  lines.push_back(visiblyEscaped(review.directory));
  if (!review.environmentNames.empty()) {
    std::vector<std::string> names;
    for (const auto& name : review.environmentNames) names.push_back(visiblyEscaped(name));
    lines.push_back("Adds environment variables: " + fmt::format("{}", fmt::join(names, ", ")));
  }
  if (review.previous) {
    lines.emplace_back("Before the change:");
    lines.push_back(visiblyEscaped(review.previous->commandLine));
    if (review.previous->directory) {
      lines.emplace_back("In the folder:");
      lines.push_back(visiblyEscaped(*review.previous->directory));
    }
  }
  text.informative = fmt::format("{}", fmt::join(lines, "\n\n"));
  return text;
}

OwnerAlertText orphanAlertText(std::string_view name, domain::ProcessID pid) {
  return OwnerAlertText{
      "\u201C" + visiblyEscaped(name) + "\u201D outlived the previous run",
      fmt::format(
          "Process {} was started by a previous run of the agent and is still running. It will have neither "
          "logs nor automatic restart: their output went away with the previous agent.",
          pid.rawValue)};
}

OwnerAlertText profileAlertText(std::string_view name, std::string_view commandLine) {
  return OwnerAlertText{"Install the profile \u201C" + visiblyEscaped(name) + "\u201D?",
                        "The profile describes how to start the tool and how to read its questions. It will be able "
                        "to run this on this computer:\n\n" +
                            visiblyEscaped(commandLine)};
}

}  // namespace qv::app
