// The channel fingerprint and its table of symbols.
#include "SecurityKit/ChannelFingerprint.h"

#include <algorithm>

#include "SecurityKit/Crypto.h"
#include "core/Error.h"
#include "domain/ProtocolLabels.h"

namespace qv::security {
namespace {

// Chosen to be told apart at a glance and by ear: animals, food, plants and things of clearly different
// shapes and colours, each a single scalar shown as an emoji without a variation selector.
constexpr std::array<FingerprintSymbol, 64> table{{
    {"\U0001F436", "собака"},    {"\U0001F431", "кошка"},     {"\U0001F42D", "мышь"},      {"\U0001F430", "кролик"},
    {"\U0001F98A", "лиса"},      {"\U0001F43B", "медведь"},   {"\U0001F43C", "панда"},     {"\U0001F428", "коала"},
    {"\U0001F42F", "тигр"},      {"\U0001F981", "лев"},       {"\U0001F42E", "корова"},    {"\U0001F437", "свинья"},
    {"\U0001F438", "лягушка"},   {"\U0001F435", "обезьяна"},  {"\U0001F414", "курица"},    {"\U0001F427", "пингвин"},
    {"\U0001F989", "сова"},      {"\U0001F422", "черепаха"},  {"\U0001F40D", "змея"},      {"\U0001F419", "осьминог"},
    {"\U0001F980", "краб"},      {"\U0001F433", "кит"},       {"\U0001F98B", "бабочка"},   {"\U0001F41D", "пчела"},
    {"\U0001F40C", "улитка"},    {"\U0001F984", "единорог"},  {"\U0001F418", "слон"},      {"\U0001F992", "жираф"},
    {"\U0001F42A", "верблюд"},   {"\U0001F993", "зебра"},     {"\U0001F34E", "яблоко"},    {"\U0001F34C", "банан"},
    {"\U0001F347", "виноград"},  {"\U0001F353", "клубника"},  {"\U0001F34B", "лимон"},     {"\U0001F349", "арбуз"},
    {"\U0001F955", "морковь"},   {"\U0001F33D", "кукуруза"},  {"\U0001F344", "гриб"},      {"\U0001F355", "пицца"},
    {"\U0001F9C0", "сыр"},       {"\U0001F382", "торт"},      {"\U0001F335", "кактус"},    {"\U0001F33B", "подсолнух"},
    {"\U0001F332", "ёлка"},      {"\U0001F341", "лист"},      {"\U0001F319", "луна"},      {"\U0001F308", "радуга"},
    {"\U0001F525", "огонь"},     {"\U0001F4A7", "капля"},     {"\U0001F3B8", "гитара"},    {"\U0001F3BA", "труба"},
    {"\U0001F941", "барабан"},   {"\U0001F514", "колокол"},   {"\U0001F511", "ключ"},      {"\U0001F528", "молоток"},
    {"\U0001F6B2", "велосипед"}, {"\U0001F680", "ракета"},    {"\U0001F388", "шарик"},     {"\U0001F385", "дед мороз"},
    {"\u26BD", "мяч"},           {"\u231B", "часы"},          {"\u2615", "кофе"},          {"\u26C4", "снеговик"},
}};

std::vector<FingerprintSymbol> symbolsOf(std::span<const std::uint8_t> digest, std::int64_t count) {
  std::vector<FingerprintSymbol> symbols;
  for (std::int64_t index = 0; index < count; ++index)
    symbols.push_back(table[digest[static_cast<std::size_t>(index)] & 0x3F]);
  return symbols;
}

template <class Piece>
std::string joined(const std::vector<FingerprintSymbol>& symbols, Piece piece, std::string_view separator) {
  std::string text;
  for (std::size_t index = 0; index < symbols.size(); ++index) {
    if (index > 0) text += separator;
    text += piece(symbols[index]);
  }
  return text;
}

}  // namespace

const std::array<FingerprintSymbol, 64>& FingerprintAlphabet::symbols() { return table; }

ChannelFingerprint ChannelFingerprint::compute(std::span<const std::uint8_t> agentSigningKey,
                                               std::span<const std::uint8_t> clientSigningKey, std::int64_t symbolCount) {
  QV_PRECONDITION(symbolCount >= 1 && symbolCount <= 32);
  auto first = agentSigningKey;
  auto second = clientSigningKey;
  if (std::ranges::lexicographical_compare(second, first)) std::swap(first, second);
  std::vector<std::uint8_t> input(domain::labels::channelFingerprint.begin(), domain::labels::channelFingerprint.end());
  crypto::appendLengthPrefixed(input, first);
  crypto::appendLengthPrefixed(input, second);
  auto digest = crypto::sha256(input);
  auto symbols = symbolsOf(digest.span(), symbolCount);
  return {std::move(symbols), std::move(digest)};
}

std::optional<ChannelFingerprint> ChannelFingerprint::fromDigest(qv::Bytes digest, std::int64_t symbolCount) {
  if (symbolCount < 1 || static_cast<std::uint64_t>(symbolCount) > digest.size()) return std::nullopt;
  auto symbols = symbolsOf(digest.span(), symbolCount);
  return ChannelFingerprint{std::move(symbols), std::move(digest)};
}

std::vector<std::string> ChannelFingerprint::emoji() const {
  std::vector<std::string> out;
  for (const auto& symbol : symbols) out.emplace_back(symbol.emoji);
  return out;
}

std::string ChannelFingerprint::displayText() const {
  return joined(symbols, [](const FingerprintSymbol& symbol) { return symbol.emoji; }, " ");
}

std::string ChannelFingerprint::spokenText() const {
  return joined(symbols, [](const FingerprintSymbol& symbol) { return symbol.name; }, ", ");
}

bool ChannelFingerprint::matches(const ChannelFingerprint& other) const {
  return crypto::constantTimeEqual(digest.span(), other.digest.span());
}

}  // namespace qv::security
