// Splitting URLs into their RFC 3986 components and putting them back together.
#include "domain/Url.h"

#include <limits>

#include "core/Bytes.h"
#include "core/Coder.h"
#include "core/Integers.h"
#include "core/Text.h"

namespace qv::domain {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Characters that can never appear in a URI, escaped or not.
bool isForbidden(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte >= 0x7F) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

bool hasValidEscapes(std::string_view text) {
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (text[index] != '%') continue;
    if (index + 2 >= text.size()) return false;
    if (hexDigitValue(text[index + 1]) < 0 || hexDigitValue(text[index + 2]) < 0) return false;
    index += 2;
  }
  return true;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (text[index] == '%' && index + 2 < text.size() && hexDigitValue(text[index + 1]) >= 0 &&
        hexDigitValue(text[index + 2]) >= 0) {
      out += static_cast<char>(hexDigitValue(text[index + 1]) * 16 + hexDigitValue(text[index + 2]));
      index += 2;
    } else {
      out += text[index];
    }
  }
  return out;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  for (char c : text)
    if (isForbidden(c)) return std::nullopt;
  if (!hasValidEscapes(text)) return std::nullopt;

  Url url;
  std::string_view rest = text;

  // A scheme is letters, digits, "+", "-" and "." after a first letter, ended by ":".
  if (const auto colon = rest.find(':'); colon != std::string_view::npos && colon > 0 && isAlpha(rest[0])) {
    bool isScheme = true;
    for (std::size_t index = 1; index < colon; ++index) {
      const char c = rest[index];
      if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') isScheme = false;
    }
    if (isScheme && rest.substr(0, colon).find_first_of("/?#") == std::string_view::npos) {
      url.scheme_ = std::string(rest.substr(0, colon));
      rest.remove_prefix(colon + 1);
    }
  }

  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment_ = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    url.query_ = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    url.hasAuthority_ = true;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      url.userInfo_ = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    std::string_view portText;
    bool hasPort = false;
    if (authority.starts_with('[')) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      url.host_ = std::string(authority.substr(0, close + 1));
      const auto after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        hasPort = true;
        portText = after.substr(1);
      }
    } else {
      const auto colon = authority.find(':');
      url.host_ = std::string(authority.substr(0, colon));
      if (colon != std::string_view::npos) {
        hasPort = true;
        portText = authority.substr(colon + 1);
      }
      if (url.host_.find_first_of("[]") != std::string::npos) return std::nullopt;
    }
    if (hasPort) {
      for (char c : portText)
        if (!isDigit(c)) return std::nullopt;
      url.port_ = std::string(portText);
    }
  }
  url.path_ = std::string(rest);
  return url;
}

std::optional<std::string> Url::host() const {
  if (!hasAuthority_ || host_.empty()) return std::nullopt;
  return percentDecode(host_);
}

std::optional<std::uint64_t> Url::port() const {
  // "host:" with nothing after the colon is the same as no port.
  if (!port_ || port_->empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *port_)
    value = qv::saturatingAdd<std::uint64_t>(qv::saturatingMul<std::uint64_t>(value, 10),
                                             static_cast<std::uint64_t>(c - '0'));
  return value;
}

std::string Url::path() const {
  std::string decoded = qv::text::sanitizeUtf8(percentDecode(path_));
  if (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
  return decoded;
}

std::vector<std::pair<std::string, std::optional<std::string>>> Url::queryItems() const {
  std::vector<std::pair<std::string, std::optional<std::string>>> items;
  if (!query_) return items;
  std::string_view rest = *query_;
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    const auto equals = item.find('=');
    if (equals == std::string_view::npos)
      items.emplace_back(percentDecode(item), std::nullopt);
    else
      items.emplace_back(percentDecode(item.substr(0, equals)), percentDecode(item.substr(equals + 1)));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return items;
}

void Url::setHost(std::string host) {
  hasAuthority_ = true;
  host_ = std::move(host);
}

void Url::setPort(std::optional<std::uint16_t> port) {
  if (port)
    port_ = std::to_string(*port);
  else
    port_.reset();
}

void Url::setRawPath(std::string path) {
  path_ = std::move(path);
}

void Url::setRawQuery(std::optional<std::string> query) {
  query_ = std::move(query);
}

namespace {

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const auto slash = output.rfind('/');
      output.resize(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const auto next = input.find('/', input.front() == '/' ? 1 : 0);
      const auto segment = input.substr(0, next);
      output.append(segment);
      input.remove_prefix(segment.size());
    }
  }
  return output;
}

}  // namespace

std::optional<Url> Url::resolve(std::string_view reference) const {
  auto relative = parse(reference);
  if (!relative) return std::nullopt;
  Url target = *relative;
  target.fragment_.reset();
  if (relative->scheme_) {
    target.path_ = removeDotSegments(relative->path_);
    return target;
  }
  target.scheme_ = scheme_;
  if (relative->hasAuthority_) {
    target.path_ = removeDotSegments(relative->path_);
    return target;
  }
  target.hasAuthority_ = hasAuthority_;
  target.userInfo_ = userInfo_;
  target.host_ = host_;
  target.port_ = port_;
  if (relative->path_.empty()) {
    target.path_ = path_;
    if (!relative->query_) target.query_ = query_;
    return target;
  }
  if (relative->path_.front() == '/') {
    target.path_ = removeDotSegments(relative->path_);
    return target;
  }
  std::string merged;
  if (hasAuthority_ && path_.empty()) {
    merged = "/" + relative->path_;
  } else {
    const auto slash = path_.rfind('/');
    merged = (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) + relative->path_;
  }
  target.path_ = removeDotSegments(merged);
  return target;
}

std::optional<std::string> Url::text() const {
  // With an authority the path must be empty or absolute; without one it must not look like one.
  if (hasAuthority_ && !path_.empty() && path_[0] != '/') return std::nullopt;
  if (!hasAuthority_ && path_.starts_with("//")) return std::nullopt;
  std::string out;
  if (scheme_) out += *scheme_ + ":";
  if (hasAuthority_) {
    out += "//";
    if (userInfo_) out += *userInfo_ + "@";
    out += host_;
    if (port_) out += ":" + *port_;
  }
  out += path_;
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

qv::EncodeResult encodeValue(const Url& url, const qv::CodingContext&) {
  const auto text = url.text();
  if (!text) return std::unexpected(qv::EncodeError{"$", "the URL's components make no URL"});
  return qv::Json(*text);
}

qv::DecodeResult decodeValue(const qv::Json& json, Url& url, const qv::CodingContext&, qv::DecodePath& path) {
  if (!json.is_string()) return std::unexpected(qv::coding::mismatch(path, "string", json));
  auto parsed = Url::parse(json.get_ref<const qv::Json::string_t&>());
  if (!parsed) return std::unexpected(path.decodeError("not a URL"));
  url = std::move(*parsed);
  return {};
}

}  // namespace qv::domain
