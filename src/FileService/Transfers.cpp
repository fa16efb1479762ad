// Downloads described and read in portions; uploads staged, checked and placed.
#include "FileService/Transfers.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FileService/FileReader.h"
#include "FileService/detail/FolderSync.h"
#include "core/Error.h"
#include "platform/posix/FileSystemCalls.h"
#include "platform/posix/SystemCalls.h"

namespace qv::files {

namespace posix = platform::posix;
namespace Case = FileAccessFailureCase;

namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

// How much an upload writes before the disk is asked to start on it.
constexpr std::int64_t writeBehind = 8 << 20;
// How many bytes an upload's digest may fall behind its writes before a write waits for it.
constexpr std::size_t digestBacklogLimit = 8 << 20;

// A SHA-256 under way, or none when OpenSSL could not set one up.
Digest newSha256() {
  Digest context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return nullptr;
  return context;
}

qv::Bytes finalDigest(EVP_MD_CTX* context) {
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest.data(), &length);
  digest.resize(length);
  return qv::Bytes(std::move(digest));
}

// A regular file opened for reading beneath the root (links followed there).
FileResult<std::pair<posix::UniqueFd, struct ::stat>> openRegular(const FileLocation& file) {
  auto descriptor = QV_TRY(file.open(O_RDONLY | O_NONBLOCK));
  auto status = posix::fstat(descriptor.get());
  if (!status) return std::unexpected(classify(status.error()));
  if (!S_ISREG(status->st_mode)) return std::unexpected(Case::notAFile{});
  return std::pair{std::move(descriptor), *status};
}

}  // namespace

namespace detail {

// The SHA-256 of an upload's bytes, taken in their order on a thread of its own: hashing a portion
// overlaps the network and the disk work of the next instead of adding to each.
class RunningDigest {
 public:
  // None when OpenSSL could not set up a SHA-256.
  static std::shared_ptr<RunningDigest> make() {
    auto context = newSha256();
    if (!context) return nullptr;
    return continuing(std::move(context));
  }
  // Goes on with a SHA-256 that has taken bytes already.
  static std::shared_ptr<RunningDigest> continuing(Digest context) {
    return std::shared_ptr<RunningDigest>(new RunningDigest(std::move(context)));
  }
  ~RunningDigest() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  RunningDigest(const RunningDigest&) = delete;
  RunningDigest& operator=(const RunningDigest&) = delete;

  // Queues a copy of `bytes`; waits while the digest is too far behind.
  void add(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queuedBytes_ < digestBacklogLimit; });
    if (failed_) return;
    queue_.emplace_back(bytes.begin(), bytes.end());
    queuedBytes_ += bytes.size();
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    lock.unlock();
    changed_.notify_all();
  }

  // The digest of every byte added, once all are hashed; none when OpenSSL failed on one.
  std::optional<qv::Bytes> finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queuedBytes_ == 0; });
    if (failed_) return std::nullopt;
    return finalDigest(context_.get());
  }

 private:
  explicit RunningDigest(Digest context) : context_(std::move(context)) {}

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      auto piece = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const bool updated = EVP_DigestUpdate(context_.get(), piece.data(), piece.size()) == 1;
      lock.lock();
      queuedBytes_ -= piece.size();
      if (!updated) {
        failed_ = true;
        queuedBytes_ = 0;
        queue_.clear();
      }
      changed_.notify_all();
    }
  }

  Digest context_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> queue_;
  // Bytes added and not hashed yet, the piece being hashed among them.
  std::size_t queuedBytes_ = 0;
  bool failed_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace detail

