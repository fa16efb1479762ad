// A whole list of records kept in one JSON file or in memory, loaded and saved whole.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Concurrency/Async.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::cicd {

template <class T>
class ListStorage {
 public:
  virtual ~ListStorage() = default;
  // A missing or undecodable file is an empty list; an unreadable one fails.
  virtual concurrency::Async<std::optional<std::vector<T>>> load() = 0;
  virtual concurrency::Async<bool> save(std::vector<T> list) = 0;
};

// A JSON array file with sorted keys and dates in seconds since 2001, written whole and atomically (0600)
// in a folder it creates.
template <class T>
class FileListStorage final : public ListStorage<T> {
 public:
  // Told where a file that did not decode was set aside.
  using DamagedReport = std::function<concurrency::Async<void>(std::filesystem::path file)>;

  FileListStorage(std::filesystem::path file, std::shared_ptr<concurrency::BlockingIOExecutor> executor);
  // A file that does not decode is moved to the first free ".damaged", ".damaged.2", … before it reads as
  // an empty list, so the next save cannot overwrite what it held; `report` hears of each such move.
  FileListStorage(std::filesystem::path file, std::shared_ptr<concurrency::BlockingIOExecutor> executor,
                  DamagedReport report);
  concurrency::Async<std::optional<std::vector<T>>> load() override;
  concurrency::Async<bool> save(std::vector<T> list) override;

 private:
  std::filesystem::path file_;
  std::shared_ptr<concurrency::BlockingIOExecutor> executor_;
  bool setsDamagedAside_ = false;
  DamagedReport report_;
};

template <class T>
class InMemoryListStorage final : public ListStorage<T> {
 public:
  explicit InMemoryListStorage(std::vector<T> list = {});
  concurrency::Async<std::optional<std::vector<T>>> load() override;
  concurrency::Async<bool> save(std::vector<T> list) override;

 private:
  std::mutex lock_;
  std::vector<T> list_;
};

}  // namespace qv::cicd
