// Links to the publisher's web pages, in the reader's language where the site has one.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qv::deployment {

struct PublisherLinks {
  static constexpr std::string_view installCommand =
      "brew install --cask quorvantel/quorvantel/quorvantel-agent";
  // Languages with their own support and download pages.
  static const std::set<std::string, std::less<>>& sitePrefixes();
  // Languages with their own terms and privacy pages.
  static const std::set<std::string, std::less<>>& legalPrefixes();

  static const std::string& site();
  static const std::string& supportAddress();

  // Each takes an optional language identifier ("de-AT"); only its first "-"-separated piece counts.
  static std::string support(std::optional<std::string_view> language);
  // Ends in "/".
  static std::string download(std::optional<std::string_view> language);
  static std::string terms(std::optional<std::string_view> language);
  static std::string privacy(std::optional<std::string_view> language);
};

}  // namespace qv::deployment
