// The delivery window's arithmetic: probes, rate samples, start-up exits and the window size.
#include "TransportKit/DeliveryWindow.h"

#include <algorithm>
#include <cmath>

namespace qv::transport {

namespace {

double seconds(std::chrono::nanoseconds span) { return std::chrono::duration<double>(span).count(); }

}  // namespace

DeliveryWindow::Configuration DeliveryWindow::Configuration::pacer() {
  return Configuration(16384, 4096, 4194304, std::chrono::milliseconds(10), 2.0, 1.1, 4, std::chrono::seconds(10),
                       true, true);
}

DeliveryWindow::DeliveryWindow(Configuration configuration)
    : configuration_(configuration),
      windowBytes_(std::min(std::max(configuration.initialBytes, configuration.minimumBytes), configuration.maximumBytes)) {}

DeliveryWindow DeliveryWindow::transfer(std::int64_t ceiling) {
  const std::int64_t maximum = std::clamp<std::int64_t>(ceiling, 4096, transferCeiling);
  return DeliveryWindow(Configuration(8192, 4096, maximum, std::chrono::milliseconds(10), 2.0, 1.25,
                                      transferChunksPerWindow, std::chrono::seconds(10), false, false));
}

void DeliveryWindow::noteSent(std::int64_t bytes, Instant now) {
  if (bytes < 1) return;
  // After an idle gap the rate clock starts again from the first new send.
  if (probes_.empty() && (outstandingBytes() <= 0 || !lastConfirmedAt_)) lastConfirmedAt_ = now;
  sentBytes_ += bytes;
  lastFrameBytes_ = bytes;
}

bool DeliveryWindow::isProbeDue() const {
  if (unprobedBytes() <= 0) return false;
  if (step() <= 0 || unprobedBytes() >= step()) return true;
  return windowBytes_ - outstandingBytes() <= 0 && probes_.empty();
}

void DeliveryWindow::noteProbe(std::uint64_t id, Instant now) {
  Probe probe;
  probe.id = id;
  probe.sentBytes = sentBytes_;
  probe.sentAt = now;
  probe.frameAhead = lastFrameBytes_;
  probe.confirmedBytes = confirmedBytes_;
  probe.confirmedAt = lastConfirmedAt_.value_or(now);
  probe.windowLimited = outstandingBytes() + std::max<std::int64_t>(step(), 1) >= windowBytes_;
  // A sender that bypasses pacing keeps probing without waiting for echoes: the oldest probes go, and an
  // echo of one of them is simply no longer matched.
  if (probes_.size() >= maxProbesInFlight) probes_.erase(probes_.begin());
  probes_.push_back(probe);
  lastProbeBytes_ = sentBytes_;
}

bool DeliveryWindow::confirm(std::uint64_t id, Instant now) {
  auto found = std::find_if(probes_.begin(), probes_.end(), [id](const Probe& probe) { return probe.id == id; });
  if (found == probes_.end()) return false;
  const Probe probe = *found;
  probes_.erase(probes_.begin(), found + 1);
  confirmedBytes_ = std::max(confirmedBytes_, probe.sentBytes);
  lastConfirmedAt_ = now;
  Duration roundTrip = now - probe.sentAt;
  if (configuration_.correctsFrameAhead && !isStartup_ && peakRate_ > 0 && probe.frameAhead > 0) {
    const auto frameTime = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(static_cast<double>(probe.frameAhead) / peakRate_));
    roundTrip -= std::min(roundTrip / 2, frameTime);
  }
  if (roundTrip > Duration::zero()) {
    if (configuration_.exitsStartupOnDelay && isStartup_ && minimumRoundTrip_) {
      const auto threshold = std::chrono::duration_cast<Duration>(*minimumRoundTrip_ * 1.25) + std::chrono::milliseconds(5);
      if (roundTrip > threshold) isStartup_ = false;
    }
    minimumRoundTrip_ = minimumRoundTrip_ ? std::min(*minimumRoundTrip_, roundTrip) : roundTrip;
  }
  const double elapsed = seconds(now - probe.confirmedAt);
  const std::int64_t delivered = probe.sentBytes - probe.confirmedBytes;
  if (elapsed > 0 && delivered > 0) recordRateSample(probe.windowLimited, now, static_cast<double>(delivered) / elapsed);
  updateWindow();
  return true;
}

void DeliveryWindow::recordRateSample(bool windowLimited, Instant now, double rate) {
  if (!windowLimited && !(rate > deliveryRate_)) return;
  rates_.push_back(RateSample{now, rate});
  const Instant horizon = now - configuration_.rateHorizon;
  while (!rates_.empty() && rates_.front().at < horizon) rates_.erase(rates_.begin());
  deliveryRate_ = 0;
  for (const auto& sample : rates_) deliveryRate_ = std::max(deliveryRate_, sample.rate);
  peakRate_ = std::max(peakRate_, rate);
  if (windowLimited && isStartup_) {
    if (deliveryRate_ >= startupBaseline_ * 1.25) {
      startupBaseline_ = deliveryRate_;
      flatSamples_ = 0;
    } else if (++flatSamples_ >= 3 * configuration_.probesPerWindow) {
      isStartup_ = false;
    }
  }
}

void DeliveryWindow::updateWindow() {
  if (!(deliveryRate_ > 0) || !minimumRoundTrip_) return;
  const double gain = isStartup_ ? configuration_.startupGain : configuration_.steadyGain;
  const double span = std::max(seconds(*minimumRoundTrip_) * gain, seconds(configuration_.minimumDelay));
  auto window = static_cast<std::int64_t>(std::llround(deliveryRate_ * span));
  window = std::min(std::max(window, configuration_.minimumBytes), configuration_.maximumBytes);
  windowBytes_ = isStartup_ ? std::max(windowBytes_, window) : window;
}

bool DeliveryWindow::hasRoom(std::int64_t bytes) const {
  const std::int64_t needed = step() <= 0 ? 1 : std::min(step(), std::max<std::int64_t>(bytes, 1));
  return roomBytes() >= needed;
}

bool DeliveryWindow::hasTransferRoom(std::int64_t bytes) const {
  if (outstandingBytes() <= 0) return true;
  return outstandingBytes() + bytes / 2 <= windowBytes_;
}

std::int64_t DeliveryWindow::transferChunkSize() const {
  if (windowBytes_ < 4096) return 512;
  return std::min<std::int64_t>(windowBytes_ / 8, 262144);
}

void DeliveryWindow::noteTransferChunk(std::int64_t size, std::int64_t endingAt, Instant now) {
  noteSent(size, now);
  noteProbe(static_cast<std::uint64_t>(std::max<std::int64_t>(endingAt, 0)), now);
}

bool DeliveryWindow::confirmTransfer(std::int64_t through, Instant now) {
  return confirm(static_cast<std::uint64_t>(std::max<std::int64_t>(through, 0)), now);
}

}  // namespace qv::transport
