// Providers' ISO 8601 texts.
#include <gtest/gtest.h>

#include "CICDKit/ProviderTimestamp.h"

namespace qv::cicd {
namespace {

TEST(ProviderTimestamp, Forms) {
  // 2024-05-06T07:08:09Z
  const std::int64_t base = 1'714'979'289'000'000;
  struct Case {
    std::optional<std::string_view> text;
    std::optional<std::int64_t> micros;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"2024-05-06T07:08:09.123Z", base + 123'000},
      {"2024-05-06T07:08:09.1234567Z", base + 123'456},
      {"2024-05-06T07:08:09Z", base},
      {"20240506T070809Z", base},
      {"2024-05-06T09:08:09+02:00", base},
      {"2024-05-06T02:08:09.5-0500", base + 500'000},
      {"2024-05-06T08:08:09+01", base},
      {"2024-05-06", std::nullopt},
      {"2024-05-06 07:08:09Z", std::nullopt},
      {"1714979289", std::nullopt},
      {"2024-05-06T07:08:09", std::nullopt},
      {"2024-05-06T07:08:09.Z", std::nullopt},
      {"2024-02-30T07:08:09Z", std::nullopt},
      {"2024-05-06T24:00:00Z", std::nullopt},
      {"2024-05-06T07:08:09Zjunk", std::nullopt},
      {"20240506T07:08:09Z", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parseProviderTimestamp(c.text);
    EXPECT_EQ(parsed ? std::optional(qv::microsecondsSince1970(*parsed)) : std::nullopt, c.micros)
        << c.text.value_or("<none>");
  }
}

}  // namespace
}  // namespace qv::cicd
