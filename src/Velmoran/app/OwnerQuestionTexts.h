// The words of the owner's questions about managed processes and AI tool profiles, as both front ends
// show them. Every
// device-chosen text in them (names, command lines, folders, variable names) has its control, format and
// separator characters shown as visible escapes.
#pragma once

#include <string>
#include <string_view>

#include "domain/ManagedProcess.h"

namespace qv::processes {
struct ManagedDefinitionReview;
}

namespace qv::app {

struct OwnerAlertText {
  std::string title;
  // Plain text: never to be read as markup.
  std::string informative;
  friend bool operator==(const OwnerAlertText&, const OwnerAlertText&) = default;
};

// Whether a device may run the managed process it defined or changed.
OwnerAlertText definitionAlertText(const processes::ManagedDefinitionReview& review);
// What becomes of a managed process that outlived the previous run.
OwnerAlertText orphanAlertText(std::string_view name, domain::ProcessID pid);
// Whether an AI tool profile may be installed, with the command line it will be able to run.
OwnerAlertText profileAlertText(std::string_view name, std::string_view commandLine);

}  // namespace qv::app
