// The helper-backed codec: a source answers from the description its opening run brought back, and a
// thumbnail is made, with all the JPEG qualities a downscale may try, by one further run.
#include "platform/image/ImageHelperCodec.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/posix/SystemCalls.h"

namespace qv::platform {
namespace {

namespace posix = platform::posix;
using Clock = std::chrono::steady_clock;

// The qualities a downscale steps through once the first does not fit: 0.15 lower each time while
// above 0.55. Asked for together, so that stepping down costs no further run.
constexpr double qualityStep = 0.15;
constexpr double lowestQuality = 0.55;

std::int64_t jpegLevel(double quality) {
  return std::clamp<std::int64_t>(std::lround(quality * 100), 1, 100);
}

std::vector<std::int64_t> levelsFrom(double quality) {
  std::vector<std::int64_t> levels;
  for (double current = quality; levels.size() < ImageHelperProtocol::maximumJpegLevels; current -= qualityStep) {
    const auto level = jpegLevel(current);
    if (std::find(levels.begin(), levels.end(), level) == levels.end()) levels.push_back(level);
    if (!(current > lowestQuality)) break;
  }
  return levels;
}

// Writing to a helper that has gone must fail with EPIPE instead of ending the agent.
void ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, 1000));
}

// A started helper, which leads a process group of its own: killed with its group and reaped unless it
// was seen to end by itself.
class HelperProcess {
 public:
  explicit HelperProcess(pid_t process) : process_(process) {
    if (auto pidfd = posix::pidfdOpen(process)) pidfd_ = std::move(*pidfd);
  }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;
  ~HelperProcess() {
    if (reaped_) return;
    (void)posix::killpg(process_, SIGKILL);
    (void)posix::waitpid(process_);
  }

  // Its wait status once it has ended before `deadline`; none, with the helper still to be killed, after.
  std::optional<int> exitBy(Clock::time_point deadline) {
    while (true) {
      if (pidfd_) {
        pollfd watched{pidfd_.get(), POLLIN, 0};
        (void)posix::poll(std::span(&watched, 1), millisecondsUntil(deadline));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5, millisecondsUntil(deadline))));
      }
      const auto ended = posix::waitpidIfEnded(process_);
      if (!ended && ended.error().code != EINTR) {
        // No longer a child of ours: its id may already be another's, so it is never signalled.
        reaped_ = true;
        return std::nullopt;
      }
      if (ended && *ended) {
        reaped_ = true;
        return **ended;
      }
      if (Clock::now() >= deadline) return std::nullopt;
    }
  }

 private:
  const pid_t process_;
  posix::UniqueFd pidfd_;
  bool reaped_ = false;
};

// Hands `request` to the helper and reads its whole answer, both within the time limit and the
// answer within its bound; none unless the helper then exits with status 0.
std::optional<qv::Bytes> exchange(const std::string& program, const qv::Bytes& request, std::chrono::milliseconds limit) {
  if (!std::filesystem::path(program).is_absolute()) return std::nullopt;
  ignoreBrokenPipes();
  auto input = posix::pipe();
  auto output = posix::pipe();
  auto discard = posix::open("/dev/null", O_WRONLY);
  if (!input || !output || !discard) return std::nullopt;
  posix::SpawnRequest spawn;
  spawn.executable = program;
  spawn.arguments = {program};
  // Nothing of the agent's environment reaches the decoder: no variable can steer libvips or glib.
  spawn.standardInput = input->read.get();
  spawn.standardOutput = output->write.get();
  spawn.standardError = discard->get();
  const auto started = posix::spawn(spawn);
  input->read.reset();
  output->write.reset();
  discard->reset();
  if (!started) return std::nullopt;
  HelperProcess helper(*started);
  const auto deadline = Clock::now() + limit;
  if (!posix::setNonBlocking(input->write.get()) || !posix::setNonBlocking(output->read.get())) return std::nullopt;

  std::vector<std::uint8_t> answer;
  std::array<std::uint8_t, 65536> buffer{};
  std::size_t written = 0;
  while (true) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::array<pollfd, 2> watched{};
    std::size_t count = 0;
    if (input->write) watched[count++] = {input->write.get(), POLLOUT, 0};
    const std::size_t reading = count;
    watched[count++] = {output->read.get(), POLLIN, 0};
    const auto ready = posix::poll(std::span(watched.data(), count), millisecondsUntil(deadline));
    if (!ready) {
      if (ready.error().code == EINTR) continue;
      return std::nullopt;
    }
    if (input->write && watched[0].revents != 0) {
      const auto sent = posix::write(input->write.get(), request.span().subspan(written));
      if (sent) {
        written += *sent;
        if (written == request.size()) input->write.reset();
      } else if (sent.error().code != EAGAIN && sent.error().code != EINTR) {
        // It stopped reading; whatever it answers still decides.
        input->write.reset();
      }
    }
    if (watched[reading].revents == 0) continue;
    const auto got = posix::read(output->read.get(), buffer);
    if (!got) {
      if (got.error().code == EAGAIN || got.error().code == EINTR) continue;
      return std::nullopt;
    }
    if (*got == 0) break;
    if (*got > ImageHelperProtocol::maximumAnswerFrameBytes - answer.size()) return std::nullopt;
    answer.insert(answer.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
  }
  const auto status = helper.exitBy(deadline);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return qv::Bytes(std::move(answer));
}

