// What the agent says about the computer it runs on: operating system, kernel and hardware model.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

struct OperatingSystem {
  // "Debian GNU/Linux"
  std::string name;
  // "12"; empty when the release names none.
  std::string version;
  // The kernel release from uname, when it can be read.
  std::optional<std::string> build;

  friend bool operator==(const OperatingSystem&, const OperatingSystem&) = default;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  virtual OperatingSystem operatingSystem() const = 0;
  // The hardware model identifier; none when it cannot be read.
  virtual std::optional<std::string> hardwareModel() const = 0;
};

// Reads <root>/etc/os-release (or <root>/usr/lib/os-release), uname, and
// <root>/sys/class/dmi/id/product_name. The root is "/" except in tests.
class LinuxSystemInfo final : public SystemInfo {
 public:
  explicit LinuxSystemInfo(std::filesystem::path root = "/") : root_(std::move(root)) {}
  OperatingSystem operatingSystem() const override;
  std::optional<std::string> hardwareModel() const override;

 private:
  std::filesystem::path root_;
};

class FakeSystemInfo final : public SystemInfo {
 public:
  FakeSystemInfo(OperatingSystem system, std::optional<std::string> model)
      : system_(std::move(system)), model_(std::move(model)) {}
  OperatingSystem operatingSystem() const override { return system_; }
  std::optional<std::string> hardwareModel() const override { return model_; }

 private:
  OperatingSystem system_;
  std::optional<std::string> model_;
};

// The KEY=value pairs of an os-release file, with shell quoting removed.
std::map<std::string, std::string> parseOsRelease(std::string_view text);

}  // namespace qv::platform
