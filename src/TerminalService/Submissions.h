// Composed submissions typed as pastes once per identifier, and the attachment paths inside them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Bytes.h"
#include "core/Enum.h"
#include "core/Uuid.h"

namespace qv::terminal {

QV_ENUM(SubmissionOutcome, delivered, withdrawn)

// The outcomes of the 64 most recently decided submissions.
struct SubmissionLedger {
  static constexpr std::size_t capacity = 64;

  std::map<qv::Uuid, SubmissionOutcome> outcomes;
  std::vector<qv::Uuid> order;

  const SubmissionOutcome* outcome(const qv::Uuid& id) const;
  void record(SubmissionOutcome outcome, const qv::Uuid& id);
};

namespace Submissions {

// The text without the attachment paths (…/attachments/<UUID>/<name>) it names, and those paths in order.
std::pair<std::string, std::vector<std::string>> separateAttachments(std::string_view text);
// The bytes that type the text as a paste: one line ending style, framed when the terminal takes
// bracketed pastes, lines joined by spaces when it does not. Escape and other control characters but
// tab and line breaks are dropped, so a submission cannot end the paste early and run the rest as keys.
Bytes pasteBytes(std::string_view text, bool bracketed);
// A path quoted for a POSIX shell, followed by one space.
std::string quotedPath(std::string_view path);

}  // namespace Submissions

}  // namespace qv::terminal
