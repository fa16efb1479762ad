// A small RFC 3986 splitter: URL components as written, rebuilt byte for byte except where changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/CoderFwd.h"

namespace qv::domain {

class Url {
 public:
  // None for text that is not a URI reference: white space, control or non-ASCII characters,
  // characters RFC 3986 never allows, a malformed percent escape, or a port that is not a number.
  static std::optional<Url> parse(std::string_view text);

  const std::optional<std::string>& scheme() const { return scheme_; }
  // The host as written, percent escapes decoded; a bracketed IPv6 literal keeps its brackets.
  // None without an authority or with an empty host.
  std::optional<std::string> host() const;
  // The explicit port, held at the largest value when it has too many digits; none when not given.
  std::optional<std::uint64_t> port() const;
  // The path with percent escapes decoded, without a trailing "/" after a non-empty path.
  std::string path() const;
  const std::string& rawPath() const { return path_; }
  // Names and values percent-decoded, in their order; an item without "=" has no value.
  std::vector<std::pair<std::string, std::optional<std::string>>> queryItems() const;

  void setHost(std::string host);
  void setPort(std::optional<std::uint16_t> port);
  // The path as it is to be written (already percent-encoded).
  void setRawPath(std::string path);
  // The query as it is to be written (already percent-encoded), without its "?"; none removes it.
  void setRawQuery(std::optional<std::string> query);
  const std::optional<std::string>& rawQuery() const { return query_; }

  // A URI reference resolved against this URL as its base (RFC 3986, section 5.2), fragment dropped;
  // none when the reference is no URI reference.
  std::optional<Url> resolve(std::string_view reference) const;

  // None when the components do not make a URL (a host with a relative path).
  std::optional<std::string> text() const;

  friend bool operator==(const Url&, const Url&) = default;

 private:
  std::optional<std::string> scheme_;
  bool hasAuthority_ = false;
  std::optional<std::string> userInfo_;
  std::string host_;
  std::optional<std::string> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The JSON form of a URL is its text; a text that is no URL fails to read.
qv::EncodeResult encodeValue(const Url& url, const qv::CodingContext& context);
qv::DecodeResult decodeValue(const qv::Json& json, Url& url, const qv::CodingContext& context,
                             qv::DecodePath& path);

}  // namespace qv::domain
