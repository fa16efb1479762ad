// The screen adapter: launch plan, chunk decoding, blocks of output and typed answers.
#include "AIService/GenericPTYAdapter.h"

#include <algorithm>
#include <span>

#include "AIService/detail/CharacterCount.h"
#include "core/Text.h"
#include "domain/PlainText.h"

namespace qv::ai {

namespace {

bool isContinuation(std::uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// How many bytes at the end begin a sequence that the data does not finish: 0 to 3.
std::size_t unfinishedSequence(std::span<const std::uint8_t> data) {
  const std::size_t size = data.size();
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, size); ++back) {
    const std::uint8_t byte = data[size - back];
    if (isContinuation(byte)) continue;
    std::size_t needs = 0;
    if (byte >= 0xC0 && byte <= 0xDF)
      needs = 2;
    else if (byte >= 0xE0 && byte <= 0xEF)
      needs = 3;
    else if (byte >= 0xF0 && byte <= 0xF7)
      needs = 4;
    return needs > back ? back : 0;
  }
  return 0;
}

std::string_view textOf(std::span<const std::uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

void replaceCRLF(std::string& text) {
  if (text.find('\r') == std::string::npos) return;
  std::size_t kept = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n') continue;
    text[kept++] = text[index];
  }
  text.resize(kept);
}

std::string trimLineEnds(std::string_view text) {
  const auto first = text.find_first_not_of("\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of("\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Printable ASCII and tabs: text that cleaning leaves as it is.
bool isPlainPrintable(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return (c >= 0x20 && c < 0x7F) || c == '\t'; });
}

bool hasLetterOrDigit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// A line of printable ASCII holding a letter or a digit, without its trailing blanks: content that
// cleaning would leave as it is. None for any other line.
std::optional<std::string_view> plainContent(std::string_view line) {
  if (!isPlainPrintable(line)) return std::nullopt;
  const auto last = line.find_last_not_of(" \t");
  const auto kept = line.substr(0, last == std::string_view::npos ? 0 : last + 1);
  if (!hasLetterOrDigit(kept)) return std::nullopt;
  return kept;
}

}  // namespace

std::string GenericParserState::decode(const Bytes& chunk) {
  if (undecoded.data.empty()) {
    const std::span<const std::uint8_t> whole(chunk.data);
    const auto held = unfinishedSequence(whole);
    undecoded.data.assign(whole.end() - static_cast<std::ptrdiff_t>(held), whole.end());
    return text::sanitizeUtf8(textOf(whole.first(whole.size() - held)));
  }
  std::vector<std::uint8_t> joined = std::move(undecoded.data);
  undecoded = {};
  joined.insert(joined.end(), chunk.begin(), chunk.end());
  const auto held = unfinishedSequence(joined);
  undecoded.data.assign(joined.end() - static_cast<std::ptrdiff_t>(held), joined.end());
  joined.resize(joined.size() - held);
  return text::sanitizeUtf8(textOf(joined));
}

std::optional<domain::DetectedRequest> GenericParserState::detect(const ScreenReader& read, std::string_view screen) {
  if (!detected_ || screen != lastScreen_) {
    lastScreen_.assign(screen);
    lastRequest_ = read(screen);
    detected_ = true;
  }
  return lastRequest_;
}

bool GenericParserState::remember(const std::string& text) {
  if (std::find(recent.begin(), recent.end(), text) != recent.end()) return false;
  recent.push_back(text);
  if (recent.size() > rememberedBlocks) recent.erase(recent.begin(), recent.end() - rememberedBlocks);
  return true;
}

GenericPTYAdapter::GenericPTYAdapter(Settings settings)
    : tool_{domain::AIToolID(settings.id), settings.displayName.value_or(settings.id), std::nullopt,
            domain::AIToolCapabilities{domain::SupportTier::generic, false, false, true,
                                       settings.resumeArguments.has_value()}},
      executable_(settings.executable.value_or(settings.id)),
      taskArguments_(std::move(settings.taskArguments)),
      resumeArguments_(std::move(settings.resumeArguments)),
      locator_(std::move(settings.locator)),
      blockLimit_(settings.blockLimit),
      detector_(std::move(settings.detector)),
      tailLimit_(settings.tailLimit) {}

std::optional<ToolDetection> detectTool(const ToolLocator& locator, const std::string& executable) {
  auto path = locator.locate(executable);
  if (!path) return std::nullopt;
  auto version = ToolLocator::version(*path, {"--version"});
  ToolDetection detection{*path, std::nullopt};
  if (version) detection.version = domain::AIToolVersion{std::move(*version)};
  return detection;
}

std::optional<ToolDetection> GenericPTYAdapter::detect() const {
  return detectTool(locator_, executable_);
}

