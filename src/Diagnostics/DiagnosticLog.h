// The agent's incident log: filters by detailed mode, fans events out live, stores and prunes them,
// and reads them back as lines, text and excerpts.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Diagnostics/DiagnosticEvent.h"
#include "Diagnostics/DiagnosticStorage.h"

namespace qv::diagnostics {

// How any part of the agent records an incident; recording never fails. Diagnostic details never
// carry a secret or terminal input.
class DiagnosticRecording {
 public:
  virtual ~DiagnosticRecording() = default;
  virtual concurrency::Async<void> record(DiagnosticEvent event) = 0;
  // A fresh event (random id, the current time) recorded through record(event).
  concurrency::Async<void> record(DiagnosticEvent::Level level, DiagnosticEvent::Area area, std::string title,
                                  std::vector<DiagnosticEvent::Detail> details = {});
};

struct DiagnosticExcerpt {
  // The selected lines, oldest first, joined with "\n", no trailing newline.
  std::string lines;
  // The byte limit cut off older lines.
  bool truncated = false;

  friend bool operator==(const DiagnosticExcerpt&, const DiagnosticExcerpt&) = default;
};

class DiagnosticLog final : public DiagnosticRecording,
                            public concurrency::Actor,
                            public std::enable_shared_from_this<DiagnosticLog> {
 public:
  struct Limits {
    std::int64_t days = 7;
    std::int64_t bytes = 20 * 1024 * 1024;
    friend bool operator==(const Limits&, const Limits&) = default;
  };
  // Stored events between two prunings.
  static constexpr std::int64_t appendsPerEnforce = 200;

  // Storage calls block, so they run on `blocking`.
  static std::shared_ptr<DiagnosticLog> make(const concurrency::Executor& executor,
                                             std::shared_ptr<DiagnosticStorage> storage, Limits limits,
                                             bool isDetailed,
                                             std::shared_ptr<concurrency::BlockingIOExecutor> blocking);
  DiagnosticLog(concurrency::Badge<DiagnosticLog>, const concurrency::Executor& executor, std::shared_ptr<DiagnosticStorage> storage,
                Limits limits, bool isDetailed, std::shared_ptr<concurrency::BlockingIOExecutor> blocking);

  using DiagnosticRecording::record;
  // Routine events are dropped unless detailed mode is on; the rest reach the live subscribers
  // first and then the storage.
  concurrency::Async<void> record(DiagnosticEvent event) override;
  // A change records "Detailed diagnostics is on" / "... is off".
  concurrency::Async<void> setDetailed(bool on);
  concurrency::Async<bool> isDetailed();
  // Newest first; empty when the storage fails.
  concurrency::Async<std::vector<DiagnosticEvent>> recent(std::int64_t limit);
  // Every event recorded after this call returns, until the consumer drops the stream.
  concurrency::Async<concurrency::AsyncStream<DiagnosticEvent>> events();
  // The live subscriptions whose streams are still held.
  concurrency::Async<std::int64_t> subscriberCount();
  // The newest `limit` events as lines, oldest first.
  concurrency::Async<std::string> text(std::int64_t limit);
  // The newest lines that fit in `maxBytes` (each line costs its bytes plus one), back to `since`.
  concurrency::Async<DiagnosticExcerpt> excerpt(std::optional<Timestamp> since, std::int64_t maxBytes);

 private:
  using Subscriber = concurrency::AsyncStream<DiagnosticEvent>::Continuation;

  concurrency::Async<void> store(DiagnosticEvent event);
  // Appends and prunes for one event; the caller holds the turn.
  concurrency::Async<void> append(DiagnosticEvent event);
  concurrency::Async<std::vector<DiagnosticEvent>> storedEvents(std::int64_t limit);
  concurrency::Async<void> setDetailedOnStrand(bool on);
  bool isDetailedOnStrand() const { return isDetailed_; }
  concurrency::AsyncStream<DiagnosticEvent> subscribe();
  std::int64_t countSubscribers() const { return static_cast<std::int64_t>(subscribers_.size()); }
  concurrency::Async<std::string> textOnStrand(std::int64_t limit);
  concurrency::Async<DiagnosticExcerpt> excerptOnStrand(std::optional<Timestamp> since, std::int64_t maxBytes);

  // Touched only on the strand.
  std::shared_ptr<DiagnosticStorage> storage_;
  Limits limits_;
  bool isDetailed_;
  std::int64_t appendsSinceEnforce_ = 0;
  std::map<Uuid, Subscriber> subscribers_;
  // One event at a time reaches the storage, in the order the log took them: the next one waits here
  // for the turn while an append is in progress.
  bool isAppending_ = false;
  std::deque<concurrency::Waiter<>> appendTurns_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
};

}  // namespace qv::diagnostics
