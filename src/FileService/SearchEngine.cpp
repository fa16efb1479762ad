// The file search: a walk over folder descriptors on the caller's thread with contents read and matched
// by a few threads, a literal fast path for ASCII text and ICU regular expressions under a step limit
// and a cancellation callback.
#include "FileService/SearchEngine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/unistr.h>
#include <unicode/uregex.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "FileService/IgnoreRules.h"
#include "FileService/detail/LineBreaks.h"
#include "core/Error.h"
#include "core/Text.h"
#include "platform/posix/FileSystemCalls.h"
#include "platform/posix/SystemCalls.h"

namespace qv::files {

namespace posix = platform::posix;
using domain::SearchMatch;
using domain::SearchProgress;
using domain::SearchScope;
namespace Progress = domain::SearchProgressCase;

namespace {

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::size_t findAscii(std::string_view text, std::string_view needle, bool isCaseSensitive) {
  if (isCaseSensitive) return text.find(needle);
  const auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                                 [](char a, char b) { return asciiLower(a) == b; });
  return found == text.end() ? std::string_view::npos : static_cast<std::size_t>(found - text.begin());
}

// What a match's columns count: bytes (ASCII text), UTF-16 units (regular expressions) or characters
// (the general literal matcher).
enum class Units { bytes, utf16, characters };

bool isContinuationByte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The offset moved back onto the start of a character.
std::size_t characterStart(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  while (offset > 0 && offset < text.size() && isContinuationByte(text[offset])) --offset;
  return offset;
}

// The byte offset at which `column` units of `text` end.
std::size_t byteOffset(std::string_view text, std::int64_t column, Units units) {
  if (column <= 0) return 0;
  switch (units) {
    case Units::bytes:
      return std::min(text.size(), static_cast<std::size_t>(column));
    case Units::characters:
      return qv::text::graphemePrefix(text, static_cast<std::size_t>(column)).size();
    case Units::utf16: {
      std::int32_t offset = 0;
      const auto length = static_cast<std::int32_t>(text.size());
      for (std::int64_t counted = 0; offset < length && counted < column;) {
        UChar32 point = 0;
        U8_NEXT(text.data(), offset, length, point);
        counted += point > 0xFFFF ? 2 : 1;
      }
      return static_cast<std::size_t>(offset);
    }
  }
  return 0;
}

// The units in the first `bytes` bytes of `text`.
std::int64_t columnOf(std::string_view text, std::size_t bytes, Units units) {
  const auto prefix = text.substr(0, bytes);
  switch (units) {
    case Units::bytes:
      return static_cast<std::int64_t>(prefix.size());
    case Units::characters:
      return static_cast<std::int64_t>(qv::text::graphemeCount(prefix));
    case Units::utf16: {
      std::int64_t counted = 0;
      std::int32_t offset = 0;
      const auto length = static_cast<std::int32_t>(prefix.size());
      while (offset < length) {
        UChar32 point = 0;
        U8_NEXT(prefix.data(), offset, length, point);
        counted += point > 0xFFFF ? 2 : 1;
      }
      return counted;
    }
  }
  return 0;
}

// A context line's first bytes.
std::string shortenedContext(std::string_view line) {
  if (line.size() <= SearchEngine::contextLineLimit) return std::string(line);
  return std::string(line.substr(0, characterStart(line, SearchEngine::contextLineLimit)));
}

// A long line cut to the match and what lies around it, with the columns counted in the cut text.
std::pair<std::string, domain::ColumnRange> shortenedLine(std::string_view line, domain::ColumnRange columns,
                                                          Units units) {
  constexpr std::size_t whole = SearchEngine::matchTextLimit + 2 * SearchEngine::textAroundMatch;
  if (line.size() <= whole) return {std::string(line), columns};
  const std::size_t start = characterStart(line, byteOffset(line, columns.lowerBound, units));
  std::size_t end = std::max(start, byteOffset(line, columns.upperBound, units));
  if (end - start > SearchEngine::matchTextLimit)
    end = characterStart(line, start + SearchEngine::matchTextLimit);
  const std::size_t from =
      characterStart(line, start > SearchEngine::textAroundMatch ? start - SearchEngine::textAroundMatch : 0);
  const std::size_t to = characterStart(line, std::min(line.size(), end + SearchEngine::textAroundMatch));
  const auto cut = line.substr(from, to - from);
  return {std::string(cut),
          domain::ColumnRange{columnOf(cut, start - from, units), columnOf(cut, end - from, units)}};
}

// The compiled pattern of one search.
class Matcher {
 public:
  static std::expected<Matcher, domain::SearchError> make(const domain::SearchQuery& query,
                                                          const SearchEngine::IsCancelled* isCancelled) {
    auto general = QV_TRY(domain::SearchPatternMatcher::make(query.pattern, query.isCaseSensitive));
    Matcher matcher(std::move(general), query.isCaseSensitive);
    if (const auto* literal = qv::as<domain::SearchPatternCase::literal>(query.pattern)) {
      matcher.needle_ = query.isCaseSensitive ? literal->text : qv::text::lower(literal->text);
      matcher.isLiteral_ = true;
      matcher.needleIsAscii_ = qv::text::isAscii(matcher.needle_);
      return matcher;
    }
    const auto& source = std::get<domain::SearchPatternCase::regularExpression>(query.pattern).pattern;
    const auto pattern = icu::UnicodeString::fromUTF8(
        icu::StringPiece(source.data(), static_cast<std::int32_t>(source.size())));
    UErrorCode status = U_ZERO_ERROR;
    matcher.expression_.reset(uregex_open(pattern.getBuffer(), pattern.length(),
                                          query.isCaseSensitive ? 0 : UREGEX_CASE_INSENSITIVE, nullptr,
                                          &status));
    if (U_FAILURE(status)) return std::unexpected(domain::SearchErrorCase::invalidPattern{0});
    uregex_setTimeLimit(matcher.expression_.get(), SearchEngine::regularExpressionTimeLimit, &status);
    uregex_setMatchCallback(matcher.expression_.get(), &Matcher::keepMatching, isCancelled, &status);
    return matcher;
  }