ProcessLaunchPlan GenericPTYAdapter::launchPlan(const domain::WorkspacePath&, const std::string& task,
                                                const std::optional<PermissionEndpoint>&,
                                                const std::optional<std::string>& resuming) const {
  auto arguments = taskArguments_ ? taskArguments_(task) : std::vector<std::string>{};
  if (resuming && resumeArguments_ && *resumeArguments_) {
    auto resumed = (*resumeArguments_)(*resuming);
    if (!resumed.empty()) arguments = std::move(resumed);
  }
  return ProcessLaunchPlan{
      executable_, std::move(arguments), {{"TERM", "xterm-256color"}}, ToolChannel::terminal};
}

std::optional<std::string> GenericPTYAdapter::cleanLine(std::string_view line) {
  if (auto plain = plainContent(line)) return std::string(*plain);
  auto cleaned = isPlainPrintable(line) ? std::string(line) : domain::PlainText::clean(line);
  const auto last = cleaned.find_last_not_of(" \t\r\n\v\f");
  cleaned.resize(last == std::string::npos ? 0 : last + 1);
  // A letter or a digit is content: the frame trimming, which counts characters, is not needed.
  if (hasLetterOrDigit(cleaned)) return cleaned;
  if (domain::PlainText::trimFrame(cleaned).empty()) return std::nullopt;
  return cleaned;
}

void GenericPTYAdapter::trimPending(std::string& pending, std::int64_t blockLimit) {
  std::int64_t limit = 4 * blockLimit;
  if (limit < 16385) limit = 16384;
  if (static_cast<std::int64_t>(pending.size()) <= limit) return;
  auto start = pending.size() - static_cast<std::size_t>(limit / 2);
  while (start < pending.size() && isContinuation(static_cast<std::uint8_t>(pending[start]))) ++start;
  pending.erase(0, start);
}

ParsedOutput GenericPTYAdapter::parse(const OutputFragment& fragment, std::string_view screen,
                                      ParserState& state) const {
  return parse(fragment, screen, state, [this](std::string_view shown) { return detector_.detect(shown); });
}

ParsedOutput GenericPTYAdapter::parse(const OutputFragment& fragment, std::string_view screen, ParserState& state,
                                      const ScreenReader& reader) const {
  state.lastFragmentAt = fragment.at;
  const auto raw = fragment.bytes.asText();
  if (text::isAscii(raw))
    state.appendTail(raw, tailLimit_);
  else
    state.appendTail(fragment.text(), tailLimit_);
  auto& own = state.adapterState<GenericParserState>();
  auto decoded = own.decode(fragment.bytes);
  replaceCRLF(decoded);

  ParsedOutput result;
  result.request = own.detect(reader, screen);
  const auto lastLF = decoded.rfind('\n');
  if (lastLF == std::string::npos) {
    state.pending += decoded;
    trimPending(state.pending, blockLimit_);
    return result;
  }
  auto complete = std::move(state.pending);
  complete.append(decoded, 0, lastLF + 1);
  state.pending.assign(decoded, lastLF + 1);
  trimPending(state.pending, blockLimit_);

  // A block's characters are its lines' and their line feeds': a cleaned line holds no carriage return,
  // so no character spans two lines.
  std::string block;
  std::int64_t blockCharacters = 0;
  auto flush = [&] {
    auto text = trimLineEnds(block);
    block.clear();
    blockCharacters = 0;
    if (text.empty() || !own.remember(text)) return;
    result.entries.push_back(domain::TranscriptEntryCase::toolOutput{domain::EntryID(Uuid::random()),
                                                                     std::move(text), false, fragment.at});
  };
  std::size_t start = 0;
  while (start <= complete.size()) {
    auto end = complete.find('\n', start);
    if (end == std::string::npos) end = complete.size();
    const auto raw = std::string_view(complete).substr(start, end - start);
    start = end + 1;
    // Most lines are plain content, taken as they stand without a copy of their own.
    std::optional<std::string> cleaned;
    auto line = plainContent(raw);
    if (!line && (cleaned = cleanLine(raw))) line = *cleaned;
    if (!line) {
      flush();
      continue;
    }
    block += *line;
    block.push_back('\n');
    blockCharacters += static_cast<std::int64_t>(detail::characterCount(*line)) + 1;
    if (blockCharacters >= blockLimit_) flush();
  }
  flush();
  return result;
}

// A message is typed as a person submits it: the text, then Return as a key of its own, which the session
// writes once the tool shows the text. The interactive tools take a Return read together with the text as
// part of a paste, a new line in their prompt rather than the message sent.
SessionInput GenericPTYAdapter::encodeResponse(const std::string& message, ParserState&) const {
  auto input = SessionInput::line(message);
  if (!domain::ApprovalReplies::hasSteps(message)) input.bytes.data.pop_back();
  const auto returnKey = Bytes::fromText("\r");
  if (input.bytes.empty() && input.then.empty())
    input.bytes = returnKey;
  else
    input.then.push_back(returnKey);
  return input;
}

SessionInput GenericPTYAdapter::encodeDecision(domain::ApprovalDecision decision,
                                               const PendingApproval& pending, ParserState&) const {
  return SessionInput::line(pending.replies.reply(decision));
}

}  // namespace qv::ai