namespace {

// Reads `file` to its end in pieces into a SHA-256: (bytes read, digest). From the second piece on, the
// hashing goes on a thread of its own while the next pieces are read: reading a gigabyte from the page
// cache takes about a third of the time hashing it does, and a download's first byte waits for both. A
// file of one piece is hashed here, with no thread.
posix::Result<std::pair<std::int64_t, qv::Bytes>> hashToEnd(int file) {
  auto context = newSha256();
  if (!context) return std::unexpected(posix::SystemError{ENOMEM, "EVP_DigestInit_ex"});
  std::shared_ptr<detail::RunningDigest> behind;
  std::vector<std::uint8_t> buffer(hashPieceSize);
  std::int64_t total = 0;
  for (;;) {
    auto count = QV_TRY(posix::read(file, buffer));
    if (count == 0) break;
    const std::span<const std::uint8_t> piece(buffer.data(), count);
    if (!behind && total > 0) behind = detail::RunningDigest::continuing(std::move(context));
    if (behind) {
      behind->add(piece);
    } else {
      EVP_DigestUpdate(context.get(), piece.data(), piece.size());
    }
    total += static_cast<std::int64_t>(count);
  }
  if (!behind) return std::pair{total, finalDigest(context.get())};
  auto finished = behind->finish();
  if (!finished) return std::unexpected(posix::SystemError{EIO, "EVP_DigestUpdate"});
  return std::pair{total, std::move(*finished)};
}

}  // namespace

FileResult<DownloadDescription> DownloadSource::describe(const FileLocation& file) const {
  auto opened = QV_TRY(openRegular(file));
  const auto revision = FileAttributes::of(opened.second).revision();
  auto hashed = hashToEnd(opened.first.get());
  if (!hashed) return std::unexpected(classify(hashed.error()));
  return DownloadDescription{hashed->first, std::move(hashed->second), revision};
}

FileResult<ChunkReader> ChunkReader::open(const FileLocation& file, std::int64_t offset) {
  auto opened = QV_TRY(openRegular(file));
  if (offset > 0 && ::lseek(opened.first.get(), offset, SEEK_SET) < 0)
    return std::unexpected(classify(posix::lastError("lseek")));
  return ChunkReader(std::move(opened.first), offset > 0 ? offset : 0);
}

FileResult<std::optional<std::pair<std::int64_t, qv::Bytes>>> ChunkReader::read(std::size_t upToCount) {
  std::vector<std::uint8_t> buffer(upToCount);
  auto count = posix::read(file_.get(), buffer);
  if (!count) return std::unexpected(classify(count.error()));
  if (*count == 0) return std::optional<std::pair<std::int64_t, qv::Bytes>>();
  buffer.resize(*count);
  const std::int64_t start = offset_;
  offset_ += static_cast<std::int64_t>(*count);
  return std::optional(std::pair{start, qv::Bytes(std::move(buffer))});
}

posix::Result<void> ChunkReader::close() { return file_.close(); }

FileResult<UploadSink> UploadSink::open(const FileLocation& destination, const FileLocation& staging, bool resume) {
  auto destinationParent = destination.openParentForChange();
  if (!destinationParent) {
    if (qv::is<Case::outsideWorkspace>(destinationParent.error()) ||
        qv::is<Case::permissionDenied>(destinationParent.error()))
      return std::unexpected(destinationParent.error());
    return std::unexpected(Case::missing{});
  }
  auto stagingParent = staging.openParentForChange();
  if (!stagingParent) {
    if (qv::is<Case::outsideWorkspace>(stagingParent.error()) || qv::is<Case::permissionDenied>(stagingParent.error()))
      return std::unexpected(stagingParent.error());
    return std::unexpected(Case::missing{});
  }
  UploadSink sink;
  sink.destinationFolder_ = std::move(destinationParent->folder);
  sink.destinationName_ = std::move(destinationParent->name);
  sink.stagingFolder_ = std::move(stagingParent->folder);
  sink.stagingName_ = std::move(stagingParent->name);
  const int folder = sink.stagingFolder_.get();

  auto existing = posix::statAt(folder, sink.stagingName_);
  const bool resuming = resume && existing && S_ISREG(existing->st_mode);
  posix::Result<posix::UniqueFd> file = std::unexpected(posix::SystemError{});
  if (resuming) {
    file = posix::openBeneath(folder, sink.stagingName_, O_WRONLY, 0, posix::Beneath::notFollowingLastLink);
    if (!file) return std::unexpected(classify(file.error()));
  } else {
    // Whatever has the staging name goes, a link included, and the file is made anew where it stood.
    (void)posix::unlinkAt(folder, sink.stagingName_);
    file = posix::openBeneath(folder, sink.stagingName_, O_WRONLY | O_CREAT | O_EXCL, 0644,
                              posix::Beneath::notFollowingLastLink);
    if (!file) return std::unexpected(Case::permissionDenied{});
  }
  const auto end = ::lseek(file->get(), 0, SEEK_END);
  if (end < 0) return std::unexpected(classify(posix::lastError("lseek")));
  auto made = posix::fstat(file->get());
  if (!made) return std::unexpected(classify(made.error()));
  sink.stagingDevice_ = made->st_dev;
  sink.stagingInode_ = made->st_ino;
  sink.file_ = std::move(*file);
  sink.written_ = end;
  sink.writingFrom_ = end;
  if (end == 0) sink.running_ = detail::RunningDigest::make();
  return sink;
}

