// Reads arbitrary bytes as every document the TeamCity provider decodes, and as a parameter's
// typeSpec text.
#include <string_view>

#include "CICDKit/teamcity/TeamCityPayloads.h"
#include "CICDKit/teamcity/TeamCityProvider.h"
#include "PayloadFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::cicd::teamcity;
  const auto body = qv::fuzz::bodyOf(data, size);
  const auto as = [&]<class T>(T*) { qv::fuzz::expectDecodedOrMalformed(&decodeTeamCity<T>, body); };
  as(static_cast<TeamCityUser*>(nullptr));
  as(static_cast<TeamCityProjectList*>(nullptr));
  as(static_cast<TeamCityBuildTypeList*>(nullptr));
  as(static_cast<TeamCityBuildList*>(nullptr));
  as(static_cast<TeamCityBuild*>(nullptr));
  as(static_cast<TeamCityBranchList*>(nullptr));
  as(static_cast<TeamCityPropertyList*>(nullptr));
  as(static_cast<TeamCityBuildProperties*>(nullptr));
  as(static_cast<TeamCityRerunSource*>(nullptr));
  as(static_cast<TeamCityApprovalInfo*>(nullptr));
  as(static_cast<TeamCityFiles*>(nullptr));
  (void)parseTypeSpec(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
