// The last message of a watch conversation and the labels of watch answers.
#include "contracts/WatchAnswer.h"

#include "contracts/WatchText.h"
#include "core/Coder.h"

namespace qv::contracts {

WatchConversation WatchConversation::make(const std::optional<std::string>& lastMessage,
                                          std::optional<WatchQuestion> question,
                                          std::optional<WatchStatus::Session> session, qv::Timestamp takenAt) {
  WatchConversation conversation{std::nullopt, std::move(question), std::move(session), takenAt};
  if (lastMessage) {
    const auto trimmed = watchtext::trimmed(*lastMessage);
    // The end of a message is what the watch needs: the beginning is dropped, and what is kept is not
    // trimmed again.
    conversation.lastMessage = watchtext::length(trimmed) <= lastMessageLimit
                                   ? trimmed
                                   : std::string(watchtext::mark) + watchtext::suffix(trimmed, lastMessageLimit);
  }
  return conversation;
}

std::string label(const WatchAnswer& answer) {
  namespace Answer = WatchAnswerCase;
  return std::visit(qv::overloaded{
                        [](const Answer::refused& refused) { return "refused." + std::string(qv::rawValue(refused._0)); },
                        [](const Answer::image& image) { return "image(" + std::to_string(image._0.size()) + " bytes)"; },
                        []<class Case>(const Case&) { return std::string(Case::caseName); },
                    },
                    answer);
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, WatchConversation, WatchTerminalTail)