  // What the columns of the last match count.
  Units lastUnits() const { return lastUnits_; }

  // An empty literal matches nothing.
  bool matchesNothing() const { return isLiteral_ && needle_.empty(); }

  // Whether the text can hold no match at all, decided cheaply for ASCII text and an ASCII needle.
  bool cannotMatch(std::string_view text) const {
    if (!isLiteral_) return false;
    if (needle_.empty()) return true;
    return needleIsAscii_ && qv::text::isAscii(text) &&
           findAscii(text, needle_, isCaseSensitive_) == std::string_view::npos;
  }

  // Columns of the first match; none, also when the expression ran out of time (then `timedOut`).
  std::optional<domain::ColumnRange> firstMatch(std::string_view text, bool& timedOut) {
    if (isLiteral_) {
      if (needle_.empty()) return std::nullopt;
      if (needleIsAscii_ && qv::text::isAscii(text)) {
        lastUnits_ = Units::bytes;
        const auto at = findAscii(text, needle_, isCaseSensitive_);
        if (at == std::string_view::npos) return std::nullopt;
        return domain::ColumnRange{static_cast<std::int64_t>(at),
                                   static_cast<std::int64_t>(at + needle_.size())};
      }
      lastUnits_ = Units::characters;
      return general_.firstMatch(text);
    }
    lastUnits_ = Units::utf16;
    subject_ =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(expression_.get(), subject_.getBuffer(), subject_.length(), &status);
    const bool found = U_SUCCESS(status) && uregex_find(expression_.get(), 0, &status);
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STOPPED_BY_CALLER) timedOut = true;
    if (!found || U_FAILURE(status)) return std::nullopt;
    const auto start = uregex_start(expression_.get(), 0, &status);
    const auto end = uregex_end(expression_.get(), 0, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return domain::ColumnRange{start, end};
  }

 private:
  struct ExpressionCloser {
    void operator()(URegularExpression* expression) const { uregex_close(expression); }
  };

  Matcher(domain::SearchPatternMatcher general, bool isCaseSensitive)
      : general_(std::move(general)), isCaseSensitive_(isCaseSensitive) {}

  static UBool keepMatching(const void* context, int32_t) {
    const auto* isCancelled = static_cast<const SearchEngine::IsCancelled*>(context);
    return isCancelled == nullptr || !*isCancelled || !(*isCancelled)();
  }

