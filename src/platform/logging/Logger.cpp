// Log rendering and the journal / standard-error sinks.
#include "platform/logging/Logger.h"

#include "platform/logging/ReplaceableShared.h"
#include "platform/posix/SystemCalls.h"

#include <unistd.h>
#include <cstdio>
#include <optional>
#include <utility>

#ifdef QV_HAVE_JOURNAL
#include <syslog.h>
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>
#endif

namespace qv::platform {

namespace {

constexpr std::string_view privateText = "<private>";

std::string_view levelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "debug";
    case LogLevel::info:
      return "info";
    case LogLevel::notice:
      return "notice";
    case LogLevel::error:
      return "error";
    case LogLevel::fault:
      return "fault";
  }
  return "info";
}

class StandardErrorSink final : public LogSink {
 public:
  void write(const LogRecord& record) override {
    std::string line = record.subsystem + " [" + record.category + "] " +
                       std::string(levelName(record.level)) + ": " + record.message + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

 private:
  std::mutex mutex_;
};

#ifdef QV_HAVE_JOURNAL
class JournalSink final : public LogSink {
 public:
  void write(const LogRecord& record) override {
    sd_journal_send("MESSAGE=%s", record.message.c_str(), "PRIORITY=%d", priority(record.level),
                    "QV_SUBSYSTEM=%s", record.subsystem.c_str(), "QV_CATEGORY=%s", record.category.c_str(),
                    "SYSLOG_IDENTIFIER=%s", record.subsystem.c_str(), nullptr);
  }

 private:
  static int priority(LogLevel level) {
    switch (level) {
      case LogLevel::debug:
        return LOG_DEBUG;
      case LogLevel::info:
        return LOG_INFO;
      case LogLevel::notice:
        return LOG_NOTICE;
      case LogLevel::error:
        return LOG_ERR;
      case LogLevel::fault:
        return LOG_CRIT;
    }
    return LOG_INFO;
  }
};
#endif

std::shared_ptr<LogSink> makeDefaultSink() {
#ifdef QV_HAVE_JOURNAL
  if (posix::access("/run/systemd/journal/socket", W_OK)) return std::make_shared<JournalSink>();
#endif
  return std::make_shared<StandardErrorSink>();
}

detail::ReplaceableShared<LogSink>& sinkSlot() {
  static detail::ReplaceableShared<LogSink> slot;
  return slot;
}

std::shared_ptr<LogSink> currentSink() {
  return sinkSlot().get(makeDefaultSink);
}

bool isConversionLetter(char character) {
  return std::string_view("diouxXeEfFgGaAcspn@").find(character) != std::string_view::npos;
}

}  // namespace

void RecordingLogSink::write(const LogRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

std::vector<LogRecord> RecordingLogSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink) {
  return sinkSlot().exchange(std::move(sink));
}

std::string renderLogMessage(std::string_view format, std::span<const LogArgument> arguments) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t index = 0; index < format.size(); ++index) {
    char character = format[index];
    if (character != '%') {
      out.push_back(character);
      continue;
    }
    if (index + 1 < format.size() && format[index + 1] == '%') {
      out.push_back('%');
      ++index;
      continue;
    }
    std::size_t cursor = index + 1;
    std::optional<bool> annotatedPublic;
    if (cursor < format.size() && format[cursor] == '{') {
      auto close = format.find('}', cursor);
      if (close == std::string_view::npos) {
        out.append(format.substr(index));
        break;
      }
      auto annotation = format.substr(cursor + 1, close - cursor - 1);
      if (annotation.starts_with("public")) annotatedPublic = true;
      if (annotation.starts_with("private")) annotatedPublic = false;
      cursor = close + 1;
    }
    while (cursor < format.size() && !isConversionLetter(format[cursor])) ++cursor;
    if (cursor >= format.size()) {
      out.append(format.substr(index));
      break;
    }
    if (next < arguments.size()) {
      const auto& argument = arguments[next];
      bool shown = annotatedPublic.value_or(argument.isPublic);
      out.append(shown ? std::string_view(argument.text) : privateText);
    }
    ++next;
    index = cursor;
  }
  return out;
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::log(LogLevel level, std::string_view format,
                 std::initializer_list<LogArgument> arguments) const {
  currentSink()->write(LogRecord{subsystem_, category_, level,
                                 renderLogMessage(format, std::span(arguments.begin(), arguments.size()))});
}

}  // namespace qv::platform
