// Request framing and responses of the bridge's loopback HTTP.
#include "AIService/LoopbackHTTP.h"

#include <charconv>

#include "core/Text.h"

namespace qv::ai {

namespace {

constexpr std::string_view blankLine = "\r\n\r\n";

std::string lowerCased(std::string_view text) {
  std::string lower(text);
  for (auto& character : lower)
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
  return lower;
}

// An optional sign and digits, nothing else; 0 for anything else.
std::int64_t contentLength(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view digits = *text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Too many digits to hold is a length far over the limit, either way.
  if (error != std::errc()) return negative ? -1 : HTTPRequestReader::bodyLimit + 1;
  if (value > static_cast<std::uint64_t>(HTTPRequestReader::bodyLimit))
    return negative ? -1 : HTTPRequestReader::bodyLimit + 1;
  const auto length = static_cast<std::int64_t>(value);
  return negative ? -length : length;
}

}  // namespace

std::optional<std::string> HTTPRequest::header(std::string_view lowerCaseName) const {
  const auto found = headers.find(std::string(lowerCaseName));
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

HTTPRequestReader::Outcome HTTPRequestReader::next() {
  const auto end = buffer_.find(blankLine);
  if (end == std::string::npos) {
    if (buffer_.size() >= headerLimit) return Close{};
    return NeedMore{};
  }
  const auto text = text::sanitizeUtf8(std::string_view(buffer_).substr(0, end));
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto stop = text.find("\r\n", start);
    lines.push_back(
        std::string_view(text).substr(start, stop == std::string::npos ? std::string::npos : stop - start));
    if (stop == std::string::npos) break;
    start = stop + 2;
  }
  std::vector<std::string_view> words;
  for (std::size_t start = 0; start <= lines[0].size();) {
    auto stop = lines[0].find(' ', start);
    if (stop == std::string_view::npos) stop = lines[0].size();
    if (stop > start) words.push_back(lines[0].substr(start, stop - start));
    start = stop + 1;
  }
  if (words.size() < 2) return Close{};

  HTTPRequest request{std::string(words[0]), std::string(words[1]), {}, {}};
  for (std::size_t index = 1; index < lines.size(); ++index) {
    const auto colon = lines[index].find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.insert_or_assign(lowerCased(lines[index].substr(0, colon)),
                                     text::trimSpaces(lines[index].substr(colon + 1)));
  }
  const auto length =
      contentLength(request.headers.contains("content-length") ? request.header("content-length")
                                                               : std::optional<std::string>("0"));
  if (length < 0 || length > bodyLimit) return Close{};
  const auto bodyStart = end + blankLine.size();
  if (buffer_.size() - bodyStart < static_cast<std::size_t>(length)) return NeedMore{};
  request.body =
      Bytes::fromText(std::string_view(buffer_).substr(bodyStart, static_cast<std::size_t>(length)));
  buffer_.erase(0, bodyStart + static_cast<std::size_t>(length));
  return request;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    default:
      return "Error";
  }
}

std::string httpResponse(int status, std::string_view body) {
  std::string response =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(reasonPhrase(status)) + "\r\n";
  response += "Content-Type: application/json\r\n";
  response += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  response += body;
  return response;
}

}  // namespace qv::ai
