// Compacting a watch question for the watch's tight payloads.
#include "contracts/WatchContracts.h"

#include "core/Text.h"

namespace qv::contracts {

WatchQuestion WatchQuestion::compacted(std::size_t optionLimit) const {
  WatchQuestion copy = *this;
  if (auto* choice = std::get_if<Choice>(&copy.form)) {
    if (choice->options.size() > optionLimit) choice->options.resize(optionLimit);
    for (auto& option : choice->options) option.title = qv::text::graphemePrefix(option.title, watchTextLimit);
  }
  if (copy.subject && qv::text::graphemeCount(*copy.subject) > watchTextLimit)
    copy.subject = qv::text::graphemePrefix(*copy.subject, watchTextLimit - 1) + "\u2026";
  copy.context.clear();
  return copy;
}

}  // namespace qv::contracts
