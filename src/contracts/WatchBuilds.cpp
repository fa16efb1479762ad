// Refusals of build asks from provider failures, and the run address in a notice's user information.
#include "contracts/WatchBuilds.h"

#include "core/Coder.h"

namespace qv::contracts {

WatchBuildsRefusal buildsRefusal(const domain::CIProviderFailure& failure) {
  using namespace domain::CIProviderFailureCase;
  return std::visit(qv::overloaded{
                        [](const unauthorized&) { return WatchBuildsRefusal::unauthorized; },
                        [](const forbidden&) { return WatchBuildsRefusal::unauthorized; },
                        [](const rateLimited&) { return WatchBuildsRefusal::rateLimited; },
                        [](const notFound&) { return WatchBuildsRefusal::notFound; },
                        [](const logNotReadyYet&) { return WatchBuildsRefusal::failed; },
                        [](const unsupportedAction&) { return WatchBuildsRefusal::unsupported; },
                        [](const unreachable&) { return WatchBuildsRefusal::unreachable; },
                        [](const disallowedHost&) { return WatchBuildsRefusal::unreachable; },
                        [](const malformedResponse&) { return WatchBuildsRefusal::failed; },
                        [](const expired&) { return WatchBuildsRefusal::notFound; },
                        [](const tooLarge&) { return WatchBuildsRefusal::failed; },
                        [](const providerFailure&) { return WatchBuildsRefusal::failed; },
                    },
                    failure);
}

namespace RunNoticeInfo {

qv::Json userInfo(const domain::CIRunAddress& address) {
  qv::Json info = qv::Json::object();
  if (auto text = qv::encodeText(address, qv::CodingContext::wire())) info[std::string(key)] = std::move(*text);
  return info;
}

std::optional<domain::CIRunAddress> address(const qv::Json& userInfo) {
  if (!userInfo.is_object()) return std::nullopt;
  const auto found = userInfo.find(std::string(key));
  if (found == userInfo.end() || !found->is_string()) return std::nullopt;
  auto decoded = qv::decodeText<domain::CIRunAddress>(found->get_ref<const qv::Json::string_t&>(),
                                                      qv::CodingContext::wire());
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace RunNoticeInfo

}  // namespace qv::contracts