  domain::SearchPatternMatcher general_;
  Units lastUnits_ = Units::bytes;
  bool isCaseSensitive_ = false;
  bool isLiteral_ = false;
  bool needleIsAscii_ = false;
  std::string needle_;
  std::unique_ptr<URegularExpression, ExpressionCloser> expression_;
  icu::UnicodeString subject_;
};

std::string extensionOf(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : qv::text::lower(name.substr(dot + 1));
}

// The matches of one file's contents, in line order and at most `limit` of them, their paths left for
// the walk to fill; none when the search stopped inside the file.
std::optional<std::vector<SearchMatch>> contentMatches(int parent, const std::string& name,
                                                       std::int64_t limit, Matcher& matcher,
                                                       const std::atomic<bool>& stop) {
  std::vector<SearchMatch> matches;
  // Links are followed here, but only beneath the root's descriptor; only regular files are read.
  auto descriptor = posix::openBeneath(parent, name, O_RDONLY | O_NONBLOCK);
  if (!descriptor) return matches;
  auto status = posix::fstat(descriptor->get());
  if (!status || !S_ISREG(status->st_mode) || status->st_size > SearchEngine::contentByteLimit)
    return matches;
  std::string bytes(static_cast<std::size_t>(status->st_size), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    auto count =
        posix::read(descriptor->get(),
                    std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + filled, bytes.size() - filled));
    if (!count) return matches;
    if (*count == 0) break;
    filled += *count;
  }
  bytes.resize(filled);
  if (std::memchr(bytes.data(), 0, std::min<std::size_t>(bytes.size(), 1024)) != nullptr) return matches;
  if (matcher.cannotMatch(bytes)) return matches;
  if (!qv::text::isValidUtf8(bytes)) return matches;
  const auto lines = detail::splitLines(bytes, false);
  bool timedOut = false;
  for (std::size_t index = 0; index < lines.size() && !timedOut; ++index) {
    if (stop.load(std::memory_order_relaxed)) return std::nullopt;
    auto columns = matcher.firstMatch(lines[index], timedOut);
    // The expression may have been stopped by the end of the search itself.
    if (timedOut && stop.load(std::memory_order_relaxed)) return std::nullopt;
    if (!columns) continue;
    auto [lineText, lineColumns] = shortenedLine(lines[index], *columns, matcher.lastUnits());
    SearchMatch match{domain::MatchID{qv::Uuid::random()},
                      {},
                      static_cast<std::int64_t>(index + 1),
                      lineColumns,
                      std::move(lineText),
                      {},
                      {},
                      false};
    for (std::size_t before = index >= 2 ? index - 2 : 0; before < index; ++before)
      match.contextBefore.push_back(shortenedContext(lines[before]));
    for (std::size_t after = index + 1; after < std::min(index + 3, lines.size()); ++after)
      match.contextAfter.push_back(shortenedContext(lines[after]));
    matches.push_back(std::move(match));
    if (std::ssize(matches) >= limit) break;
  }
  return matches;
}

// Files of one folder whose contents a worker searches together; `done` once `matches` holds the
// outcome of each (none for a file inside which the search stopped).
struct ContentBatch {
  struct File {
    std::string name;
    std::int64_t limit = 0;
  };
  static constexpr std::size_t capacity = 32;

  std::shared_ptr<const posix::UniqueFd> folder;
  std::vector<File> files;
  std::vector<std::optional<std::vector<SearchMatch>>> matches;
  std::atomic<bool> done = false;
};

// A few threads that read and match files while the walk goes on, each with its own compiled pattern.
// Threads start as batches come, so a search of a few files starts one. The walk polls the caller's
// cancellation while it waits and passes it on through `stop`, which the threads check per line.
class ContentPool {
 public:
  explicit ContentPool(const domain::SearchQuery& query) : query_(query) {}
  ContentPool(const ContentPool&) = delete;
  ContentPool& operator=(const ContentPool&) = delete;
  ~ContentPool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    workAdded_.notify_all();
    threads_.clear();
  }

  void submit(std::shared_ptr<ContentBatch> batch) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(batch));
      if (threads_.size() < threadCount() && idle_ == 0) threads_.emplace_back([this] { work(); });
    }
    workAdded_.notify_one();
  }

  // Waits until the batch is done; false when the caller cancelled meanwhile (the threads then stop).
  bool await(const ContentBatch& batch, const SearchEngine::IsCancelled& isCancelled) {
    if (batch.done.load(std::memory_order_acquire)) return true;
    std::unique_lock lock(mutex_);
    while (!batch.done.load(std::memory_order_acquire)) {
      ++waiting_;
      batchDone_.wait_for(lock, std::chrono::milliseconds(5));
      --waiting_;
      if (batch.done.load(std::memory_order_acquire)) break;
      if (isCancelled && isCancelled()) {
        stop_ = true;
        return false;
      }
    }
    return true;
  }

 private:
  static std::size_t threadCount() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  }

  void work() {
    const SearchEngine::IsCancelled stopped = [this] { return stop_.load(std::memory_order_relaxed); };
    // The pattern compiled before the walk began, so it compiles here too.
    auto matcher = Matcher::make(query_, &stopped);
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      workAdded_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      --idle_;
      if (stop_) return;
      auto batch = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      batch->matches.reserve(batch->files.size());
      for (const auto& file : batch->files)
        batch->matches.push_back(
            matcher ? contentMatches(batch->folder->get(), file.name, file.limit, *matcher, stop_)
                    : std::nullopt);
      batch->done.store(true, std::memory_order_release);
      lock.lock();
      if (waiting_ > 0) batchDone_.notify_all();
    }
  }

  const domain::SearchQuery& query_;
  std::mutex mutex_;
  std::condition_variable workAdded_;
  std::condition_variable batchDone_;
  std::deque<std::shared_ptr<ContentBatch>> queue_;
  std::atomic<bool> stop_ = false;
  std::size_t idle_ = 0;
  std::size_t waiting_ = 0;
  std::vector<std::jthread> threads_;
};

