// The documents Jenkins answers with, decoded once here so that the coder's templates compile in one unit,
// and the lenient readers of parameter values and of what an input step asks for.
#include "CICDKit/jenkins/JenkinsPayloads.h"

#include <array>
#include <charconv>
#include <cmath>

#include "CICDKit/PayloadDecoding.h"

namespace qv::cicd::jenkins {
namespace {

// Reads one member into `field`, or leaves it empty when that member does not decode.
template <class T>
void decodeLeniently(const qv::Json& json, std::string_view key, std::optional<T>& field,
                     const qv::CodingContext& context, qv::DecodePath& path) {
  const auto found = json.find(std::string(key));
  if (found == json.end()) return;
  std::optional<T> value;
  qv::DecodePath::Segment segment(path, key);
  if (qv::coding::decodeInto(*found, value, context, path)) field = std::move(value);
}

}  // namespace

qv::DecodeResult decodeValue(const qv::Json& json, JenkinsParameterValue& out, const qv::CodingContext&,
                             qv::DecodePath& path) {
  if (json.is_string()) {
    out.value = json.get<std::string>();
  } else if (json.is_boolean()) {
    out.value = json.get<bool>();
  } else if (json.is_number()) {
    out.value = json.get<double>();
  } else {
    return std::unexpected(path.decodeError("the parameter value is not a scalar"));
  }
  return {};
}

qv::DecodeResult decodeValue(const qv::Json& json, JenkinsParameter& out, const qv::CodingContext& context,
                             qv::DecodePath& path) {
  if (!json.is_object()) return std::unexpected(qv::coding::mismatch(path, "object", json));
  if (const auto name = json.find("name"); name != json.end()) {
    qv::DecodePath::Segment segment(path, "name");
    QV_TRY_VOID(qv::coding::decodeInto(*name, out.name, context, path));
  }
  decodeLeniently(json, "value", out.value, context, path);
  return {};
}

qv::DecodeResult decodeValue(const qv::Json& json, JenkinsPendingInputParameter& out,
                             const qv::CodingContext& context, qv::DecodePath& path) {
  if (!json.is_object()) return std::unexpected(qv::coding::mismatch(path, "object", json));
  if (const auto name = json.find("name"); name != json.end()) {
    qv::DecodePath::Segment segment(path, "name");
    QV_TRY_VOID(qv::coding::decodeInto(*name, out.name, context, path));
  }
  decodeLeniently(json, "type", out.type, context, path);
  decodeLeniently(json, "description", out.description, context, path);
  decodeLeniently(json, "choices", out.choices, context, path);
  decodeLeniently(json, "defaultParameterValue", out.defaultParameterValue, context, path);
  decodeLeniently(json, "definition", out.definition, context, path);
  return {};
}

std::string JenkinsParameterValue::textValue() const {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
  const double number = std::get<double>(value);
  constexpr double bound = 9223372036854775808.0;  // 2^63
  if (std::isfinite(number) && std::trunc(number) == number && number >= -bound && number < bound)
    return std::to_string(static_cast<std::int64_t>(number));
  std::array<char, 32> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  return std::string(buffer.data(), written.ptr);
}

std::string JenkinsParameterDefinition::kindName() const {
  const std::string whole = className ? *className : type.value_or("");
  std::string_view rest = whole;
  std::string_view last;
  while (!rest.empty()) {
    const auto dot = rest.find('.');
    const auto piece = rest.substr(0, dot);
    if (!piece.empty()) last = piece;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return last.empty() ? whole : std::string(last);
}

bool containsNonIdentifierCharacter(std::string_view id) {
  for (const char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    const bool allowed = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                         (byte >= '0' && byte <= '9') || byte == '-' || byte == '_';
    if (!allowed) return true;
  }
  return false;
}

template <class T>
std::expected<T, domain::CIProviderFailure> decodeJenkins(const qv::Bytes& body) {
  return decodePayload<T>(body);
}

template std::expected<JenkinsUser, domain::CIProviderFailure> decodeJenkins(const qv::Bytes&);
template std::expected<JenkinsNode, domain::CIProviderFailure> decodeJenkins(const qv::Bytes&);
template std::expected<JenkinsBuildList, domain::CIProviderFailure> decodeJenkins(const qv::Bytes&);
template std::expected<JenkinsBuild, domain::CIProviderFailure> decodeJenkins(const qv::Bytes&);
template std::expected<JenkinsWorkflowRun, domain::CIProviderFailure> decodeJenkins(const qv::Bytes&);
template std::expected<std::vector<JenkinsPendingInput>, domain::CIProviderFailure> decodeJenkins(
    const qv::Bytes&);

}  // namespace qv::cicd::jenkins
