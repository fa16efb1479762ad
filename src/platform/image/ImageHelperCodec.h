// The image codec that decodes nothing in the agent's own process: each question is one run of the
// image helper program, which reads untrusted bytes with libvips behind a time limit and bounded frames.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "domain/ImageCodec.h"
#include "platform/image/ImageHelperProtocol.h"

namespace qv::platform {

// A downscale costs one run when the image passes unchanged, and one more for its thumbnail, which
// brings back at once every JPEG quality the downscale steps through; only a smaller side costs
// another. Every failure of a run (no helper, a crash, a bad answer, the time limit) reads as bytes
// that are no image.
class ImageHelperCodec final : public qv::domain::ImageCodec {
 public:
  static constexpr std::string_view programName = "quorvantel-image-helper";
  // A large image scales in well under a second; a helper still running after this is killed.
  static constexpr std::chrono::milliseconds defaultTimeLimit{20000};

  // `helperProgram` must be an absolute path; it is started directly, with an empty environment.
  explicit ImageHelperCodec(std::string helperProgram, std::chrono::milliseconds timeLimit = defaultTimeLimit);

  // The helper installed beside the agent's executable.
  static std::string programBeside(const std::string& agentExecutable);

  std::unique_ptr<qv::domain::ImageSource> open(std::span<const std::uint8_t> bytes) const override;

  // One run of the helper; none for every failure.
  std::optional<ImageHelperAnswer> run(const ImageHelperRequest& request) const;

 private:
  std::string helperProgram_;
  std::chrono::milliseconds timeLimit_;
};

}  // namespace qv::platform
