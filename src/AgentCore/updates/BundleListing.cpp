// The bundle listing, its signature file and their comparison.
#include "AgentCore/updates/BundleListing.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "AgentCore/updates/UpdateState.h"
#include "SecurityKit/Crypto.h"
#include "contracts/NotificationContracts.h"
#include "core/Coder.h"
#include "core/Text.h"
#include "platform/posix/SystemCalls.h"

namespace qv::agent {

QV_RECORD(BundleSignature, keyID, listing, signature)

namespace fs = std::filesystem;

namespace {

std::string octal(unsigned mode) {
  std::string digits(4, '0');
  for (int index = 3; index >= 0; --index, mode >>= 3)
    digits[static_cast<std::size_t>(index)] = char('0' + (mode & 7));
  return digits;
}

std::string digestOf(std::string_view text) {
  return contracts::PushToken::hexString(security::crypto::sha256(Bytes::fromText(text).span()).span());
}

bool isListable(const std::string& path) {
  return path.find_first_of("\t\n") == std::string::npos && text::isValidUtf8(path);
}

std::expected<std::string, std::string> line(const fs::path& item, const std::string& path) {
  struct stat status {};
  if (::lstat(item.c_str(), &status) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()).message());
  // The unpacking sets folder modes after the user's umask: they are not the publisher's to sign.
  if (S_ISDIR(status.st_mode)) return path + "\tdirectory\t-\t0\t-\n";
  if (S_ISLNK(status.st_mode)) {
    std::error_code error;
    const auto target = fs::read_symlink(item, error).string();
    if (error) return std::unexpected(error.message());
    return path + "\tlink\t-\t" + std::to_string(target.size()) + "\t" + digestOf(target) + "\n";
  }
  if (!S_ISREG(status.st_mode)) return std::unexpected(path + " is neither a file, a folder nor a link");
  auto digest = ArtifactDigest::sha256(item);
  if (!digest) return std::unexpected(digest.error());
  return path + "\tfile\t" + octal(status.st_mode & 07777) + "\t" + std::to_string(status.st_size) + "\t" +
         *digest + "\n";
}

// path -> the rest of its line.
std::map<std::string, std::string> parse(const std::string& listing) {
  std::map<std::string, std::string> items;
  std::size_t start = 0;
  while (start < listing.size()) {
    auto end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const auto entry = listing.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    const auto tab = entry.find('\t');
    items.emplace(entry.substr(0, tab), tab == std::string::npos ? std::string() : entry.substr(tab));
  }
  return items;
}

}  // namespace

std::expected<std::string, std::string> BundleListing::make(const fs::path& folder) {
  std::error_code error;
  std::vector<std::string> paths;
  for (fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error), end;
       !error && walk != end; walk.increment(error)) {
    auto path = walk->path().lexically_relative(folder).string();
    if (path == signatureFileName) continue;
    if (!isListable(path)) return std::unexpected("a name in the bundle cannot be listed");
    paths.push_back(std::move(path));
  }
  if (error) return std::unexpected(error.message());
  std::sort(paths.begin(), paths.end());
  std::string listing;
  for (const auto& path : paths) {
    auto entry = line(folder / path, path);
    if (!entry) return std::unexpected(entry.error());
    listing += *entry;
  }
  return listing;
}

std::expected<BundleSignature, std::string> BundleListing::readSignature(const fs::path& folder) {
  const auto text = platform::posix::readWholeFile(folder / std::string(signatureFileName));
  if (!text) return std::unexpected("the bundle carries no signature");
  auto signature = decodeText<BundleSignature>(*text);
  if (!signature) return std::unexpected("the bundle's signature cannot be read");
  return std::move(*signature);
}

std::string BundleListing::encodeSignature(const BundleSignature& signature) {
  return *encodeText(signature);
}

bool BundleListing::isSignedBy(const BundleSignature& signature, const Bytes& publicKey) {
  const auto bytes = base64Decode(signature.signature);
  if (!bytes || bytes->size() != security::crypto::ed25519SignatureLength) return false;
  if (!security::crypto::isEd25519PublicKey(publicKey.span())) return false;
  return security::crypto::verifyEd25519(publicKey.span(), Bytes::fromText(signature.listing).span(),
                                         bytes->span());
}

std::optional<std::string> BundleListing::difference(const std::string& signedListing,
                                                     const std::string& actualListing) {
  const auto listed = parse(signedListing);
  const auto actual = parse(actualListing);
  for (const auto& [path, rest] : actual) {
    const auto found = listed.find(path);
    if (found == listed.end()) return path + " is not listed";
    if (found->second != rest) return path + " does not match its listing";
  }
  for (const auto& [path, rest] : listed)
    if (!actual.contains(path)) return path + " is missing";
  if (signedListing != actualListing) return std::string("the listing is not in its order");
  return std::nullopt;
}

}  // namespace qv::agent
