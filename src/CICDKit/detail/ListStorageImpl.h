// The list storages' definitions, included by the units that instantiate them for their records.
#pragma once

#include <nlohmann/json.hpp>

#include <cerrno>

#include "CICDKit/ListStorage.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "core/Coder.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/posix/SystemCalls.h"

namespace qv::cicd {
namespace detail {

// Sorted keys: nlohmann's plain object orders its members.
inline std::string sortedJson(const qv::Json& ordered) { return nlohmann::json::parse(ordered.dump()).dump(); }

template <class T>
struct LoadedList {
  // None when the file is there but cannot be read.
  std::optional<std::vector<T>> list;
  bool setAside = false;
};

template <class T>
LoadedList<T> loadList(const std::filesystem::path& file, bool setsDamagedAside) {
  const auto text = platform::posix::readWholeFile(file);
  if (!text) {
    if (text.error().code == ENOENT) return {std::vector<T>{}, false};
    return {};
  }
  auto list = qv::decodeText<std::vector<T>>(*text, qv::CodingContext::secondsSince2001());
  if (list) return {std::move(*list), false};
  const bool moved = setsDamagedAside && platform::setFileAside(file, ".damaged");
  return {std::vector<T>{}, moved};
}

template <class T>
bool saveList(const std::filesystem::path& file, const std::vector<T>& list) {
  if (!platform::ensurePrivateDirectory(file.parent_path())) return false;
  const auto encoded = qv::encode(list, qv::CodingContext::secondsSince2001());
  if (!encoded) return false;
  return platform::writeFileAtomically(file, sortedJson(*encoded)).has_value();
}

}  // namespace detail

template <class T>
FileListStorage<T>::FileListStorage(std::filesystem::path file,
                                    std::shared_ptr<concurrency::BlockingIOExecutor> executor)
    : file_(std::move(file)), executor_(std::move(executor)) {}

template <class T>
FileListStorage<T>::FileListStorage(std::filesystem::path file,
                                    std::shared_ptr<concurrency::BlockingIOExecutor> executor, DamagedReport report)
    : file_(std::move(file)), executor_(std::move(executor)), setsDamagedAside_(true), report_(std::move(report)) {}

template <class T>
concurrency::Async<std::optional<std::vector<T>>> FileListStorage<T>::load() {
  auto job = [file = file_, aside = setsDamagedAside_] { return detail::loadList<T>(file, aside); };
  auto outcome = co_await executor_->run(std::move(job));
  if (!outcome) co_return std::nullopt;
  if (outcome->setAside && report_) co_await report_(file_);
  co_return std::move(outcome->list);
}

template <class T>
concurrency::Async<bool> FileListStorage<T>::save(std::vector<T> list) {
  auto job = [file = file_, list = std::move(list)] { return detail::saveList(file, list); };
  auto outcome = co_await executor_->run(std::move(job));
  co_return outcome && *outcome;
}

template <class T>
InMemoryListStorage<T>::InMemoryListStorage(std::vector<T> list) : list_(std::move(list)) {}

template <class T>
concurrency::Async<std::optional<std::vector<T>>> InMemoryListStorage<T>::load() {
  std::unique_lock guard(lock_);
  std::optional<std::vector<T>> copy = list_;
  guard.unlock();
  co_return copy;
}

template <class T>
concurrency::Async<bool> InMemoryListStorage<T>::save(std::vector<T> list) {
  {
    std::lock_guard guard(lock_);
    list_ = std::move(list);
  }
  co_return true;
}

}  // namespace qv::cicd
