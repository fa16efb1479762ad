// Images that AI conversation records mention, reached only inside the owner's shared folders: where an
// image file lies as a workspace and a path in it, its bytes (a regular file of at most 64 MiB, opened
// beneath the workspace root), and the image a device asked for, brought within its size limits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Concurrency/Async.h"
#include "core/Bytes.h"
#include "domain/Identifiers.h"
#include "domain/ImageDownscaler.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}
namespace qv::contracts {
struct TranscriptImageRequest;
}
namespace qv::ai {
struct RecordImage;
}

namespace qv::agent {

class WorkspaceRegistry;
class PathGuard;

struct TranscriptImageLocation {
  domain::WorkspaceID workspace;
  // Relative to the workspace root, "/" between components.
  std::string path;
  friend bool operator==(const TranscriptImageLocation&, const TranscriptImageLocation&) = default;
};

// Every failure (an unknown or unavailable workspace, a path that leaves it, anything but a regular
// file, a file too large, a read error, bytes that are no image) gives no result.
class TranscriptImageFiles {
 public:
  static constexpr std::int64_t maximumFileBytes = 67108864;
  // For devices that may not have images at full size.
  static constexpr std::int64_t reducedPixelSize = 600;
  static constexpr std::int64_t maximumImageBytes = 655360;
  static constexpr double jpegQuality = 0.85;

  // Gives the bytes of an image file named by its path on this computer.
  using Reading = std::function<concurrency::Async<std::optional<Bytes>>(std::string path)>;

  struct Limits {
    std::optional<std::int64_t> pixelSize;
    std::int64_t bytes = maximumImageBytes;
    friend bool operator==(const Limits&, const Limits&) = default;
  };

  // The file work runs on `blocking`.
  TranscriptImageFiles(std::shared_ptr<WorkspaceRegistry> registry, std::shared_ptr<const PathGuard> guardian,
                       std::shared_ptr<concurrency::BlockingIOExecutor> blocking);

  // The deepest available workspace holding the file, links resolved on both sides; none for a root itself.
  concurrency::Async<std::optional<TranscriptImageLocation>> location(std::string path) const;
  concurrency::Async<std::optional<Bytes>> contents(domain::WorkspaceID workspace, std::string path) const;
  // location() then contents(), for image().
  Reading reading() const;

  // The blocking steps.
  std::optional<TranscriptImageLocation> locate(std::string_view path) const;
  std::optional<Bytes> read(const domain::WorkspaceID& workspace, std::string_view path) const;

  static Limits limits(const contracts::TranscriptImageRequest& request, bool allowsFullSize);
  // A thumbnail (the request names a pixel size) comes from the record's inline copy when it has one; a
  // full image prefers the file, falling back to the inline copy. `codec` reads and scales it (none:
  // no image is served) on `scaling` (inline when none); an image that already fits passes unchanged.
  static concurrency::Async<std::optional<domain::DownscaledImage>> image(
      ai::RecordImage image, contracts::TranscriptImageRequest request, bool allowsFullSize, Reading reading,
      std::shared_ptr<const domain::ImageCodec> codec, std::shared_ptr<concurrency::BlockingIOExecutor> scaling);

 private:
  std::shared_ptr<WorkspaceRegistry> registry_;
  std::shared_ptr<const PathGuard> guardian_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
};

}  // namespace qv::agent
