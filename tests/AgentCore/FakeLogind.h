// A private D-Bus bus with a small stand-in for systemd-logind on it: it hands out inhibitor locks as
// pipe descriptors (a lock is released once the agent closes its end) and emits PrepareForSleep.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::agent::testing {

// A dbus-daemon of the test's own, with the session configuration; stopped with the object.
class PrivateBus {
 public:
  PrivateBus() {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // The daemon's complaints about resource limits are not the test's business.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* arguments[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr};
    if (::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(arguments), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    char buffer[512];
    std::string line;
    while (line.find('\n') == std::string::npos) {
      auto count = ::read(output[0], buffer, sizeof buffer);
      if (count <= 0) break;
      line.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(output[0]);
    if (auto end = line.find('\n'); end != std::string::npos) address_ = line.substr(0, end);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

class FakeLogind {
 public:
  struct Inhibitor {
    std::string what, who, why, mode;
    int readEnd = -1;
  };

  explicit FakeLogind(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0)
      return;
    sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", vtable, this);
    ready_ = sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0;
    thread_ = std::thread([this] { run(); });
  }
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;
  ~FakeLogind() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& inhibitor : inhibitors_)
      if (inhibitor.readEnd >= 0) ::close(inhibitor.readEnd);
    if (bus_) sd_bus_flush_close_unref(bus_);
  }

  bool isReady() const { return ready_; }

  void emitPrepareForSleep(bool goingToSleep) {
    std::lock_guard lock(mutex_);
    sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                       static_cast<int>(goingToSleep));
    sd_bus_flush(bus_);
  }

  std::vector<Inhibitor> inhibitors() const {
    std::lock_guard lock(mutex_);
    return inhibitors_;
  }
  // Whether the agent still holds the lock: its end of the pipe is open while the read end sees no hang-up.
  static bool isHeld(const Inhibitor& inhibitor) {
    pollfd descriptor{inhibitor.readEnd, POLLIN, 0};
    if (::poll(&descriptor, 1, 0) < 0) return false;
    return (descriptor.revents & (POLLHUP | POLLIN)) == 0;
  }

 private:
  static int inhibit(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeLogind*>(userdata);
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    if (sd_bus_message_read(message, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
    self->inhibitors_.push_back({what, who, why, mode, ends[0]});
    const int replied = sd_bus_reply_method_return(message, "h", ends[1]);
    ::close(ends[1]);
    return replied;
  }

  static constexpr sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
      SD_BUS_VTABLE_END,
  };

  void run() {
    const int descriptor = sd_bus_get_fd(bus_);
    while (!stopping_) {
      {
        std::lock_guard lock(mutex_);
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
      }
      pollfd wait{descriptor, POLLIN, 0};
      ::poll(&wait, 1, 10);
    }
  }

  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<Inhibitor> inhibitors_;
  std::thread thread_;
};

// Waits up to five seconds for `condition`, running `context` meanwhile.
template <class Context, class Condition>
bool eventually(Context& context, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    context.restart();
    context.run_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qv::agent::testing
