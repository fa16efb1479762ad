// The registry's neighbours as tests set them: folders below one root, and an owner who answers.
#pragma once

#include <filesystem>
#include <vector>

#include "processes/ManagedRegistry.h"

namespace qv::processes::testing {

// Folders below one temporary root; a first component "outside" is refused.
struct Folders final : WorkspaceDirectoryResolving {
  std::filesystem::path root;
  concurrency::Async<std::expected<Resolved, domain::ProcessError>> resolveDirectory(
      domain::WorkspacePath directory) override {
    if (!directory.components.empty() && directory.components.front() == "outside")
      co_return std::unexpected(domain::ProcessErrorCase::invalidWorkingDirectory{});
    auto absolute = root;
    for (const auto& component : directory.components) absolute /= component;
    co_return Resolved{directory, absolute.string()};
  }
};

// Answers with `allows`; while `holding`, keeps the owner's answer back until released.
struct Owner final : ManagedDefinitionConfirming {
  std::vector<ManagedDefinitionReview> asked;
  bool allows = true;
  bool holding = false;
  std::vector<concurrency::Waiter<void>> waiting;
  concurrency::Async<bool> confirm(ManagedDefinitionReview review) override {
    asked.push_back(std::move(review));
    if (holding) {
      auto executor = co_await asio::this_coro::executor;
      auto park = [this](concurrency::Waiter<void> waiter) { waiting.push_back(std::move(waiter)); };
      co_await concurrency::suspend<void>(executor, std::move(park));
    }
    co_return allows;
  }
  void release() {
    holding = false;
    for (auto& waiter : std::exchange(waiting, {})) waiter.resume();
  }
};

}  // namespace qv::processes::testing
