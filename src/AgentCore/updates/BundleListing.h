// What an update bundle's signature covers: every item of the version folder but the signature file,
// sorted by path, one line each with its type, mode, size and SHA-256.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/Bytes.h"

namespace qv::agent {

// signature.json at the top of a version folder.
struct BundleSignature {
  // The update key that signed the listing.
  std::string keyID;
  // The listing as the publisher made it.
  std::string listing;
  // Ed25519 over the listing's bytes, standard base64.
  std::string signature;

  friend bool operator==(const BundleSignature&, const BundleSignature&) = default;
};

namespace BundleListing {

inline constexpr std::string_view signatureFileName = "signature.json";

// Lines "<path>\t<type>\t<mode>\t<size>\t<sha256>\n", type "directory", "file" or "link", a file's
// mode four octal digits and "-" for the others, a link's size and digest those of its target's text,
// a folder's size 0 and digest "-". Links are not followed. The system's words for an item it cannot read or
// a name that holds a tab, a line feed or a byte outside UTF-8.
std::expected<std::string, std::string> make(const std::filesystem::path& folder);

std::expected<BundleSignature, std::string> readSignature(const std::filesystem::path& folder);
std::string encodeSignature(const BundleSignature& signature);

// Whether `signature` is one of `keys` over its own listing.
bool isSignedBy(const BundleSignature& signature, const Bytes& publicKey);

// The first difference between the signed listing and the folder's, as the owner reads it: "<path>
// is not listed", "<path> is missing" or "<path> does not match its listing"; none when they agree.
std::optional<std::string> difference(const std::string& signedListing, const std::string& actualListing);

}  // namespace BundleListing

}  // namespace qv::agent
