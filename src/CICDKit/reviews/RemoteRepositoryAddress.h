// A git remote as a review host sees it: the canonical host and the repository path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv::cicd {

class RemoteRepositoryAddress {
 public:
  // None for local paths, "file" URLs and text that names no host and at least two path segments.
  // A non-blank `resolvedHost` (the host the SSH configuration resolves) takes the written host's place.
  static std::optional<RemoteRepositoryAddress> parse(std::string_view remote,
                                                      std::optional<std::string_view> resolvedHost = {});
  // Lower-cased, with the hosts' SSH-over-443, "www" and API aliases replaced by their web hosts.
  static std::string canonicalHost(std::string_view host);

  const std::string& host() const { return host_; }
  // At least two segments, no ".git" ending, letter case as written.
  const std::string& path() const { return path_; }
  // The path's two non-empty segments; none for any other count.
  std::optional<std::pair<std::string, std::string>> ownerAndName() const;

  friend bool operator==(const RemoteRepositoryAddress&, const RemoteRepositoryAddress&) = default;

 private:
  RemoteRepositoryAddress(std::string host, std::string path) : host_(std::move(host)), path_(std::move(path)) {}

  std::string host_;
  std::string path_;
};

}  // namespace qv::cicd

template <>
struct std::hash<qv::cicd::RemoteRepositoryAddress> {
  std::size_t operator()(const qv::cicd::RemoteRepositoryAddress& address) const noexcept;
};
