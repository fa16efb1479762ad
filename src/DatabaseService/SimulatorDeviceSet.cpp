// The simulator folders as the device set reads them: device and container property lists, and a
// bounded walk of each container's "Documents" and "Library".
#include "DatabaseService/SimulatorDeviceSet.h"

#include <plist/plist.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "DatabaseService/DatabaseFinder.h"
#include "contracts/DatabaseContractsLimits.h"

namespace qv::databases {

namespace fs = std::filesystem;

namespace {

using Plist = std::unique_ptr<void, decltype(&plist_free)>;

// The item itself, never what a link points to.
std::optional<struct stat> probe(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

bool isDirectory(const fs::path& path) {
  auto status = probe(path);
  return status && S_ISDIR(status->st_mode);
}

// A dictionary read from an XML or binary property list that is a regular file; none on any failure.
Plist propertyList(const fs::path& path) {
  Plist none(nullptr, &plist_free);
  auto status = probe(path);
  if (!status || !S_ISREG(status->st_mode) || status->st_size > 16 * 1024 * 1024) return none;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (!in && !in.eof()) return none;
  plist_t parsed = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed);
  Plist list(parsed, &plist_free);
  if (!list || plist_get_node_type(list.get()) != PLIST_DICT) return none;
  return list;
}

// A value of another type than the one asked for counts as missing.
std::optional<std::string> stringValue(const Plist& list, const char* key) {
  plist_t item = plist_dict_get_item(list.get(), key);
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  char* text = nullptr;
  plist_get_string_val(item, &text);
  if (!text) return std::nullopt;
  std::string value(text);
  std::free(text);
  return value;
}

std::optional<bool> boolValue(const Plist& list, const char* key) {
  plist_t item = plist_dict_get_item(list.get(), key);
  if (!item || plist_get_node_type(item) != PLIST_BOOLEAN) return std::nullopt;
  std::uint8_t value = 0;
  plist_get_bool_val(item, &value);
  return value != 0;
}

std::optional<std::uint64_t> integerValue(const Plist& list, const char* key) {
  plist_t item = plist_dict_get_item(list.get(), key);
  if (!item || plist_get_node_type(item) != PLIST_UINT) return std::nullopt;
  std::uint64_t value = 0;
  plist_get_uint_val(item, &value);
  return value;
}

// The names in a folder in plain ascending order; none when it cannot be listed.
std::vector<std::string> sortedNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().native());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find(separator, start), text.size());
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

bool isAppleIdentifier(std::string_view identifier) {
  return identifier.starts_with("com.apple.") || identifier.starts_with("group.com.apple.");
}

// (identifier, folder) of every container folder with a non-empty identifier in its metadata.
std::vector<std::pair<std::string, fs::path>> containerEntries(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> entries;
  for (const auto& name : sortedNames(folder)) {
    const auto directory = folder / name;
    if (!isDirectory(directory)) continue;
    auto metadata = propertyList(directory / ".com.apple.mobile_container_manager.metadata.plist");
    if (!metadata) continue;
    auto identifier = stringValue(metadata, "MCMMetadataIdentifier");
    if (identifier && !identifier->empty()) entries.emplace_back(std::move(*identifier), directory);
  }
  return entries;
}

struct StoreFile {
  std::vector<std::string> path;
  std::int64_t size = 0;
  qv::Timestamp modifiedAt{};
};

struct Walked {
  std::vector<StoreFile> files;
  bool truncated = false;
};

// The SQLite files of one container's walk roots; `budget` is shared by the whole listing.
Walked storeFiles(const fs::path& container, std::int64_t& budget, const CancellationFlag& cancellation) {
  Walked walked;
  for (const auto& rootName : SimulatorDeviceSet::walkRoots()) {
    const auto folder = container / rootName;
    if (!isDirectory(folder)) continue;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
    if (error) continue;
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
      if (cancellation.isCancelled()) return walked;
      if (--budget < 0) {
        walked.truncated = true;
        return walked;
      }
      std::vector<std::string> path{rootName};
      for (const auto& part : walk->path().lexically_relative(folder)) {
        if (!part.empty() && part != ".") path.push_back(part.native());
      }
      auto status = probe(walk->path());
      if (!status) continue;
      if (S_ISDIR(status->st_mode)) {
        if (!SimulatorDeviceSet::isStoreFolder(path)) walk.disable_recursion_pending();
        continue;
      }
      if (!S_ISREG(status->st_mode) || !SimulatorDeviceSet::isStorePath(path)) continue;
      if (!startsWithSQLiteHeader(walk->path())) continue;
      walked.files.push_back(
          {std::move(path), static_cast<std::int64_t>(status->st_size), modificationTime(*status)});
    }
  }
  return walked;
}

}  // namespace

