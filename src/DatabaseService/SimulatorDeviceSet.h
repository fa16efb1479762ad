// Finds the SQLite stores that apps keep inside the simulator devices of the user, and turns a store
// reference a device sends back into the one file it names. It only reads the simulator's folders, never
// follows or accepts a symbolic link, and never lets a reference leave its app's container. Blocking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DatabaseService/CancellationFlag.h"
#include "DatabaseService/SQLiteConnection.h"
#include "core/Uuid.h"
#include "domain/ResourceDatabase.h"

namespace qv::databases {

struct SimulatorDeviceSet {
  struct Device {
    qv::Uuid udid;
    std::string name;
    // A display name such as "iOS 17.2".
    std::optional<std::string> runtime;
    bool booted = false;
    std::filesystem::path directory;
  };
  struct Container {
    std::string identifier;
    domain::SimulatorContainerKind kind = domain::SimulatorContainerKind::app;
    std::filesystem::path directory;
  };

  // The simulator's devices folder.
  std::filesystem::path root;
  // Entries one listing may walk inside containers, across all devices.
  std::int64_t entryLimit = 50'000;
  std::int64_t resultLimit = 200;

  // The only container folders that are walked, and the folders of "Library" that never are.
  static const std::set<std::string, std::less<>>& walkRoots();
  static const std::set<std::string, std::less<>>& skippedLibraryFolders();

  // Newest first; never fails, and a set flag ends the listing with what it found.
  domain::SimulatorStores stores(const CancellationFlag& cancellation) const;
  // The store's file, or notFound for any reference that breaks the path rules or does not lead to a
  // regular file in a live device's own app or group container.
  DatabaseExpected<std::filesystem::path> fileURL(const domain::SimulatorStoreReference& reference) const;

  // "com.apple.CoreSimulator.SimRuntime.iOS-17-2" gives "iOS 17.2"; none without a numeric version.
  static std::optional<std::string> runtimeName(std::string_view identifier);
  static bool isPlainName(std::string_view component);
  static bool isStoreFolder(const std::vector<std::string>& components);
  static bool isStorePath(const std::vector<std::string>& components);

  std::vector<Device> devices() const;
  static std::optional<Device> device(const qv::Uuid& udid, const std::filesystem::path& directory);
  // Apple's own containers are left out.
  static std::vector<Container> containers(const Device& device);
  static std::optional<Container> container(std::string_view identifier, const Device& device);
  // Bundle identifier to app name.
  static std::map<std::string, std::string> appNames(const Device& device);
};

}  // namespace qv::databases
