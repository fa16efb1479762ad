// The file search: folders listed and files read and matched by a pool of threads working in walk
// order, reported in that order on the caller's thread; a literal fast path for ASCII text and ICU
// regular expressions under a step limit and a cancellation callback.
#include "FileService/SearchEngine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/unistr.h>
#include <unicode/uregex.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <queue>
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

// Whether every byte is below 0x80, eight at a time: most files of a tree are ASCII and this test runs
// over each of them whole.
bool isAsciiText(std::string_view text) {
  constexpr std::uint64_t highBits = 0x8080808080808080ULL;
  const char* at = text.data();
  const char* const end = at + text.size();
  std::uint64_t seen = 0;
  for (; end - at >= 32; at += 32) {
    std::uint64_t words[4];
    std::memcpy(words, at, sizeof words);
    seen |= words[0] | words[1] | words[2] | words[3];
    if ((seen & highBits) != 0) return false;
  }
  for (; end - at >= 8; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    seen |= word;
  }
  for (; at < end; ++at) seen |= static_cast<unsigned char>(*at);
  return (seen & highBits) == 0;
}

// An ASCII needle found in ASCII text by skipping on the byte under the window's last position
// (ASCII letters of either case skip alike when case does not matter); the needle is lower-cased then.
class AsciiFinder {
 public:
  AsciiFinder() = default;
  AsciiFinder(std::string needle, bool isCaseSensitive)
      : needle_(std::move(needle)), isCaseSensitive_(isCaseSensitive) {
    shift_.fill(std::max<std::size_t>(needle_.size(), 1));
    for (std::size_t index = 0; index + 1 < needle_.size(); ++index) {
      const auto byte = static_cast<unsigned char>(needle_[index]);
      shift_[byte] = needle_.size() - 1 - index;
      if (!isCaseSensitive_ && byte >= 'a' && byte <= 'z')
        shift_[byte - 'a' + 'A'] = needle_.size() - 1 - index;
    }
  }

