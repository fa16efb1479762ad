// The minimal HTTP/1.1 of the permission bridge's loopback connections: requests framed by a header
// block and a Content-Length body, read from a connection's buffer, and fixed-form responses.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/Bytes.h"

namespace qv::ai {

struct HTTPRequest {
  // As received, case kept.
  std::string method;
  std::string path;
  // Names lower-cased, values trimmed; a later header of one name replaces an earlier one.
  std::map<std::string, std::string> headers;
  Bytes body;

  std::optional<std::string> header(std::string_view lowerCaseName) const;
  friend bool operator==(const HTTPRequest&, const HTTPRequest&) = default;
};

// Reads requests from one connection's bytes as they arrive; what follows a request stays buffered as
// the start of the next. Bad framing (a header block of the limit without its end, a request line of
// one word, a Content-Length over the limit or negative) is never answered: the connection closes.
class HTTPRequestReader {
 public:
  static constexpr std::size_t headerLimit = 16384;
  static constexpr std::int64_t bodyLimit = 4194304;
  static constexpr std::size_t receiveLimit = 65536;

  struct NeedMore {};
  struct Close {};
  using Outcome = std::variant<HTTPRequest, NeedMore, Close>;

  void append(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole request, or what the connection must do first.
  Outcome next();
  std::size_t buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
};

std::string_view reasonPhrase(int status);
// Status line, Content-Type and Content-Length, a blank line, then the body; never a Connection header.
std::string httpResponse(int status, std::string_view body);

}  // namespace qv::ai