// The walk runs on the caller's thread: it lists folders, applies the ignore rules, counts files and
// matches names, and hands contents to the pool in batches. Every report waits in `pending_` until
// what comes before it in walk order has been reported, so the order is that of a walk done alone.
class Walk {
 public:
  Walk(const domain::SearchQuery& query, const FileLocation& root, Matcher& matcher,
       const SearchEngine::MakePath& makePath, const SearchEngine::IsCancelled& isCancelled,
       const SearchEngine::OnProgress& onProgress)
      : query_(query),
        ignoreFiles_(root),
        matcher_(matcher),
        makePath_(makePath),
        isCancelled_(isCancelled),
        onProgress_(onProgress),
        pool_(query) {}

  // False once the search has ended (limit or cancellation).
  bool folder(const std::shared_ptr<const posix::UniqueFd>& descriptor,
              std::vector<std::string>& components) {
    auto items = posix::listDirectory(descriptor->get());
    if (!items) return true;
    for (const auto& item : *items) {
      if (isCancelled_ && isCancelled_()) return false;
      components.push_back(item.name);
      bool isFolder = item.type == DT_DIR;
      if (item.type == DT_UNKNOWN) {
        auto status = posix::statAt(descriptor->get(), item.name);
        isFolder = status && S_ISDIR(status->st_mode);
      }
      const bool goOn = isFolder ? enterFolder(descriptor->get(), item.name, components)
                                 : file(descriptor, item.name, components);
      components.pop_back();
      if (!goOn) return false;
    }
    return true;
  }

  // Reports what is still pending, then the summary; false when the search ended before.
  bool finish() {
    if (!reportPending(true)) return false;
    onProgress_(Progress::scanned{files_});
    onProgress_(Progress::finished{matches_});
    return true;
  }

 private:
  // A report in walk order: ready, or a file of a batch whose contents the pool searches.
  struct Pending {
    std::optional<SearchProgress> item;
    std::vector<std::string> components;
    std::shared_ptr<ContentBatch> batch;
    std::size_t index = 0;
  };
  // Enough files in flight to keep the pool busy while a slow one is matched.
  static constexpr std::size_t pendingLimit = 512;

  bool isSkipped(const std::string& name) const {
    return std::find(SearchEngine::skippedNames.begin(), SearchEngine::skippedNames.end(), name) !=
           SearchEngine::skippedNames.end();
  }

  // Reports one match; false when it reached the limit (and the limit was reported).
  bool report(SearchMatch match) {
    onProgress_(Progress::match{std::move(match)});
    ++matches_;
    if (matches_ >= query_.limit) {
      onProgress_(Progress::limitReached{matches_});
      return false;
    }
    return true;
  }

  // Hands the batch being filled to the pool.
  void submitFilling() {
    if (filling_) pool_.submit(std::move(filling_));
    filling_.reset();
  }

  // Reports the pending items whose turn has come, waiting for the pool when `waits`; false once the
  // search has ended.
  bool reportPending(bool waits) {
    while (!pending_.empty()) {
      auto& next = pending_.front();
      if (next.batch) {
        if (!waits && !next.batch->done.load(std::memory_order_acquire)) return true;
        if (next.batch == filling_) submitFilling();
        if (!pool_.await(*next.batch, isCancelled_)) return false;
        auto& matches = next.batch->matches[next.index];
        if (!matches) return false;
        for (auto& match : *matches) {
          match.path = makePath_(next.components);
          if (!report(std::move(match))) return false;
        }
      } else if (auto* match = qv::as<Progress::match>(*next.item)) {
        if (!report(std::move(match->hit))) return false;
      } else {
        onProgress_(*next.item);
      }
      pending_.pop_front();
    }
    return true;
  }

