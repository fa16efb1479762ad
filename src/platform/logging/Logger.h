// Log lines keyed by subsystem and category, with private values hidden as "<private>".
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

enum class LogLevel : std::uint8_t { debug, info, notice, error, fault };

// One argument of a log line. Its privacy comes from the format's "%{public}" or "%{private}"
// annotation; without one, the argument's own flag decides (private unless said otherwise).
struct LogArgument {
  std::string text;
  bool isPublic = false;
};
inline LogArgument publicValue(std::string text) {
  return {std::move(text), true};
}
// A count or a size: public, as such numbers say nothing of the owner's data.
template <std::integral Number>
LogArgument publicValue(Number value) {
  return {std::to_string(value), true};
}
inline LogArgument privateValue(std::string text) {
  return {std::move(text), false};
}

struct LogRecord {
  std::string subsystem;
  std::string category;
  LogLevel level = LogLevel::info;
  std::string message;
};

// Where log lines go. The process default is the systemd journal when it is present, else stderr.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogRecord& record) = 0;
};

// Keeps every line, for tests.
class RecordingLogSink final : public LogSink {
 public:
  void write(const LogRecord& record) override;
  std::vector<LogRecord> records() const;

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

// Replaces the process-wide sink (null restores the default); returns the previous one.
std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink);

// Fills a printf-style format: "%{public}s" shows its argument, "%{private}s" writes "<private>",
// "%%" is a percent sign. Arguments are already text, so the conversion letter only ends the
// placeholder. Missing arguments render as nothing.
std::string renderLogMessage(std::string_view format, std::span<const LogArgument> arguments);

class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  void log(LogLevel level, std::string_view format, std::initializer_list<LogArgument> arguments = {}) const;
  void debug(std::string_view format, std::initializer_list<LogArgument> arguments = {}) const {
    log(LogLevel::debug, format, arguments);
  }
  void info(std::string_view format, std::initializer_list<LogArgument> arguments = {}) const {
    log(LogLevel::info, format, arguments);
  }
  void notice(std::string_view format, std::initializer_list<LogArgument> arguments = {}) const {
    log(LogLevel::notice, format, arguments);
  }
  void error(std::string_view format, std::initializer_list<LogArgument> arguments = {}) const {
    log(LogLevel::error, format, arguments);
  }
  void fault(std::string_view format, std::initializer_list<LogArgument> arguments = {}) const {
    log(LogLevel::fault, format, arguments);
  }

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  std::string subsystem_;
  std::string category_;
};

}  // namespace qv::platform