  std::size_t find(std::string_view text) const {
    const std::size_t length = needle_.size();
    if (length == 0 || text.size() < length) return length == 0 ? 0 : std::string_view::npos;
    if (isCaseSensitive_) {
      if (length == 1) {
        const void* found = std::memchr(text.data(), needle_[0], text.size());
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data())
                     : std::string_view::npos;
      }
      for (std::size_t at = 0; at + length <= text.size();) {
        const char last = text[at + length - 1];
        if (last == needle_[length - 1] && std::memcmp(text.data() + at, needle_.data(), length - 1) == 0)
          return at;
        at += shift_[static_cast<unsigned char>(last)];
      }
      return std::string_view::npos;
    }
    for (std::size_t at = 0; at + length <= text.size();) {
      const char last = text[at + length - 1];
      if (asciiLower(last) == needle_[length - 1] && equalsFolded(text.data() + at, length - 1)) return at;
      at += shift_[static_cast<unsigned char>(last)];
    }
    return std::string_view::npos;
  }

 private:
  bool equalsFolded(const char* text, std::size_t count) const {
    for (std::size_t index = 0; index < count; ++index)
      if (asciiLower(text[index]) != needle_[index]) return false;
    return true;
  }

  std::string needle_;
  bool isCaseSensitive_ = true;
  std::array<std::size_t, 256> shift_{};
};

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
    Matcher matcher(std::move(general));
    if (const auto* literal = qv::as<domain::SearchPatternCase::literal>(query.pattern)) {
      matcher.needle_ = query.isCaseSensitive ? literal->text : qv::text::lower(literal->text);
      matcher.isLiteral_ = true;
      matcher.needleIsAscii_ = qv::text::isAscii(matcher.needle_);
      if (matcher.needleIsAscii_) matcher.finder_ = AsciiFinder(matcher.needle_, query.isCaseSensitive);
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
    return needleIsAscii_ && isAsciiText(text) && finder_.find(text) == std::string_view::npos;
  }

  // Columns of the first match; none, also when the expression ran out of time (then `timedOut`).
  std::optional<domain::ColumnRange> firstMatch(std::string_view text, bool& timedOut) {
    if (isLiteral_) {
      if (needle_.empty()) return std::nullopt;
      if (needleIsAscii_ && isAsciiText(text)) {
        lastUnits_ = Units::bytes;
        const auto at = finder_.find(text);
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

  explicit Matcher(domain::SearchPatternMatcher general) : general_(std::move(general)) {}

  static UBool keepMatching(const void* context, int32_t) {
    const auto* isCancelled = static_cast<const SearchEngine::IsCancelled*>(context);
    return isCancelled == nullptr || !*isCancelled || !(*isCancelled)();
  }

  domain::SearchPatternMatcher general_;
  Units lastUnits_ = Units::bytes;
  bool isLiteral_ = false;
  bool needleIsAscii_ = false;
  std::string needle_;
  AsciiFinder finder_;
  std::unique_ptr<URegularExpression, ExpressionCloser> expression_;
  icu::UnicodeString subject_;
};

std::string extensionOf(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : qv::text::lower(name.substr(dot + 1));
}

// What one thread needs to read and match files: its own compiled pattern and one buffer that every
// file it reads reuses.
struct Reader {
  Matcher& matcher;
  std::string buffer;
};

// Files larger than this are read into a buffer of their own, so a thread does not keep a large one
// for the rest of the search.
constexpr std::size_t reusedBufferLimit = 1 << 20;

// The matches of one file's contents, in line order and at most `limit` of them, their paths left for
// the walk to fill; none when the search stopped inside the file.
std::optional<std::vector<SearchMatch>> contentMatches(int parent, const std::string& name,
                                                       std::int64_t limit, Reader& reader,
                                                       const std::atomic<bool>& stop) {
  std::vector<SearchMatch> matches;
  if (limit < 1) return matches;
  // Links are followed here, but only beneath the folder's descriptor; only regular files are read.
  auto descriptor = posix::openBeneath(parent, name, O_RDONLY | O_NONBLOCK);
  if (!descriptor) return matches;
  auto status = posix::fstat(descriptor->get());
  if (!status || !S_ISREG(status->st_mode) || status->st_size > SearchEngine::contentByteLimit)
    return matches;
  const auto size = static_cast<std::size_t>(status->st_size);
  std::string ownBuffer;
  std::string& buffer = size <= reusedBufferLimit ? reader.buffer : ownBuffer;
  if (buffer.size() < size) buffer.resize(size);
  std::size_t filled = 0;
  while (filled < size) {
    auto count = posix::read(
        descriptor->get(), std::span(reinterpret_cast<std::uint8_t*>(buffer.data()) + filled, size - filled));
    if (!count) return matches;
    if (*count == 0) break;
    filled += *count;
  }
  descriptor->reset();
  const std::string_view bytes(buffer.data(), filled);
  Matcher& matcher = reader.matcher;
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

// A piece of the walk a thread takes on: listing one folder, or reading a few of its files. `order`
// places it in walk order (the indexes of the entries leading to it), so threads take the earliest
// work first and the reports, which follow walk order, seldom wait. `claimed` is the pool's to guard;
// `done` is set once the results are complete.
struct Task {
  std::vector<std::uint32_t> order;
  bool claimed = false;
  std::atomic<bool> done = false;
  virtual ~Task() = default;
};

// Files of one folder whose contents are searched together; `matches` holds the outcome of each (none
// for a file inside which the search stopped).
struct ContentBatch : Task {
  static constexpr std::size_t capacity = 32;
  std::shared_ptr<const posix::UniqueFd> folder;
  std::vector<std::string> names;
  std::vector<std::optional<std::vector<SearchMatch>>> matches;
};

// One folder and what its listing gave: the entries that take part, in the order the file system gives
// them, each judged already (ignored ones are left out), with the folders below and the batches of
// files as tasks of their own.
struct FolderListing : Task {
  struct Entry {
    std::string name;
    bool isFolder = false;
    // Its path is left for the walk to fill.
    std::optional<SearchMatch> nameMatch;
    std::shared_ptr<FolderListing> folder;
    std::shared_ptr<ContentBatch> batch;
    std::size_t indexInBatch = 0;
  };
  // The folder's parent and name; or the open folder itself, for the start of the walk.
  std::shared_ptr<const posix::UniqueFd> parent;
  std::string name;
  std::shared_ptr<const posix::UniqueFd> descriptor;
  // Relative to the root.
  std::vector<std::string> components;
  std::vector<Entry> entries;
};

bool isSkipped(std::string_view name) {
  return std::find(SearchEngine::skippedNames.begin(), SearchEngine::skippedNames.end(), name) !=
         SearchEngine::skippedNames.end();
}

// Threads (about one per core, capped) that list folders and read files ahead of the walk's reports,
// each with its own compiled pattern and buffer. Threads start as work comes, so a search of a few
// files starts few. How far they run ahead is bounded: past `aheadLimit` tasks taken and not yet
// reported they wait, except for the task the reports wait for. The reporting thread polls the
// caller's cancellation and passes it on through `stop`, which the threads check per entry and line.
class WalkPool {
 public:
  WalkPool(const domain::SearchQuery& query, std::size_t threads, IgnoreFiles& ignoreFiles,
           const std::atomic<std::int64_t>& reported)
      : query_(query),
        threadCount_(std::clamp<std::size_t>(threads > 0 ? threads : std::thread::hardware_concurrency(), 1,
                                             SearchEngine::threadLimit)),
        ignoreFiles_(ignoreFiles),
        reported_(reported) {}
  WalkPool(const WalkPool&) = delete;
  WalkPool& operator=(const WalkPool&) = delete;
  ~WalkPool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    workAdded_.notify_all();
    threads_.clear();
  }

  void submit(std::shared_ptr<Task> task) {
    std::vector<std::shared_ptr<Task>> tasks{std::move(task)};
    std::lock_guard lock(mutex_);
    queueLocked(tasks, false);
  }

  // Waits until the task is done; false when the caller cancelled meanwhile (the threads then stop).
  bool await(const std::shared_ptr<Task>& task, const SearchEngine::IsCancelled& isCancelled) {
    if (task->done.load(std::memory_order_acquire)) return true;
    std::unique_lock lock(mutex_);
    while (!task->done.load(std::memory_order_acquire)) {
      if (!task->claimed && needed_ != task) {
        needed_ = task;
        startThreadLocked();
        workAdded_.notify_all();
      }
      ++waiting_;
      taskDone_.wait_for(lock, std::chrono::milliseconds(5));
      --waiting_;
      if (task->done.load(std::memory_order_acquire)) break;
      if (isCancelled && isCancelled()) {
        stop_ = true;
        return false;
      }
    }
    return true;
  }

  // The reports are past a task: one more may be taken.
  void reported() {
    std::lock_guard lock(mutex_);
    --ahead_;
    if (idle_ > 0 && ahead_ + 1 == aheadLimit && !queue_.empty()) workAdded_.notify_one();
  }

 private:
  static constexpr std::size_t aheadLimit = 256;

  struct LaterInWalk {
    bool operator()(const std::shared_ptr<Task>& a, const std::shared_ptr<Task>& b) const {
      return b->order < a->order;
    }
  };

  void startThreadLocked() {
    if (!stop_ && idle_ == 0 && threads_.size() < threadCount_) threads_.emplace_back([this] { work(); });
  }

  // `byWorker`: the thread queueing them is about to take one itself.
  void queueLocked(std::vector<std::shared_ptr<Task>>& tasks, bool byWorker) {
    if (stop_) return;
    for (auto& task : tasks) queue_.push(std::move(task));
    std::size_t wanted = tasks.size() - (byWorker && !tasks.empty() ? 1 : 0);
    for (std::size_t woken = 0; woken < wanted && woken < idle_; ++woken) workAdded_.notify_one();
    for (std::size_t started = idle_; started < wanted && threads_.size() < threadCount_; ++started)
      threads_.emplace_back([this] { work(); });
  }

  std::shared_ptr<Task> takeLocked() {
    while (!queue_.empty() && queue_.top()->claimed) queue_.pop();
    std::shared_ptr<Task> taken;
    if (!queue_.empty() && ahead_ < aheadLimit) {
      taken = queue_.top();
      queue_.pop();
    } else if (needed_ && !needed_->claimed) {
      taken = needed_;
    }
    if (!taken) return nullptr;
    if (needed_ == taken) needed_.reset();
    taken->claimed = true;
    ++ahead_;
    return taken;
  }

  void work() {
    const SearchEngine::IsCancelled stopped = [this] { return stop_.load(std::memory_order_relaxed); };
    // The pattern compiled before the walk began, so it compiles here too.
    auto matcher = Matcher::make(query_, &stopped);
    if (!matcher) return;
    Reader reader{*matcher, {}};
    std::vector<std::shared_ptr<Task>> found;
    std::unique_lock lock(mutex_);
    while (!stop_) {
      auto task = takeLocked();
      if (!task) {
        ++idle_;
        workAdded_.wait(lock);
        --idle_;
        continue;
      }
      lock.unlock();
      if (auto* listing = dynamic_cast<FolderListing*>(task.get()))
        list(*listing, reader, found);
      else
        read(static_cast<ContentBatch&>(*task), reader);
      lock.lock();
      queueLocked(found, true);
      found.clear();
      task->done.store(true, std::memory_order_release);
      if (waiting_ > 0) taskDone_.notify_all();
    }
  }

  void read(ContentBatch& batch, Reader& reader) {
    batch.matches.reserve(batch.names.size());
    for (const auto& name : batch.names) {
      if (stop_.load(std::memory_order_relaxed)) {
        batch.matches.emplace_back(std::nullopt);
        continue;
      }
      // The limit less what is reported already: a bound the walk's own count can only tighten.
      const auto limit = query_.limit - reported_.load(std::memory_order_relaxed);
      batch.matches.push_back(contentMatches(batch.folder->get(), name, limit, reader, stop_));
    }
  }

  // Every ignore file is read under the lock at most once; judging entries against rules read needs no
  // lock, as read rules never change.
  std::vector<const IgnoreRules*> ignoreChain(const std::vector<std::string>& components) {
    std::lock_guard lock(ignoreMutex_);
    return ignoreFiles_.chain(components);
  }

  void list(FolderListing& listing, Reader& reader, std::vector<std::shared_ptr<Task>>& found) {
    if (!listing.descriptor) {
      auto opened = posix::openBeneath(listing.parent->get(), listing.name, O_RDONLY | O_DIRECTORY, 0,
                                       posix::Beneath::notFollowingLastLink);
      listing.parent.reset();
      if (!opened) return;
      listing.descriptor = std::make_shared<const posix::UniqueFd>(std::move(*opened));
    }
    auto items = posix::listDirectory(listing.descriptor->get());
    if (!items) return;
    std::vector<const IgnoreRules*> chain;
    if (query_.respectsIgnoreFiles) chain = ignoreChain(listing.components);
    const bool matchesNames = query_.scope != SearchScope::contents;
    const bool readsContents = query_.scope != SearchScope::names && !reader.matcher.matchesNothing();
    std::vector<std::string> components = listing.components;
    std::shared_ptr<ContentBatch> filling;
    for (auto& item : *items) {
      if (stop_.load(std::memory_order_relaxed)) return;
      bool isFolder = item.type == DT_DIR;
      if (item.type == DT_UNKNOWN) {
        auto status = posix::statAt(listing.descriptor->get(), item.name);
        isFolder = status && S_ISDIR(status->st_mode);
      }
      components.push_back(item.name);
      const bool ignored =
          query_.respectsIgnoreFiles && (isSkipped(item.name) || IgnoreFiles::isIgnored(chain, components, isFolder));
      components.pop_back();
      if (ignored) continue;
      const auto index = static_cast<std::uint32_t>(listing.entries.size());
      FolderListing::Entry entry{std::move(item.name), isFolder, std::nullopt, nullptr, nullptr, 0};
      const auto orderHere = [&] {
        auto order = listing.order;
        order.push_back(index);
        return order;
      };
      if (isFolder) {
        if (query_.includesDirectories && matchesNames)
          entry.nameMatch = nameMatch(reader.matcher, entry.name, true);
        entry.folder = std::make_shared<FolderListing>();
        entry.folder->order = orderHere();
        entry.folder->parent = listing.descriptor;
        entry.folder->name = entry.name;
        entry.folder->components = listing.components;
        entry.folder->components.push_back(entry.name);
        found.push_back(entry.folder);
      } else if (query_.fileExtensions.empty() || query_.fileExtensions.contains(extensionOf(entry.name))) {
        if (matchesNames) entry.nameMatch = nameMatch(reader.matcher, entry.name, false);
        if (readsContents) {
          if (!filling || filling->names.size() == ContentBatch::capacity) {
            filling = std::make_shared<ContentBatch>();
            filling->order = orderHere();
            filling->folder = listing.descriptor;
            found.push_back(filling);
          }
          entry.batch = filling;
          entry.indexInBatch = filling->names.size();
          filling->names.push_back(entry.name);
        }
      }
      listing.entries.push_back(std::move(entry));
    }
  }

  static std::optional<SearchMatch> nameMatch(Matcher& matcher, const std::string& name, bool isDirectory) {
    bool timedOut = false;
    auto columns = matcher.firstMatch(name, timedOut);
    if (!columns) return std::nullopt;
    return SearchMatch{domain::MatchID{qv::Uuid::random()}, {}, 0, *columns, name, {}, {}, isDirectory};
  }

  const domain::SearchQuery& query_;
  const std::size_t threadCount_;
  IgnoreFiles& ignoreFiles_;
  std::mutex ignoreMutex_;
  const std::atomic<std::int64_t>& reported_;
  std::mutex mutex_;
  std::condition_variable workAdded_;
  std::condition_variable taskDone_;
  std::priority_queue<std::shared_ptr<Task>, std::vector<std::shared_ptr<Task>>, LaterInWalk> queue_;
  std::shared_ptr<Task> needed_;
  std::atomic<bool> stop_ = false;
  std::size_t idle_ = 0;
  std::size_t waiting_ = 0;
  std::size_t ahead_ = 0;
  std::vector<std::jthread> threads_;
};

// The reports, on the caller's thread and in walk order: each folder's entries as its listing gave
// them, a folder's contents right after the folder, each file's name match before its contents' matches.
// Counting, paths, the limit and the caller's callbacks all stay on this thread.
class Walk {
 public:
  Walk(const domain::SearchQuery& query, std::size_t threads, const FileLocation& root,
       const SearchEngine::MakePath& makePath, const SearchEngine::IsCancelled& isCancelled,
       const SearchEngine::OnProgress& onProgress)
      : query_(query),
        ignoreFiles_(root),
        makePath_(makePath),
        isCancelled_(isCancelled),
        onProgress_(onProgress),
        pool_(query, threads, ignoreFiles_, reported_) {}

  // Reports the tree below the open folder at `components`, then the summary.
  void run(posix::UniqueFd folder, std::vector<std::string> components) {
    auto start = std::make_shared<FolderListing>();
    start->descriptor = std::make_shared<const posix::UniqueFd>(std::move(folder));
    start->components = components;
    pool_.submit(start);
    if (!reportFolder(start, components)) return;
    onProgress_(Progress::scanned{files_});
    onProgress_(Progress::finished{matches_});
  }

 private:
  // False once the search has ended (limit or cancellation).
  bool reportFolder(const std::shared_ptr<FolderListing>& listing, std::vector<std::string>& components) {
    if (!pool_.await(listing, isCancelled_)) return false;
    for (auto& entry : listing->entries) {
      if (isCancelled_ && isCancelled_()) return false;
      components.push_back(entry.name);
      const bool goOn = entry.isFolder ? reportSubfolder(entry, components) : reportFile(entry, components);
      components.pop_back();
      if (!goOn) return false;
    }
    pool_.reported();
    return true;
  }

  bool reportSubfolder(FolderListing::Entry& entry, std::vector<std::string>& components) {
    if (entry.nameMatch && !report(std::move(*entry.nameMatch), components)) return false;
    const bool goOn = reportFolder(entry.folder, components);
    entry.folder.reset();
    return goOn;
  }

  bool reportFile(FolderListing::Entry& entry, const std::vector<std::string>& components) {
    ++files_;
    if (files_ % SearchEngine::progressEvery == 0) onProgress_(Progress::scanned{files_});
    if (entry.nameMatch && !report(std::move(*entry.nameMatch), components)) return false;
    if (!entry.batch) return true;
    if (!pool_.await(entry.batch, isCancelled_)) return false;
    auto& matches = entry.batch->matches[entry.indexInBatch];
    if (!matches) return false;
    for (auto& match : *matches)
      if (!report(std::move(match), components)) return false;
    if (entry.indexInBatch + 1 == entry.batch->names.size()) pool_.reported();
    entry.batch.reset();
    return true;
  }

  // Reports one match; false when it reached the limit (and the limit was reported).
  bool report(SearchMatch match, const std::vector<std::string>& components) {
    match.path = makePath_(components);
    onProgress_(Progress::match{std::move(match)});
    ++matches_;
    reported_.store(matches_, std::memory_order_relaxed);
    if (matches_ >= query_.limit) {
      onProgress_(Progress::limitReached{matches_});
      return false;
    }
    return true;
  }

  const domain::SearchQuery& query_;
  IgnoreFiles ignoreFiles_;
  const SearchEngine::MakePath& makePath_;
  const SearchEngine::IsCancelled& isCancelled_;
  const SearchEngine::OnProgress& onProgress_;
  std::int64_t files_ = 0;
  std::int64_t matches_ = 0;
  std::atomic<std::int64_t> reported_ = 0;
  // Last, so its threads stop before anything they use goes.
  WalkPool pool_;
};

}  // namespace

std::expected<void, domain::SearchError> SearchEngine::search(
    const domain::SearchQuery& query, const FileLocation& root, const std::optional<FileLocation>& start,
    const MakePath& makePath, const IsCancelled& isCancelled, const OnProgress& onProgress) const {
  // Compiled here only to fail before anything is reported; each thread of the walk compiles its own.
  QV_TRY_VOID(Matcher::make(query, &isCancelled));
  const FileLocation& first = start ? *start : root;
  auto folder = first.open(O_RDONLY | O_DIRECTORY);
  if (!folder) {
    onProgress(Progress::finished{0});
    return {};
  }
  Walk walk(query, threads, root, makePath, isCancelled, onProgress);
  walk.run(std::move(*folder), first.components);
  return {};
}

}  // namespace qv::files