class HelperScaledImage final : public qv::domain::ScaledImage {
 public:
  HelperScaledImage(ImageHelperCodec codec, std::shared_ptr<const qv::Bytes> bytes, std::int64_t side)
      : codec_(std::move(codec)), bytes_(std::move(bytes)), side_(side) {}

  std::int64_t width() const override { return made(std::nullopt) ? made_->width : 0; }
  std::int64_t height() const override { return made(std::nullopt) ? made_->height : 0; }

  std::optional<qv::Bytes> encodeJpeg(double quality) const override {
    const auto level = jpegLevel(quality);
    if (!encodings_.contains(level)) {
      // A thumbnail made earlier without this quality is made again with it.
      made_.reset();
      if (!made(quality)) return std::nullopt;
    }
    const auto found = encodings_.find(level);
    if (found == encodings_.end()) return std::nullopt;
    return found->second;
  }

 private:
  // The thumbnail, made on first use; with a quality, together with its encodings from that one down.
  bool made(std::optional<double> quality) const {
    if (made_) return true;
    if (tried_ && !quality) return false;
    tried_ = true;
    auto answer = codec_.run({bytes_->span(), side_, quality ? levelsFrom(*quality) : std::vector<std::int64_t>{}});
    if (!answer || !answer->description || !answer->thumbnail) return false;
    made_ = std::move(answer->thumbnail);
    for (auto& encoding : made_->encodings)
      if (encoding.jpeg) encodings_.insert_or_assign(encoding.level, std::move(*encoding.jpeg));
    made_->encodings.clear();
    return true;
  }

  ImageHelperCodec codec_;
  std::shared_ptr<const qv::Bytes> bytes_;
  std::int64_t side_;
  mutable bool tried_ = false;
  mutable std::optional<ImageHelperAnswer::Thumbnail> made_;
  mutable std::map<std::int64_t, qv::Bytes> encodings_;
};

class HelperImageSource final : public qv::domain::ImageSource {
 public:
  HelperImageSource(ImageHelperCodec codec, std::shared_ptr<const qv::Bytes> bytes,
                    ImageHelperAnswer::Description description)
      : codec_(std::move(codec)), bytes_(std::move(bytes)), description_(std::move(description)) {}

  std::size_t imageCount() const override { return static_cast<std::size_t>(description_.imageCount); }

  std::optional<Properties> properties() const override {
    return Properties{description_.pixelWidth, description_.pixelHeight, description_.orientation};
  }

  std::optional<std::string> mimeType() const override { return description_.mimeType; }

  std::unique_ptr<qv::domain::ScaledImage> thumbnail(std::int64_t maxPixelSize) const override {
    if (maxPixelSize < 1 || maxPixelSize > ImageHelperProtocol::maximumSide) return nullptr;
    return std::make_unique<HelperScaledImage>(codec_, bytes_, maxPixelSize);
  }

 private:
  ImageHelperCodec codec_;
  std::shared_ptr<const qv::Bytes> bytes_;
  ImageHelperAnswer::Description description_;
};

}  // namespace

ImageHelperCodec::ImageHelperCodec(std::string helperProgram, std::chrono::milliseconds timeLimit)
    : helperProgram_(std::move(helperProgram)), timeLimit_(timeLimit) {}

std::string ImageHelperCodec::programBeside(const std::string& agentExecutable) {
  return (std::filesystem::path(agentExecutable).parent_path() / programName).string();
}

std::optional<ImageHelperAnswer> ImageHelperCodec::run(const ImageHelperRequest& request) const {
  const auto frame = ImageHelperProtocol::encode(request);
  if (!frame) return std::nullopt;
  const auto answer = exchange(helperProgram_, *frame, timeLimit_);
  if (!answer) return std::nullopt;
  return ImageHelperProtocol::decodeAnswer(*answer);
}

std::unique_ptr<qv::domain::ImageSource> ImageHelperCodec::open(std::span<const std::uint8_t> bytes) const {
  if (bytes.empty() || bytes.size() > ImageHelperProtocol::maximumImageBytes) return nullptr;
  auto shared = std::make_shared<const qv::Bytes>(bytes);
  auto answer = run({shared->span(), std::nullopt, {}});
  if (!answer || !answer->description) return nullptr;
  return std::make_unique<HelperImageSource>(*this, std::move(shared), std::move(*answer->description));
}

}  // namespace qv::platform
