// The owner's questions about managed processes and AI tool profiles as application-modal alerts of the
// desktop shell.
#pragma once

#include <string_view>

#include "Velmoran/app/OwnerQuestions.h"
#include "domain/Identifiers.h"

namespace qv::processes {
struct ManagedDefinitionReview;
}

namespace qv::app {

// On the main thread; they block until the owner presses a button. Return presses the default button:
// "Do not allow" for a definition, "Take it over" for a process the previous run left.
bool askToAllowDefinition(const processes::ManagedDefinitionReview& review);
OrphanChoice askAboutOrphan(std::string_view name, domain::ProcessID pid);
// Return presses "Do not install".
bool askToInstallProfile(std::string_view name, std::string_view commandLine);

// The questions served by those alerts: each moves to the main thread and its answer back to the caller.
// Needs the application object for as long as questions may come.
OwnerQuestions desktopOwnerQuestions();

}  // namespace qv::app
