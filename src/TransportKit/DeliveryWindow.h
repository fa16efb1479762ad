// A send window sized from the delivery rate and the shortest round trip that the receiver's probe echoes
// reveal: aggressive while starting up, following the measurements once settled. A plain value with no
// clock of its own: every operation that needs the time is given "now" on the boot clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace qv::transport {

class DeliveryWindow {
 public:
  using Instant = std::chrono::nanoseconds;  // a boot-clock reading
  using Duration = std::chrono::nanoseconds;

  struct Configuration {
    Configuration(std::int64_t initialBytes, std::int64_t minimumBytes, std::int64_t maximumBytes, Duration minimumDelay,
                  double startupGain, double steadyGain, std::int64_t probesPerWindow, Duration rateHorizon,
                  bool exitsStartupOnDelay, bool correctsFrameAhead)
        : initialBytes(initialBytes), minimumBytes(minimumBytes), maximumBytes(maximumBytes), minimumDelay(minimumDelay),
          startupGain(startupGain), steadyGain(steadyGain), probesPerWindow(probesPerWindow < 1 ? 1 : probesPerWindow),
          rateHorizon(rateHorizon), exitsStartupOnDelay(exitsStartupOnDelay), correctsFrameAhead(correctsFrameAhead) {}

    // What a client session's delivery pacer uses.
    static Configuration pacer();

    std::int64_t initialBytes;
    std::int64_t minimumBytes;
    std::int64_t maximumBytes;
    Duration minimumDelay;
    double startupGain;
    double steadyGain;
    std::int64_t probesPerWindow;
    Duration rateHorizon;
    bool exitsStartupOnDelay;
    bool correctsFrameAhead;
  };

  static constexpr std::int64_t transferCeiling = 2097152;
  static constexpr std::int64_t transferChunksPerWindow = 8;

  explicit DeliveryWindow(Configuration configuration);
  // A window for one download, bounded by `ceiling` clamped to 4096...2097152.
  static DeliveryWindow transfer(std::int64_t ceiling);

  void noteSent(std::int64_t bytes, Instant now);
  bool isProbeDue() const;
  void noteProbe(std::uint64_t id, Instant now);
  // True when an outstanding probe had this identifier.
  bool confirm(std::uint64_t probe, Instant now);
  bool hasRoom(std::int64_t bytes) const;

  bool hasTransferRoom(std::int64_t bytes) const;
  std::int64_t transferChunkSize() const;
  void noteTransferChunk(std::int64_t size, std::int64_t endingAt, Instant now);
  bool confirmTransfer(std::int64_t through, Instant now);

  const Configuration& configuration() const { return configuration_; }
  std::int64_t sentBytes() const { return sentBytes_; }
  std::int64_t confirmedBytes() const { return confirmedBytes_; }
  std::int64_t windowBytes() const { return windowBytes_; }
  std::optional<Duration> minimumRoundTrip() const { return minimumRoundTrip_; }
  double deliveryRate() const { return deliveryRate_; }
  bool isStartup() const { return isStartup_; }
  std::int64_t outstandingBytes() const { return sentBytes_ - confirmedBytes_; }
  std::int64_t roomBytes() const { return std::max<std::int64_t>(windowBytes_ - outstandingBytes(), 0); }
  std::size_t probesInFlight() const { return probes_.size(); }
  // Probes remembered while their echoes are outstanding.
  static constexpr std::size_t maxProbesInFlight = 64;
  std::int64_t unprobedBytes() const { return sentBytes_ - lastProbeBytes_; }

 private:
  struct Probe {
    std::uint64_t id = 0;
    std::int64_t sentBytes = 0;
    Instant sentAt{};
    std::int64_t frameAhead = 0;
    std::int64_t confirmedBytes = 0;
    Instant confirmedAt{};
    bool windowLimited = false;
  };
  struct RateSample {
    Instant at{};
    double rate = 0;
  };

  std::int64_t step() const { return windowBytes_ / configuration_.probesPerWindow; }
  void recordRateSample(bool windowLimited, Instant now, double rate);
  void updateWindow();

  Configuration configuration_;
  std::int64_t sentBytes_ = 0;
  std::int64_t confirmedBytes_ = 0;
  std::int64_t windowBytes_;
  std::optional<Duration> minimumRoundTrip_;
  double deliveryRate_ = 0;
  bool isStartup_ = true;
  std::vector<Probe> probes_;
  std::int64_t lastProbeBytes_ = 0;
  std::optional<Instant> lastConfirmedAt_;
  std::int64_t lastFrameBytes_ = 0;
  std::vector<RateSample> rates_;
  double peakRate_ = 0;
  double startupBaseline_ = 0;
  std::int64_t flatSamples_ = 0;
};

}  // namespace qv::transport
