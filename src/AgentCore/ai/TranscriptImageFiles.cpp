// Transcript images located in and read from workspaces, and fitted to what a device may have.
#include "AgentCore/ai/TranscriptImageFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "AIService/readers/ConversationRecord.h"
#include "AgentCore/workspaces/PathGuard.h"
#include "AgentCore/workspaces/WorkspaceFolderLocator.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "FileService/RootFolder.h"
#include "contracts/AITranscriptContracts.h"
#include "platform/posix/SystemCalls.h"

namespace qv::agent {

using concurrency::Async;

namespace {

// Runs `work` on the executor, or here when there is none; a cancelled run gives its empty value.
template <class Work>
Async<std::invoke_result_t<Work&>> runBlocking(std::shared_ptr<concurrency::BlockingIOExecutor> executor, Work work) {
  if (!executor) co_return work();
  auto ran = co_await executor->run(std::move(work));
  if (!ran) co_return std::invoke_result_t<Work&>{};
  co_return std::move(*ran);
}

// At most `limit` bytes and one more, so a file that grew past it after its size was read is caught.
std::optional<Bytes> readUpTo(int descriptor, std::int64_t limit) {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> block(1 << 20);
  while (true) {
    auto count = platform::posix::read(descriptor, block);
    if (!count) {
      if (count.error().code == EINTR) continue;
      return std::nullopt;
    }
    if (*count == 0) break;
    bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*count));
    if (static_cast<std::int64_t>(bytes.size()) > limit) return std::nullopt;
  }
  return Bytes(std::move(bytes));
}

}  // namespace

TranscriptImageFiles::TranscriptImageFiles(std::shared_ptr<WorkspaceRegistry> registry,
                                           std::shared_ptr<const PathGuard> guardian,
                                           std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
    : registry_(std::move(registry)), guardian_(std::move(guardian)), blocking_(std::move(blocking)) {}

std::optional<TranscriptImageLocation> TranscriptImageFiles::locate(std::string_view path) const {
  const auto folder = WorkspaceFolderLocator(registry_).folder(path);
  if (!folder || folder->folder.empty()) return std::nullopt;
  const auto root = registry_->root(folder->workspace);
  if (!root) return std::nullopt;
  if (!guardian_->resolve(folder->folder, *root, false)) return std::nullopt;
  return TranscriptImageLocation{folder->workspace, folder->folder};
}

std::optional<Bytes> TranscriptImageFiles::read(const domain::WorkspaceID& workspace, std::string_view path) const {
  const auto root = registry_->root(workspace);
  if (!root) return std::nullopt;
  const auto resolved = guardian_->resolve(path, *root, false);
  if (!resolved || resolved->isRoot()) return std::nullopt;
  auto folder = files::RootFolder::open(root->url);
  if (!folder) return std::nullopt;
  // Opened beneath the root's descriptor: a link swapped in since the check cannot lead out. Without
  // blocking, so a FIFO put in the image's place cannot hold the read up.
  const files::FileLocation location{*folder, resolved->components};
  auto file = location.open(O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) return std::nullopt;
  const auto status = platform::posix::fstat(file->get());
  if (!status || !S_ISREG(status->st_mode) || status->st_size > maximumFileBytes) return std::nullopt;
  return readUpTo(file->get(), maximumFileBytes);
}

Async<std::optional<TranscriptImageLocation>> TranscriptImageFiles::location(std::string path) const {
  auto work = [registry = registry_, guardian = guardian_, path = std::move(path)] {
    return TranscriptImageFiles(registry, guardian, nullptr).locate(path);
  };
  co_return co_await runBlocking(blocking_, std::move(work));
}

Async<std::optional<Bytes>> TranscriptImageFiles::contents(domain::WorkspaceID workspace, std::string path) const {
  auto work = [registry = registry_, guardian = guardian_, workspace, path = std::move(path)] {
    return TranscriptImageFiles(registry, guardian, nullptr).read(workspace, path);
  };
  co_return co_await runBlocking(blocking_, std::move(work));
}

TranscriptImageFiles::Reading TranscriptImageFiles::reading() const {
  return [files = *this](std::string path) -> Async<std::optional<Bytes>> {
    const auto found = co_await files.location(std::move(path));
    if (!found) co_return std::nullopt;
    co_return co_await files.contents(found->workspace, found->path);
  };
}

TranscriptImageFiles::Limits TranscriptImageFiles::limits(const contracts::TranscriptImageRequest& request,
                                                          bool allowsFullSize) {
  Limits limits;
  if (allowsFullSize) {
    limits.pixelSize = request.maxPixelSize;
  } else {
    limits.pixelSize = std::min(request.maxPixelSize.value_or(reducedPixelSize), reducedPixelSize);
  }
  limits.bytes = std::min(request.maxBytes.value_or(maximumImageBytes), maximumImageBytes);
  return limits;
}

Async<std::optional<domain::DownscaledImage>> TranscriptImageFiles::image(
    ai::RecordImage image, contracts::TranscriptImageRequest request, bool allowsFullSize, Reading reading,
    std::shared_ptr<const domain::ImageCodec> codec, std::shared_ptr<concurrency::BlockingIOExecutor> scaling) {
  if (!codec) co_return std::nullopt;
  std::optional<Bytes> source;
  if (request.maxPixelSize && image.data) {
    source = Bytes(*image.data);
  } else if (image.path && reading) {
    source = co_await reading(*image.path);
  }
  if (!source && image.data) source = Bytes(*image.data);
  if (!source) co_return std::nullopt;
  const auto bounds = limits(request, allowsFullSize);
  auto scale = [bytes = std::move(*source), bounds, codec = std::move(codec)] {
    return domain::ImageDownscaler::downscale(*codec, bytes, bounds.pixelSize, bounds.bytes, jpegQuality, true);
  };
  co_return co_await runBlocking(std::move(scaling), std::move(scale));
}

}  // namespace qv::agent
