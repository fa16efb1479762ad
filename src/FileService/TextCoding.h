// Turning file bytes into text and back in the encodings a device may see: UTF-8, UTF-16 with a
// byte-order mark and six legacy encodings, never substituting a character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Bytes.h"
#include "domain/ResourceFile.h"

namespace qv::files {

struct DecodedText {
  std::string text;
  domain::TextEncoding encoding = domain::TextEncoding::utf8;
  friend bool operator==(const DecodedText&, const DecodedText&) = default;
};

// A byte-order mark chooses UTF-16; a NUL among the first 1024 bytes means binary (none); valid UTF-8
// is UTF-8; anything else is offered to the legacy detector, which answers one of Windows-1251,
// Windows-1252, ISO 8859-1, ISO 8859-2, Mac OS Roman or ASCII only when the conversion loses nothing.
std::optional<DecodedText> decodeText(std::string_view bytes);

// The bytes of `text` (UTF-8) in `encoding`; UTF-16 begins with its byte-order mark. None when a
// character has no form in the encoding or the text is not valid UTF-8.
std::optional<std::string> encodeText(std::string_view text, domain::TextEncoding encoding);

}  // namespace qv::files