  bool add(Pending pending) {
    pending_.push_back(std::move(pending));
    if (!reportPending(false)) return false;
    while (pending_.size() > pendingLimit)
      if (!reportPending(true)) return false;
    return true;
  }

  bool addContents(const std::shared_ptr<const posix::UniqueFd>& folder, const std::string& name,
                   const std::vector<std::string>& components, std::int64_t limit) {
    if (filling_ && (filling_->folder != folder || filling_->files.size() == ContentBatch::capacity))
      submitFilling();
    if (!filling_) {
      filling_ = std::make_shared<ContentBatch>();
      filling_->folder = folder;
    }
    filling_->files.push_back({name, limit});
    return add({std::nullopt, components, filling_, filling_->files.size() - 1});
  }

  std::optional<SearchMatch> nameMatch(const std::string& name, const std::vector<std::string>& components,
                                       bool isDirectory) {
    bool timedOut = false;
    auto columns = matcher_.firstMatch(name, timedOut);
    if (!columns) return std::nullopt;
    return SearchMatch{
        domain::MatchID{qv::Uuid::random()}, makePath_(components), 0, *columns, name, {}, {}, isDirectory};
  }

  bool enterFolder(int parent, const std::string& name, std::vector<std::string>& components) {
    if (query_.respectsIgnoreFiles && (isSkipped(name) || ignoreFiles_.isIgnored(components, true)))
      return true;
    if (query_.includesDirectories && query_.scope != SearchScope::contents) {
      if (auto match = nameMatch(name, components, true);
          match && !add({Progress::match{std::move(*match)}, {}, {}}))
        return false;
    }
    auto inner =
        posix::openBeneath(parent, name, O_RDONLY | O_DIRECTORY, 0, posix::Beneath::notFollowingLastLink);
    if (!inner) return true;
    return folder(std::make_shared<const posix::UniqueFd>(std::move(*inner)), components);
  }

  bool file(const std::shared_ptr<const posix::UniqueFd>& parent, const std::string& name,
            const std::vector<std::string>& components) {
    if (query_.respectsIgnoreFiles && (isSkipped(name) || ignoreFiles_.isIgnored(components, false)))
      return true;
    ++files_;
    if (files_ % SearchEngine::progressEvery == 0 && !add({Progress::scanned{files_}, {}, {}})) return false;
    if (!query_.fileExtensions.empty() && !query_.fileExtensions.contains(extensionOf(name))) return true;
    if (query_.scope != SearchScope::contents) {
      if (auto match = nameMatch(name, components, false);
          match && !add({Progress::match{std::move(*match)}, {}, {}}))
        return false;
    }
    if (query_.scope == SearchScope::names) return true;
    const std::int64_t limit = query_.limit - matches_;
    if (limit < 1 || matcher_.matchesNothing()) return true;
    return addContents(parent, name, components, limit);
  }

  const domain::SearchQuery& query_;
  IgnoreFiles ignoreFiles_;
  Matcher& matcher_;
  const SearchEngine::MakePath& makePath_;
  const SearchEngine::IsCancelled& isCancelled_;
  const SearchEngine::OnProgress& onProgress_;
  std::int64_t files_ = 0;
  std::int64_t matches_ = 0;
  std::deque<Pending> pending_;
  std::shared_ptr<ContentBatch> filling_;
  // Last, so its threads stop before anything they read goes.
  ContentPool pool_;
};

}  // namespace

std::expected<void, domain::SearchError> SearchEngine::search(
    const domain::SearchQuery& query, const FileLocation& root, const std::optional<FileLocation>& start,
    const MakePath& makePath, const IsCancelled& isCancelled, const OnProgress& onProgress) const {
  auto matcher = QV_TRY(Matcher::make(query, &isCancelled));
  const FileLocation& first = start ? *start : root;
  Walk walk(query, root, matcher, makePath, isCancelled, onProgress);
  auto folder = first.open(O_RDONLY | O_DIRECTORY);
  if (!folder) {
    onProgress(Progress::finished{0});
    return {};
  }
  std::vector<std::string> components = first.components;
  if (walk.folder(std::make_shared<const posix::UniqueFd>(std::move(*folder)), components)) walk.finish();
  return {};
}

}  // namespace qv::files