const std::set<std::string, std::less<>>& SimulatorDeviceSet::walkRoots() {
  static const std::set<std::string, std::less<>> names{"Documents", "Library"};
  return names;
}

const std::set<std::string, std::less<>>& SimulatorDeviceSet::skippedLibraryFolders() {
  static const std::set<std::string, std::less<>> names{"Caches", "Cookies",     "HTTPStorages",
                                                        "WebKit", "SplashBoard", "Saved Application State"};
  return names;
}

std::optional<std::string> SimulatorDeviceSet::runtimeName(std::string_view identifier) {
  const auto dotted = split(identifier, '.');
  if (dotted.empty()) return std::nullopt;
  const auto pieces = split(dotted.back(), '-');
  if (pieces.size() < 2) return std::nullopt;
  for (std::size_t index = 1; index < pieces.size(); ++index) {
    std::int64_t number = 0;
    const auto& piece = pieces[index];
    auto [end, failure] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    if (failure != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  }
  std::string name = pieces[0] == "xrOS" ? "visionOS" : pieces[0];
  name += ' ';
  for (std::size_t index = 1; index < pieces.size(); ++index) {
    if (index > 1) name += '.';
    name += pieces[index];
  }
  return name;
}

bool SimulatorDeviceSet::isPlainName(std::string_view component) {
  return !component.empty() && component != "." && component != ".." &&
         component.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool SimulatorDeviceSet::isStoreFolder(const std::vector<std::string>& components) {
  if (components.empty() || !walkRoots().contains(components.front())) return false;
  if (!std::all_of(components.begin(), components.end(), [](const auto& part) { return isPlainName(part); }))
    return false;
  return !(components.front() == "Library" && components.size() > 1 &&
           skippedLibraryFolders().contains(components[1]));
}

bool SimulatorDeviceSet::isStorePath(const std::vector<std::string>& components) {
  if (components.size() < 2 || !isPlainName(components.back())) return false;
  const std::vector<std::string> folders(components.begin(), components.end() - 1);
  return isStoreFolder(folders) && contracts::DatabaseFileNames::isCandidate(components.back());
}

std::optional<SimulatorDeviceSet::Device> SimulatorDeviceSet::device(const qv::Uuid& udid,
                                                                     const fs::path& directory) {
  auto list = propertyList(directory / "device.plist");
  if (!list || boolValue(list, "isDeleted") == true) return std::nullopt;
  Device found;
  found.udid = udid;
  found.name = stringValue(list, "name").value_or(udid.text());
  if (auto runtime = stringValue(list, "runtime")) found.runtime = runtimeName(*runtime);
  found.booted = integerValue(list, "state") == 3u;
  found.directory = directory;
  return found;
}

std::vector<SimulatorDeviceSet::Device> SimulatorDeviceSet::devices() const {
  std::vector<Device> found;
  for (const auto& name : sortedNames(root)) {
    auto udid = qv::Uuid::parse(name);
    if (!udid || !isDirectory(root / name)) continue;
    if (auto one = device(*udid, root / name)) found.push_back(std::move(*one));
  }
  return found;
}

std::vector<SimulatorDeviceSet::Container> SimulatorDeviceSet::containers(const Device& device) {
  const auto base = device.directory / "data/Containers";
  std::vector<Container> found;
  const std::pair<const char*, domain::SimulatorContainerKind> places[] = {
      {"Data/Application", domain::SimulatorContainerKind::app},
      {"Shared/AppGroup", domain::SimulatorContainerKind::group}};
  for (const auto& [place, kind] : places) {
    for (auto& [identifier, directory] : containerEntries(base / place)) {
      if (!isAppleIdentifier(identifier))
        found.push_back({std::move(identifier), kind, std::move(directory)});
    }
  }
  return found;
}

std::optional<SimulatorDeviceSet::Container> SimulatorDeviceSet::container(std::string_view identifier,
                                                                           const Device& device) {
  if (isAppleIdentifier(identifier)) return std::nullopt;
  for (auto& candidate : containers(device)) {
    if (candidate.identifier == identifier) return std::move(candidate);
  }
  return std::nullopt;
}

std::map<std::string, std::string> SimulatorDeviceSet::appNames(const Device& device) {
  std::map<std::string, std::string> names;
  for (const auto& [identifier, directory] :
       containerEntries(device.directory / "data/Containers/Bundle/Application")) {
    if (isAppleIdentifier(identifier)) continue;
    std::error_code error;
    fs::directory_iterator listing(directory, error);
    if (error) continue;
    std::optional<fs::path> app;
    for (fs::directory_iterator end; !error && listing != end; listing.increment(error)) {
      if (listing->path().filename().native().ends_with(".app")) {
        app = listing->path();
        break;
      }
    }
    if (!app) continue;
    auto info = propertyList(*app / "Info.plist");
    if (!info) continue;
    auto name = stringValue(info, "CFBundleDisplayName");
    if (!name) name = stringValue(info, "CFBundleName");
    if (name && !name->empty()) names.insert_or_assign(identifier, std::move(*name));
  }
  return names;
}

domain::SimulatorStores SimulatorDeviceSet::stores(const CancellationFlag& cancellation) const {
  domain::SimulatorStores result;
  std::int64_t budget = entryLimit;
  bool spent = false;
  for (const auto& device : devices()) {
    if (spent) break;
    const auto found = containers(device);
    if (found.empty()) continue;
    const auto names = appNames(device);
    for (const auto& container : found) {
      if (cancellation.isCancelled()) {
        spent = true;
        break;
      }
      auto walked = storeFiles(container.directory, budget, cancellation);
      for (auto& file : walked.files) {
        domain::SimulatorStore store;
        store.reference = {device.udid, container.identifier, std::move(file.path)};
        store.deviceName = device.name;
        store.runtime = device.runtime;
        store.booted = device.booted;
        store.containerKind = container.kind;
        if (container.kind == domain::SimulatorContainerKind::app) {
          if (auto name = names.find(container.identifier); name != names.end()) store.appName = name->second;
        }
        store.size = file.size;
        store.modifiedAt = file.modifiedAt;
        result.stores.push_back(std::move(store));
      }
      result.truncated = result.truncated || walked.truncated;
      if (budget <= 0) {
        spent = true;
        break;
      }
    }
  }
  std::stable_sort(result.stores.begin(), result.stores.end(),
                   [](const auto& a, const auto& b) { return a.modifiedAt > b.modifiedAt; });
  if (static_cast<std::int64_t>(result.stores.size()) > resultLimit) {
    result.stores.resize(static_cast<std::size_t>(resultLimit));
    result.truncated = true;
  }
  return result;
}

DatabaseExpected<fs::path> SimulatorDeviceSet::fileURL(
    const domain::SimulatorStoreReference& reference) const {
  const DatabaseExpected<fs::path> notFound =
      std::unexpected(domain::DatabaseError{domain::DatabaseErrorCase::notFound{}});
  if (!isStorePath(reference.path)) return notFound;
  const auto folder = root / reference.device.text();
  if (!isDirectory(folder)) return notFound;
  auto found = device(reference.device, folder);
  if (!found) return notFound;
  auto owner = container(reference.container, *found);
  if (!owner) return notFound;
  fs::path file = owner->directory;
  for (std::size_t index = 0; index < reference.path.size(); ++index) {
    file /= reference.path[index];
    auto status = probe(file);
    const bool last = index + 1 == reference.path.size();
    if (!status || (last ? !S_ISREG(status->st_mode) : !S_ISDIR(status->st_mode))) return notFound;
  }
  return file;
}

}  // namespace qv::databases