FileResult<void> UploadSink::write(std::span<const std::uint8_t> bytes, std::int64_t offset) {
  if (offset > written_) return std::unexpected(Case::io{22});
  const std::int64_t overlap = written_ - offset;
  if (overlap >= static_cast<std::int64_t>(bytes.size())) return {};
  const auto fresh = bytes.subspan(static_cast<std::size_t>(overlap));
  if (::lseek(file_.get(), written_, SEEK_SET) < 0) return std::unexpected(classify(posix::lastError("lseek")));
  auto appended = posix::writeAll(file_.get(), fresh);
  if (!appended) {
    // Part of the portion may have reached the file: only reading it back tells what it holds.
    running_.reset();
    return std::unexpected(classify(appended.error()));
  }
  if (running_) running_->add(fresh);
  written_ += static_cast<std::int64_t>(fresh.size());
  // The disk starts on each few megabytes as they arrive, so that the flush before the file is placed
  // waits for the last of them only, not for the whole upload at once. Only a head start: the flush
  // still decides.
  if (written_ - writingFrom_ >= writeBehind) {
    (void)::sync_file_range(file_.get(), writingFrom_, written_ - writingFrom_, SYNC_FILE_RANGE_WRITE);
    writingFrom_ = written_;
  }
  return {};
}

std::expected<void, TransferFailure> UploadSink::finish(std::int64_t expectedSize, std::span<const std::uint8_t> checksum) {
  // On the disk before it takes the destination's name: a crash never leaves a short file there.
  const bool flushed = file_ && posix::fsync(file_.get()).has_value();
  (void)file_.close();
  if (!flushed) {
    discard();
    return std::unexpected(TransferFailureCase::io{-1});
  }
  if (expectedSize != written_) {
    discard();
    return std::unexpected(TransferFailureCase::sizeMismatch{expectedSize, written_});
  }
  posix::Result<qv::Bytes> digest = std::unexpected(posix::SystemError{});
  std::optional<qv::Bytes> running;
  if (running_) running = running_->finish();
  running_.reset();
  if (running) {
    digest = std::move(*running);
  } else {
    auto staged = posix::openBeneath(stagingFolder_.get(), stagingName_, O_RDONLY, 0, posix::Beneath::notFollowingLastLink);
    digest = staged ? sha256(staged->get()) : posix::Result<qv::Bytes>(std::unexpected(staged.error()));
  }
  if (!digest) {
    discard();
    return std::unexpected(TransferFailureCase::io{-1});
  }
  if (digest->span().size() != checksum.size() || !std::equal(checksum.begin(), checksum.end(), digest->begin())) {
    discard();
    return std::unexpected(TransferFailureCase::checksumMismatch{});
  }
  auto placed = posix::renameAt(stagingFolder_.get(), stagingName_, destinationFolder_.get(), destinationName_);
  if (!placed) {
    discard();
    return std::unexpected(TransferFailureCase::io{-1});
  }
  stagingFolder_ = {};
  detail::syncFolder(destinationFolder_.get());
  return {};
}

void UploadSink::discard() {
  (void)file_.close();
  if (!stagingFolder_) return;
  // Only this sink's own file: a newer upload of the same destination may have made its staging file
  // under the same name since.
  auto current = posix::statAt(stagingFolder_.get(), stagingName_);
  if (current && current->st_dev == stagingDevice_ && current->st_ino == stagingInode_)
    (void)posix::unlinkAt(stagingFolder_.get(), stagingName_);
}

posix::Result<qv::Bytes> UploadSink::sha256(int file) {
  auto hashed = QV_TRY(hashToEnd(file));
  return std::move(hashed.second);
}

}  // namespace qv::files
