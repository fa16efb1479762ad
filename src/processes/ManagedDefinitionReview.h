// What the owner is shown before a managed process is defined or changed in what it runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Concurrency/Async.h"
#include "domain/ManagedProcess.h"

namespace qv::processes {

struct ManagedDefinitionReview {
  struct Previous {
    std::string commandLine;
    // Left out when the old folder could not be resolved or equals the new one.
    std::optional<std::string> directory;
    friend bool operator==(const Previous&, const Previous&) = default;
  };

  std::string name;
  std::string commandLine;
  // Absolute.
  std::string directory;
  // Names only: values never reach a review. Sorted.
  std::vector<std::string> environmentNames;
  // Present only for a change of an existing process.
  std::optional<Previous> previous;

  // The definition's own working directory is not used: the caller passes the resolved folder.
  static ManagedDefinitionReview make(std::string name, const domain::ManagedProcessDefinition& definition,
                                      std::string directory, std::optional<Previous> previous);
  bool isUpdate() const { return previous.has_value(); }

  friend bool operator==(const ManagedDefinitionReview&, const ManagedDefinitionReview&) = default;
};

// Asks the owner; true when allowed. It may take as long as the owner takes.
class ManagedDefinitionConfirming {
 public:
  virtual ~ManagedDefinitionConfirming() = default;
  virtual concurrency::Async<bool> confirm(ManagedDefinitionReview review) = 0;
};

// The words joined with spaces, each quoted for a POSIX shell unless it is made only of letters, marks,
// numbers and "-_./:=@%+,".
std::string shellQuotedCommandLine(std::string_view command, const std::vector<std::string>& arguments);

// Device-chosen text as the owner is shown it: control, format (bidirectional overrides, zero-width
// joiners) and line or paragraph separator characters appear as visible escapes such as "\u{202E}", so
// that a name, command line or folder cannot read as something other than what it is. Invalid UTF-8
// shows as U+FFFD.
std::string visiblyEscaped(std::string_view text);

}  // namespace qv::processes
