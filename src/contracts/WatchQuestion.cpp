// Building, compacting and coding the watch form of a pending question.
#include "contracts/WatchQuestion.h"

#include "contracts/AISessionContracts.h"
#include "contracts/WatchText.h"
#include "core/Coder.h"
#include "core/Variant.h"
#include "domain/TerminalPrompt.h"

namespace qv::contracts {
namespace {

std::int64_t sizeOf(const auto& list) { return static_cast<std::int64_t>(list.size()); }

// The members that may be missing when a question is read, with what their absence means settled after.
struct QuestionFields {
  std::string question;
  WatchQuestion::Form form;
  WatchAnswerability answerability = WatchAnswerability::uncertainOnPhone;
  bool marksSeveral = false;
  std::optional<std::int64_t> optionCount;
  std::optional<std::string> subject;
  std::vector<std::string> context;
  std::optional<std::int64_t> contextLineCount;
};
QV_RECORD_FIELDS(QuestionFields, qv::field("question", &QuestionFields::question),
                 qv::field("form", &QuestionFields::form),
                 qv::field("answerability", &QuestionFields::answerability),
                 qv::field("marksSeveral", &QuestionFields::marksSeveral, qv::Presence::defaulted),
                 qv::field("optionCount", &QuestionFields::optionCount),
                 qv::field("subject", &QuestionFields::subject),
                 qv::field("context", &QuestionFields::context, qv::Presence::defaulted),
                 qv::field("contextLineCount", &QuestionFields::contextLineCount))
QV_CHECK_RECORD(QuestionFields, question, form, answerability, marksSeveral, optionCount, subject, context,
                contextLineCount)

}  // namespace

WatchQuestion::Form WatchQuestion::limited(const Form& form, std::int64_t limit) {
  const auto* choice = qv::as<Choice>(form);
  if (!choice) return form;
  Choice kept;
  const auto count = std::min(sizeOf(choice->options), std::max<std::int64_t>(limit, 0));
  kept.options.reserve(static_cast<std::size_t>(count));
  for (std::int64_t index = 0; index < count; ++index) {
    const auto& option = choice->options[static_cast<std::size_t>(index)];
    kept.options.push_back({option.reply, watchtext::prefix(option.title, textLimit)});
  }
  return kept;
}

std::vector<std::string> WatchQuestion::cutContext(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  std::int64_t budget = contextBudget;
  for (const auto& line : lines) {
    if (sizeOf(kept) == contextLineLimit) break;
    auto cut = watchtext::prefixWithMark(line, contextLineLength);
    const auto length = watchtext::length(cut);
    if (length > budget) break;
    budget -= length;
    kept.push_back(std::move(cut));
  }
  return kept;
}

std::int64_t WatchQuestion::shownOptionCount(const Form& form) {
  const auto* choice = qv::as<Choice>(form);
  return choice ? sizeOf(choice->options) : 0;
}

WatchQuestion WatchQuestion::make(std::string_view question, const Form& form, WatchAnswerability answerability,
                                  bool marksSeveral, const std::optional<std::string>& subject,
                                  const std::vector<std::string>& context) {
  WatchQuestion built;
  built.question = watchtext::prefix(question, textLimit);
  built.form = limited(form, optionLimit);
  built.answerability = answerability;
  built.marksSeveral = marksSeveral;
  built.optionCount = shownOptionCount(form);
  if (subject) built.subject = watchtext::prefixWithMark(*subject, subjectLimit);
  built.context = cutContext(context);
  built.contextLineCount = sizeOf(context);
  return built;
}

WatchAnswerability WatchQuestion::answerabilityOf(const domain::TerminalPrompt& prompt) {
  if (qv::is<domain::TerminalPrompt::Freeform>(prompt.form)) return WatchAnswerability::freeformOnPhone;
  if (!prompt.risk) return WatchAnswerability::byTap;
  switch (*prompt.risk) {
    case domain::ApprovalRisk::low:
      return WatchAnswerability::byTap;
    case domain::ApprovalRisk::medium:
      return WatchAnswerability::byCrown;
    case domain::ApprovalRisk::high:
      return WatchAnswerability::byConfirmation;
  }
  return WatchAnswerability::byConfirmation;
}

WatchQuestion::Form WatchQuestion::formOf(const domain::TerminalPrompt& prompt) {
  using Prompt = domain::TerminalPrompt;
  return std::visit(qv::overloaded{
                        [](const Prompt::Confirmation& form) -> Form { return Confirmation{form.approve, form.reject}; },
                        [](const Prompt::Choice& form) -> Form {
                          Choice choice;
                          for (const auto& option : form.options) choice.options.push_back({option.reply, option.title});
                          return choice;
                        },
                        [](const Prompt::Freeform&) -> Form { return Freeform{}; },
                    },
                    prompt.form);
}

WatchQuestion WatchQuestion::fromPrompt(const domain::TerminalPrompt& prompt) {
  Form form;
  if (const auto offered = prompt.fixedOptions(); !offered.empty()) {
    Choice choice;
    for (const auto& option : offered) choice.options.push_back({option.reply, option.title});
    form = std::move(choice);
  } else {
    form = formOf(prompt);
  }
  return make(prompt.question, form, answerabilityOf(prompt), prompt.marksSeveral, prompt.subject, prompt.context);
}

WatchQuestion WatchQuestion::compacted(std::int64_t limit) const {
  WatchQuestion copy = *this;
  copy.form = limited(form, limit);
  if (subject) copy.subject = watchtext::prefixWithMark(*subject, compactSubjectLimit);
  copy.context.clear();
  return copy;
}

std::optional<WatchQuestion> WatchQuestion::relevant(const WatchQuestion& question, const AISessionStateDTO& state) {
  if (state.awaitsNextTask() && question.isFreeform()) return std::nullopt;
  return question;
}

std::optional<WatchQuestion> WatchQuestion::relevant(const std::optional<WatchQuestion>& question,
                                                     const std::optional<AISessionStateDTO>& state) {
  if (!question) return std::nullopt;
  if (!state) return question;
  return relevant(*question, *state);
}

qv::EncodeResult encodeValue(const WatchQuestion& question, const qv::CodingContext& context) {
  qv::CodingPath path;
  auto json = QV_TRY(qv::coding::encodeRecord(question, context, path));
  if (question.context.empty()) json.erase("context");
  if (question.contextLineCount <= 0) json.erase("contextLineCount");
  return json;
}

qv::DecodeResult decodeValue(const qv::Json& json, WatchQuestion& question, const qv::CodingContext& context,
                             qv::CodingPath& path) {
  QuestionFields fields;
  QV_TRY_VOID(qv::coding::decodeRecord(json, fields, context, path));
  question.question = std::move(fields.question);
  question.form = std::move(fields.form);
  question.answerability = fields.answerability;
  question.marksSeveral = fields.marksSeveral;
  question.optionCount = fields.optionCount.value_or(WatchQuestion::shownOptionCount(question.form));
  question.subject = std::move(fields.subject);
  question.contextLineCount = fields.contextLineCount.value_or(sizeOf(fields.context));
  question.context = std::move(fields.context);
  return {};
}

}  // namespace qv::contracts
